// The commands of the Edit, Actions, Reports and Help menus.
#include "app/window/frmVistrel.h"
#include "platform/settingsStore.h"

#include "roomlist/actionMenuRules.h"
#include "app/window/addressRange.h"
#include "app/window/exportFile.h"
#include "app/dialogs/frmAbout.h"
#include "app/dialogs/frmDoubleCheck.h"
#include "app/history/frmFleetCharts.h"
#include "app/dialogs/frmPassWord.h"
#include "app/dialogs/frmPreferences.h"
#include "app/events/vistrelEvents.h"

#include "events/eventCenter.h"
#include "filedb/fileDatabaseCls.h"
#include "platform/widgets/fileDialogs.h"
#include "platform/messageBox.h"
#include "platform/widgets/modalDialogs.h"
#include "room/VistrelCommon.h"
#include "room/dialog/frmIpAddr.h"
#include "room/roomActions.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "print/engine/zcPrinter.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>

using platform::messageBox;

namespace {

const QString& programTitle = platform::programName;

// The preferences as the room list keeps them.
class prefsOfRoomList final : public iPreferenceValues {
public:
    // Holds only a reference: each getter and setter forwards to the room list, so the preferences
    // dialog edits the live values with nothing to copy back, and the adapter must not outlive the
    // vistrelObj.
    explicit prefsOfRoomList(vistrelObj& v) : m_v(v) {}
    qint16 refreshIntVal() const override { return m_v.refreshIntVal(); }
    void setRefreshIntVal(qint16 s) override { m_v.setRefreshIntVal(s); }
    qint16 timeoutIntval() const override { return m_v.timeoutIntval(); }
    void setTimeoutIntval(qint16 s) override { m_v.setTimeoutIntval(s); }
    QString LoggingPath() const override { return m_v.LoggingPath(); }
    void setLoggingPath(const QString& p) override { m_v.setLoggingPath(p); }

private:
    vistrelObj& m_v;
};

} // namespace

// ---------------------------------------------------------------- Edit

void frmVistrel::roomAddCommand()
{
    const std::optional<QString> answer = platform::modalDialogs().inputBox(
        this, "Add Room",
        "Enter IP address or Hostname.\r\nNOTE: You can alse enter a range. \r\n(e.g. 192.168.1.1-192.168.1.20)");
    // A dismissed dialog gives no value and a blank entry gives empty text; both end the command
    // with the list unchanged.
    if (!answer || answer->isEmpty()) return;
    // While in a team the rooms are the team's: the text goes to addRoomsToTeam and none of the
    // local checks below apply.
    if (m_team) return addRoomsToTeam(*answer);
    const addressRange range = parseAddressRange(*answer);
    if (range.ok) {
        // Hosts are range.prefix followed by each number from first to last inclusive; ones
        // already listed are skipped without a message, so an overlapping range adds only the new
        // rooms.
        for (int n = range.first; n <= range.last; ++n) {
            const QString host = range.prefix + QString::number(n);
            if (!m_vistrel->roomAlreadyExists(host)) {
                m_vistrel->roomAdd(host, 0);
                // Marked changed only when a host was really added; a range made wholly of
                // existing rooms leaves the state as it was.
                setGCurrentFileIsDirty(true);
            }
        }
        // A parsed range never reaches the duplicate box or isValidRoomHost; those test single
        // entries only.
        return;
    }
    // The duplicate test comes first, so text already in the list is reported as a duplicate
    // before its form is checked.
    if (m_vistrel->roomAlreadyExists(*answer)) {
        messageBox().show(this, "This entry already exists", "Duplicate Room",
                          platform::mbOKOnly | platform::mbCritical);
        return;
    }
    // The room-list reader's own rule: a room kept here must come back when the list is
    // opened again.
    if (!isValidRoomHost(*answer)) {
        messageBox().show(this, "\"" + *answer + "\" is not a host name or address", "Invalid Room",
                          platform::mbOKOnly | platform::mbCritical);
        return;
    }
    m_vistrel->roomAdd(*answer, 0);
    setGCurrentFileIsDirty(true);
}

void frmVistrel::roomDeleteCommand()
{
    if (m_team) return removeRoomsFromTeam();
    setGCurrentFileIsDirty(true);
    m_vistrel->roomDelete();
}

