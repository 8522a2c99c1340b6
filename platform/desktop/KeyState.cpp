// SPDX-License-Identifier: MIT
#include "platform/desktop/KeyState.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>

#include "platform/desktop/KeyStateX11.h"

namespace desktop {
namespace {

constexpr std::uint16_t kDownNow = 0x8000;
constexpr std::uint16_t kWentDown = 0x0001;

// Written by the GUI thread's filter and read by whichever thread asks.
std::atomic<std::uint16_t> escapeBits{0};
std::atomic<bool> filterInstalled{false};

// Sees every event of the application before its receiver does; never consumes one.
class EscapeFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            // An auto-repeated press is the same press still held, not a new one.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape)
                escapeBits.fetch_or(key->isAutoRepeat() ? kDownNow : kDownNow | kWentDown);
            break;
        }
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && !key->isAutoRepeat())
                escapeBits.fetch_and(static_cast<std::uint16_t>(~kDownNow));
            break;
        }
        case QEvent::ApplicationDeactivate:
            // The release would go to another application: don't report a key held forever.
            escapeBits.fetch_and(static_cast<std::uint16_t>(~kDownNow));
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }
};

void installFilterHere()
{
    if (filterInstalled.exchange(true)) return;
    // Owned by the application, so that it ends with it.
    auto* filter = new EscapeFilter;
    filter->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

// Key events exist only with a QGuiApplication; the filter must live on its thread.
void ensureFilter()
{
    if (filterInstalled.load()) return;
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return;
    if (QThread::currentThread() == application->thread())
        installFilterHere();
    else
        QMetaObject::invokeMethod(application, &installFilterHere, Qt::QueuedConnection);
}

}  // namespace

void KeyState::watchKeys() { ensureFilter(); }

std::int16_t KeyState::escapeState()
{
    ensureFilter();
    std::uint16_t bits = escapeBits.fetch_and(static_cast<std::uint16_t>(~kWentDown));
    // Under X11 the server knows whether the key is down, also while another window has the
    // focus; a press is still only seen through our own key events.
    if (const auto down = escapeDownOnDisplay())
        bits = static_cast<std::uint16_t>((bits & kWentDown) | (*down ? kDownNow : 0));
    return static_cast<std::int16_t>(bits);
}

void KeyState::noteEscapePressed() { escapeBits.fetch_or(kWentDown); }

}  // namespace desktop
