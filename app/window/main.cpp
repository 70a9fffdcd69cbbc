// The Vistrel program.
#include "app/window/frmVistrel.h"
#include "platform/desktopDialogs.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vistrel");
    platform::useDesktopDialogs();
    return vistrelMain(QApplication::arguments().mid(1));
}
