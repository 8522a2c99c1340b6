// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "dll/MainForm.h"
#include "platform/serial/SerialPort.h"

// The serial port half of a platform's MainForm: the eight port operations forwarded to the
// platform's serial::SerialPort. The platform forms add the timer, the pump and the user's
// answers.
class SerialPortForm : public MainForm {
public:
    void setPortSettings(const std::string& settings) override { port_.setSettings(settings); }
    void setCommPort(std::int16_t port) override { port_.setCommPort(port); }
    void openPort() override { port_.open(); }
    bool portIsOpen() override { return port_.isOpen(); }
    void closePort() override { port_.close(); }
    void output(const std::string& line) override { port_.write(line); }
    std::int16_t inBufferCount() override { return port_.pendingCount(); }
    std::string input() override { return port_.readAll(); }

private:
    serial::SerialPort port_;
};
