// SPDX-License-Identifier: MIT
// Positions and sizes of the forms, given in twips, as pixels on this screen.
#pragma once

#include <QFont>
#include <QRect>

namespace app {

// 15 twips a pixel at 96 dpi, scaled by the logical dpi: round(twips * logicalDpi / 1440).
int twipsToPixels(int twips, double logicalDpi);

// The logical dpi of the primary screen (96 when there is none).
double screenLogicalDpi();

// A rectangle given in twips (left, top, width, height), in pixels on this screen.
QRect twipsRect(int left, int top, int width, int height);
int twips(int value);

// The font of every control: small enough that each caption fits its control.
QFont controlFont();

}  // namespace app
