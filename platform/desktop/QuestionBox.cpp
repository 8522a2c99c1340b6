// SPDX-License-Identifier: MIT
#include "platform/desktop/QuestionBox.h"

#include <QApplication>
#include <QAbstractButton>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "platform/Blank.h"
#include "platform/desktop/ConsoleInput.h"
#include "platform/desktop/KeyState.h"

namespace desktop {
namespace {

QuestionBox::Answerer& answerer()
{
    static QuestionBox::Answerer instance;
    return instance;
}

bool askInWindow(const std::string& text, const std::string& title)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok | QMessageBox::Cancel);
    box.setTextFormat(Qt::PlainText);
    // No picture anywhere, the buttons included: the question stands alone.
    for (QAbstractButton* button : box.buttons()) button->setIcon(QIcon());
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    const bool ok = box.exec() == QMessageBox::Ok;
    // An Escape that answered the box must not count again as a fresh interruption.
    KeyState::escapeState();
    return ok;
}

bool isOkAnswer(const std::string& line)
{
    std::string answer(platform::trimmed(line));
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return answer.empty() || answer == "ok" || answer == "o" || answer == "y" || answer == "yes";
}

bool askOnConsole(const std::string& text, const std::string& title)
{
    std::fprintf(stderr, "%s: %s [OK/cancel] ", title.c_str(), text.c_str());
    std::fflush(stderr);
    ConsoleInput& console = ConsoleInput::instance();
    console.start();
    std::string line;
    const bool answered = console.takeArrivingLine(line);
    KeyState::escapeState();  // an ESC typed with the answer is part of the answer
    if (!answered) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    return answered && isOkAnswer(line);
}

}  // namespace

bool QuestionBox::askOkCancel(const std::string& text, const std::string& title)
{
    if (answerer()) return answerer()(text, title);
    // Widgets exist on the application's thread only; elsewhere the console asks.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application != nullptr && QThread::currentThread() == application->thread())
        return askInWindow(text, title);
    return askOnConsole(text, title);
}

void QuestionBox::setAnswerer(Answerer answer) { answerer() = std::move(answer); }

}  // namespace desktop
