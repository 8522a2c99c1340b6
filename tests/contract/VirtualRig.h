// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "sim/CommandLine.h"
#include "tests/support/TestMainForm.h"

// The controller as the simulator's model on the virtual-clock form of the calling thread: the
// same options as stage-sim's command line, answered exactly and fast.
class VirtualRig {
public:
    static constexpr const char* kName = "VirtualClock";

    VirtualRig(const std::vector<std::string>& simArgs, int /*port: any number opens it*/)
        : form_(TestMainForm::installNew())
    {
        const auto parsed = stagesim::parseCommandLine(simArgs);
        if (const auto* problem = std::get_if<std::string>(&parsed))
            throw std::invalid_argument("stage-sim options: " + *problem);
        form_.useModel(std::get<stagesim::SimOptions>(parsed).model);
    }
    ~VirtualRig() { MainForm::install(nullptr); }
    VirtualRig(const VirtualRig&) = delete;
    VirtualRig& operator=(const VirtualRig&) = delete;

    // Runs call inside whatever wait is pumping ms from now.
    void later(int ms, std::function<void()> call) { form_.at(form_.now() + ms, std::move(call)); }
    // Every line the controller received, carriage return included.
    std::vector<std::string> received() const
    {
        std::vector<std::string> lines;
        for (const auto& w : form_.written()) lines.push_back(w.line);
        return lines;
    }
    MainForm& form() { return form_; }

private:
    TestMainForm& form_;
};
