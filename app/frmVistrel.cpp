/*
 * Builds and runs the main window: a grid of rooms whose contents, sorting and commands belong to
 * the room list object, reached through small adapters and through the globals this window sets
 * and clears. The constructor makes the grid, menus, toolbar and timer. startup registers with the
 * file database, may hand over to a newer installer, then loadStep creates the room list and opens
 * the first room file. vistrelMain shows the window only if startup succeeds. Handlers ask for
 * confirmation or a file, then pass a command code to the room list; the changed flag and the file
 * name drive the title, Save and the save question.
 */
#include "app/frmVistrel.h"

#include "app/addressRange.h"
#include "app/cTooltip.h"
#include "app/frmAbout.h"
#include "app/frmDoubleCheck.h"
#include "app/frmNotes.h"
#include "app/frmPassWord.h"
#include "app/frmPreferences.h"
#include "app/installerOffer.h"
#include "app/programInfo.h"
#include "app/recentList.h"
#include "app/roomListFile.h"
#include "app/singleInstance.h"

#include "filedb/fileDatabaseCls.h"
#include "platform/desktopShell.h"
#include "platform/messageBox.h"
#include "platform/settingsStore.h"
#include "room/VistrelCommon.h"
#include "room/frmIpAddr.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "print/engine/zcPrinter.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSaveFile>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <cmath>

using platform::messageBox;

namespace {

// Stored sizes and the room list's widths are in twips; dividing by this gives pixels, so 9000
// twips is 600 pixels.
constexpr float twipsPerPixel = 15.0f;
const QString programTitle = QStringLiteral("Vistrel");

// The room list's view of the selection, for the menu rules.
class selectionOfRooms final : public iActionSelection {
public:
    // Holds references only: loadStep builds it after the room list and grid adapter it refers to
    // and keeps it beside them.
    selectionOfRooms(vistrelObj& v, gridAdapter& g) : m_v(v), m_g(g) {}
    bool canPerformAction(int code) const override { return m_v.canPerformAction(code); }
    bool isProductType(int type) const override { return m_v.isProductType(type); }
    int getMaxInputSelection() const override { return m_v.getMaxInputSelection(); }
    // The current row comes from the grid adapter, whose rows from 1 on are rooms.
    int currentRow() const override { return m_g.Row(); }

private:
    vistrelObj& m_v;
    gridAdapter& m_g;
};

// The grid's tooltip as the room list sets it.
class tipForGrid final : public iGridToolTip {
public:
    tipForGrid(cTooltip& tip, QWidget* grid) : m_tip(tip), m_grid(grid) {}
    void setBackColor(qint32 colour) override { m_tip.setBackColor(colour); }
    // Every text is set for the grid widget given here, the one loadStep registered with the
    // tooltip through AddTool.
    void setToolText(const QString& text) override { m_tip.setToolText(m_grid, text); }

private:
    cTooltip& m_tip;
    QWidget* m_grid;
};

// The preferences as the room list keeps them.
class prefsOfRoomList final : public iPreferenceValues {
public:
    // Made on the stack for the Preferences dialog; each read and write goes straight to the room
    // list, so whatever the dialog sets is set there.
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

// Text after the first '|' is dropped; a filter without '|' comes back whole.
QString dialogFilter(const QString& filter)
{
    // "Description (*.ext)|*.ext" -> what the file dialog shows.
    return filter.section('|', 0, 0);
}

// Runs a modal dialog for opening an existing file or naming one to save, and returns the first
// chosen path, or an empty string when cancelled.
QString chooseFile(bool save, QWidget* owner, const QString& title, const QString& folder, const QString& filter,
                   const QString& defExt, const QString& proposed)
{
    QFileDialog dlg(owner, title, folder, dialogFilter(filter));
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // A leading dot is dropped: ".mrl" becomes "mrl", which the dialog adds to a name typed
    // without a suffix.
    dlg.setDefaultSuffix(defExt.startsWith('.') ? defExt.mid(1) : defExt);
    // Replacing an existing file is asked by the caller where it matters.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    // A proposed name, such as the current file for Save As, is preselected.
    if (!proposed.isEmpty()) dlg.selectFile(proposed);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    return dlg.selectedFiles().first();
}

} // namespace

vistrelAsk& frmVistrel::ask()
{
    // One shared set of dialog calls, built on first use; the file dialogs, the input box and the
    // dialogs run with exec in this window all go through it.
    static vistrelAsk a{
        [](QWidget* o, const QString& t, const QString& f, const QString& fl, const QString& e, const QString& p) {
            return chooseFile(false, o, t, f, fl, e, p);
        },
        [](QWidget* o, const QString& t, const QString& f, const QString& fl, const QString& e, const QString& p) {
            return chooseFile(true, o, t, f, fl, e, p);
        },
        [](QWidget* o, const QString& title, const QString& prompt) -> std::optional<QString> {
            bool ok = false;
            const QString s = QInputDialog::getText(o, title, prompt, QLineEdit::Normal, QString(), &ok);
            // Cancel gives nullopt; OK with an empty field gives an empty string, which
            // roomAddCommand treats the same as cancel.
            if (!ok) return std::nullopt;
            return s;
        },
        [](QDialog& d) { return d.exec(); },
    };
    return a;
}

frmVistrel::frmVistrel()
{
    // Only the widgets are made here; the room list that fills the grid comes later in loadStep,
    // which is why the timer's handler checks for it.
    setWindowIcon(programIcon());
    grid = new QTableView(this);
    grid->setObjectName("grid");
    setCentralWidget(grid);
    statusPanel = new QLabel(this);
    statusBar()->addWidget(statusPanel, 1);
    buildMenus();
    buildToolbar();
    m_timer = new QTimer(this);
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_vistrel) m_vistrel->periodicTimer();
    });
    m_timer->start();
    m_designedSize = QSize(8940 / 15 + 7, 4050 / 15 + 87);
    // The designed size stands until startup replaces either side with a usable stored one.
    resize(m_designedSize);
    updateTitle();
}

frmVistrel::~frmVistrel()
{
    unhookGrid();
    // gVistrel and gMainWindow are cleared only while they still point at this window's objects;
    // gGridWindow is cleared either way.
    if (gVistrel == m_vistrel.get()) gVistrel = nullptr;
    if (gMainWindow == this) gMainWindow = nullptr;
    gGridWindow = nullptr;
    // The rooms go before the tooltip and the grid they draw into.
    m_vistrel.reset();
    delete gToolTip;
}

// ---------------------------------------------------------------- start-up and shutdown

