// The menu bar and the toolbar, built from their tables, and the opening steps of the View
// and Actions menus.
#include "app/window/frmVistrel.h"

#include "roomlist/actionMenuRules.h"
#include "app/window/programInfo.h"

#include "room/VistrelCommon.h"
#include "roomlist/vistrelObj.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QToolBar>

namespace {

// Builds names such as mnuActionPower(1) from ("mnuActionPower", 1); actionMenuOpening rebuilds
// the same strings to find items in m_menuItems, so both sides must use this one format.
QString indexed(const char* name, int index) { return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index); }

QAction* named(QAction* a, const QString& name)
{
    a->setObjectName(name);
    return a;
}

// Names both the menu and the action that stands for it in the parent menu or bar.
QMenu* namedMenu(QMenu* m, const char* name)
{
    m->setObjectName(QLatin1String(name));
    m->menuAction()->setObjectName(QLatin1String(name));
    return m;
}

// The Actions menu's items that send one action code after its confirmation.
struct codedItem {
    const char* name;
    // A negative index keeps name as it is; zero or more turns it into name(index), as coded in
    // buildMenus does.
    int index;
    const char* caption;
    // The action code confirmedAction sends once the operator agrees.
    int code;
};
// Within each table, the order is the order of the items in the Actions menu.
constexpr codedItem powerItems[] = {
    {"mnuActionPower", 0, "Power Off", evActionPowerOff},
    {"mnuActionPower", 1, "Power On", evActionPowerOn},
};
constexpr codedItem lockItems[] = {
    {"mnuActionlock", 0, "Lock", evActionLock},
    {"mnuActionlock", 1, "Unlock", evActionUnlock},
};
constexpr codedItem statsItems[] = {
    {"mnuActionResetStats", -1, "Reset Statistics", evActionResetStats},
    {"mnuActionClearWarnings", -1, "Clear Warning Messages", evActionClearFlags},
};
constexpr codedItem monitorItems[] = {
    {"mnuActionStopMonitor", -1, "Stop Monitoring", evActionStopMonitor},
    {"mnuActionStartMonitor", -1, "Start Monitoring", evActionStartMonitor},
    {"mnuActionReset", -1, "Reboot Device", evActionReset},
};
// Index k from 0 to 7 goes to volumeCode(k): 0 is Volume Max, 7 Volume Off.
constexpr const char* volumeCaptions[8] = {"Volume Max", "Volume 6", "Volume 5", "Volume 4",
                                           "Volume 3",   "Volume 2", "Volume 1", "Volume Off"};
// Index i goes to updateFirmware(i), whose kinds table and updateCodes use the same order.
constexpr const char* updateCaptions[4] = {"Update OstrikNet Firmware", "Update OstrikNet Web Pages",
                                           "Update Kelvora Firmware", "Update TQX Firmware"};
// Index n goes to setLogging(n) as the level itself.
constexpr const char* loggingCaptions[5] = {"No Logging", "Log Level Errors Only", "Log Level All Events",
                                            "Log Level Debug", "Log Level Debug Net"};

} // namespace

