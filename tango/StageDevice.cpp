// SPDX-License-Identifier: MIT
#include "tango/StageDevice.h"

#include <cmath>

// Turns copies of the controller's snapshot into Tango's State, Status and change events, and
// holds the checks that derived devices run around a command. The constructor subscribes at once,
// but snapshots are ignored until the derived class switches active_ on at the end of its
// init_device. A request is checked by mayMove, then by finiteOrRefuse on its arguments, and last
// by acceptedOrRefuse on the controller's answer; the latter two end in a DevFailed thrown by
// refuse.
StageDevice::StageDevice(Tango::DeviceClass* deviceClass, const std::string& name)
    : TANGO_BASE_CLASS(deviceClass, name.c_str())
{
    controller().subscribe(this);
    listening_ = true;
}

StageDevice::~StageDevice() { stopListening(); }

void StageDevice::stopListening()
{
    // Cleared first, so a call that arrives while unsubscribe waits returns early. The derived
    // destructor comes here before its part goes, because pushValues is pure virtual in this
    // class; the base destructor's second call then finds listening_ false.
    active_ = false;
    if (listening_) controller().unsubscribe(this);
    listening_ = false;
}

Tango::DevState StageDevice::stateOf(const StageSnapshot& snapshot) const
{
    switch (snapshot.condition) {
    case StageSnapshot::Condition::Disconnected: return Tango::FAULT;
    case StageSnapshot::Condition::Moving: return Tango::MOVING;
    case StageSnapshot::Condition::EndSwitch: return Tango::ALARM;
    case StageSnapshot::Condition::Ready: break;
    }
    // Ready lands here, and so would a condition added to the enum without a case of its own.
    return Tango::ON;
}

Tango::DevState StageDevice::dev_state()
{
    const Tango::DevState state = stateOf(controller().snapshot());
    set_state(state);
    return state;
}

Tango::ConstDevString StageDevice::dev_status()
{
    const StageSnapshot snapshot = controller().snapshot();
    // The library's text when there is one; a lone blank is what a finished move leaves.
    if (snapshot.message.find_first_not_of(' ') != std::string::npos)
        status_ = snapshot.message;
    else
        status_ =
            std::string("The device is in ") + Tango::DevStateName[stateOf(snapshot)] + " state.";
    // The pointer refers to status_, not to a local, so the text outlives this call; the next call
    // overwrites it.
    return status_.c_str();
}

void StageDevice::snapshotChanged(const StageSnapshot& snapshot)
{
    if (!active_) return;
    try {
        Tango::DevState state = stateOf(snapshot);
        pushValues(snapshot);
        // Values go out with each snapshot, State only when it differs from the last one pushed:
        // Moving, Moving, Ready gives three value pushes but two State events, MOVING and ON.
        // pushedState_ is set after the push, so a State push that throws is tried again.
        if (state != pushedState_) {
            push_change_event("State", &state);
            pushedState_ = state;
        }
    } catch (const Tango::DevFailed&) {
        // A push that could not take the device's monitor in time; the next snapshot pushes
        // again.
    }
}

void StageDevice::readProperties()
{
    if (!Tango::Util::_UseDb) return;
    Tango::DbData data;
    data.push_back(Tango::DbDatum("Port"));
    data.push_back(Tango::DbDatum("Settings"));
    get_db_device()->get_property(data);
    // An absent property leaves the member as it was. The indexes follow the order of the
    // push_back calls above.
    if (!data[0].is_empty()) data[0] >> port_;
    if (!data[1].is_empty()) {
        // The text holds commas, which tango_admin and Jive may keep as an array of its fields.
        std::vector<std::string> fields;
        data[1] >> fields;
        settings_.clear();
        // The fields "9600", "o", "7", "1" become "9600,o,7,1" again, while a text kept whole is
        // one field and passes unchanged.
        for (const std::string& field : fields) settings_ += (settings_.empty() ? "" : ",") + field;
    }
}

// An early check only: the stage may start moving between this answer and the request, so the
// controller decides again when the move is queued.
bool StageDevice::mayMove()
{
    const StageSnapshot snapshot = controller().snapshot();
    // Tango's refusal names the device's state: keep it current.
    set_state(stateOf(snapshot));
    const auto condition = snapshot.condition;
    return condition == StageSnapshot::Condition::Ready ||
           condition == StageSnapshot::Condition::EndSwitch;
}

void StageDevice::refuse(const std::string& reason, const std::string& description,
                         const std::string& operation)
{
    Tango::Except::throw_exception(reason, description,
                                   get_device_class()->get_name() + "::" + operation);
}

double StageDevice::finiteOrRefuse(double value, const std::string& what,
                                   const std::string& operation)
{
    if (!std::isfinite(value))
        refuse("BRELVON_BadArgument", what + " must be a finite number", operation);
    return value;
}

void StageDevice::acceptedOrRefuse(bool accepted, const std::string& operation)
{
    if (accepted) return;
    // Read after the refusal, so the text names the state of this moment, which may have moved on
    // since.
    const Tango::DevState state = stateOf(controller().snapshot());
    refuse("BRELVON_Busy",
           operation + " refused: the device is in " + Tango::DevStateName[state] +
               " state; a move needs ON or ALARM",
           operation);
}
