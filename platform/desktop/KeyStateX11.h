// SPDX-License-Identifier: MIT
// The X server's view of the Escape key, for KeyState: whether it is down on the whole display,
// whichever window has the keyboard focus.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace desktop {

// Whether Escape is down now on the display of the running Qt application (the server's keymap
// query). Nullopt where no such query exists: no QGuiApplication, a platform other than X11
// (Wayland, offscreen), or a broken connection.
std::optional<bool> escapeDownOnDisplay();

// The key codes that the display's keyboard mapping gives the Escape key symbol; empty when the
// mapping can't be read.
std::vector<std::uint8_t> escapeKeycodes(xcb_connection_t* connection);

}  // namespace desktop
