#pragma once
// The main window: the program's entry and its only top-level window. It reads the command
// line, holds the file database, the room list and grid model, the grid's tooltip and the
// usage report's print object; it keeps the room-list file name, its changed state and the
// recently-used list, and wires every menu item, toolbar button and grid gesture to the
// object that owns the behaviour.
//
// Members are defined across several sources, by what a reader looks for:
//   window/frmVistrel.cpp          start-up, load step, title, resize, close, vistrelMain
//   window/frmVistrelFiles.cpp     File menu: room-list files and the recently-used list
//   window/frmVistrelMenus.cpp     menu bar and toolbar (their tables), View and Actions menu opening
//   window/frmVistrelCommands.cpp  Edit, Actions, Reports and Help commands
//   window/frmVistrelGrid.cpp      the grid: adapter signals to the gestures, the grid's tooltip
//   window/frmVistrelFilter.cpp    the filter bar above the grid (View > Filter), the shown-rooms panel
//   team/frmVistrelTeam.cpp        console mode: File > Connect to Team... and Disconnect
//   team/frmVistrelTeamList.cpp    a console's edits of its site's shared room list
//   history/frmVistrelHistory.cpp  the rooms' history windows (app/history/roomHistoryWindow) and
//                                  where they read (the fleet's, app/history/frmFleetCharts)
// (folders under app/). The events' dock, the Alerts, Acknowledge, Audit, Maintenance and Alert
// channels dialogs are wired by app/events/vistrelEvents, which the window holds (the schedules'
// and the availability report's by its app/events/vistrelSchedules); their items are rows of
// the menu tables all the same. The gestures' rules are
// app/window/gridGestures; the Actions menu's enabling is roomlist/actionMenuRules.
//
// Menus, items and widgets are private; each QAction, QMenu and widget carries its control
// name as object name ("mnuFileSave"; an item of an indexed group its name and index,
// "mnuActionPower(1)"; "grid", "statusPanel", "gToolTip"), so that tests find and use them
// as the operator does.
#include "app/window/cmdLine.h"
#include "app/window/gridGestures.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTableView;
class QToolBar;
class cTooltip;
class filterBar;
class historySource;
class fileDatabaseCls;
class gridAdapter;
class iActionSelection;
class iGridToolTip;
class roomHistoryWindow;
class teamConsole;
class pgTeamRecords;
class vistrelEvents;
class vistrelObj;
class zcPrinter;

class frmVistrel : public QMainWindow, private iGestureCommands {
    Q_OBJECT
public:
    // The window's size at a first start, where the screen's work area allows.
    static constexpr QSize firstSize{1100, 640};
    frmVistrel();
    ~frmVistrel() override;

    // Start-up from the command line up to the running window (the second-instance check
    // is the caller's). False: the program ends (a message has been shown where one applies).
    bool startup(const cmdLineInfo& cmd);

    // ---- what other parts read ----
    bool gCurrentFileIsDirty() const { return m_dirty; }
    void setGCurrentFileIsDirty(bool dirty);
    QString gManagedRoomListFilename() const { return m_fileName; }
    void setGManagedRoomListFilename(const QString& name);
    vistrelObj* roomList() const { return m_vistrel.get(); }
    gridAdapter* gridModel() const { return m_grid.get(); }

    // The room-list reader and writer of the File menu (a message tells what failed).
    bool openRoomList(const QString& path);
    bool saveRoomList(const QString& path);
    // True when the operator cancelled, or chose Yes and the save did not happen.
    bool querySave();
    // The recently-used entries as the File menu holds them, newest first.
    QStringList recentEntries() const;
    void refreshFileInfo();
    // Clears the filter so that the room named is shown, and says so in the status bar.
    void clearFilterToShow(const QString& room);
    // The team the window is a console of; nullptr in local mode.
    teamConsole* team() const { return m_team.get(); }
    // Where the history windows read now; nullptr before the first asked (a desktop) or
    // when a console names no history database.
    historySource* historyStore() const { return m_history.get(); }
    // Where the history windows and the availability report read: the desktop's store, or a
    // console's team database (nullptr: none, whyNone says why).
    historySource* history(QString* whyNone = nullptr);
    // The events and alerts of the window (app/events/vistrelEvents.h); nullptr until the
    // end of its start-up.
    vistrelEvents* events() const { return m_events; }

public slots:
    // Opens the history window of the room with this host, or raises it when it is open:
    // one window per room.
    void showRoomHistory(const QString& host);

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // frmVistrel.cpp
    // False: a part could not be created (told); the program ends.
    bool loadStep();
    bool offerInstaller();
    void applyStoredSize();
    void locateConfigUtil();
    void updateTitle();
    void sizeColumnsToGrid();
    void hideReleaseNotes();
    void addReleaseNote(const QString& caption, const QString& path);

    // frmVistrelFiles.cpp
    void fileNew();
    void fileOpen();
    bool fileSave();
    bool fileSaveAs();
    void openRecent(int index);
    void showRecentEntries(const QStringList& entries);

    // frmVistrelTeam.cpp
    void connectToTeam();
    void disconnectFromTeam();
    void teamPollers();
    // Ends console mode (if on): the rooms leave and the window is an empty local one.
    void leaveTeam();
    // The items that change a local list are off in console mode; the actions are on only
    // for a user the broker lets operate rooms.
    void showTeamMode();
    // Sends the chosen file of a transfer through the team to the selected rooms.
    void sendFileToTeam(qint32 code, const QString& path);
    // team/frmVistrelTeamList.cpp: the site's shared room list, edited from a console with
    // the team's database.
    pgTeamRecords* teamList() const;
    bool teamListEditable() const; // by this console's login
    bool teamListRefused();        // told in words when so
    void useTeamList(pgTeamRecords& records);
    void addRoomsToTeam(const QString& answer);
    void removeRoomsFromTeam();
    void setTeamLogging(int level);
    void importIntoTeam();

