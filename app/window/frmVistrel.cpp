/*
 * Builds the main window and carries it from construction to the event loop. The constructor makes
 * the grid, the status bar, the menus, the toolbar and the filter. startup() then applies the
 * command line, registers the file classes with the file database, may offer a newer installer,
 * and runs loadStep(). loadStep() creates the room list, the grid adapter and the tooltip, then
 * opens the first room list. Resize events store the geometry in twips and resize the grid's
 * columns, with the room list's inColumnSizing flag keeping the two resize paths apart.
 */
#include "app/window/frmVistrel.h"
#include "app/window/screenFit.h"

#include "platform/dialogOwner.h"
#include "roomlist/actionMenuRules.h"
#include "app/window/cTooltip.h"
#include "app/dialogs/frmNotes.h"
#include "app/window/gridGestures.h"
#include "app/window/installerOffer.h"
#include "app/window/programInfo.h"
#include "app/window/singleInstance.h"
#include "console/teamConsole.h"
#include "app/events/vistrelEvents.h"
#include "app/window/windowParts.h"

#include "filedb/fileDatabaseCls.h"
#include "history/historySource.h"
#include "platform/widgets/desktopDialogs.h"
#include "platform/desktopShell.h"
#include "platform/messageBox.h"
#include "platform/settingsStore.h"
#include "room/VistrelCommon.h"
#include "room/dialog/frmIpAddr.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "print/engine/zcPrinter.h"
#include "print/engine/zcScreenScale.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTableView>

#include <cmath>

using platform::messageBox;

namespace {

// The window's geometry is stored in twips, at the scale of the screen it is on.
float twipsPerPixel(const QWidget* on) { return zcScreenScale::TwipsPerPixelX(on); }

const QString& programTitle = platform::programName;

} // namespace

frmVistrel::frmVistrel()
{
    // The libraries below the window link no widgets: its message boxes and the rooms'
    // address dialog are the desktop's from here on.
    platform::useDesktopDialogs();
    frmIpAddr::install();
    setWindowIcon(programIcon());
    grid = new QTableView(this);
    grid->setObjectName("grid");
    setCentralWidget(grid);
    statusPanel = new QLabel(this);
    statusPanel->setObjectName("statusPanel");
    statusBar()->addWidget(statusPanel, 1);
    buildMenus();
    buildToolbar();
    buildFilter();
    // The designed size comes to 603 × 357 pixels (8940/15 = 596 plus 7, 4050/15 = 270 plus 87);
    // applyStoredSize may replace it later.
    m_designedSize = QSize(8940 / 15 + 7, 4050 / 15 + 87);
    resize(m_designedSize);
    updateTitle();
}

frmVistrel::~frmVistrel()
{
    // The global registrations are cleared only while they still point at this window's objects,
    // so another owner's registration is left alone.
    if (roomServices::roomList() == m_vistrel.get()) roomServices::setRoomList(nullptr);
    if (platform::dialogOwner() == this) platform::setDialogOwner(nullptr);
    // History and team are released before the room list.
    m_history.reset();
    m_team.reset();
    // The rooms go before the tooltip and the grid they draw into.
    m_vistrel.reset();
    delete gToolTip;
}

// ---------------------------------------------------------------- start-up and shutdown

