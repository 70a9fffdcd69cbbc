#pragma once
// The one room list and grid model of the program: the ordered list of monitored rooms,
// the eighteen grid columns, the rendering of a room into its grid row, tooltips,
// the actions over the selected rows, the room-list text, the usage report and its
// comma-separated export.
//
// The grid is reached only through gridAdapter (roomlist/gridAdapter.h), so everything
// here runs without a window; the main window hands in an adapter bound to its view.
// Grid rows count from 1 below the header row 0; column numbers count from 1 in the
// current display order.
//
// Members are defined across several sources:
//   vistrelObj.cpp         rooms, settings pushed to rooms, row rendering, tooltips
//   vistrelColumns.cpp     columns, visibility, sorting and column moves
//   vistrelSizing.cpp      spreading the grid's width and balancing a dragged border
//   vistrelActions.cpp     queries and actions over the selected rows, selection keeping
//   vistrelReport.cpp      the usage report and the comma-separated export (library
//                          roomlistview, with the print component)
//   vistrelFilter.cpp      the filter: which rows the grid shows
#include "platform/settingsStore.h"
#include "platform/slicedJob.h"
#include "room/roomServices.h"
#include "roomlist/columnObj.h"
#include "roomlist/roomFilter.h"
#include "roomlist/rowRenderer.h"
#include "worker/netvoyChannel.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class gridAdapter;
class roomObj;
class zcDocument;
class zcPrinter;

// The main window's grid tooltip, as the room list sets it (moreInfo).
class iGridToolTip {
public:
    virtual ~iGridToolTip() = default;
    // Colour value of the tip's background (&HFFFFFF white, &HFFFF yellow).
    virtual void setBackColor(qint32 colour) = 0;
    // The tip text for the grid. It is plain text (device texts go in as they came) and
    // must be shown as such, never taken for markup.
    virtual void setToolText(const QString& text) = 0;
};

// Where the actions on the selected rooms go when the rooms are not operated here (a
// team's console sends them to the poller that owns each room).
class iActionSink {
public:
    virtual ~iActionSink() = default;
    // An action code with what the window hands over (roomActions.h).
    virtual void action(roomObj& room, qint32 code, const QString& data) = 0;
    // New credentials; "" when taken, else what to tell the operator.
    virtual QString credentials(roomObj& room, const QString& uid, const QString& pwd) = 0;
};

// One entry of the View menu for a column position.
struct viewMenuEntry {
    qint16 position = 0; // column number, 1 to colCount
    QString caption;     // ColumnName
    bool sortItemVisible = false;
    bool sortItemChecked = false;
    bool showItemVisible = false;
    bool showItemChecked = false;
};

// The list holds the newest versions known (newestVersions: latestOstrikFWVer and the
// others, written by the main window); its renderer reads them from here, no copy.
class vistrelObj : public QObject, public iRoomList, public newestVersions {
    Q_OBJECT
public:
    explicit vistrelObj(QObject* parent = nullptr);
    ~vistrelObj() override;

    // ---- set-up and columns ----
    // True while the program itself applies column widths.
    bool inColumnSizing = false;

    // Keeps the grid, defines the 18 columns with their stored widths and order and sets
    // up the header row. Called once, before any room is added.
    void initObject(gridAdapter* grid);
    gridAdapter* grid() const { return m_grid; }
    // The main window's folder: the default log folder.
    void setAppDir(const QString& dir) { m_appDir = dir; }
    // The main window's tooltip object (not owned); moreInfo sets it.
    void setToolTip(iGridToolTip* tip) { m_toolTip = tip; }
    // Makes the room objects (tests and benchmarks hand in rooms on their own connections).
    void setRoomMaker(std::function<std::unique_ptr<roomObj>()> maker) { m_makeRoom = std::move(maker); }

    qint32 minGridWidth() const;
    qint32 totColumnWidths() const;
    void resizeColumns(qint16 deletedCol);
    void resizeColumnWidths();
    qint16 colCount() const { return qint16(m_columns.size()); }
    QString ColumnName(qint16 idx) const;
    QString ColumnDisplayRule(qint16 idx) const;
    bool isVisible(qint16 idx) const;
    void setIsVisible(qint16 idx, bool newval);
    bool cantHide(qint16 idx) const;
    void reOrderColumns(qint16 srcCol, qint16 beforeCol);
    qint16 sortColumn();
    void setSortColumn(qint16 newval);
    bool sortDirAsc();
    void setSortDirAsc(bool newval);
    bool isSortedColumn(qint16 idx);
    // The View menu's entries, one per column position (every column that can be hidden
    // has its show/hide entry).
    std::vector<viewMenuEntry> viewMenuEntries();
    void stackCurrentCell(bool save);
    void moreInfo(int GridRow, qint16 gridCol, bool debugInfo);
    // The column at a position (1-based), for the grid's own drawing and the tests.
    columnObj& column(qint16 idx) const;

