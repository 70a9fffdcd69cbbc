/*
 * Shared helpers of the program's user interface: a pass-through to the platform message box, a
 * cached "save passwords" setting, variant min and max, and short text helpers. It also holds the
 * ways out to documents, web addresses, the configuration utility and help. Opening a document
 * yields shell-style codes, 33 and above for success, which shellOpen turns into the operator's
 * message. A web address is checked before the desktop shell sees it.
 */
#include "room/VistrelCommon.h"

#include "platform/desktopShell.h"
#include "platform/dialogOwner.h"
#include "platform/messageBox.h"
#include "platform/settingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <optional>

QString gConfigUtilPath;

int apiMsgBox(QWidget* owner, const QString& text, int style, const QString& caption)
{
    return platform::messageBox().show(owner, text, caption, style);
}

namespace {
// Empty until the setting is first read or written. After that getSavePass never reads the store
// again, so setSavePass must update both the cache and the store.
std::optional<bool> gSavePassCache;
}

bool getSavePass()
{
    // A missing setting counts as false.
    if (!gSavePassCache)
        gSavePassCache =
            platform::settingIsTrue(platform::getSetting(platform::programName, "General", "SavePass", "False"));
    return *gSavePassCache;
}

void setSavePass(bool value)
{
    gSavePassCache = value;
    platform::saveSetting(platform::programName, "General", "SavePass", platform::boolSetting(value));
}

namespace {
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::SChar:
    case QMetaType::Bool: return true;
    default: return false;
    }
}

// Two numbers, bools included, compare by value; anything else compares by text. Int 9 is below
// int 10, but int 10 against the string "9" compares "10" with "9" and comes out lower.
bool lessThan(const QVariant& a, const QVariant& b)
{
    if (isNumber(a) && isNumber(b)) return a.toDouble() < b.toDouble();
    return a.toString() < b.toString();
}
} // namespace

// On a tie both minVar and maxVar return b.
QVariant minVar(const QVariant& a, const QVariant& b) { return lessThan(a, b) ? a : b; }
QVariant maxVar(const QVariant& a, const QVariant& b) { return lessThan(b, a) ? a : b; }

QString shortenPath(const QString& path)
{
    // A longer path keeps its 3 leading and 26 trailing characters around "...", 32 characters in
    // all.
    if (path.size() < 33) return path;
    return path.left(3) + QStringLiteral("...") + path.right(26);
}

// -1 gives "FFFF" and 5 gives "05".
QString hex2(qint16 n) { return QString::number(quint16(n), 16).toUpper().rightJustified(2, u'0'); }

QString fileExtension(const QString& path)
{
    // The last character is always part of the extension, so the search for the dot starts
    // one before it; a one-character path has nothing before its last character.
    if (path.size() < 2) return path;
    // For example, "report.txt" gives "txt". A path with no dot, or with only a trailing one such
    // as "name.", comes back whole.
    const qsizetype dot = path.lastIndexOf(u'.', path.size() - 2);
    return dot < 0 ? path : path.mid(dot + 1);
}

namespace {
// Why an open failed, in the classic shell codes whose texts the operator knows.
struct shellError {
    int code;
    const char* text;
    bool withPath;
};
constexpr shellError shellErrors[] = {
    {2, " - File not found", true},
    {3, " - Path not found", true},
    {5, " - Access denied", true},
    {8, "Out of memory", false},
    {11, "Invalid EXE file or error in EXE image", false},
    {26, "A sharing violation occurred", false},
    {27, "Incomplete or invalid file association", false},
    {28, "DDE Time out", false},
    {29, "DDE transaction failed", false},
    {30, "DDE busy", false},
    {32, "DLL not found", false},
};
constexpr int noAssociation = 31;

// Returns 2 when the file is missing from an existing folder and 3 when the folder is missing too.
// Returns 5 when the file is unreadable, 31 when the desktop could not open it and 33 when it
// opened.
int openDocument(const QString& path)
{
    const QFileInfo fi(path);
    if (!fi.exists()) return fi.absoluteDir().exists() ? 2 : 3;
    if (!fi.isReadable()) return 5;
    return platform::desktopShell().openUrl(QUrl::fromLocalFile(fi.absoluteFilePath())) ? 33 : noAssociation;
}
} // namespace

bool shellOpen(const QString& path, bool quiet)
{
    const int result = openDocument(path);
    if (result >= 33) return true;
    QString msg = QStringLiteral("Unknown error");
    if (result == noAssociation) {
        msg = QStringLiteral("No association for file extension - \"") + fileExtension(path) + u'"';
    } else {
        // A code not in the table keeps the text "Unknown error".
        for (const auto& e : shellErrors)
            if (e.code == result) msg = e.withPath ? path + QLatin1String(e.text) : QString::fromLatin1(e.text);
    }
    if (!quiet) apiMsgBox(platform::dialogOwner(), msg, platform::mbExclamation, QStringLiteral("Association Error"));
    return false;
}

QString browseUrl(const QString& url, const QString& folder)
{
    Q_UNUSED(folder); // the desktop finds the browser itself; no scratch file is needed
    // Only a well-formed web address leaves the program: text from a device or from notes
    // must not become a local file, another scheme or an option of the browser.
    const QUrl u(url, QUrl::StrictMode);
    // The scheme is lower-cased so that an upper-case one such as "HTTPS" passes too.
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty())
        return QStringLiteral("invalid web address");
    if (!platform::desktopShell().openUrl(u)) return QStringLiteral("can't find default browser application");
    return QString();
}

void launchConfigUtil(const QString& arg)
{
    // Without an installed utility nothing starts and nothing is reported.
    if (gConfigUtilPath.isEmpty()) return;
    QStringList args;
    if (!arg.isEmpty()) args << arg;
    platform::desktopShell().startDetached(gConfigUtilPath, args);
}

void showHtmlHelp(QWidget* form, const QString& helpFile, qint32 topic)
{
    Q_UNUSED(form);
    Q_UNUSED(topic);
    if (helpFile.isEmpty()) return;
    // A relative help path is resolved against the current directory.
    platform::desktopShell().openUrl(QUrl::fromLocalFile(QFileInfo(helpFile).absoluteFilePath()));
}
