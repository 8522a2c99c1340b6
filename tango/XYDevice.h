// SPDX-License-Identifier: MIT
#pragma once

#include "tango/StageDevice.h"

// brelvon/<instance>/xy: the stage as one device for coordinated moves. Position is (x, y);
// MoveTo and MoveBy take two values; Home drives to the home switches and declares (0, 0).
// Its Init reconnects the controller with its Port and Settings properties.
class XYDevice : public StageDevice {
public:
    XYDevice(Tango::DeviceClass* deviceClass, const std::string& name);
    ~XYDevice() override;

    void init_device() override;
    void delete_device() override;

    void readPosition(Tango::Attribute& attribute);

    void moveTo(const Tango::DevVarDoubleArray& target);
    void moveBy(const Tango::DevVarDoubleArray& distances);
    void home();
    void stop();
    bool mayMoveNow() { return mayMove(); }

protected:
    void pushValues(const StageSnapshot& snapshot) override;

private:
    // Two finite values from a command's argument, or a refusal naming the command.
    std::pair<double, double> pairOf(const Tango::DevVarDoubleArray& values,
                                     const std::string& operation);

    Tango::DevDouble position_[2] = {0, 0};
    Tango::DevDouble pushed_[2] = {0, 0};
};