    // ---- rooms ----
    // Adding a whole list: while one lives, roomAdd takes what every room needs from the
    // disk once for all of them (the notes files present in the log folder, the stored
    // credentials), and the settings written meanwhile go to disk together at its end, as
    // does the news of the rooms that came and went (roomsChanged). The rooms' connection
    // objects are placed on workers by the limit read when it began.
    class addingRooms {
    public:
        // notesFiles false: the rooms' notes come from elsewhere (a team's states), so the
        // log folder is not looked at, and no room looks for a notes file of its own.
        explicit addingRooms(vistrelObj& list, bool notesFiles = true);
        ~addingRooms();
        addingRooms(const addingRooms&) = delete;
        addingRooms& operator=(const addingRooms&) = delete;
        // Tells the news gathered so far now (when no other adding is under way), so that
        // a long stream of rooms reaches the rest of the program in pieces whose handling
        // stays short, not as one piece that grows with the stream.
        void tell();

    private:
        vistrelObj& m_list;
        platform::settingsBatch m_settings;
        netvoyChannel::sameLimit m_workerLimit;
        QSet<QString> m_notes;
        const QSet<QString>* m_before;
    };
    int roomCount() const { return int(m_rooms.size()); }
    // Opens a list: these rooms (hosts[i] with levels[i]) take the place of those the list
    // held, as one change of the list (a room both hold has not left it), sorted once at the
    // end. The rooms come a slice at a time on later turns of the event loop, so the window
    // draws, runs its timers and takes the operator's input meanwhile; roomsOpened tells
    // the end. An open, a New or a removal of every room while one is under way ends it:
    // the rooms not yet added stay out, and only the last open is told.
    void openRooms(const QStringList& hosts, const QList<qint32>& levels);
    bool isOpening() const { return m_openAdding.has_value(); }
    // The list is about to hold this many rooms in all: what grows with it (the rooms, the
    // host index, the grid's rows, the filter's keys and verdicts, the news of rooms
    // added) is sized for them at once, so that no step of a long list's open waits for
    // one of them to move to a block twice its size.
    void reserveRooms(qsizetype total);
    // What the last reserveRooms said the list will hold, while rooms are being added (0
    // otherwise): a listener that keeps an index of the rooms sizes it once for them, however
    // many pieces the news of the rooms comes in.
    qsizetype roomsComing() const { return m_adding > 0 ? m_roomsComing : 0; }
    void roomAdd(const QString& fqdn, qint32 loglevel);
    void roomDelete();
    void roomDeleteAll();
    // The rooms of this host leave the list (those that came from elsewhere and went there).
    void roomRemove(const QString& fqdn);
    bool roomAlreadyExists(const QString& fqdn) const;
    QString getRoomList() const;
    void populateGrid();
    // The room of a grid row (1-based), nullptr outside the list.
    roomObj* room(int gridRow) const;
    // The room of this host (the first row's, when the host is listed twice), nullptr when
    // the list holds none; found from the list's host index, whatever the rows' order.
    roomObj* room(const QString& host) const;
    // Its grid row, 0 when the list holds none.
    int rowOf(const QString& host) const;
    // The hosts of the selected rows, in their order (a console's edits of a shared list).
    QStringList selectedHosts() const;
    // A team's console shows the Poller column beside the others; a local list does not.
    void setTeamColumn(bool shown);
    // Puts the rooms in the order of their ranks (rank(room), read once for each room; rooms
    // of one rank in the order of tie(a, b): a's row comes first), then, when a column is
    // sorted, sorts by it as sortRooms does (rooms alike in it keep this order). A long list
    // is placed by comparing numbers; tie is asked only of rooms that share a rank.
    void placeRooms(const std::function<quint64(const roomObj&)>& rank,
                    const std::function<bool(const roomObj&, const roomObj&)>& tie);

    // iRoomList: a room's status changed; only that room's row is drawn again.
    void updateRowData(const QString& fqdn) override;
    void updateOpenConnections(bool increase) override;
    // iRoomList: a room's news goes on to whoever watches the whole fleet (polled).
    void roomPolled(roomObj& room, roomNews news) override { emit polled(room, news); }
    qint32 openConnections() const { return m_openConnections; }

