#include "platform/messageBox.h"

#include <QCoreApplication>

#include <cstdio>
#include <utility>

namespace platform {

namespace {

// Nobody sits in front of a program without windows (a service's log reads its standard
// error): what it would ask or tell in a box goes there under the program's name, and a
// question takes its cautious answer.
class stdErrorBox final : public iMessageBox {
public:
    int show(QWidget*, const QString& text, const QString& caption, int style) override
    {
        std::fprintf(stderr, "%s: %s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(caption),
                     qPrintable(text));
        switch (style & 0x0F) {
        case mbOKCancel:
        case mbRetryCancel:
        case mbYesNoCancel: return mbrCancel;
        case mbYesNo: return mbrNo;
        case mbAbortRetryIgnore: return mbrAbort;
        default: return mbrOK;
        }
    }
};

stdErrorBox gStdErrorBox;
iMessageBox* gDesktopBox = nullptr;
iMessageBox* gBox = nullptr;

} // namespace

iMessageBox& messageBox() { return gBox ? *gBox : gDesktopBox ? *gDesktopBox : gStdErrorBox; }
iMessageBox* setMessageBox(iMessageBox* box) { return std::exchange(gBox, box); }
void setDesktopMessageBox(iMessageBox* box) { gDesktopBox = box; }

} // namespace platform