void frmVistrel::editPreferences()
{
    prefsOfRoomList prefs(*m_vistrel);
    frmPreferences dlg(prefs, this);
    platform::modalDialogs().exec(dlg);
}

// ---------------------------------------------------------------- Actions

bool frmVistrel::confirmAction(qint32 code)
{
    // Returns the operator's answer to the double-check dialog for this code; callers send nothing
    // on false.
    frmDoubleCheck dlg(this);
    dlg.msgOk = true;
    dlg.msgType = code;
    return dlg.ask();
}

void frmVistrel::confirmedAction(qint32 code)
{
    if (!confirmAction(code)) return;
    m_vistrel->sendHTTPCmd(code, QString());
}

QByteArray frmVistrel::readUpdateFile(const QString& path)
{
    QFile f(path);
    QByteArray content;
    if (f.open(QIODevice::ReadOnly)) content = f.readAll();
    // Catches both a file that would not open and a read that failed after opening; either shows
    // Qt's error string and returns an empty array, for which updateFirmware sends nothing.
    if (!f.isOpen() || f.error() != QFileDevice::NoError) {
        messageBox().show(this, "There was an error reading the firmware file " + path + ". " + f.errorString(),
                          "File Read Error", platform::mbOKOnly | platform::mbCritical);
        return QByteArray();
    }
    return transferImage(std::move(content));
}

void frmVistrel::updateFirmware(int index)
{
    // One row per update item, by index 0 to 3; the same index picks updateCodes, latestFolder,
    // latestFile and the caption in buildMenus, so they must stay in step.
    struct kind {
        const char* defExt;
        const char* filter;
        const char* title;
    };
    static const kind kinds[4] = {
        {".fw", "Firmware Files (*.fw)|*.fw", "Choose Firmware File"},
        {".wrom", "Webrom Files (*.wrom)|*.wrom", "Choose Web Page File"},
        {".fw", "Firmware Files (*.fw)|*.fw", "Choose Firmware File"},
        {".zip", "Firmware Files (*.zip)|*.zip", "Choose Firmware File"},
    };
    const int code = updateCodes[size_t(index)];
    // Confirmation comes before the file dialog, so a declined action never asks for a file.
    if (!confirmAction(code)) return;
    const kind& k = kinds[index];
    const QString path = platform::fileDialogs().openFile(this, k.title, latestFolder[size_t(index)], k.filter,
                                                          k.defExt, latestFile[size_t(index)]);
    if (path.isEmpty()) return;
    if (m_team) return sendFileToTeam(code, path);
    // A controller's package is opened by the room itself: it gets the path.
    if (roomActionFor(code)->data == actionData::packagePath) {
        m_vistrel->sendHTTPCmd(code, path);
        return;
    }
    // Reached only when the action's data is not a package path: the bytes are read here and
    // passed on as text.
    const QByteArray content = readUpdateFile(path);
    // One character per byte: the room turns the text back into exactly these bytes.
    if (!content.isEmpty()) m_vistrel->sendHTTPCmd(code, QString::fromLatin1(content));
}

void frmVistrel::enterNotes() { m_vistrel->sendHTTPCmd(evActionEditNotes, QString()); }

void frmVistrel::enterPassword()
{
    if (!mnuAction->isEnabled()) return; // a console's user who may only watch
    frmPassWord dlg;
    platform::modalDialogs().exec(dlg);
    // A dialog closed without OK hands on nothing: stored credentials stay as they are.
    if (!dlg.isCanceled) m_vistrel->setUserIdPassword(dlg.txtUserID->text(), dlg.txtPaswd->text());
}

void frmVistrel::setLogging(int level)
{
    if (m_team) return setTeamLogging(level);
    setGCurrentFileIsDirty(true);
    m_vistrel->setLoggingLevel(qint16(level));
}

void frmVistrel::viewLog()
{
    // Deliberately checked when the command comes, not taken from the menu's last
    // opening: the shortcut may arrive long after the selection changed.
    if (rowBoundAllowed(*m_selection)) m_vistrel->ViewLog();
}

void frmVistrel::openWebPage()
{
    if (rowBoundAllowed(*m_selection)) m_vistrel->openURL();
}

