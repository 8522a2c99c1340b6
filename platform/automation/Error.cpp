// SPDX-License-Identifier: MIT
#include <utility>

#include "platform/automation/Client.h"

namespace automation {

// Hands the text to runtime_error for what() and keeps status, description, number and source as
// separate fields for the catcher.
Error::Error(AutStatus status, const std::string& description, std::int32_t number,
             std::string source)
    : std::runtime_error(description), status_(status), description_(description), number_(number),
      source_(std::move(source))
{
}

}  // namespace automation
