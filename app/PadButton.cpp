// SPDX-License-Identifier: MIT
#include "app/PadButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace app {

// Draws a push button whose face can take a set colour: the setter stores it and requests a
// repaint, and painting then chooses between the style's own drawing and a flat fill.
PadButton::PadButton(QWidget* parent)
    : QPushButton(parent), faceColour_(palette().color(QPalette::Button))
{
}

void PadButton::setFaceColour(const QColor& colour)
{
    if (colour == faceColour_) return;
    faceColour_ = colour;
    update();
}

void PadButton::paintEvent(QPaintEvent* event)
{
    if (faceColour_ == palette().color(QPalette::Button)) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    // Filled after the bevel, which would paint over it, and before the label, which it would
    // hide.
    painter.fillRect(style()->subElementRect(QStyle::SE_PushButtonContents, &option, this),
                     faceColour_);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

}  // namespace app
