// SPDX-License-Identifier: MIT
// A Form1 started from the build's program folder, connected to a fresh stage-sim on COM1.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/Form1.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/SimProcess.h"

namespace apptest {

// Closes the window and waits for its unregistration to end, so that the next start-up of this
// process can't be overtaken by it.
void closeAndWait(app::Form1& form);

// The state of every switched control, as one readable line.
std::string buttonSet(app::Form1& form);

// How many lines received by the simulator start with `prefix`.
int receivedCount(const SimProcess& sim, const std::string& prefix);

class ConnectedForm : public ::testing::Test {
protected:
    // Arguments for stage-sim; override before SetUp runs.
    virtual std::vector<std::string> simArguments() const { return {}; }

    void SetUp() override;
    void TearDown() override;

    QPushButton* button(const char* name) { return form->findChild<QPushButton*>(name); }
    QLineEdit* box(const char* name) { return form->findChild<QLineEdit*>(name); }
    QTimer* timer(const char* name) { return form->findChild<QTimer*>(name); }
    QPushButton* pad(int index)
    {
        return button(("MoveInDirection" + std::to_string(index)).c_str());
    }
    // Waits until the simulator has received one more line starting with `prefix` than `before`.
    bool waitForReceived(const std::string& prefix, int before);

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<app::Form1> form;
    std::unique_ptr<MessageCatcher> messages;
};

}  // namespace apptest
