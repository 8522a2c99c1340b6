// Test_BRELVON: the operator's window onto one BRELVON Stage object.
#include <QApplication>

#include "app/Form1.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    app::Form1 form(QCoreApplication::applicationDirPath());
    // A missing library has been reported and the window closed: the program ends.
    if (!form.load()) return 0;
    form.show();
    return application.exec();
}
