// SPDX-License-Identifier: MIT
// The program ends when its window closes while a click handler still waits inside the library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "app/ShutdownGuard.h"
#include "tests/app/AppTestSupport.h"

namespace {

// Runs the event loop as the program does, with one "click handler" that closes the window and
// then keeps pumping as a waited move does, for at most `waitMs`. Returns whether the guard asked
// to end the program. `contextLives` false ends the guard's context right after the close, as
// the end of the application does once the event loop has returned.
bool closeDuringAWaitingCall(bool contextLives, int waitMs)
{
    apptest::ensureApplication();
    auto window = std::make_unique<QWidget>();
    window->show();
    auto context = std::make_unique<QObject>();
    bool exitAsked = false;
    app::ShutdownGuard::install(
        *qApp, context.get(), [&] { exitAsked = true; }, 50);
    QTimer::singleShot(0, [&] {
        window->close();
        if (!contextLives) context.reset();
        apptest::waitUntil([&] { return exitAsked; }, waitMs);
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    return exitAsked;
}

TEST(ShutdownGuard, EndsTheProgramWhenTheWindowClosesDuringAWaitingCall)
{
    EXPECT_TRUE(closeDuringAWaitingCall(true, 20000));
}

TEST(ShutdownGuard, LeavesAProgramAloneWhoseEventLoopEndedFirst)
{
    EXPECT_FALSE(closeDuringAWaitingCall(false, 500));
}

}  // namespace
