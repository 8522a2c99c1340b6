#pragma once

#include <string>

namespace desktop {

// A modal OK/Cancel question, OK the default, no icon. With a QApplication: a QMessageBox.
// In a console host: the question on standard error and the answer read as the next line of
// ConsoleInput ("" or "ok"/"o"/"y"/"yes" is OK, anything else Cancel; end of input is Cancel).
class QuestionBox {
public:
    static bool askOkCancel(const std::string& text, const std::string& title);  // true: OK
};

}  // namespace desktop