    // frmVistrelMenus.cpp
    void buildMenus();
    void buildToolbar();
    // Toolbar1's buttons in order (a null key: a separator) and the command each runs.
    struct toolbarCommand {
        const char* key;
        const char* tip;
        std::function<void(frmVistrel&)> run;
    };
    static const std::vector<toolbarCommand>& toolbarCommands();
    void toolbarClicked(const QString& key);
    void viewMenuOpening();
    void actionMenuOpening();

    // frmVistrelCommands.cpp
    void roomAddCommand();
    void roomDeleteCommand();
    void editPreferences();
    bool confirmAction(qint32 code);
    void confirmedAction(qint32 code);
    // The file's bytes, padded with NUL to a multiple of 64; "" after a failure (reported).
    QByteArray readUpdateFile(const QString& path);
    void updateFirmware(int index);
    void enterNotes();
    void enterPassword() override;
    void setLogging(int level);
    void viewLog() override;
    void openWebPage() override;
    void launchConfig();
    void checkForUpdates();
    void usageReport();
    void exportUsage();
    // Reports > Fleet Charts...: the one fleet window, opened or brought to the front.
    void showFleetCharts();
    void showAbout();
    void setNextIpAddr();
    void helpContents();
    void openReleaseNote(int index);

    // frmVistrelHistory.cpp
    // The history of the room at the grid's current row (History..., View > History of
    // Selected Room).
    void showSelectedRoomHistory();
    // A console's history comes from its team's database from here on (nullptr: none, or
    // the desktop's again); the windows of the one before close, their rooms gone.
    void readHistoryFrom(std::unique_ptr<historySource> source);
    void shareAcknowledgements(const QString& historyDb);
    void shareAlertChannels(const QString& historyDb);

    // frmVistrelFilter.cpp
    void buildFilter();
    void attachFilter();
    void showShownRooms();

    // frmVistrelGrid.cpp
    void attachGrid();
    void showActionMenu(const QPoint& globalPos) override;
    void showColumnsMenu(const QPoint& globalPos) override;

    QString appDir;
    cTooltip* gToolTip = nullptr;
    std::unique_ptr<fileDatabaseCls> gFileDB;
    QTableView* grid = nullptr;
    QLabel* statusPanel = nullptr;
    QLabel* shownPanel = nullptr; // "N shown of M" while a filter is set

    // Menus and items, by their control names.
    QMenu* mnuFile = nullptr;
    QMenu* mnuRooms = nullptr;
    QMenu* mnuView = nullptr;
    QMenu* mnuViewColumns = nullptr;
    QMenu* mnuViewSortOrder = nullptr;
    QMenu* mnuAction = nullptr;
    QMenu* mnuActionSelect = nullptr;
    QMenu* mnuActionVolume = nullptr;
    QMenu* mnuLogging = nullptr;
    QMenu* mnuReport = nullptr;
    QMenu* mnuTools = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuFileSave = nullptr;
    QAction* mnuFileSaveAs = nullptr;
    std::array<QAction*, 5> mnuFileRecentlyUsed{}; // 1-4 used
    QAction* mnuFileRecentlyUsedSep = nullptr;
    QAction* mnuFrmIpAddr = nullptr;
    std::array<QAction*, 4> mnuFileReleaseNotes{};
    QAction* mnuHelpSep2 = nullptr;
    QToolBar* Toolbar1 = nullptr;
    QAction* mnuViewFilter = nullptr;
    QAction* mnuViewAlerts = nullptr;
    QAction* mnuFileTeam = nullptr;
    QAction* mnuFileTeamDisconnect = nullptr;
    QAction* mnuFileTeamPollers = nullptr;
    // Every item the menu tables made, by control name (the Actions menu's enabling).
    QHash<QString, QAction*> m_menuItems;
    QHash<QString, QPointer<roomHistoryWindow>> m_historyWindows; // by host
    filterBar* m_filterBar = nullptr;

    // Newest local files and their folders, by update index (0 OstrikNet firmware, 1 its web
    // pages, 2 Kelvora firmware, 3 TQX firmware).
    std::array<QString, 4> latestFile;
    std::array<QString, 4> latestFolder;
    std::array<QString, 5> releaseNotePath;

    std::unique_ptr<gridAdapter> m_grid;
    std::unique_ptr<vistrelObj> m_vistrel;
    std::unique_ptr<iGridToolTip> m_tipAdapter;
    std::unique_ptr<iActionSelection> m_selection;
    std::unique_ptr<gridGestures> m_gestures;
    std::unique_ptr<zcPrinter> m_reportPrinter;
    std::unique_ptr<teamConsole> m_team;
    std::unique_ptr<historySource> m_history; // after m_team: the console's windows read it
    vistrelEvents* m_events = nullptr;        // a child of the window
    void showTeamLink(const QString& text);
    void teamMail(bool console);
    bool m_dirty = false;
    QString m_fileName;
    QString m_cmdLineRoomList;
    QString m_cmdLineHistoryDb; // --history-db: before the team settings' one
    bool m_resizedOnce = false;
    QSize m_designedSize{640, 420};
};

// The program: rebuilds the command line from the arguments, refuses a second instance,
// starts the main window and runs the event loop. Returns the exit code.
int vistrelMain(const QStringList& args);
