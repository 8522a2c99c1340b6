// SPDX-License-Identifier: MIT
// The operator window's controls, places and texts, free of any toolkit: the Qt view (Form1) and
// the native Windows view build both forms from these tables alone.
#pragma once

#include <array>

#include "app/WindowView.h"

namespace app::table {

// The main window's controls in the order of the keyboard, as laid out in twips: left, top,
// width, height. `id` is the Button or Box the control serves; buttons start off unless `on`.
struct Control {
    enum Kind { button, label, rightLabel, box, checkBox } kind;
    const char* name;
    const char* caption;
    int left, top, width, height;
    int id = -1;
    bool on = false;
};
constexpr int id(Button b) { return static_cast<int>(b); }
constexpr int id(Box b) { return static_cast<int>(b); }

// A place in twips: left, top, width, height.
struct Place {
    int left, top, width, height;
};

// clang-format off
inline constexpr Control kControls[] = {
    {Control::button,     "Connect",        "Connect",        1320, 200,  1335, 315, id(Button::connect), true},
    {Control::rightLabel, "Label5",         "CommPort:",      3000, 270,  855,  255},
    {Control::box,        "CommPort",       "1",              3960, 240,  255,  285, id(Box::commPort)},
    {Control::rightLabel, "Label6",         "Settings:",      4320, 270,  735,  255},
    {Control::box,        "Settings",       "9600,o,7,1",     5160, 240,  975,  315, id(Box::settings)},
    {Control::button,     "Disconnect",     "Disconnect",     6720, 240,  1335, 315, id(Button::disconnect)},
    {Control::label,      "Label1",         "X",              3240, 840,  255,  255},
    {Control::label,      "Label2",         "Y",              4440, 840,  255,  255},
    {Control::label,      "Label4",         "Speed",          480,  1200, 735,  255},
    {Control::button,     "GetSpeed",       "get value >>",   1320, 1200, 1335, 315, id(Button::getSpeed)},
    {Control::box,        "Xspeed",         "",               2760, 1200, 1095, 285, id(Box::xspeed)},
    {Control::box,        "Yspeed",         "",               3960, 1200, 1095, 285, id(Box::yspeed)},
    {Control::button,     "SetSpeed",       ">> set value",   5160, 1200, 1335, 315, id(Button::setSpeed)},
    {Control::button,     "MoveHome",       "MoveHome",       6720, 1680, 1335, 315, id(Button::moveHome)},
    {Control::label,      "Label3",         "Position",       480,  2160, 735,  255},
    {Control::button,     "RefreshPos",     "RefreshPos >>",  1320, 2160, 1335, 315, id(Button::refreshPos)},
    {Control::box,        "Xpos",           "",               2760, 2160, 1095, 285, id(Box::xpos)},
    {Control::box,        "Ypos",           "",               3960, 2160, 1095, 285, id(Box::ypos)},
    {Control::button,     "SetPos",         ">> set value",   5160, 2160, 1335, 315, id(Button::setPos)},
    {Control::button,     "MoveToPos",      "MoveToPos",      6720, 2160, 1335, 315, id(Button::moveToPos)},
    {Control::button,     "SetCurPosAs",    "SetCurPosAs",    2760, 2520, 2295, 315, id(Button::setCurPosAs)},
    {Control::button,     "MoveDist",       "MoveDist",       6720, 2640, 1335, 315, id(Button::moveDist)},
    {Control::checkBox,   "WaitForMoveToBeFinished", "Wait for move to be finsihed",
                                                              8640, 2400, 2415, 375},
    {Control::button,     "MoveStage",      "Move",           6720, 3120, 1335, 315, id(Button::moveStage)},
    {Control::button,     "StopMove",       "StopMove",       6720, 3600, 1335, 315, id(Button::stopMove)},
    {Control::label,      "Label7",         "ErrorMsg",       120,  4200, 735,  255},
    {Control::button,     "GetErrorMsg",    "get value >>",   1320, 4200, 1335, 315, id(Button::getErrorMsg)},
    {Control::box,        "ErrorMsg",       "",               2760, 4200, 5295, 285, id(Box::errorMsg)},
    {Control::label,      "Label8",         "ReceivedStr",    120,  4560, 1095, 255},
    {Control::button,     "GetReceivedStr", "get value >>",   1320, 4560, 1335, 315, id(Button::getReceivedStr)},
    {Control::box,        "ReceivedStr",    "",               2760, 4560, 5295, 285, id(Box::receivedStr)},
};
// Pad button positions in twips inside the frame, by direction.
inline constexpr std::array<std::array<int, 2>, 8> kPadPlaces{{
    {240, 120}, {720, 120}, {1200, 120}, {1200, 600},
    {1200, 1080}, {720, 1080}, {240, 1080}, {240, 600},
}};
// clang-format on
inline constexpr int kPadButtonTwips = 485;
inline constexpr std::array<int, 2> kPadStopPlace{720, 600};
inline constexpr Place kPadFrame{8640, 3120, 1935, 1695};
inline constexpr Place kPicture{8520, 120, 2295, 1815};
// The client area of the main window, width and height.
inline constexpr std::array<int, 2> kForm1Size{11070, 5100};
// The bracket from MoveToPos and MoveDist to the check box: lines from (x1, y1) to (x2, y2).
inline constexpr std::array<std::array<int, 4>, 4> kBracket{{
    {8280, 2280, 8280, 2880},
    {8160, 2280, 8280, 2280},
    {8160, 2880, 8280, 2880},
    {8280, 2575, 8520, 2575},
}};
// The grey of the ErrorMsg and ReceivedStr boxes.
inline constexpr std::array<int, 3> kReadOutGrey{192, 192, 192};

// The input dialog: its client size, and X, its box, Y, its box, OK.
inline constexpr std::array<int, 2> kFormInputSize{3390, 1035};
inline constexpr Place kInputLabelX{120, 120, 255, 255};
inline constexpr Place kInputX{360, 120, 1095, 285};
inline constexpr Place kInputLabelY{1800, 120, 255, 255};
inline constexpr Place kInputY{2040, 120, 1095, 285};
inline constexpr Place kInputOk{960, 600, 1455, 315};

// Texts of both forms.
inline constexpr char kForm1Caption[] =
    "GUI for MCP4 Zeiss / Kontron microscopic stage controller via BRELVON.dll ";
inline constexpr char kInputFreshCaption[] = "Input";
inline constexpr char kInputConfirmed[] = "OK";
inline constexpr char kInputStartText[] = "0";
inline constexpr char kMessageCaption[] = "Test_BRELVON";
inline constexpr char kLibraryFile[] = "BRELVON.dll";
inline constexpr char kClassName[] = "BRELVON.Stage";
inline constexpr char kDllMissing[] =
    "DLL missing! - BRELVON.dll needs to be present in the application folder.";
inline constexpr char kToolMissing[] =
    "Registration tool missing! - regsvr32 needs to be present in the application folder.";
inline constexpr char kStopMoveTip[] = "Ends the running move. Escape interrupts it too.";
// How long start-up and shut-down wait for the registration tool.
inline constexpr int kRegistrationWaitMs = 10000;
// The pad's timers.
inline constexpr int kRefreshPosMs = 234;
inline constexpr int kRunIndicatorMs = 500;

}  // namespace app::table
