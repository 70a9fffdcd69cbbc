#pragma once
// Shared routines of the program's user-interface half: message box, the "save passwords"
// switch, the grid hook, small text helpers and the ways out to other programs (documents,
// browser, configuration utility, help). Everything that opens something goes through
// platform::desktopShell(), so tests record instead of opening.
#include <QString>
#include <QVariant>

#include <functional>

class QWidget;

// Full path of the configuration utility, "" when it is not installed.
extern QString gConfigUtilPath;
// The main window: owner of the boxes these routines show. May stay null (no owner).
extern QWidget* gMainWindow;
// The room grid's widget, handed over by the main window before it first hooks the grid.
extern QWidget* gGridWindow;
// Run after a left-button release on the grid has been handled; the room list sets it to
// its column-width balancing.
extern std::function<void()> gGridColumnsReleased;

// Shows the message box (style: button, icon and default-button flags) and returns the button code.
int apiMsgBox(QWidget* owner, const QString& text, int style, const QString& caption);

bool getSavePass();
void setSavePass(bool value);

void hookGrid();
void unhookGrid();
bool gridIsHooked();

QVariant minVar(const QVariant& a, const QVariant& b);
QVariant maxVar(const QVariant& a, const QVariant& b);
// Menu-sized path: at most 32 characters.
QString shortenPath(const QString& path);
// Upper-case hexadecimal of the 16-bit value, at least two digits.
QString hex2(qint16 n);
QString fileExtension(const QString& path);
// Opens a document with its associated program; unless quiet, tells why it could not.
bool shellOpen(const QString& path, bool quiet);
// Opens an http or https address in the default browser; "" or an error text.
QString browseUrl(const QString& url, const QString& folder);
// Starts the configuration utility with arg as its single argument.
void launchConfigUtil(const QString& arg);
// Opens the help file with the desktop's viewer; the topic cannot be passed on and is dropped.
void showHtmlHelp(QWidget* form, const QString& helpFile, qint32 topic);
