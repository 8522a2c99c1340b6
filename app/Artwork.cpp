// SPDX-License-Identifier: MIT
#include "app/Artwork.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace app::artwork {

namespace {

QPixmap transparentPixmap(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap iconPixmap(int size)
{
    QPixmap pixmap = transparentPixmap(size, size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 32.0;
    p.scale(s, s);
    // The stage plate.
    p.setPen(QPen(QColor(40, 40, 60), 1.5));
    p.setBrush(QColor(170, 180, 200));
    p.drawRoundedRect(QRectF(3, 7, 26, 18), 2, 2);
    // The slide on it.
    p.setBrush(QColor(235, 245, 255));
    p.drawRect(QRectF(8, 12, 16, 8));
    // The XY cross.
    p.setPen(QPen(QColor(200, 0, 0), 2.0));
    p.drawLine(QPointF(16, 2), QPointF(16, 30));
    p.drawLine(QPointF(2, 16), QPointF(30, 16));
    return pixmap;
}

// An arrow pointing right, centred on the origin, for a 16 x 16 picture.
void drawRightArrow(QPainter& p)
{
    p.setPen(QPen(Qt::black, 2.0, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(-6, 0), QPointF(2, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygonF({QPointF(7, 0), QPointF(1, -5), QPointF(1, 5)}));
}

}  // namespace

QIcon windowIcon()
{
    QIcon icon;
    icon.addPixmap(iconPixmap(32));
    icon.addPixmap(iconPixmap(16));
    return icon;
}

QPixmap stagePicture()
{
    // Transparent ground: the window's own colour shows around the drawing.
    QPixmap pixmap = transparentPixmap(150, 118);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // The fixed frame of the stage with its two drive motors; room on the right for the Y axis.
    p.setPen(QPen(QColor(50, 50, 50), 1.5));
    p.setBrush(QColor(120, 124, 132));
    p.drawRoundedRect(QRectF(10, 16, 122, 88), 6, 6);
    p.setBrush(QColor(70, 72, 78));
    p.drawRect(QRectF(2, 51, 10, 18));    // X motor
    p.drawRect(QRectF(62, 104, 18, 10));  // Y motor

    // The moving plate and its opening for the light path.
    p.setBrush(QColor(185, 190, 200));
    p.drawRoundedRect(QRectF(24, 28, 94, 64), 4, 4);
    p.setBrush(QColor(30, 30, 35));
    p.drawEllipse(QPointF(71, 60), 16, 16);

    // A slide held by two clips.
    p.setBrush(QColor(225, 240, 255, 220));
    p.drawRect(QRectF(35, 51, 72, 18));
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(QRectF(31, 48, 8, 24));
    p.drawRect(QRectF(103, 48, 8, 24));
    p.setBrush(QColor(200, 60, 120, 160));
    p.drawEllipse(QPointF(71, 60), 5, 4);

    // The axes as the pad moves them: X to the right, Y downwards.
    p.setPen(QPen(QColor(200, 0, 0), 2));
    p.drawLine(QPointF(20, 8), QPointF(52, 8));
    p.drawLine(QPointF(141, 24), QPointF(141, 56));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 0, 0));
    p.drawPolygon(QPolygonF({QPointF(58, 8), QPointF(50, 4), QPointF(50, 12)}));
    p.drawPolygon(QPolygonF({QPointF(141, 62), QPointF(137, 54), QPointF(145, 54)}));
    QFont font(QStringLiteral("Nimbus Sans"));
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(200, 0, 0));
    p.drawText(QPointF(62, 12), QStringLiteral("X"));
    p.drawText(QPointF(138, 75), QStringLiteral("Y"));
    return pixmap;
}

QPixmap arrow(int index)
{
    QPixmap pixmap = transparentPixmap(16, 16);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(8, 8);
    // Index 3 points right; each step of the index turns the arrow by 45 degrees clockwise,
    // index 0 (up-left) being 135 degrees before it.
    p.rotate(((index + 5) % 8) * 45.0);
    drawRightArrow(p);
    return pixmap;
}

QPixmap stopSign()
{
    QPixmap pixmap = transparentPixmap(32, 32);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF octagon;
    const double radius = 15.5;
    for (int k = 0; k < 8; ++k) {
        const double angle = (22.5 + 45.0 * k) * M_PI / 180.0;
        octagon << QPointF(16 + radius * std::cos(angle), 16 + radius * std::sin(angle));
    }
    p.setPen(QPen(Qt::white, 1.0));
    p.setBrush(QColor(220, 0, 0));
    p.drawPolygon(octagon);
    QFont font(QStringLiteral("Nimbus Sans"));
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("STOP"));
    return pixmap;
}

}  // namespace app::artwork
