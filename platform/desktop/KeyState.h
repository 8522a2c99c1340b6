// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace desktop {

// The asynchronous key state of Escape, process-wide. In a window host an application-wide
// event filter records it, and under X11 the display's keymap tells whether it is down now,
// whichever window has the focus; in a console host ConsoleInput reports the ESC character (27).
class KeyState {
public:
    // Top bit: Escape is down now (under X11 anywhere on the display, elsewhere as our own key
    // events saw it). Bit 0: our key events saw it go down since the last query (cleared by this
    // query). Installs the event filter on first use when a QGuiApplication runs.
    static std::int16_t escapeState();
    // Installs the event filter now, so that presses before the first query count (idempotent;
    // does nothing without a QGuiApplication).
    static void watchKeys();
    // Records an Escape press (and release) seen outside Qt's key events, e.g. ESC on stdin.
    static void noteEscapePressed();
};

}  // namespace desktop
