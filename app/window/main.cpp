// The Vistrel program.
#include "app/window/frmVistrel.h"
#include "platform/widgets/desktopDialogs.h"
#include "platform/settingsStore.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Answered before any display is opened: a package check or a script asks it on a server.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return std::puts("vistrel " VISTREL_VERSION) < 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(platform::programName);
    platform::useDesktopDialogs();
    return vistrelMain(QApplication::arguments().mid(1));
}
