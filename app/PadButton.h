// SPDX-License-Identifier: MIT
// A direction button of the pad: a picture on a face whose colour can be set.
#pragma once

#include <QColor>
#include <QPushButton>

namespace app {

class PadButton : public QPushButton {
    Q_OBJECT

public:
    explicit PadButton(QWidget* parent = nullptr);

    // The colour of the face, exactly as given (the style's button face at start). The style's
    // own shading would draw a set red as pink: a colour other than the style's face is painted
    // flat inside the button's frame.
    void setFaceColour(const QColor& colour);
    QColor faceColour() const { return faceColour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor faceColour_;
};

}  // namespace app