    // ---- actions on the selected rooms ----
    // Not owned; nullptr (the default): the rooms carry the actions out themselves.
    void setActionSink(iActionSink* sink) { m_actionSink = sink; }
    bool canPerformAction(qint32 action);
    qint16 getMaxInputSelection();
    bool isProductType(qint32 pt);
    void sendHTTPCmd(qint32 cmdVal, const QString& addlData);
    // The same for this room alone, whatever the selection (which is not touched). The
    // room's rules are not asked here: sendRoomAction (roomlist/actionMenuRules.h) asks
    // them first, as the Actions menu does.
    void sendAction(roomObj& room, qint32 cmdVal, const QString& addlData);
    void setUserIdPassword(const QString& uid, const QString& pwd);
    // The same without a message: "" when every selected room took and kept them, else
    // what the operator is to be told (one text, however many rooms said it).
    QString applyUserIdPassword(const QString& uid, const QString& pwd);
    // The same for this room alone, whatever the selection.
    QString applyUserIdPassword(roomObj& room, const QString& uid, const QString& pwd);
    void openURL();
    void openConfigUtil();
    void ViewLog();
    void setLoggingLevel(qint16 loglevel);

    // ---- settings pushed to every room ----
    qint16 refreshIntVal();
    void setRefreshIntVal(qint16 seconds);
    qint16 timeoutIntval();
    void setTimeoutIntval(qint16 seconds);
    QString LoggingPath();
    void setLoggingPath(const QString& folder);

    // ---- reports ----
    // Fills doc with the usage report of every room whose data are valid.
    void zPrintReport(zcDocument& doc, const QString& roomListName);
    // Landscape, then the report in the print component object's document; the caller
    // previews it.
    void zPrintReport(zcPrinter& zPrint, const QString& roomListName);
    QString csvReport() const;

    // ---- filter ----
    // Rows the filter leaves out are hidden in the grid, never removed, so that every row
    // number stays the room list's; actions over the selection pass them by, while the
    // report and the export still cover the whole list.
    void setFilter(const QString& text, quint8 wanted);
    const roomFilter& filter() const { return m_filter; }
    // False for a grid row that the filter hides.
    bool isRowShown(int gridRow) const;
    int shownRoomCount() const { return int(m_rooms.size()) - m_hiddenRows; }
    // The filter's qualities that a room has (roomFilter::quality bits).
    quint8 filterQualities(const roomObj& room) const;
    // Whether someone took a room's problems on (the events acknowledged): such a room
    // has problems but is not unhandled. Unset: no room's are. Told of a room whose answer
    // changed (handledChanged) or of all (handledChanged("")).
    void setHandledRule(std::function<bool(const QString& host)> rule) { m_handled = std::move(rule); }
    void handledChanged(const QString& host);
    // The maintenance a room is in (rowRenderer::maintenanceNote); told of a room whose
    // answer changed through updateRowData.
    void setMaintenanceRule(std::function<QString(const QString& host)> rule)
    {
        m_renderer.maintenanceNote = std::move(rule);
    }
    // The filter's key of the host's first row (roomFilter::keyOf of its shown cells; of its
    // name and host without a grid or a row yet), "" when it is not listed.
    QString filterKeyOfHost(const QString& host);

