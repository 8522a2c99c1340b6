// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

namespace desktop {

// A modal OK/Cancel question, OK the default, no icon. With a QApplication: a QMessageBox.
// In a console host: the question on standard error and the answer read as the next line to
// arrive on ConsoleInput ("" or "ok"/"o"/"y"/"yes" is OK, anything else Cancel; end of input
// is Cancel).
class QuestionBox {
public:
    static bool askOkCancel(const std::string& text, const std::string& title);  // true: OK

    // Test hook: while set, it is asked instead of the user (true: OK). An empty one removes it.
    using Answerer = std::function<bool(const std::string& text, const std::string& title)>;
    static void setAnswerer(Answerer answerer);
};

}  // namespace desktop
