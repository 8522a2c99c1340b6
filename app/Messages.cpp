// SPDX-License-Identifier: MIT
#include "app/Messages.h"

#include "app/ControlTable.h"

#include <QMessageBox>
#include <QPushButton>

namespace app {

namespace {

Messages::Sink& sink()
{
    static Messages::Sink instance;
    return instance;
}

}  // namespace

void Messages::show(const QString& text)
{
    if (sink()) {
        sink()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(table::kMessageCaption), text,
                    QMessageBox::Ok);
    // The text comes from the controller's replies and from typed boxes: shown as it is, never
    // read as markup.
    box.setTextFormat(Qt::PlainText);
    // The text alone: no picture on the button either.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    box.exec();
}

void Messages::setSink(Sink newSink) { sink() = std::move(newSink); }

}  // namespace app