    // The renderer's rule tables (versions, rows, tooltips), for the grid's own use.
    const rowRenderer& renderer() const { return m_renderer; }

signals:
    // The first status-bar panel's text: open connections "/" rooms.
    void statusBarText(const QString& text);
    // The number of rooms the filter shows changed, or the filter was set or cleared.
    void shownRoomsChanged();
    // The operator set the filter (its words or toggles), as against its rows moving
    // with the rooms' state under the same filter; told after shownRoomsChanged.
    void filterChanged();
    // A room handled a reply in full, or lost its worker (news says which).
    void polled(roomObj& room, roomNews news);
    // Rooms joined the list or left it, by host (a host listed twice comes and goes
    // once per row). A room that left is gone by the time this is told. While a whole
    // list is added (addingRooms) it is told once, at the end: a room of the old list
    // that the new one holds too is among both, and has not left.
    void roomsChanged(const QStringList& added, const QStringList& removed);
    // An action goes to this room now, among the selected (told before the room takes it,
    // so that its end may be followed), then was sent to these rooms (their hosts), for the
    // audit trail; path: the package's of a package transfer, else "".
    void actionSending(roomObj& room, qint32 code);
    void actionSent(qint32 code, const QString& path, const QStringList& hosts);
    // Every room of the list being opened is in, sorted and told (roomsChanged).
    void roomsOpened();

private:
    // Marks row r to be drawn again; its cells are rendered when the grid next reads them.
    void renderRow(int r);
    // Every row: drawn again when next read.
    void renderAllRows();
    void fillRow(int r);
    void renderCell(int r, int i);
    // The text cell (r, column position c) shows, rendered alone when the row waits to be drawn.
    QString cellText(int r, int c);
    void setupHeaderRow();
    void orderColumns();
    void sortRooms();
    qint32 slackLeftOf(int b) const;
    qint32 slackRightOf(int b) const;
    int rowOfHost(const QString& fqdn) const;
    // The filter's verdict on one row after it was drawn, and on every row after the
    // list's rows moved, came or went.
    void filterRow(int r);
    void applyFilter();
    bool rowPassesFilter(int r);
    QString makeRowKey(int r);
    void setRowHidden(int r, bool hidden);
    void forgetHostRows() { m_hostIndexValid = false; }
    // The rooms moved to other rows (order: for each row from the first, the index its room
    // had): the host index follows them.
    void moveHostRows(const std::vector<int>& order);
    void tellRoomsChanged(const QStringList& added, const QStringList& removed);
    // The rooms added and removed while an adding gathered them, told as one change.
    void tellGathered();
    // The selected grid rows, smallest first (an empty range when nothing is selected).
    std::pair<int, int> selectedRows() const;
    template <class F>
    void forSelectedRooms(F&& f);
    // An action handed to one room (data: the text as bytes, made once for every room).
    void sendTo(roomObj& room, qint32 code, const QString& text, const QByteArray& data);
    // Credentials given to the rooms forRooms(f) calls f with.
    template <class R>
    QString giveCredentials(R&& forRooms, const QString& uid, const QString& pwd);

    gridAdapter* m_grid = nullptr;
    iGridToolTip* m_toolTip = nullptr;
    iActionSink* m_actionSink = nullptr;
    QString m_appDir;
    std::function<std::unique_ptr<roomObj>()> m_makeRoom;
    std::vector<std::unique_ptr<columnObj>> m_columns;
    std::vector<std::unique_ptr<roomObj>> m_rooms;
    rowRenderer m_renderer{*this};
    qint32 m_openConnections = 0;
    QTimer m_statusTimer; // runs while a new count waits to be written to the status bar

    void applyRoomOrder(const std::vector<int>& order); // the rooms move to these places
    std::unique_ptr<columnObj> makeColumn(const columnDef& d, qint16 defaultOrder) const;
    std::optional<qint16> m_sortColumn;
    std::optional<bool> m_sortDirAsc;
    std::optional<qint16> m_timeout;
    std::optional<qint16> m_refresh;
    std::optional<QString> m_logPath;

    int m_savedRow = 0;
    int m_savedRowSel = 0;
    int m_stackDepth = 0;

    roomFilter m_filter;
    std::function<bool(const QString&)> m_handled;
    std::vector<char> m_rowHidden;     // by data row
    std::vector<QString> m_filterKeys; // by data row; null until built
    int m_hiddenRows = 0;

    // First row of each host; rebuilt after the list's order or length changed otherwise
    // than by an append, so that a row update finds its row at once.
    mutable QHash<QString, int> m_hostRow;
    mutable bool m_hostIndexValid = true;
    // The rooms the list will hold once the list being added is in (reserveRooms).
    qsizetype m_roomsComing = 0;
    // The notes files of the log folder while a list is being added (addingRooms).
    const QSet<QString>* m_notesPresent = nullptr;
    int m_adding = 0; // addingRooms alive
    // The rooms that came and went while a list is being added, told at its end.
    QStringList m_roomsAdded, m_roomsRemoved;

    // The list being opened: its rooms, the places in it of those still to add, the batch
    // they are added in and the sort column to put back at its end.
    void endOpen(bool told);
    void removeEveryRoom();
    QStringList m_openHosts;
    QList<qint32> m_openLevels;
    std::unique_ptr<platform::slicedJob<qsizetype>> m_opening;
    std::optional<addingRooms> m_openAdding;
    qint16 m_openSortColumn = 0;
    bool m_openHeldDrawing = false;
};