void frmVistrel::buildMenus()
{
    QMenuBar* bar = menuBar();
    // Every item goes through here: it gets its handler, an optional shortcut, an entry in
    // m_menuItems under its name, and the same name as object name; the menu-opening steps find
    // items only through m_menuItems.
    auto add = [this](QMenu* m, const QString& name, const QString& caption, auto handler,
                      const QKeySequence& keys = {}) {
        QAction* a = m->addAction(caption, this, handler);
        if (!keys.isEmpty()) a->setShortcut(keys);
        m_menuItems.insert(name, a);
        return named(a, name);
    };
    // The code is copied into the handler, so each item keeps its own value after the table loop
    // moves on.
    auto coded = [&](QMenu* m, const codedItem& item) {
        const QString name = item.index < 0 ? QString::fromLatin1(item.name) : indexed(item.name, item.index);
        const int code = item.code;
        return add(m, name, QString::fromLatin1(item.caption), [this, code] { confirmedAction(code); });
    };

    mnuFile = namedMenu(bar->addMenu("&File"), "mnuFile");
    add(
        mnuFile, "mnuFileNew", "&New Room List", [this] { fileNew(); }, QKeySequence("Ctrl+N"));
    mnuFile->addSeparator();
    add(
        mnuFile, "mnuFileOpen", "&Open Room List", [this] { fileOpen(); }, QKeySequence("Ctrl+O"));
    // Kept so setGCurrentFileIsDirty can enable or disable saving as the list changes.
    mnuFileSave = add(
        mnuFile, "mnuFileSave", "&Save Room List", [this] { fileSave(); }, QKeySequence("Ctrl+S"));
    mnuFileSaveAs = add(mnuFile, "mnuFileSaveAs", "Save Room List &As...", [this] { fileSaveAs(); });
    mnuFile->addSeparator();
    mnuFileTeam = add(mnuFile, "mnuFileTeam", "Connect to &Team...", [this] { connectToTeam(); });
    mnuFileTeamDisconnect =
        add(mnuFile, "mnuFileTeamDisconnect", "&Disconnect from Team", [this] { disconnectFromTeam(); });
    // The team commands other than Connect start disabled.
    mnuFileTeamDisconnect->setEnabled(false);
    mnuFileTeamPollers = add(mnuFile, "mnuFileTeamPollers", "Team &Pollers...", [this] { teamPollers(); });
    mnuFileTeamPollers->setEnabled(false);
    add(mnuFile, "mnuFileTeamImport", "&Import into Team...", [this] { importIntoTeam(); })->setEnabled(false);
    mnuFile->addSeparator();
    // Slots 1 to 4, so the slot number, openRecent(i) and the indexes in showRecentEntries agree;
    // element 0 of mnuFileRecentlyUsed is not set here.
    for (int i = 1; i <= 4; ++i) {
        mnuFileRecentlyUsed[size_t(i)] =
            add(mnuFile, indexed("mnuFileRecentlyUsed", i), QString(), [this, i] { openRecent(i); });
        mnuFileRecentlyUsed[size_t(i)]->setVisible(false);
    }
    // Hidden until showRecentEntries finds at least one entry.
    mnuFileRecentlyUsedSep = named(mnuFile->addSeparator(), "mnuFileRecentlyUsedSep");
    mnuFileRecentlyUsedSep->setVisible(false);
    // Exit goes through close(), so it takes the same path as closing the window.
    add(mnuFile, "mnuExit", "E&xit", [this] { close(); });

    mnuRooms = namedMenu(bar->addMenu("&Edit"), "mnuRooms");
    add(
        mnuRooms, "mnuRoomAdd", "&Add Room", [this] { roomAddCommand(); }, QKeySequence("Shift+Ins"));
    add(
        mnuRooms, "mnuRoomDelete", "&Delete Room", [this] { roomDeleteCommand(); }, QKeySequence("Shift+Del"));
    mnuRooms->addSeparator();
    add(mnuRooms, "mnuEditPrefs", "&Preferences...", [this] { editPreferences(); });
    mnuFrmIpAddr = add(mnuRooms, "mnuFrmIpAddr", "Set Next Ip Addr", [this] { setNextIpAddr(); });
    mnuFrmIpAddr->setVisible(false);

    // The View menu's column items are made each time it opens, from the room list's entries.
    mnuView = namedMenu(bar->addMenu("&View"), "mnuView");
    mnuViewColumns = namedMenu(mnuView->addMenu("Columns"), "mnuViewColumns");
    mnuViewSortOrder = namedMenu(mnuView->addMenu("Sort Order"), "mnuViewSortOrder");
    mnuView->addSeparator();
    add(mnuView, "mnuViewHistory", "&History of Selected Room", [this] { showSelectedRoomHistory(); });
    // The column and sort submenus are rebuilt on every opening.
    connect(mnuView, &QMenu::aboutToShow, this, &frmVistrel::viewMenuOpening);

    mnuAction = namedMenu(bar->addMenu("&Actions"), "mnuAction");
    add(mnuAction, "mnuEnterNotes", "Enter notes about room", [this] { enterNotes(); });
    mnuAction->addSeparator();
    for (const codedItem& item : powerItems) coded(mnuAction, item);
    mnuAction->addSeparator();
    for (const codedItem& item : lockItems) coded(mnuAction, item);
    mnuAction->addSeparator();
    mnuActionSelect = namedMenu(mnuAction->addMenu("Select Input"), "mnuActionSelect");
    // Inputs are numbered 1 to 8 both in the captions and in the value passed to inputCode.
    for (int i = 1; i <= 8; ++i)
        add(mnuActionSelect, indexed("mnuActionSelectInput", i), QStringLiteral("Select Input %1").arg(i),
            [this, i] { confirmedAction(inputCode(i)); });
    mnuAction->addSeparator();
    mnuActionVolume = namedMenu(mnuAction->addMenu("Volume"), "mnuActionVolume");
    for (int k = 0; k < 8; ++k)
        add(mnuActionVolume, indexed("mnuActionVol", k), QString::fromLatin1(volumeCaptions[k]),
            [this, k] { confirmedAction(volumeCode(k)); });
    mnuAction->addSeparator();
    for (const codedItem& item : statsItems) coded(mnuAction, item);
    mnuAction->addSeparator();
    // updateFirmware picks the file kind, the confirmation code and the remembered folder by this
    // index.
    for (int i = 0; i < 4; ++i)
        add(mnuAction, indexed("mnuActionUpdate", i), QString::fromLatin1(updateCaptions[i]),
            [this, i] { updateFirmware(i); });
    // The monitor and reboot items follow the update items with no separator between them.
    for (const codedItem& item : monitorItems) coded(mnuAction, item);
    mnuAction->addSeparator();
    add(mnuAction, "mnuActionEnterPass", "Enter UserID/Password", [this] { enterPassword(); });
    mnuAction->addSeparator();
    mnuLogging = namedMenu(mnuAction->addMenu("Set Logging Level"), "mnuLogging");
    for (int n = 0; n < 5; ++n)
        add(mnuLogging, indexed("mnuLoggingLevel", n), QString::fromLatin1(loggingCaptions[n]),
            [this, n] { setLogging(n); });
    // The shortcut is shown in the menu but deliberately handled on its own, so that it
    // follows the selection when pressed rather than the item's state when the menu last
    // opened: between openings that state may say nothing of the rooms now selected.
    add(mnuAction, "mnuActionViewLog", "View Log\tCtrl+L", [this] { viewLog(); });
    add(mnuAction, "mnuActionOpenWebPage", "Go to Product Web Page\tCtrl+W", [this] { openWebPage(); });
    add(mnuAction, "mnuActionLaunchConfig", "&Launch Configuration Utility\tCtrl+U", [this] { launchConfig(); });
    add(mnuAction, "mnuActionHistory", "&History...", [this] { showSelectedRoomHistory(); });
    // The menu captions only show these keys as text, so the QAction carries no shortcut and these
    // QShortcut objects, parented to the window, are the only binding.
    new QShortcut(QKeySequence("Ctrl+L"), this, this, [this] { viewLog(); });
    new QShortcut(QKeySequence("Ctrl+W"), this, this, [this] { openWebPage(); });
    new QShortcut(QKeySequence("Ctrl+U"), this, this, [this] { launchConfig(); });
    // Also run directly by showActionMenu before its popup, so the context menu gets the same
    // states.
    connect(mnuAction, &QMenu::aboutToShow, this, &frmVistrel::actionMenuOpening);

    mnuReport = namedMenu(bar->addMenu("&Reports"), "mnuReport");
    add(mnuReport, "mnuRepUsage", "Usage &Report", [this] { usageReport(); });
    add(mnuReport, "mnuRepUsageExport", "&Export Usage Data..", [this] { exportUsage(); });
    add(mnuReport, "mnuRepFleetCharts", "&Fleet Charts...", [this] { showFleetCharts(); });

    mnuHelp = namedMenu(bar->addMenu("&Help"), "mnuHelp");
    // Contents is created but hidden.
    add(mnuHelp, "mnuHelpContents", "&Contents", [this] { helpContents(); })->setVisible(false);
    add(mnuHelp, "mnuHelpAbout", "&About", [this] { showAbout(); });
    mnuHelp->addSeparator();
    // Four release note slots, 0 to 3, created hidden with empty captions; openReleaseNote(i)
    // reads releaseNotePath at the same index.
    for (int i = 0; i < 4; ++i) {
        mnuFileReleaseNotes[size_t(i)] =
            add(mnuHelp, indexed("mnuFileReleaseNotes", i), QString(), [this, i] { openReleaseNote(i); });
        mnuFileReleaseNotes[size_t(i)]->setVisible(false);
    }
    mnuHelpSep2 = named(mnuHelp->addSeparator(), "mnuHelpSep2");
    mnuHelpSep2->setVisible(false);
    add(mnuHelp, "mnuHelpUpdates", "Check For Updates", [this] { checkForUpdates(); });
}

