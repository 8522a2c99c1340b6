// SPDX-License-Identifier: MIT
#include "app/Layout.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace app {

int twipsToPixels(int twips, double logicalDpi)
{
    return static_cast<int>(std::lround(twips * logicalDpi / 1440.0));
}

double screenLogicalDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
}

int twips(int value) { return twipsToPixels(value, screenLogicalDpi()); }

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

QFont controlFont()
{
    // A face with Helvetica's metrics, narrow enough that at 8 pt every caption fits the
    // control sized for it.
    QFont font(QStringLiteral("Nimbus Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8);
    return font;
}

}  // namespace app
