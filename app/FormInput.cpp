// SPDX-License-Identifier: MIT
#include "app/FormInput.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/Artwork.h"
#include "app/ControlTable.h"
#include "app/Layout.h"
#include "app/NumberRules.h"
#include "platform/automation/NumberText.h"
#include "platform/desktop/KeyState.h"

namespace app {

namespace {

const QString kFreshCaption = QString::fromUtf8(table::kInputFreshCaption);
const QString kConfirmed = QString::fromUtf8(table::kInputConfirmed);
const QString kStartText = QString::fromUtf8(table::kInputStartText);

QRect placed(const table::Place& p) { return twipsRect(p.left, p.top, p.width, p.height); }

}  // namespace

FormInput::FormInput(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FormInput"));
    setWindowTitle(kFreshCaption);
    setWindowIcon(artwork::windowIcon());
    setFont(controlFont());
    setFixedSize(twips(table::kFormInputSize[0]), twips(table::kFormInputSize[1]));

    auto* label1 = new QLabel(QStringLiteral("X"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setGeometry(placed(table::kInputLabelX));
    x_ = new QLineEdit(kStartText, this);
    x_->setObjectName(QStringLiteral("X"));
    x_->setGeometry(placed(table::kInputX));
    auto* label2 = new QLabel(QStringLiteral("Y"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    label2->setGeometry(placed(table::kInputLabelY));
    y_ = new QLineEdit(kStartText, this);
    y_->setObjectName(QStringLiteral("Y"));
    y_->setGeometry(placed(table::kInputY));
    ok_ = new QPushButton(kConfirmed, this);
    ok_->setObjectName(QStringLiteral("OK"));
    ok_->setGeometry(placed(table::kInputOk));
    // No default button: Enter means nothing here.
    ok_->setAutoDefault(false);
    ok_->setDefault(false);

    setTabOrder(x_, y_);
    setTabOrder(y_, ok_);
    x_->setFocus();

    connect(x_, &QLineEdit::textChanged, this, [this] { correct(x_); });
    connect(y_, &QLineEdit::textChanged, this, [this] { correct(y_); });
    connect(ok_, &QPushButton::clicked, this, &FormInput::okClick);
}

FormInput::Answer FormInput::ask(const QString& prompt)
{
    FormInput dialog;
    dialog.setWindowTitle(prompt);
    dialog.exec();
    // An Escape pressed here was the dialog's key: the key state would still report it as
    // pressed since the last query, and the next supervised move would stop at its first look.
    desktop::KeyState::escapeState();
    Answer answer;
    answer.x = dialog.x_->text();
    answer.y = dialog.y_->text();
    answer.confirmed = dialog.windowTitle() == kConfirmed;
    return answer;
}

void FormInput::correct(QLineEdit* box)
{
    // Setting the text raises the change once more, which then finds "0" and stays.
    const auto fix =
        positionCorrection(box->text().toStdString(), automation::regionalDecimalSeparator());
    if (fix) box->setText(QString::fromStdString(*fix));
}

void FormInput::okClick()
{
    setWindowTitle(kConfirmed);
    hide();
}

void FormInput::keyPressEvent(QKeyEvent* event)
{
    // Neither Enter nor Escape closes this dialog.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); return;
    default: QDialog::keyPressEvent(event);
    }
}

void FormInput::closeEvent(QCloseEvent* event)
{
    // The close box throws the dialog away, typed texts included: the caller then reads what a
    // fresh dialog holds, "0" and "0" under the caption "Input", which is not "OK": cancelled.
    x_->setText(kStartText);
    y_->setText(kStartText);
    setWindowTitle(kFreshCaption);
    QDialog::closeEvent(event);
}

}  // namespace app