void frmVistrel::buildToolbar()
{
    Toolbar1 = addToolBar("Toolbar1");
    Toolbar1->setObjectName("Toolbar1");
    Toolbar1->setMovable(false);
    Toolbar1->setIconSize(QSize(24, 24));
    // An entry with a null key becomes a separator; every other entry becomes a button named after
    // its key.
    for (const toolbarCommand& b : toolbarCommands()) {
        if (!b.key) {
            Toolbar1->addSeparator();
            continue;
        }
        const QString key = QString::fromLatin1(b.key);
        // The click carries only the key; toolbarClicked looks it up again in the same table to
        // run the command.
        QAction* a = Toolbar1->addAction(toolbarIcon(key), QString::fromLatin1(b.tip), this,
                                         [this, key] { toolbarClicked(key); });
        a->setObjectName(key);
        a->setToolTip(QString::fromLatin1(b.tip));
    }
}

const std::vector<frmVistrel::toolbarCommand>& frmVistrel::toolbarCommands()
{
    // Built once, on first use. fileSave returns bool, so it is wrapped in a lambda that drops the
    // result, while the void commands are given as member pointers.
    static const std::vector<toolbarCommand> table{
        {"new", "New Room List", &frmVistrel::fileNew},
        {"open", "Open Room List", &frmVistrel::fileOpen},
        {"save", "Save Room List", [](frmVistrel& w) { w.fileSave(); }},
        {nullptr, nullptr, nullptr},
        {"insert", "Insert Room", &frmVistrel::roomAddCommand},
        {"delete", "Delete Room", &frmVistrel::roomDeleteCommand},
    };
    return table;
}