void frmVistrel::launchConfig()
{
    // An empty gConfigUtilPath is passed as false, letting launchConfigAllowed refuse when no
    // configuration utility is set.
    if (launchConfigAllowed(*m_selection, !gConfigUtilPath.isEmpty())) m_vistrel->openConfigUtil();
}

// ---------------------------------------------------------------- Reports and Help

void frmVistrel::checkForUpdates()
{
    // The file database is synced first so refreshFileInfo and the repopulated grid show what was
    // fetched; if offerInstaller returns true the application exits with code 0.
    gFileDB->syncWithWebRepository(this);
    refreshFileInfo();
    m_vistrel->populateGrid();
    if (offerInstaller()) QApplication::exit(0);
}

void frmVistrel::usageReport()
{
    try {
        // Each report replaces the previous printer, which unique_ptr destroys on assignment; if
        // construction throws, nothing is assigned and the old one stays.
        m_reportPrinter = std::make_unique<zcPrinter>();
    } catch (const std::exception& e) {
        messageBox().show(this, "Unable to create zcPrinter Object: " + QString::fromLocal8Bit(e.what()), programTitle,
                          platform::mbOKOnly | platform::mbCritical);
        return;
    }
    // A report the print component cannot build or show is told, never fatal.
    try {
        m_vistrel->zPrintReport(*m_reportPrinter, m_fileName);
        m_reportPrinter->Preview(1, false);
    } catch (const std::exception& e) {
        messageBox().show(this, "The usage report cannot be shown: " + QString::fromLocal8Bit(e.what()), programTitle,
                          platform::mbOKOnly | platform::mbCritical);
    }
}

void frmVistrel::showFleetCharts()
{
    // At most one fleet charts window as a direct child: an existing one is reused and brought
    // forward, so this setup runs only when none exists.
    auto* w = findChild<frmFleetCharts*>(QString(), Qt::FindDirectChildrenOnly);
    if (!w) {
        QString whyNone;
        // The window gets the store pointer together with whatever text history wrote into
        // whyNone.
        historySource* store = history(&whyNone);
        w = new frmFleetCharts(store, whyNone, m_vistrel.get(), this);
        connect(w, &frmFleetCharts::roomClicked, this, &frmVistrel::showRoomHistory);
        // "Leave out maintenance" counts with the windows the event centre holds now.
        if (vistrelEvents* events = vistrelEvents::of(*this)) {
            // A QPointer, so a centre destroyed before the chart window is never touched: the
            // callback then returns an empty list.
            const QPointer<eventCenter> center = &events->center();
            w->setMaintenanceWindows(
                [center] { return center ? center->maintenanceWindows() : std::vector<maintenanceWindow>(); });
            connect(center, &eventCenter::maintenanceWindowsChanged, w, &frmFleetCharts::maintenanceChanged);
        }
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void frmVistrel::exportUsage()
{
    const QByteArray text = m_vistrel->csvReport().toLatin1();
    // Drops the last four characters and adds .csv, so lists/rooms.mrl becomes lists/rooms.csv; an
    // unnamed list proposes no name.
    const QString proposed = m_fileName.isEmpty() ? QString() : m_fileName.left(m_fileName.size() - 4) + ".csv";
    const QString path = saveExport(this, "Save Usage Report as ", appDir, "Comma seperated values (*.csv)|*.csv",
                                    ".csv", proposed, text);
    if (!path.isEmpty()) shellOpen(path, true);
}

void frmVistrel::showAbout()
{
    frmAbout dlg(this);
    platform::modalDialogs().exec(dlg);
}

void frmVistrel::setNextIpAddr()
{
    frmIpAddr dlg(this);
    platform::modalDialogs().exec(dlg);
}

void frmVistrel::helpContents()
{
    QString version;
    // An empty path means the file database knows no help file; the operator is pointed at Check
    // For Updates instead.
    const QString path = gFileDB->getLatestVersion(fcVRAppHelp, version);
    if (!path.isEmpty()) showHtmlHelp(this, path, 0);
    else
        messageBox().show(this, "Help file not found.  Check for updates.", "No Help File",
                          platform::mbOKOnly | platform::mbInformation);
}

void frmVistrel::openReleaseNote(int index)
{
    // Index 0 to 3 matches the four release note items from buildMenus; an empty path does
    // nothing.
    if (!releaseNotePath[size_t(index)].isEmpty()) shellOpen(releaseNotePath[size_t(index)], true);
}
