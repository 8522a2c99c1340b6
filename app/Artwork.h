// SPDX-License-Identifier: MIT
// The program's pictures, all painted at run time.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace app {

namespace artwork {

// The window icon of both forms: a stage plate under an XY cross, at 32 x 32 and 16 x 16.
QIcon windowIcon();
// The decorative drawing of the main window: a microscope stage seen from above, 150 x 118.
QPixmap stagePicture();
// A 16 x 16 black arrow on transparent ground for pad direction `index` (0 up-left, then
// clockwise: 1 up, 2 up-right, 3 right, 4 down-right, 5 down, 6 down-left, 7 left).
QPixmap arrow(int index);
// A 32 x 32 red octagon with STOP in white.
QPixmap stopSign();

}  // namespace artwork

}  // namespace app
