// SPDX-License-Identifier: MIT
#include "platform/desktop/KeyStateX11.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <xcb/xcb.h>

namespace desktop {
namespace {

// Asks the X server whether Escape is held down. A query takes the Qt application's xcb
// connection, gets the key codes carrying the Escape symbol from a mutex-guarded cache, then tests
// those codes in a fresh keymap reply. A step that fails gives nullopt rather than false, so
// KeyState keeps the down bit its own key events recorded.
constexpr xcb_keysym_t kEscapeSymbol = 0xff1b;

// xcb replies are malloc'ed and owned by the caller, hence free; a null reply is simply not freed.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t* applicationConnection()
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return nullptr;
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) return nullptr;
    return connection;
}

// The mapping is read once per connection: a move polls every 100 ms, and Escape keeps its key
// code for the life of a session.
std::vector<std::uint8_t> cachedEscapeKeycodes(xcb_connection_t* connection)
{
    static std::mutex mutex;
    static xcb_connection_t* cachedFor = nullptr;
    static std::vector<std::uint8_t> codes;
    const std::lock_guard lock(mutex);
    // An empty result doesn't count as cached, so a failed read is tried again on the next query.
    if (cachedFor != connection || codes.empty()) {
        codes = escapeKeycodes(connection);
        cachedFor = connection;
    }
    // Copied while the lock is held, so the caller can iterate without it.
    return codes;
}

}  // namespace

std::vector<std::uint8_t> escapeKeycodes(xcb_connection_t* connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_keycode_t first = setup->min_keycode;
    // Both ends are included: codes 8 to 255 make 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    ReplyPtr<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(
            connection,
            xcb_get_keyboard_mapping(connection, first, static_cast<std::uint8_t>(count)), nullptr),
        &std::free);
    std::vector<std::uint8_t> codes;
    if (!mapping || mapping->keysyms_per_keycode == 0) return codes;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    for (int i = 0; i < total; ++i) {
        // Symbols come in rows of perCode per key code: with first 8 and perCode 7, index 10
        // belongs to code 9. A code's symbols are adjacent, so comparing with the last entry is
        // enough to avoid duplicates.
        const auto code = static_cast<std::uint8_t>(first + i / perCode);
        if (symbols[i] == kEscapeSymbol && (codes.empty() || codes.back() != code))
            codes.push_back(code);
    }
    return codes;
}

std::optional<bool> escapeDownOnDisplay()
{
    // Called from whichever thread polls; xcb serialises its own use of the connection.
    xcb_connection_t* connection = applicationConnection();
    if (connection == nullptr) return std::nullopt;
    const std::vector<std::uint8_t> codes = cachedEscapeKeycodes(connection);
    if (codes.empty()) return std::nullopt;
    ReplyPtr<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr), &std::free);
    if (!keymap) return std::nullopt;
    for (const std::uint8_t code : codes) {
        // One bit per key code: code 9 is bit 1 of byte 1.
        if ((keymap->keys[code / 8] & (1u << (code % 8))) != 0) return true;
    }
    return false;
}

}  // namespace desktop
