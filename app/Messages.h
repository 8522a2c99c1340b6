// SPDX-License-Identifier: MIT
// Every message box of the program goes through here.
#pragma once

#include <QString>
#include <functional>

namespace app {

class Messages {
public:
    using Sink = std::function<void(const QString& text)>;

    // Shows `text` alone with one OK button, no icon, caption "Test_BRELVON", and returns when
    // it is dismissed. With a sink set, hands the text to the sink instead.
    static void show(const QString& text);
    // Replaces the box by `sink` (tests); an empty sink brings the box back.
    static void setSink(Sink sink);
};

}  // namespace app