bool frmVistrel::startup(const cmdLineInfo& cmd)
{
    // Test mode and the command-line list are kept first; loadStep reads both later.
    gTestMode = cmd.testMode;
    m_cmdLineRoomList = cmd.roomList;

    bool registered = true;
    try {
        // Creating the database may throw; that, like a failed registration, ends startup with
        // false, and vistrelMain then returns 0 without showing the window.
        gFileDB = std::make_unique<fileDatabaseCls>();
        const int classes[] = {fcVRAppHelp, fcOstrikWebrom, fcOstrikFW, fcPanelFW, fcTQXFW};
        registered = gFileDB->registerInterest(fcVRAppFiles, qint16(programMajor), qint16(programMinor),
                                               qint16(programRevision));
        // The call comes before the && so each class is still registered after an earlier one
        // failed; registered ends false if any failed.
        for (int c : classes) registered = gFileDB->registerInterest(c, 0, 0, 0) && registered;
    } catch (const std::exception& e) {
        messageBox().show(nullptr, "Unable to create fileDatabase Object: " + QString::fromLocal8Bit(e.what()),
                          programTitle, platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    if (!registered) {
        messageBox().show(nullptr, "There is a version problem with the Depotrin object.  Call OV.", "Vistrel",
                          platform::mbOKOnly | platform::mbExclamation);
        return false;
    }
    // True only when a newer installer was started; startup then stops so the program ends and
    // leaves the installer running.
    if (offerInstaller()) return false;
    loadStep();
    applyStoredSize();
    locateConfigUtil();
    return true;
}

bool frmVistrel::offerInstaller()
{
    QString version;
    const QString installer = gFileDB->getLatestVersion(fcVRAppFiles, version);
    if (!installerIsNewer(version, programVersionText(programMajor, programMinor, programRevision))) return false;
    if (messageBox().show(nullptr, "There is a newer version of this application. Install?", "Vistrel",
                          platform::mbYesNo) != platform::mbrYes)
        return false;
    // An installer runs only when it carries the maker's signature; otherwise it is left
    // where it is and the program goes on.
    const signatureCheck check = verifyInstallerSignature(installer, installerKeyringPath());
    if (!check.accepted) {
        qWarning("Installer %s not started: %s", qPrintable(installer), qPrintable(check.reason));
        return false;
    }
    return platform::desktopShell().startDetached(installer, {});
}

void frmVistrel::loadStep()
{
    m_vistrel = std::make_unique<vistrelObj>();
    gVistrel = m_vistrel.get();
    gMainWindow = this;
    // Test mode decides here whether Set Next Ip Addr is offered.
    mnuFrmIpAddr->setVisible(gTestMode);
    m_grid = std::make_unique<gridAdapter>();
    m_grid->attachView(grid);
    m_grid->setTwipsPerPixel(twipsPerPixel);
    m_vistrel->initObject(m_grid.get());
    // Built only now, after the room list and grid adapter it refers to.
    m_selection = std::make_unique<selectionOfRooms>(*m_vistrel, *m_grid);
    connect(m_vistrel.get(), &vistrelObj::statusBarText, statusPanel, &QLabel::setText);
    // With the room list now made, the latest versions found are written into it and its app
    // folder set.
    refreshFileInfo();

    gToolTip = new cTooltip;
    gToolTip->Create(this);
    gToolTip->setMaxTipWidth(350);
    gToolTip->setDelayTime(2, 10000);
    gToolTip->AddTool(grid, "");
    m_tipAdapter = std::make_unique<tipForGrid>(*gToolTip, grid);
    m_vistrel->setToolTip(m_tipAdapter.get());

    // Gestures of Part of the grid that the adapter reports, and the ones seen here.
    connect(m_grid.get(), &gridAdapter::mouseCellChanged, this,
            [this](int row, int col, bool ctrl) { m_vistrel->moreInfo(qint16(row), qint16(col), ctrl); });
    connect(m_grid.get(), &gridAdapter::headerClicked, this, &frmVistrel::gridHeaderClicked);
    connect(m_grid.get(), &gridAdapter::headerDropped, this, &frmVistrel::gridHeaderDropped);
    grid->installEventFilter(this);
    grid->viewport()->installEventFilter(this);
    grid->horizontalHeader()->viewport()->installEventFilter(this);
    // The room list balances dragged column borders from the grid's button-release hook.
    gGridWindow = grid;

    m_dirty = false;
    // An empty name loads the stored recent list and fills the four File items, which the next
    // lines read; slot 1 holds the most recently used file.
    setGManagedRoomListFilename("");
    m_lastSortClickCol = -1;
    // A list named on the command line wins; otherwise the most recent file is opened, and with
    // neither the grid starts as an empty new list.
    if (!m_cmdLineRoomList.isEmpty())
        openRoomList(m_cmdLineRoomList);
    else if (!mnuFileRecentlyUsed[1]->data().toString().isEmpty())
        openRoomList(mnuFileRecentlyUsed[1]->data().toString());
    // openRoomList may have marked the list changed (lines left out); this shows the final state
    // in the title and on Save.
    setGCurrentFileIsDirty(m_dirty);
}

void frmVistrel::applyStoredSize()
{
    // A stored size that is not a number is ignored: the designed size stands.
    bool okW = false, okH = false;
    // Stored in twips: "9000" becomes 600 pixels. Infinite, zero or negative values are ignored
    // too, leaving that side as it is.
    const float w = platform::getSetting("Vistrel", "Geometry", "Width").toFloat(&okW);
    const float h = platform::getSetting("Vistrel", "Geometry", "Height").toFloat(&okH);
    QSize s = size();
    if (okW && std::isfinite(w) && w > 0) s.setWidth(int(std::lround(w / twipsPerPixel)));
    if (okH && std::isfinite(h) && h > 0) s.setHeight(int(std::lround(h / twipsPerPixel)));
    resize(s);
}

void frmVistrel::locateConfigUtil()
{
    // A separator is added when missing, so "D:\Tools" becomes "D:\Tools/". An empty result means
    // no configuration utility: the menu rules then disable Launch Configuration and its shortcut
    // is refused.
    QString folder = platform::getSetting("Quimbrel", "Startup", "DefaultDirectory", "C:\\Program Files\\OVN\\");
    if (!folder.endsWith('/') && !folder.endsWith('\\')) folder += '/';
    gConfigUtilPath = folder + "OVN Product Configuration Utility.exe";
    if (!QFileInfo(gConfigUtilPath).isFile()) gConfigUtilPath.clear();
}

void frmVistrel::setGCurrentFileIsDirty(bool dirty)
{
    m_dirty = dirty;
    // Save stays on for a list with no file yet, changed or not, so a new list can always be
    // saved.
    mnuFileSave->setEnabled(m_fileName.isEmpty() || dirty);
    mnuFileSaveAs->setEnabled(true);
    updateTitle();
}

void frmVistrel::setGManagedRoomListFilename(const QString& name)
{
    // Only a real name moves to the top of the stored recent list; an empty one just shows the
    // list again.
    QStringList entries = recentList::load();
    if (!name.isEmpty()) {
        entries = recentList::used(entries, name);
        recentList::store(entries);
    }
    showRecentEntries(entries);
    m_fileName = name;
    updateTitle();
}

void frmVistrel::showRecentEntries(const QStringList& entries)
{
    mnuFileRecentlyUsedSep->setVisible(false);
    // Menu slots 1 to 4 show entries 0 to 3; each keeps the full path as data and shows it
    // shortened. An empty entry hides its slot, and the separator shows if any entry is there.
    for (int i = 1; i <= 4; ++i) {
        const QString e = entries.value(i - 1);
        if (!e.isEmpty()) mnuFileRecentlyUsedSep->setVisible(true);
        mnuFileRecentlyUsed[i]->setData(e);
        mnuFileRecentlyUsed[i]->setText(shortenPath(e));
        mnuFileRecentlyUsed[i]->setVisible(!e.isEmpty());
    }
}

QStringList frmVistrel::recentEntries() const
{
    QStringList e;
    // Read back from the menu items, so it is what was last shown, empty strings included.
    for (int i = 1; i <= 4; ++i) e << mnuFileRecentlyUsed[i]->data().toString();
    return e;
}

void frmVistrel::updateTitle()
{
    // A changed list named rooms.mrl gives "Vistrel [rooms.mrl]*"; an unchanged unnamed one gives
    // "Vistrel [New]".
    QString t = "Vistrel";
    t += m_fileName.isEmpty() ? QStringLiteral(" [New]") : " [" + m_fileName + "]";
    if (m_dirty) t += "*";
    if (gTestMode) t += " !!! Manufacturing Test Mode !!!";
    setWindowTitle(t);
}

void frmVistrel::refreshFileInfo()
{
    // The note items are hidden first and refilled below, so a refresh after Check For Updates
    // drops notes that are no longer found.
    hideReleaseNotes();
    struct cls { int fc; const char* prefix; const char* suffix; QString vistrelObj::*version; };
    // Each row names a file class, the two halves of its note caption and, by pointer to member,
    // the room-list field that takes the class's latest version.
    const cls classes[] = {
        {fcOstrikFW, "Ostrik Net v", " Firmware Release Notes", &vistrelObj::latestOstrikFWVer},
        {fcOstrikWebrom, "Ostrik Net v", " Web Pages Release Notes", &vistrelObj::latestOstrikWRVer},
        {fcPanelFW, "Kelvora v", " Firmware Release Notes", &vistrelObj::latestPanelFWVer},
        {fcTQXFW, "TQX v", " Firmware Release Notes", &vistrelObj::latestTQXFWVer},
    };
    for (int i = 0; i < 4; ++i) {
        QString majMin;
        const QString path = gFileDB->getLatestVersion(classes[i].fc, majMin);
        // latestFile and latestFolder keep the path and folder per class in this row order;
        // updateFirmware uses the same index to propose them.
        latestFile[size_t(i)] = path;
        if (m_vistrel) (*m_vistrel).*(classes[i].version) = majMin;
        const QString pdf = gFileDB->getAssociatedPDF(classes[i].fc, path);
        if (!pdf.isEmpty())
            addReleaseNote(QString::fromLatin1(classes[i].prefix) + majMin.left(2) + "." + majMin.right(2)
                               + QString::fromLatin1(classes[i].suffix),
                           pdf);
        latestFolder[size_t(i)] = gFileDB->getPath(classes[i].fc);
    }
    appDir = gFileDB->rootDirectory();
    // One trailing '/' is dropped; appDir is where the room-file and export dialogs start.
    if (appDir.endsWith('/')) appDir.chop(1);
    if (m_vistrel) m_vistrel->setAppDir(appDir);
}

void frmVistrel::hideReleaseNotes()
{
    for (QAction* a : mnuFileReleaseNotes) a->setVisible(false);
}

void frmVistrel::addReleaseNote(const QString& caption, const QString& path)
{
    mnuHelpSep2->setVisible(true);
    // The first hidden slot takes the note; with four already shown a fifth is not added.
    for (int i = 0; i < 4; ++i) {
        if (!mnuFileReleaseNotes[size_t(i)]->isVisible()) {
            mnuFileReleaseNotes[size_t(i)]->setText(caption);
            mnuFileReleaseNotes[size_t(i)]->setVisible(true);
            releaseNotePath[size_t(i)] = path;
            return;
        }
    }
}

void frmVistrel::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    if (!m_vistrel) return;
    // inColumnSizing keeps the grid's own Resize handler in eventFilter from fitting the columns
    // again while they are fitted here.
    m_vistrel->inColumnSizing = true;
    if (!m_resizedOnce) {
        // The window can never be narrower than the columns' minimum widths, nor lower
        // than a few rows.
        const int minWidth = int(m_vistrel->minGridWidth() / twipsPerPixel) + 67;
        setMinimumSize(minWidth, 167);
    }
    if (m_resizedOnce) {
        // Only a normal window stores its size, in twips (600 pixels becomes "9000"); a maximised
        // or minimised one leaves the last normal size stored, and a minimised one also skips the
        // column fit.
        if (windowState() == Qt::WindowNoState) {
            platform::saveSetting("Vistrel", "Geometry", "Height", QString::number(height() * twipsPerPixel));
            platform::saveSetting("Vistrel", "Geometry", "Width", QString::number(width() * twipsPerPixel));
        }
        if (!isMinimized()) m_vistrel->resizeColumns(-1);
    } else {
        m_vistrel->resizeColumns(-1);
        m_resizedOnce = true;
    }
    m_vistrel->inColumnSizing = false;
}

bool frmVistrel::querySave()
{
    // Returns true when the caller must stop. Nothing is asked for a missing, empty or unchanged
    // list, and No returns false, letting the changes go.
    if (!m_vistrel || m_vistrel->roomCount() == 0 || !m_dirty) return false;
    const int answer = messageBox().show(this,
        "Changes have been made to the list of rooms.  Do you wish to save them?", "Save Changes",
        platform::mbYesNoCancel | platform::mbDefaultButton3);
    if (answer == platform::mbrCancel) return true;
    // Yes goes on only once the list is saved: a failed or cancelled save keeps it here.
    if (answer == platform::mbrYes) return !fileSave();
    return false;
}

void frmVistrel::closeEvent(QCloseEvent* e)
{
    // Cancel, or a Yes whose save fails, keeps the window open.
    if (querySave()) {
        e->ignore();
        return;
    }
    // The grid is unhooked here as well as on losing focus and in the destructor.
    unhookGrid();
    e->accept();
}

// ---------------------------------------------------------------- room-list files

bool frmVistrel::openRoomList(const QString& path)
{
    const roomListReadResult r = readRoomListFile(path);
    // Nothing usable: the rooms, the name and the changed state stay as they were.
    if (!r.opened || (r.rooms.isEmpty() && !r.badLines.isEmpty())) {
        const QString why = !r.opened ? r.error
                                      : QStringLiteral("It holds no room: ") + r.badLines.mid(0, 10).join("; ");
        messageBox().show(this, "There was an error reading the room file " + path + ". " + why, "File Read Error",
                          platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    // The rooms are added with sorting off and redraw off; the earlier sort column is put back
    // afterwards.
    const qint16 sortCol = m_vistrel->sortColumn();
    m_vistrel->setSortColumn(0);
    // The name moves to the top of the recent list, and the old rooms are deleted, before the new
    // ones are added.
    setGManagedRoomListFilename(path);
    m_grid->setRedraw(false);
    m_vistrel->roomDeleteAll();
    {
        const vistrelObj::addingRooms adding(*m_vistrel);
        for (const roomListEntry& room : r.rooms) m_vistrel->roomAdd(room.host, room.level);
    }
    m_grid->setRedraw(true);
    m_vistrel->setSortColumn(sortCol);
    // With 13 bad lines the message shows the first 10 and "and 3 more"; the good rooms stay
    // loaded, yet the call returns false.
    if (!r.badLines.isEmpty()) {
        // What was left out is not in the list any more: the list is not what the file says.
        setGCurrentFileIsDirty(true);
        QStringList shown = r.badLines.mid(0, 10);
        if (r.badLines.size() > 10) shown << QStringLiteral("and %1 more").arg(r.badLines.size() - 10);
        messageBox().show(this,
            "There was an error reading the room file " + path + ". These lines are not rooms and were left out: "
                + shown.join("; "),
            "File Read Error", platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    setGCurrentFileIsDirty(false);
    return true;
}

bool frmVistrel::saveRoomList(const QString& path)
{
    QString error;
    // Written as Latin-1 bytes; on failure the name and the changed flag stay as they were, so the
    // list still counts as unsaved.
    if (!writeRoomListFile(path, m_vistrel->getRoomList().toLatin1(), error)) {
        messageBox().show(this, "There was an error writing the room file " + path + ". " + error,
                          "File Write Error", platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    setGCurrentFileIsDirty(false);
    setGManagedRoomListFilename(path);
    return true;
}

void frmVistrel::fileNew()
{
    if (querySave()) return;
    m_vistrel->roomDeleteAll();
    setGManagedRoomListFilename("");
    // Marked changed, so the title shows '*' and, once rooms are added, leaving asks to save.
    setGCurrentFileIsDirty(true);
}

void frmVistrel::fileOpen()
{
    if (querySave()) return;
    const QString path = ask().openFile(this, "Open Managed Room File", appDir, "Managed Room List (*.mrl)|*.mrl",
                                        ".mrl", QString());
    if (!path.isEmpty()) openRoomList(path);
}

bool frmVistrel::fileSave()
{
    // A list without a file goes to Save As; the result tells querySave whether the save went
    // through.
    if (!m_fileName.isEmpty()) return saveRoomList(m_fileName);
    return fileSaveAs();
}

bool frmVistrel::fileSaveAs()
{
    const QString path = ask().saveFile(this, "Save Managed Room File As ", appDir, "Managed Room List (*.mrl)|*.mrl",
                                        ".mrl", m_fileName);
    // Cancelling the dialog counts as a failed save.
    if (path.isEmpty()) return false;
    return saveRoomList(path);
}

void frmVistrel::openRecent(int index)
{
    if (querySave()) return;
    // index is the menu slot, 1 to 4, whose data holds the full path.
    openRoomList(mnuFileRecentlyUsed[size_t(index)]->data().toString());
}

// ---------------------------------------------------------------- Edit and View

void frmVistrel::roomAddCommand()
{
    const std::optional<QString> answer = ask().inputBox(this, "Add Room",
        "Enter IP address or Hostname.\r\nNOTE: You can alse enter a range. \r\n(e.g. 192.168.1.1-192.168.1.20)");
    if (!answer || answer->isEmpty()) return;
    const addressRange range = parseAddressRange(*answer);
    // A range appends each number from first to last to the prefix; hosts already listed are
    // skipped without a word, and the list is marked changed only when one is added.
    if (range.ok) {
        for (int n = range.first; n <= range.last; ++n) {
            const QString host = range.prefix + QString::number(n);
            if (!m_vistrel->roomAlreadyExists(host)) {
                m_vistrel->roomAdd(host, 0);
                setGCurrentFileIsDirty(true);
            }
        }
        return;
    }
    // A single entry already listed is refused with a message.
    if (m_vistrel->roomAlreadyExists(*answer)) {
        messageBox().show(this, "This entry already exists", "Duplicate Room", platform::mbOKOnly | platform::mbCritical);
        return;
    }
    m_vistrel->roomAdd(*answer, 0);
    setGCurrentFileIsDirty(true);
}

void frmVistrel::roomDeleteCommand()
{
    // Marked changed before the room list deletes the selected rooms.
    setGCurrentFileIsDirty(true);
    m_vistrel->roomDelete();
}

void frmVistrel::editPreferences()
{
    prefsOfRoomList prefs(*m_vistrel);
    frmPreferences dlg(prefs, this);
    ask().exec(dlg);
}

void frmVistrel::viewMenuOpening()
{
    // The View menu is refreshed from the room list each time it opens.
    mnuViewSortOrd[0]->setChecked(m_vistrel->sortDirAsc());
    mnuViewSortOrd[1]->setChecked(!mnuViewSortOrd[0]->isChecked());
    mnuViewSortCol[0]->setChecked(m_vistrel->isSortedColumn(0));
    const int count = m_vistrel->colCount();
    // Items 1 to 16 stand for columns 1 to 16; those past colCount are hidden. A sort item shows
    // only while its column is visible, a show/hide item only if the column can be hidden.
    for (int i = 1; i <= 16; ++i) {
        if (i > count) {
            mnuViewSortCol[size_t(i)]->setVisible(false);
            mnuViewColItems[size_t(i)]->setVisible(false);
            continue;
        }
        const QString name = m_vistrel->ColumnName(qint16(i));
        mnuViewSortCol[size_t(i)]->setVisible(m_vistrel->isVisible(qint16(i)));
        mnuViewSortCol[size_t(i)]->setText(name);
        mnuViewSortCol[size_t(i)]->setChecked(m_vistrel->isSortedColumn(qint16(i)));
        mnuViewColItems[size_t(i)]->setVisible(!m_vistrel->cantHide(qint16(i)));
        mnuViewColItems[size_t(i)]->setText(name);
        mnuViewColItems[size_t(i)]->setChecked(m_vistrel->isVisible(qint16(i)));
    }
}

// ---------------------------------------------------------------- Actions

void frmVistrel::actionMenuOpening()
{
    // The menu rules get the selection and whether a configuration utility was found; each item's
    // enabled state is copied from the result.
    const actionMenuState s = computeActionMenu(*m_selection, !gConfigUtilPath.isEmpty());
    mnuActionPower[0]->setEnabled(s.powerOff);
    mnuActionPower[1]->setEnabled(s.powerOn);
    mnuActionSelect->setEnabled(s.selectInput);
    // While Select Input is disabled its eight items keep their last state.
    if (s.selectInput)
        for (int i = 1; i <= 8; ++i) mnuActionSelectInput[size_t(i)]->setEnabled(s.input[size_t(i - 1)]);
    mnuActionVolume->setEnabled(s.volume);
    mnuActionlock[0]->setEnabled(s.lock);
    mnuActionlock[1]->setEnabled(s.unlock);
    mnuActionResetStats->setEnabled(s.resetStats);
    mnuActionReset->setEnabled(s.reboot);
    mnuActionClearWarnings->setEnabled(s.clearWarnings);
    for (int i = 0; i < 4; ++i) mnuActionUpdate[size_t(i)]->setEnabled(s.update[size_t(i)]);
    mnuActionStartMonitor->setEnabled(s.startMonitor);
    mnuActionStopMonitor->setEnabled(s.stopMonitor);
    mnuActionLaunchConfig->setEnabled(s.launchConfig);
    mnuActionOpenWebPage->setEnabled(s.openWebPage);
    mnuActionEnterPass->setEnabled(s.enterPass);
    mnuActionViewLog->setEnabled(s.viewLog);
    mnuLogging->setEnabled(s.logging);
    mnuEnterNotes->setEnabled(s.notes);
}

bool frmVistrel::confirmAction(qint32 code)
{
    // The dialog asks the operator about this code; false means nothing is sent.
    frmDoubleCheck dlg(this);
    dlg.msgOk = true;
    dlg.msgType = code;
    return dlg.ask();
}

void frmVistrel::confirmedAction(qint32 code)
{
    if (!confirmAction(code)) return;
    // Sent to the room list with an empty argument.
    m_vistrel->sendHTTPCmd(code, QString());
}

QByteArray frmVistrel::readUpdateFile(const QString& path)
{
    // An open or read error gives a message and an empty array, which updateFirmware takes as
    // nothing to send.
    QFile f(path);
    QByteArray content;
    if (f.open(QIODevice::ReadOnly)) content = f.readAll();
    if (!f.isOpen() || f.error() != QFileDevice::NoError) {
        messageBox().show(this, "There was an error reading the firmware file " + path + ". " + f.errorString(),
                          "File Read Error", platform::mbOKOnly | platform::mbCritical);
        return QByteArray();
    }
    // Padded with zero bytes to a multiple of 64: a 100-byte file gains 28 and is sent as 128
    // bytes; a 128-byte file is left as it is.
    if (content.size() % 64) content.append(QByteArray(64 - content.size() % 64, '\0'));
    return content;
}

void frmVistrel::updateFirmware(int index)
{
    struct kind { const char* defExt; const char* filter; const char* title; };
    static const kind kinds[4] = {
        {".fw", "Firmware Files (*.fw)|*.fw", "Choose Firmware File"},
        {".wrom", "Webrom Files (*.wrom)|*.wrom", "Choose Web Page File"},
        {".fw", "Firmware Files (*.fw)|*.fw", "Choose Firmware File"},
        {".zip", "Firmware Files (*.zip)|*.zip", "Choose Firmware File"},
    };
    // index 0 to 3 is the update item's, and picks the rows of kinds and updateCodes and the
    // class's latest file and folder. Confirmation comes before the file is chosen.
    const int code = updateCodes[size_t(index)];
    if (!confirmAction(code)) return;
    const kind& k = kinds[index];
    const QString path = ask().openFile(this, k.title, latestFolder[size_t(index)], k.filter, k.defExt,
                                        latestFile[size_t(index)]);
    if (path.isEmpty()) return;
    // For code 5 the chosen path itself is passed; the other codes pass the padded file content.
    if (code == 5) {
        m_vistrel->sendHTTPCmd(5, path);
        return;
    }
    const QByteArray content = readUpdateFile(path);
    // One character per byte: the room turns the text back into exactly these bytes.
    if (!content.isEmpty()) m_vistrel->sendHTTPCmd(code, QString::fromLatin1(content));
}

void frmVistrel::enterNotes() { m_vistrel->sendHTTPCmd(codeNotes, QString()); }

void frmVistrel::enterPassword()
{
    frmPassWord dlg;
    ask().exec(dlg);
    // A dialog closed without OK hands on nothing: stored credentials stay as they are.
    if (!dlg.isCanceled) m_vistrel->setUserIdPassword(dlg.txtUserID->text(), dlg.txtPaswd->text());
}

void frmVistrel::setLogging(int level)
{
    // A level change counts as a change to the list, so it is marked before the level is sent.
    setGCurrentFileIsDirty(true);
    m_vistrel->setLoggingLevel(qint16(level));
}

void frmVistrel::viewLog()
{
    // Checked when the command comes, not when the menu last opened: the shortcut may
    // arrive long after the selection changed.
    if (rowBoundAllowed(*m_selection)) m_vistrel->ViewLog();
}

void frmVistrel::openWebPage()
{
    // As for View Log, the rule is checked when the command comes.
    if (rowBoundAllowed(*m_selection)) m_vistrel->openURL();
}

void frmVistrel::launchConfig()
{
    // Also refused when no configuration utility was found.
    if (launchConfigAllowed(*m_selection, !gConfigUtilPath.isEmpty())) m_vistrel->openConfigUtil();
}

// ---------------------------------------------------------------- Help, reports, test mode

void frmVistrel::checkForUpdates()
{
    // After syncing, the versions, release notes and grid are refreshed; if a newer installer is
    // then started, the grid is unhooked and the event loop ends with 0, so vistrelMain returns.
    gFileDB->syncWithWebRepository(this);
    refreshFileInfo();
    m_vistrel->populateGrid();
    if (offerInstaller()) {
        unhookGrid();
        QApplication::exit(0);
    }
}

void frmVistrel::usageReport()
{
    try {
        // A new printer replaces any kept from an earlier report.
        m_reportPrinter = std::make_unique<zcPrinter>();
    } catch (const std::exception& e) {
        messageBox().show(this, "Unable to create zcPrinter Object: " + QString::fromLocal8Bit(e.what()),
                          programTitle, platform::mbOKOnly | platform::mbCritical);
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

void frmVistrel::exportUsage()
{
    const QByteArray text = m_vistrel->csvReport().toLatin1();
    // The proposal swaps the last four characters of the list's name for ".csv": "rooms.mrl"
    // becomes "rooms.csv"; an unnamed list proposes nothing.
    const QString proposed = m_fileName.isEmpty() ? QString() : m_fileName.left(m_fileName.size() - 4) + ".csv";
    const QString path = ask().saveFile(this, "Save Usage Report as ", appDir, "Comma seperated values (*.csv)|*.csv",
                                        ".csv", proposed);
    if (path.isEmpty()) return;
    // chooseFile turns off the dialog's own question about replacing, so it is asked here.
    if (QFileInfo::exists(path)
        && messageBox().show(this, "The file already exists.  Do you wish to replace it?", "Overwrite File",
                             platform::mbYesNo | platform::mbInformation) != platform::mbrYes)
        return;
    QSaveFile f(path);
    // QSaveFile replaces the target only on commit, so a failed or short write leaves an existing
    // file whole; on success the file is opened with the shell.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        messageBox().show(this, "There was an error writing the file " + path + ". " + f.errorString(),
                          "File Write Error", platform::mbOKOnly | platform::mbCritical);
        return;
    }
    shellOpen(path, true);
}

void frmVistrel::showAbout()
{
    frmAbout dlg(this);
    ask().exec(dlg);
}

void frmVistrel::setNextIpAddr()
{
    frmIpAddr dlg(this);
    ask().exec(dlg);
}

void frmVistrel::helpContents()
{
    QString version;
    const QString path = gFileDB->getLatestVersion(fcVRAppHelp, version);
    // An empty path means the database has no help file, and the operator is pointed at Check For
    // Updates.
    if (!path.isEmpty())
        showHtmlHelp(this, path, 0);
    else
        messageBox().show(this, "Help file not found.  Check for updates.", "No Help File",
                          platform::mbOKOnly | platform::mbInformation);
}

// ---------------------------------------------------------------- grid gestures

void frmVistrel::gridHeaderClicked(int gridCol)
{
    m_grid->setRedraw(false);
    // A new header sorts by its column ascending (grid column n is the room list's column n + 1);
    // a second click on the same header flips the direction. The sort is cleared and the direction
    // set before the column is chosen.
    if (gridCol != m_lastSortClickCol) {
        m_vistrel->setSortColumn(0);
        m_vistrel->setSortDirAsc(true);
        m_vistrel->setSortColumn(qint16(gridCol + 1));
    } else {
        m_vistrel->setSortDirAsc(!m_vistrel->sortDirAsc());
    }
    m_grid->setRedraw(true);
    m_lastSortClickCol = gridCol;
}

void frmVistrel::gridHeaderDropped(int src, int target)
{
    if (src == target || src < 0 || target < 0) return;
    m_grid->setRedraw(false);
    // Moving left, the second argument is target + 1; moving right, target + 2: dragging 0 onto 2
    // gives (1, 4), dragging 3 onto 1 gives (4, 2).
    m_vistrel->reOrderColumns(qint16(src + 1), qint16(src > target ? target + 1 : target + 2));
    m_vistrel->stackCurrentCell(false);
}

void frmVistrel::gridDoubleClicked(int gridCol)
{
    // Acts only with a room selected and over a real column; the column's display rule picks the
    // action, and any other rule does nothing.
    if (m_grid->RowSel() < 1 || gridCol < 0) return;
    const QString rule = m_vistrel->ColumnDisplayRule(qint16(gridCol + 1));
    if (rule == "2")
        openWebPage();
    else if (rule == "18")
        m_vistrel->sendHTTPCmd(codeNotesOrLink, QString());
    else if (rule == "16")
        viewLog();
    else if (rule == "17")
        enterPassword();
}

void frmVistrel::selectAllRooms()
{
    // With no rooms nothing happens; otherwise rows 1 to Rows() - 1 are selected across all
    // columns with highlight 2, which the right-button release needs before it shows the Actions
    // menu.
    if (m_vistrel->roomCount() < 1) return;
    m_grid->setRow(1);
    m_grid->setCol(0);
    m_grid->setRowSel(m_grid->Rows() - 1);
    m_grid->setColSel(m_grid->Cols() - 1);
    m_grid->setHighLight(2);
}

void frmVistrel::selectNoRoom()
{
    // Row 0 and highlight 0: the right-button release then shows the Columns popup.
    m_grid->setRow(0);
    m_grid->setCol(0);
    m_grid->setRowSel(0);
    m_grid->setColSel(m_grid->Cols() - 1);
    m_grid->setHighLight(0);
}

void frmVistrel::rightPressOnRows(int mouseRow)
{
    // mouseRow counts from 1 for the first room; -1, or a row past the last room, does nothing.
    if (m_grid->Rows() <= 1 || mouseRow < 1 || mouseRow > m_vistrel->roomCount()) return;
    const int lo = std::min(m_grid->Row(), m_grid->RowSel()), hi = std::max(m_grid->Row(), m_grid->RowSel());
    // A press inside the current selection keeps it, so the Actions menu then covers all selected
    // rooms; elsewhere that one row is selected across all columns.
    if (mouseRow >= lo && mouseRow <= hi && lo >= 1) return;
    m_grid->setRow(mouseRow);
    m_grid->setRowSel(mouseRow);
    m_grid->setCol(0);
    m_grid->setColSel(m_grid->Cols() - 1);
    m_grid->setHighLight(2);
}

void frmVistrel::showColumnsPopup(const QPoint& globalPos)
{
    // The popup is the View menu's Columns submenu, whose items are refreshed only by
    // viewMenuOpening, so it runs first.
    viewMenuOpening();
    mnuViewColumns->popup(globalPos);
}

bool frmVistrel::eventFilter(QObject* watched, QEvent* e)
{
    // Before loadStep made the adapter nothing is handled here.
    if (!m_grid) return QMainWindow::eventFilter(watched, e);
    const bool onRows = watched == grid->viewport();
    const bool onHeader = watched == grid->horizontalHeader()->viewport();
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        // A press on the header clears the highlight; a left press on rows sets highlight 2 when
        // there are rooms, else 0.
        if (onRows || onHeader) {
            auto* me = static_cast<QMouseEvent*>(e);
            if (onHeader) {
                m_grid->setHighLight(0);
            } else if (me->button() == Qt::LeftButton) {
                m_grid->setHighLight(m_vistrel->roomCount() >= 1 ? 2 : 0);
            } else if (me->button() == Qt::RightButton) {
                const int row = grid->rowAt(me->position().toPoint().y());
                // The view's row 0 is the first room, adapter row 1; a press below the rows gives
                // -1.
                rightPressOnRows(row < 0 ? -1 : row + 1);
                return true; // the view's own press would move the selection
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        if ((onRows || onHeader) && static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
            const QPoint at = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
            // The Actions menu opens only over highlighted rooms with a current room; otherwise,
            // and on the header, the Columns popup opens.
            if (onRows && m_grid->HighLight() == 2 && m_vistrel->roomCount() >= 1 && m_grid->Row() >= 1) {
                actionMenuOpening();
                mnuAction->popup(at);
            } else {
                showColumnsPopup(at);
            }
            return true;
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (onRows && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            gridDoubleClicked(grid->columnAt(static_cast<QMouseEvent*>(e)->position().toPoint().x()));
            return true;
        }
        break;
    case QEvent::ContextMenu:
        // The grid's context-menu event is swallowed, so the menus come only from the right-button
        // release above.
        if (watched == grid) return true;
        break;
    case QEvent::KeyPress:
        if (watched == grid) {
            auto* ke = static_cast<QKeyEvent*>(e);
            // Ctrl+A with no other modifier selects all rooms; Escape clears the selection.
            if (ke->key() == Qt::Key_A && ke->modifiers() == Qt::ControlModifier) {
                selectAllRooms();
                return true;
            }
            if (ke->key() == Qt::Key_Escape) {
                selectNoRoom();
                return true;
            }
        }
        break;
    case QEvent::Resize:
        // The grid is laid out after the window (and only once shown): its columns follow
        // its own width.
        if (onRows && !m_vistrel->inColumnSizing) {
            m_vistrel->inColumnSizing = true;
            m_vistrel->resizeColumns(-1);
            m_vistrel->inColumnSizing = false;
        }
        break;
    case QEvent::FocusIn:
        // The grid is hooked while it has focus and unhooked when focus leaves, the window closes
        // or is destroyed.
        if (watched == grid) hookGrid();
        break;
    case QEvent::FocusOut:
        if (watched == grid) unhookGrid();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, e);
}

// ---------------------------------------------------------------- menus and toolbar

void frmVistrel::buildMenus()
{
    // The menu arrays use fixed indices: recent files, column and sort items from 1 (sort item 0
    // is Not Sorted), inputs 1 to 8, volume 0 to 7, logging levels 0 to 4, update and release-note
    // items 0 to 3.
    QMenuBar* bar = menuBar();
    mnuFile = bar->addMenu("&File");
    mnuFile->addAction("&New Room List", QKeySequence("Ctrl+N"), this, &frmVistrel::fileNew);
    mnuFile->addSeparator();
    mnuFile->addAction("&Open Room List", QKeySequence("Ctrl+O"), this, &frmVistrel::fileOpen);
    // Save's result is dropped; saveRoomList has already shown any failure.
    mnuFileSave = mnuFile->addAction("&Save Room List", QKeySequence("Ctrl+S"), this, [this] { fileSave(); });
    mnuFileSaveAs = mnuFile->addAction("Save Room List &As...", this, [this] { fileSaveAs(); });
    mnuFile->addSeparator();
    for (int i = 1; i <= 4; ++i) {
        mnuFileRecentlyUsed[size_t(i)] = mnuFile->addAction(QString(), this, [this, i] { openRecent(i); });
        mnuFileRecentlyUsed[size_t(i)]->setVisible(false);
    }
    mnuFileRecentlyUsedSep = mnuFile->addSeparator();
    mnuFileRecentlyUsedSep->setVisible(false);
    // Exit closes the window, which goes through closeEvent and its save question.
    mnuFile->addAction("E&xit", this, &QWidget::close);

    mnuRooms = bar->addMenu("&Edit");
    mnuRooms->addAction("&Add Room", QKeySequence("Shift+Ins"), this, &frmVistrel::roomAddCommand);
    mnuRooms->addAction("&Delete Room", QKeySequence("Shift+Del"), this, &frmVistrel::roomDeleteCommand);
    mnuRooms->addSeparator();
    mnuRooms->addAction("&Preferences...", this, &frmVistrel::editPreferences);
    mnuFrmIpAddr = mnuRooms->addAction("Set Next Ip Addr", this, &frmVistrel::setNextIpAddr);
    mnuFrmIpAddr->setVisible(false);

    mnuView = bar->addMenu("&View");
    mnuViewColumns = mnuView->addMenu("Columns");
    for (int i = 1; i <= 16; ++i) {
        mnuViewColItems[size_t(i)] = mnuViewColumns->addAction(QString(), this, [this, i] {
            // Each click flips the column's visibility; the check mark is set again when the menu
            // next opens.
            m_vistrel->setIsVisible(qint16(i), !m_vistrel->isVisible(qint16(i)));
        });
        mnuViewColItems[size_t(i)]->setCheckable(true);
    }
    mnuViewSortOrder = mnuView->addMenu("Sort Order");
    mnuViewSortCol[0] = mnuViewSortOrder->addAction("Not Sorted", this, [this] { m_vistrel->setSortColumn(0); });
    mnuViewSortCol[0]->setCheckable(true);
    for (int i = 1; i <= 16; ++i) {
        mnuViewSortCol[size_t(i)] = mnuViewSortOrder->addAction(QString(), this, [this, i] {
            m_vistrel->setSortColumn(qint16(i));
        });
        mnuViewSortCol[size_t(i)]->setCheckable(true);
        mnuViewSortCol[size_t(i)]->setVisible(false);
    }
    mnuViewSortOrder->addSeparator();
    mnuViewSortOrd[0] = mnuViewSortOrder->addAction("Sort Ascending", this, [this] { m_vistrel->setSortDirAsc(true); });
    mnuViewSortOrd[1] = mnuViewSortOrder->addAction("Sort Descending", this, [this] { m_vistrel->setSortDirAsc(false); });
    mnuViewSortOrd[0]->setCheckable(true);
    mnuViewSortOrd[1]->setCheckable(true);
    // The View menu and, below, the Actions menu refresh their items from the room list each time
    // they open.
    connect(mnuView, &QMenu::aboutToShow, this, &frmVistrel::viewMenuOpening);

    mnuAction = bar->addMenu("&Actions");
    mnuEnterNotes = mnuAction->addAction("Enter notes about room", this, &frmVistrel::enterNotes);
    mnuAction->addSeparator();
    mnuActionPower[0] = mnuAction->addAction("Power Off", this, [this] { confirmedAction(codePowerOff); });
    mnuActionPower[1] = mnuAction->addAction("Power On", this, [this] { confirmedAction(codePowerOn); });
    mnuAction->addSeparator();
    mnuActionlock[0] = mnuAction->addAction("Lock", this, [this] { confirmedAction(codeLock); });
    mnuActionlock[1] = mnuAction->addAction("Unlock", this, [this] { confirmedAction(codeUnlock); });
    mnuAction->addSeparator();
    mnuActionSelect = mnuAction->addMenu("Select Input");
    for (int i = 1; i <= 8; ++i)
        mnuActionSelectInput[size_t(i)] = mnuActionSelect->addAction(QStringLiteral("Select Input %1").arg(i), this,
                                                                     [this, i] { confirmedAction(inputCode(i)); });
    mnuAction->addSeparator();
    mnuActionVolume = mnuAction->addMenu("Volume");
    const char* volumes[8] = {"Volume Max", "Volume 6", "Volume 5", "Volume 4", "Volume 3", "Volume 2", "Volume 1",
                              "Volume Off"};
    for (int k = 0; k < 8; ++k)
        mnuActionVol[size_t(k)] = mnuActionVolume->addAction(volumes[k], this, [this, k] { confirmedAction(volumeCode(k)); });
    mnuAction->addSeparator();
    mnuActionResetStats = mnuAction->addAction("Reset Statistics", this, [this] { confirmedAction(codeResetStats); });
    mnuActionClearWarnings =
        mnuAction->addAction("Clear Warning Messages", this, [this] { confirmedAction(codeClearFlags); });
    mnuAction->addSeparator();
    const char* updates[4] = {"Update OstrikNet Firmware", "Update OstrikNet Web Pages", "Update Kelvora Firmware",
                              "Update TQX Firmware"};
    for (int i = 0; i < 4; ++i)
        mnuActionUpdate[size_t(i)] = mnuAction->addAction(updates[i], this, [this, i] { updateFirmware(i); });
    mnuActionStopMonitor = mnuAction->addAction("Stop Monitoring", this, [this] { confirmedAction(codeStopMonitor); });
    mnuActionStartMonitor = mnuAction->addAction("Start Monitoring", this, [this] { confirmedAction(codeStartMonitor); });
    mnuActionReset = mnuAction->addAction("Reboot Device", this, [this] { confirmedAction(codeReboot); });
    mnuAction->addSeparator();
    mnuActionEnterPass = mnuAction->addAction("Enter UserID/Password", this, &frmVistrel::enterPassword);
    mnuAction->addSeparator();
    mnuLogging = mnuAction->addMenu("Set Logging Level");
    const char* levels[5] = {"No Logging", "Log Level Errors Only", "Log Level All Events", "Log Level Debug",
                             "Log Level Debug Net"};
    for (int n = 0; n < 5; ++n)
        mnuLoggingLevel[size_t(n)] = mnuLogging->addAction(levels[n], this, [this, n] { setLogging(n); });
    // The shortcut is shown in the menu but handled on its own, so that it follows the
    // selection when pressed rather than the item's state when the menu last opened.
    mnuActionViewLog = mnuAction->addAction("View Log\tCtrl+L", this, &frmVistrel::viewLog);
    mnuActionOpenWebPage = mnuAction->addAction("Go to Product Web Page\tCtrl+W", this, &frmVistrel::openWebPage);
    mnuActionLaunchConfig = mnuAction->addAction("&Launch Configuration Utility\tCtrl+U", this, &frmVistrel::launchConfig);
    new QShortcut(QKeySequence("Ctrl+L"), this, this, &frmVistrel::viewLog);
    new QShortcut(QKeySequence("Ctrl+W"), this, this, &frmVistrel::openWebPage);
    new QShortcut(QKeySequence("Ctrl+U"), this, this, &frmVistrel::launchConfig);
    connect(mnuAction, &QMenu::aboutToShow, this, &frmVistrel::actionMenuOpening);

    mnuReport = bar->addMenu("&Reports");
    mnuReport->addAction("Usage &Report", this, &frmVistrel::usageReport);
    mnuReport->addAction("&Export Usage Data..", this, &frmVistrel::exportUsage);

    mnuHelp = bar->addMenu("&Help");
    mnuHelpContents = mnuHelp->addAction("&Contents", this, &frmVistrel::helpContents);
    mnuHelpContents->setVisible(false);
    mnuHelp->addAction("&About", this, &frmVistrel::showAbout);
    mnuHelp->addSeparator();
    for (int i = 0; i < 4; ++i) {
        mnuFileReleaseNotes[size_t(i)] = mnuHelp->addAction(QString(), this, [this, i] {
            // A slot with no path does nothing; addReleaseNote fills the paths.
            if (!releaseNotePath[size_t(i)].isEmpty()) shellOpen(releaseNotePath[size_t(i)], true);
        });
        mnuFileReleaseNotes[size_t(i)]->setVisible(false);
    }
    mnuHelpSep2 = mnuHelp->addSeparator();
    mnuHelpSep2->setVisible(false);
    mnuHelp->addAction("Check For Updates", this, &frmVistrel::checkForUpdates);
}

void frmVistrel::buildToolbar()
{
    Toolbar1 = addToolBar("Toolbar1");
    Toolbar1->setMovable(false);
    Toolbar1->setIconSize(QSize(24, 24));
    struct button { const char* key; const char* tip; };
    // A null entry makes a separator; each button's key is also its object name and picks its
    // handler in toolbarClicked.
    const button buttons[] = {{"new", "New Room List"}, {"open", "Open Room List"}, {"save", "Save Room List"},
                              {nullptr, nullptr}, {"insert", "Insert Room"}, {"delete", "Delete Room"}};
    for (const button& b : buttons) {
        if (!b.key) {
            Toolbar1->addSeparator();
            continue;
        }
        const QString key = QString::fromLatin1(b.key);
        QAction* a = Toolbar1->addAction(toolbarIcon(key), QString::fromLatin1(b.tip), this,
                                         [this, key] { toolbarClicked(key); });
        a->setObjectName(key);
        a->setToolTip(QString::fromLatin1(b.tip));
    }
}

void frmVistrel::toolbarClicked(const QString& key)
{
    // A key not listed here does nothing.
    if (key == "new")
        fileNew();
    else if (key == "open")
        fileOpen();
    else if (key == "save")
        fileSave();
    else if (key == "insert")
        roomAddCommand();
    else if (key == "delete")
        roomDeleteCommand();
}

// ---------------------------------------------------------------- the program

int vistrelMain(const QStringList& args)
{
    const cmdLineInfo cmd = parseCommandLine(rebuildCommandLine(args));
    // Test mode is set before any window exists; a second running copy is told so and ends with 0.
    gTestMode = cmd.testMode;
    singleInstance instance;
    if (!instance.acquire()) {
        messageBox().show(nullptr, "This application is already running", "Vistrel",
                          platform::mbOKOnly | platform::mbExclamation);
        return 0;
    }
    frmNotes::install();
    auto window = std::make_unique<frmVistrel>();
    // A failed startup returns 0 without the window ever being shown.
    if (!window->startup(cmd)) return 0;
    window->show();
    const int rc = QApplication::exec();
    // The window is destroyed before returning, while the application object still exists.
    window.reset();
    return rc;
}
