// SPDX-License-Identifier: MIT
#pragma once

#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "dll/MainForm.h"
#include "platform/desktop/EventPump.h"
#include "tests/support/SimProcess.h"

// The controller as stage-sim on a pseudo-terminal, reached through the real form of the calling
// thread (Qt's event loop, the termios port) on COM<port>.
class SimRig {
public:
    static constexpr const char* kName = "StageSim";

    SimRig(const std::vector<std::string>& simArgs, int port) : sim_(simArgs)
    {
        desktop::EventPump::ensureApplication();
        sim_.mapTo(port);
    }

    // Runs call inside whatever wait is pumping ms from now.
    void later(int ms, std::function<void()> call) { QTimer::singleShot(ms, std::move(call)); }
    // Every line the controller received, carriage return included.
    std::vector<std::string> received() const
    {
        std::vector<std::string> lines;
        for (const auto& line : sim_.trace())
            if (line.direction == '<') lines.push_back(line.text);
        return lines;
    }
    MainForm& form() { return MainForm::current(); }

private:
    SimProcess sim_;
};