// Separator rows are passed over by their null key; the first matching row runs its command on
// this window.
void frmVistrel::toolbarClicked(const QString& key)
{
    // Any other key does nothing.
    for (const toolbarCommand& b : toolbarCommands())
        if (b.key && key == QLatin1String(b.key)) return b.run(*this);
}

void frmVistrel::viewMenuOpening()
{
    // The items are the room list's entries, one per column position: every column that
    // can be hidden has its show/hide item, every shown column its sort item.
    const std::vector<viewMenuEntry> entries = m_vistrel->viewMenuEntries();
    // The History item follows the selection as it is at this opening.
    m_menuItems.value(QStringLiteral("mnuViewHistory"))->setEnabled(rowBoundAllowed(*m_selection));
    mnuViewColumns->clear();
    // One sort column and one direction at a time: each is a group of radio items.
    for (QActionGroup* g : mnuViewSortOrder->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) delete g;
    mnuViewSortOrder->clear();
    auto* sortColumns = new QActionGroup(mnuViewSortOrder);
    auto* sortDirections = new QActionGroup(mnuViewSortOrder);
    // Column 0 is the Not Sorted choice; it joins the column group, so checking a column unchecks
    // it and the reverse.
    QAction* notSorted = named(mnuViewSortOrder->addAction("Not Sorted", this, [this] { m_vistrel->setSortColumn(0); }),
                               indexed("mnuViewSortCol", 0));
    notSorted->setCheckable(true);
    sortColumns->addAction(notSorted);
    notSorted->setChecked(m_vistrel->isSortedColumn(0));
    // An entry can give a show/hide item, a sort item, both or neither, by its two visible flags;
    // pos is copied into each handler.
    for (const viewMenuEntry& e : entries) {
        const qint16 pos = e.position;
        if (e.showItemVisible) {
            QAction* show =
                named(mnuViewColumns->addAction(
                          e.caption, this, [this, pos] { m_vistrel->setIsVisible(pos, !m_vistrel->isVisible(pos)); }),
                      indexed("mnuViewColItems", pos));
            show->setCheckable(true);
            show->setChecked(e.showItemChecked);
        }
        if (e.sortItemVisible) {
            QAction* sort =
                named(mnuViewSortOrder->addAction(e.caption, this, [this, pos] { m_vistrel->setSortColumn(pos); }),
                      indexed("mnuViewSortCol", pos));
            sort->setCheckable(true);
            sortColumns->addAction(sort);
            // The checked state comes from the entry, so the menu shows the room list's sort, not
            // the operator's last click.
            sort->setChecked(e.sortItemChecked);
        }
    }
    // Separates the column choices from the direction choices.
    named(mnuViewSortOrder->addSeparator(), indexed("mnuViewSortCols", 0));
    QAction* asc =
        named(mnuViewSortOrder->addAction("Sort Ascending", this, [this] { m_vistrel->setSortDirAsc(true); }),
              indexed("mnuViewSortOrd", 0));
    QAction* desc =
        named(mnuViewSortOrder->addAction("Sort Descending", this, [this] { m_vistrel->setSortDirAsc(false); }),
              indexed("mnuViewSortOrd", 1));
    asc->setCheckable(true);
    desc->setCheckable(true);
    sortDirections->addAction(asc);
    sortDirections->addAction(desc);
    asc->setChecked(m_vistrel->sortDirAsc());
    // Descending is set from ascending, so exactly one direction is checked.
    desc->setChecked(!asc->isChecked());
}