bool frmVistrel::startup(const cmdLineInfo& cmd)
{
    platform::setTestMode(cmd.testMode);
    m_cmdLineRoomList = cmd.roomList;
    m_cmdLineHistoryDb = cmd.historyDb;
    // A refusal of the settings file is only reported; start-up carries on.
    const QString settingsRefused = platform::settingsFileRefusal(programTitle);
    if (!settingsRefused.isEmpty())
        messageBox().show(nullptr, settingsRefused, programTitle, platform::mbOKOnly | platform::mbExclamation);

    bool registered = true;
    try {
        gFileDB = std::make_unique<fileDatabaseCls>();
        const int classes[] = {fcVRAppHelp, fcOstrikWebrom, fcOstrikFW, fcPanelFW, fcTQXFW};
        registered = gFileDB->registerInterest(fcVRAppFiles, qint16(programMajor), qint16(programMinor),
                                               qint16(programRevision));
        // The program's own files register with its version, the other classes with 0.0.0. Because
        // the call comes first in the &&, every class is tried even after one fails; registered
        // ends false if any registration failed.
        for (int c : classes) registered = gFileDB->registerInterest(c, 0, 0, 0) && registered;
    } catch (const std::exception& e) {
        messageBox().show(nullptr, "Unable to create fileDatabase Object: " + QString::fromLocal8Bit(e.what()),
                          programTitle, platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    if (!registered) {
        messageBox().show(nullptr, "There is a version problem with the Depotrin object.  Call OV.",
                          platform::programName, platform::mbOKOnly | platform::mbExclamation);
        return false;
    }
    // True only when an installer was actually started, which ends this run before the window
    // loads.
    if (offerInstaller()) return false;
    if (!loadStep()) return false;
    applyStoredSize();
    locateConfigUtil();
    // The events and alerts (app/events/vistrelEvents.h); the menu tables hold their items.
    m_events = new vistrelEvents(*this);
    // The events' list item goes into the View menu just ahead of the Alerts item.
    mnuView->insertAction(mnuViewAlerts, m_events->eventListItem());
    return true;
}

bool frmVistrel::offerInstaller()
{
    QString version;
    const QString installer = gFileDB->getLatestVersion(fcVRAppFiles, version);
    // Compares the database's latest installer version text with this build's; when it is not
    // newer, no question is asked.
    if (!installerIsNewer(version, programVersionText(programMajor, programMinor, programRevision))) return false;
    if (messageBox().show(nullptr, "There is a newer version of this application. Install?", platform::programName,
                          platform::mbYesNo) != platform::mbrYes)
        return false;
    // An installer runs only when it carries the maker's signature; otherwise it is left
    // where it is and the program goes on.
    const preparedInstaller ready = prepareInstaller(installer, installerKeyringPath());
    if (ready.program.isEmpty()) {
        qWarning("Installer %s not started: %s", qPrintable(installer), qPrintable(ready.reason));
        return false;
    }
    // True only if the installer process started; if it fails to start, the program runs on.
    return platform::desktopShell().startDetached(ready.program, {});
}

bool frmVistrel::loadStep()
{
    try {
        m_vistrel = windowParts().makeRoomList();
    } catch (const std::exception& e) {
        messageBox().show(nullptr, "unable to create vistrel Object: " + QString::fromLocal8Bit(e.what()), programTitle,
                          platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    // Registered globally before the grid is attached; the destructor undoes both registrations.
    roomServices::setRoomList(m_vistrel.get());
    platform::setDialogOwner(this);
    // The IP address item is offered only in manufacturing test mode.
    mnuFrmIpAddr->setVisible(gTestMode);
    m_grid = std::make_unique<gridAdapter>();
    m_grid->attachView(grid);
    m_grid->setTwipsPerPixel(twipsPerPixel(this));
    m_vistrel->initObject(m_grid.get());
    connect(m_vistrel.get(), &vistrelObj::statusBarText, statusPanel, &QLabel::setText);
    // A list can be saved again once all of it is in.
    connect(m_vistrel.get(), &vistrelObj::roomsOpened, this, [this] { setGCurrentFileIsDirty(m_dirty); });
    attachFilter();
    refreshFileInfo();

    try {
        // release(): the window keeps the tooltip as a raw pointer and deletes it itself in the
        // destructor, after the rooms.
        gToolTip = windowParts().makeToolTip().release();
    } catch (const std::exception& e) {
        messageBox().show(nullptr, "unable to create ToolTip Object: " + QString::fromLocal8Bit(e.what()), programTitle,
                          platform::mbOKOnly | platform::mbCritical);
        return false;
    }
    gToolTip->setObjectName("gToolTip");
    gToolTip->setParent(this);
    gToolTip->Create(this);
    gToolTip->setMaxTipWidth(350);
    // Delay slot 2 goes from its default of 5000 ms to 10000 ms; the grid is the only tool, with
    // empty text at first.
    gToolTip->setDelayTime(2, 10000);
    gToolTip->AddTool(grid, "");
    attachGrid();

    // A fresh start is clean and unnamed before any list is opened.
    m_dirty = false;
    setGManagedRoomListFilename("");
    m_gestures->reset();
    // A room list named on the command line comes first; otherwise the newest recently-used entry
    // (slot 1, since slot 0 is unused) is opened if there is one.
    if (!m_cmdLineRoomList.isEmpty()) openRoomList(m_cmdLineRoomList);
    else if (!mnuFileRecentlyUsed[1]->data().toString().isEmpty())
        openRoomList(mnuFileRecentlyUsed[1]->data().toString());
    // Publishes m_dirty as it stands after any opening.
    setGCurrentFileIsDirty(m_dirty);
    return true;
}

void frmVistrel::applyStoredSize()
{
    // A stored size that is not a number is ignored: the designed size stands.
    bool okW = false, okH = false;
    const float w = platform::getSetting(platform::programName, "Geometry", "Width").toFloat(&okW);
    const float h = platform::getSetting(platform::programName, "Geometry", "Height").toFloat(&okH);
    // Each dimension is judged on its own: a valid stored width with a bad height changes only the
    // width.
    const bool widthKept = okW && std::isfinite(w) && w > 0, heightKept = okH && std::isfinite(h) && h > 0;
    // A first start (nothing kept): room for the grid's columns and a dozen rows where the
    // screen allows, not the small form of old.
    if (!widthKept && !heightKept) return fitToScreen(this, firstSize, nullptr);
    QSize s = size();
    // Stored twips become pixels at this screen's scale; for example, 9000 twips at 15 twips per
    // pixel give 600 pixels.
    if (widthKept) s.setWidth(int(std::lround(w / twipsPerPixel(this))));
    if (heightKept) s.setHeight(int(std::lround(h / twipsPerPixel(this))));
    resize(s);
}

void frmVistrel::locateConfigUtil()
{
    // The folder is read from another program's settings, with a default when unset; a missing
    // trailing separator is added before the file name.
    QString folder = platform::getSetting("Quimbrel", "Startup", "DefaultDirectory", "C:\\Program Files\\OVN\\");
    if (!folder.endsWith('/') && !folder.endsWith('\\')) folder += '/';
    gConfigUtilPath = folder + "OVN Product Configuration Utility.exe";
    // An empty path means the configuration utility was not found.
    if (!QFileInfo(gConfigUtilPath).isFile()) gConfigUtilPath.clear();
}

void frmVistrel::updateTitle()
{
    QString t = platform::programName;
    // Console mode shows the team; otherwise the title shows the file name, or [New] for an
    // unnamed list. For example, a named, changed list gives "programName [rooms.mrl]*".
    if (m_team) {
        // Who watches, as what, where.
        const QString role = m_team->role().isEmpty() ? QStringLiteral("role not known yet") : m_team->role();
        t += " [Team " + m_team->settings().site + " on " + m_team->settings().broker + " as " +
             m_team->settings().user + ", " + role + "]";
    } else t += m_fileName.isEmpty() ? QStringLiteral(" [New]") : " [" + m_fileName + "]";
    if (m_dirty) t += "*";
    if (gTestMode) t += " !!! Manufacturing Test Mode !!!";
    setWindowTitle(t);
}

void frmVistrel::refreshFileInfo()
{
    hideReleaseNotes();
    struct cls {
        int fc;
        const char* prefix;
        const char* suffix;
        QString vistrelObj::*version;
    };
    // The order here matches the update indices listed at latestFile, so index i also addresses
    // latestFile and latestFolder.
    const cls classes[] = {
        {fcOstrikFW, "Ostrik Net v", " Firmware Release Notes", &vistrelObj::latestOstrikFWVer},
        {fcOstrikWebrom, "Ostrik Net v", " Web Pages Release Notes", &vistrelObj::latestOstrikWRVer},
        {fcPanelFW, "Kelvora v", " Firmware Release Notes", &vistrelObj::latestPanelFWVer},
        {fcTQXFW, "TQX v", " Firmware Release Notes", &vistrelObj::latestTQXFWVer},
    };
    for (int i = 0; i < 4; ++i) {
        QString majMin;
        const QString path = gFileDB->getLatestVersion(classes[i].fc, majMin);
        latestFile[size_t(i)] = path;
        // Pointer to member: the room list's matching latest-version field receives the version
        // text.
        if (m_vistrel) (*m_vistrel).*(classes[i].version) = majMin;
        const QString pdf = gFileDB->getAssociatedPDF(classes[i].fc, path);
        if (!pdf.isEmpty())
            addReleaseNote(QString::fromLatin1(classes[i].prefix) + majMin.left(2) + "." + majMin.right(2) +
                               QString::fromLatin1(classes[i].suffix),
                           pdf);
        latestFolder[size_t(i)] = gFileDB->getPath(classes[i].fc);
    }
    appDir = gFileDB->rootDirectory();
    // The trailing slash is dropped, so the room list gets the root without it.
    if (appDir.endsWith('/')) appDir.chop(1);
    if (m_vistrel) m_vistrel->setAppDir(appDir);
}

void frmVistrel::hideReleaseNotes()
{
    // Every release-note slot is hidden; addReleaseNote refills them in order.
    for (QAction* a : mnuFileReleaseNotes) a->setVisible(false);
}

void frmVistrel::addReleaseNote(const QString& caption, const QString& path)
{
    // The separator shows once any note exists; the note takes the first hidden slot of the four,
    // and when none is hidden it is not added.
    mnuHelpSep2->setVisible(true);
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
    // inColumnSizing stays set for the whole handler, so sizeColumnsToGrid, triggered by the
    // grid's own resize, does nothing meanwhile.
    m_vistrel->inColumnSizing = true;
    if (!m_resizedOnce) {
        // The window can never be narrower than the columns' minimum widths, nor lower
        // than a few rows.
        const int minWidth = int(m_vistrel->minGridWidth() / twipsPerPixel(this)) + 67;
        setMinimumSize(minWidth, 167);
    }
    if (m_resizedOnce) {
        // Only a normal window stores its size, so a maximised or minimised size never becomes the
        // stored one.
        if (windowState() == Qt::WindowNoState) {
            platform::saveSetting(platform::programName, "Geometry", "Height",
                                  QString::number(height() * twipsPerPixel(this)));
            platform::saveSetting(platform::programName, "Geometry", "Width",
                                  QString::number(width() * twipsPerPixel(this)));
        }
        // Columns are not resized while the window is minimised or before the grid has its real
        // width.
        if (!isMinimized() && m_grid->laidOut()) m_vistrel->resizeColumns(-1);
    } else {
        // Before the grid is laid out its width is a provisional one: sized to it, every
        // column would be squeezed and the widths stored from the last run lost. The
        // grid's own first resize sizes them (sizeColumnsToGrid).
        if (m_grid->laidOut()) m_vistrel->resizeColumns(-1);
        m_resizedOnce = true;
    }
    m_vistrel->inColumnSizing = false;
}

void frmVistrel::sizeColumnsToGrid()
{
    // The grid is laid out after the window (and only once shown): its columns follow
    // its own width.
    if (!m_vistrel || !m_grid->laidOut() || m_vistrel->inColumnSizing) return;
    m_vistrel->inColumnSizing = true;
    m_vistrel->resizeColumns(-1);
    m_vistrel->inColumnSizing = false;
}

bool frmVistrel::querySave()
{
    // With no room list, no rooms or no changes there is nothing to ask, and the close goes ahead.
    if (!m_vistrel || m_vistrel->roomCount() == 0 || !m_dirty) return false;
    const int answer =
        messageBox().show(this, "Changes have been made to the list of rooms.  Do you wish to save them?",
                          "Save Changes", platform::mbYesNoCancel | platform::mbDefaultButton3);
    if (answer == platform::mbrCancel) return true;
    // Yes goes on only once the list is saved: a failed or cancelled save keeps it here.
    if (answer == platform::mbrYes) return !fileSave();
    return false;
}

void frmVistrel::closeEvent(QCloseEvent* e)
{
    // A true answer keeps the window open.
    if (querySave()) {
        e->ignore();
        return;
    }
    e->accept();
}

// ---------------------------------------------------------------- the program

int vistrelMain(const QStringList& args)
{
    const cmdLineInfo cmd = parseArguments(args);
    // Set ahead of the window as well as in startup(), so test mode holds from the first message
    // on.
    platform::setTestMode(cmd.testMode);
    singleInstance instance;
    // A second instance shows a message and exits with code 0.
    if (!instance.acquire()) {
        messageBox().show(nullptr, "This application is already running", platform::programName,
                          platform::mbOKOnly | platform::mbExclamation);
        return 0;
    }
    frmNotes::install();
    auto window = std::make_unique<frmVistrel>();
    // A failed start-up also returns 0; startup() has shown any message that applies.
    if (!window->startup(cmd)) return 0;
    window->show();
    const int rc = QApplication::exec();
    // Destroyed explicitly, so the window is gone before instance, declared earlier, releases its
    // hold on return.
    window.reset();
    return rc;
}
