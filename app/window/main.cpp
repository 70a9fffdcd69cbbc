// The Vistrel program.
#include "app/window/frmVistrel.h"
#include "platform/widgets/desktopDialogs.h"
#include "platform/settingsStore.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(platform::programName);
    platform::useDesktopDialogs();
    return vistrelMain(QApplication::arguments().mid(1));
}