void frmVistrel::actionMenuOpening()
{
    // showTeamMode runs first, before the states are worked out for this opening.
    showTeamMode();
    // computeActionMenu decides every state from the selection and whether a configuration utility
    // path is set; this method only applies them.
    const actionMenuState s = computeActionMenu(*m_selection, !gConfigUtilPath.isEmpty());
    auto enable = [&](const QString& name, bool on) {
        // Names missing from m_menuItems are passed over.
        if (QAction* a = m_menuItems.value(name)) a->setEnabled(on);
    };
    enable(indexed("mnuActionPower", 0), s.powerOff);
    enable(indexed("mnuActionPower", 1), s.powerOn);
    mnuActionSelect->setEnabled(s.selectInput);
    // Input items are updated only while the submenu is enabled; otherwise they keep their last
    // state under a disabled submenu.
    if (s.selectInput)
        for (int i = 1; i <= 8; ++i) enable(indexed("mnuActionSelectInput", i), s.input[size_t(i - 1)]);
    // Only the Volume submenu as a whole is switched; its eight items keep their state.
    mnuActionVolume->setEnabled(s.volume);
    enable(indexed("mnuActionlock", 0), s.lock);
    enable(indexed("mnuActionlock", 1), s.unlock);
    enable("mnuActionResetStats", s.resetStats);
    enable("mnuActionReset", s.reboot);
    enable("mnuActionClearWarnings", s.clearWarnings);
    for (int i = 0; i < 4; ++i) enable(indexed("mnuActionUpdate", i), s.update[size_t(i)]);
    enable("mnuActionStartMonitor", s.startMonitor);
    enable("mnuActionStopMonitor", s.stopMonitor);
    enable("mnuActionLaunchConfig", s.launchConfig);
    enable("mnuActionOpenWebPage", s.openWebPage);
    enable("mnuActionEnterPass", s.enterPass);
    enable("mnuActionViewLog", s.viewLog);
    // The same selection rule as the View menu's history item and viewLog.
    enable("mnuActionHistory", rowBoundAllowed(*m_selection));
    // A console's rooms log on their poller, at the level the team's shared list keeps.
    mnuLogging->setEnabled(s.logging && (!m_team || teamListEditable()));
    enable("mnuEnterNotes", s.notes);
}
