#include "app/Messages.h"

#include <QMessageBox>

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
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Test_BRELVON"), text, QMessageBox::Ok);
    box.exec();
}

void Messages::setSink(Sink newSink)
{
    sink() = std::move(newSink);
}

}  // namespace app
