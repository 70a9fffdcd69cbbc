#pragma once
// The main window: the program's entry and its only top-level window. It reads the command
// line, holds the file database, the room list and grid model, the grid's tooltip and the
// usage report's print object; it keeps the room-list file name, its changed state and the
// recently-used list, and turns every menu command, toolbar button and grid gesture into
// calls on the room list.
#include "app/actionMenuRules.h"
#include "app/cmdLine.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QTableView;
class QTimer;
class QToolBar;
class cTooltip;
class fileDatabaseCls;
class frmDoubleCheck;
class gridAdapter;
class vistrelObj;
class iGridToolTip;
class zcPrinter;

// The file dialogs and the input box the window asks through; tests replace them so that
// nothing ever waits for an operator.
struct vistrelAsk {
    // (title, initial folder, filter, default extension, proposed file) -> chosen path, "" on cancel.
    std::function<QString(QWidget*, const QString&, const QString&, const QString&, const QString&, const QString&)>
        openFile;
    std::function<QString(QWidget*, const QString&, const QString&, const QString&, const QString&, const QString&)>
        saveFile;
    // (title, prompt) -> the answer, nullopt on Cancel.
    std::function<std::optional<QString>(QWidget*, const QString&, const QString&)> inputBox;
    // Shows a modal dialog; tests answer it.
    std::function<int(QDialog&)> exec;
};

class frmVistrel : public QMainWindow {
    Q_OBJECT
public:
    frmVistrel();
    ~frmVistrel() override;

    // The dialogs in force (the real ones unless a test installed its own).
    static vistrelAsk& ask();

    // Start-up from the command line up to the running window (the second-instance check
    // is the caller's). False: the program ends (a message has been shown where one applies).
    bool startup(const cmdLineInfo& cmd);

    // ---- public members other parts read ----
    QString appDir;
    cTooltip* gToolTip = nullptr;
    std::unique_ptr<fileDatabaseCls> gFileDB;
    bool gCurrentFileIsDirty() const { return m_dirty; }
    void setGCurrentFileIsDirty(bool dirty);
    QString gManagedRoomListFilename() const { return m_fileName; }
    void setGManagedRoomListFilename(const QString& name);
    vistrelObj* roomList() const { return m_vistrel.get(); }
    gridAdapter* gridModel() const { return m_grid.get(); }
    QTableView* grid = nullptr;
    QLabel* statusPanel = nullptr;

    // ---- room-list files (File menu) ----
    bool openRoomList(const QString& path);
    bool saveRoomList(const QString& path);
    // True when the operator cancelled, or chose Yes and the save did not happen.
    bool querySave();
    void fileNew();
    void fileOpen();
    bool fileSave();
    bool fileSaveAs();
    void openRecent(int index);
    QStringList recentEntries() const;

    // ---- Edit and View ----
    void roomAddCommand();
    void roomDeleteCommand();
    void editPreferences();
    void viewMenuOpening();

    // ---- Actions ----
    void actionMenuOpening();
    bool confirmAction(qint32 code);
    // The file's bytes, padded with NUL to a multiple of 64; "" after a failure (reported).
    QByteArray readUpdateFile(const QString& path);
    void confirmedAction(qint32 code);
    void updateFirmware(int index);
    void enterNotes();
    void enterPassword();
    void setLogging(int level);
    void viewLog();
    void openWebPage();
    void launchConfig();

    // ---- Help, reports, test mode ----
    void refreshFileInfo();
    void checkForUpdates();
    void usageReport();
    void exportUsage();
    void showAbout();
    void setNextIpAddr();
    void helpContents();

    // ---- grid gestures ----
    void gridHeaderClicked(int gridCol);
    void gridHeaderDropped(int src, int target);
    void gridDoubleClicked(int gridCol);
    void selectAllRooms();
    void selectNoRoom();

    // ---- menus, for the tests and the gestures ----
    QMenu* mnuFile = nullptr;
    QMenu* mnuRooms = nullptr;
    QMenu* mnuView = nullptr;
    QMenu* mnuViewColumns = nullptr;
    QMenu* mnuViewSortOrder = nullptr;
    QMenu* mnuAction = nullptr;
    QMenu* mnuReport = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuFileSave = nullptr;
    QAction* mnuFileSaveAs = nullptr;
    std::array<QAction*, 5> mnuFileRecentlyUsed{}; // 1-4 used
    QAction* mnuFileRecentlyUsedSep = nullptr;
    QAction* mnuFrmIpAddr = nullptr;
    QAction* mnuHelpContents = nullptr;
    std::array<QAction*, 4> mnuFileReleaseNotes{};
    std::array<QString, 5> releaseNotePath;
    QAction* mnuHelpSep2 = nullptr;
    std::array<QAction*, 17> mnuViewColItems{};
    std::array<QAction*, 17> mnuViewSortCol{};
    std::array<QAction*, 2> mnuViewSortOrd{};
    // Actions menu items.
    QAction* mnuEnterNotes = nullptr;
    std::array<QAction*, 2> mnuActionPower{};
    std::array<QAction*, 2> mnuActionlock{};
    QMenu* mnuActionSelect = nullptr;
    std::array<QAction*, 9> mnuActionSelectInput{};
    QMenu* mnuActionVolume = nullptr;
    std::array<QAction*, 8> mnuActionVol{};
    QAction* mnuActionResetStats = nullptr;
    QAction* mnuActionClearWarnings = nullptr;
    std::array<QAction*, 4> mnuActionUpdate{};
    QAction* mnuActionStopMonitor = nullptr;
    QAction* mnuActionStartMonitor = nullptr;
    QAction* mnuActionReset = nullptr;
    QAction* mnuActionEnterPass = nullptr;
    QMenu* mnuLogging = nullptr;
    std::array<QAction*, 5> mnuLoggingLevel{};
    QAction* mnuActionViewLog = nullptr;
    QAction* mnuActionOpenWebPage = nullptr;
    QAction* mnuActionLaunchConfig = nullptr;
    QToolBar* Toolbar1 = nullptr;

    // Newest local files and their folders, by update index (0 OstrikNet firmware, 1 its web
    // pages, 2 Kelvora firmware, 3 TQX firmware).
    std::array<QString, 4> latestFile;
    std::array<QString, 4> latestFolder;

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildMenus();
    void buildToolbar();
    void loadStep();
    void showRecentEntries(const QStringList& entries);
    void updateTitle();
    void hideReleaseNotes();
    void addReleaseNote(const QString& caption, const QString& path);
    bool offerInstaller();
    void applyStoredSize();
    void locateConfigUtil();
    void toolbarClicked(const QString& key);
    void showColumnsPopup(const QPoint& globalPos);
    void rightPressOnRows(int mouseRow);

    std::unique_ptr<gridAdapter> m_grid;
    std::unique_ptr<vistrelObj> m_vistrel;
    std::unique_ptr<iGridToolTip> m_tipAdapter;
    std::unique_ptr<iActionSelection> m_selection;
    std::unique_ptr<zcPrinter> m_reportPrinter;
    QTimer* m_timer = nullptr;
    bool m_dirty = false;
    QString m_fileName;
    QString m_cmdLineRoomList;
    bool m_resizedOnce = false;
    int m_lastSortClickCol = -1;
    QSize m_designedSize{640, 420};
};

// The program: rebuilds the command line from the arguments, refuses a second instance,
// starts the main window and runs the event loop. Returns the exit code.
int vistrelMain(const QStringList& args);
