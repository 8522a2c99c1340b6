// SPDX-License-Identifier: MIT
// The child window ids and window classes of the Windows forms, shared with the tests' probe
// that finds the controls as a user's tool would.
#pragma once

namespace app::win::ids {

inline constexpr wchar_t kForm1Class[] = L"BRELVON.Form1";
inline constexpr wchar_t kFormInputClass[] = L"BRELVON.FormInput";
// The main window: table::kControls[i] has kFirstControl + i; the pad's direction d has
// kPad + d, its stop kPad + 8; the picture kPicture.
inline constexpr int kFirstControl = 1000;
inline constexpr int kPad = 2000;
inline constexpr int kPicture = 3000;
// The input dialog (not IDOK: Enter must not confirm).
inline constexpr int kInputOk = 201;
inline constexpr int kInputX = 202;
inline constexpr int kInputY = 203;

}  // namespace app::win::ids
