#include "roomlist/vistrelObj.h"

#include "platform/settingsStore.h"
#include "room/VistrelCommon.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/roomGridModel.h"
#include "roomlist/roomListFile.h"

#include <QDirIterator>

#include <limits>
#include <utility>

namespace {
const QString& app = platform::programName;
// How often at most the open-connection count is written to the status bar.
constexpr int statusEveryMs = 200;
const QString general = QStringLiteral("General");
} // namespace

vistrelObj::vistrelObj(QObject* parent) : QObject(parent)
{
    m_makeRoom = [] { return std::make_unique<roomObj>(); };
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(statusEveryMs);
    connect(&m_statusTimer, &QTimer::timeout, this,
            [this] { emit statusBarText(QString::number(m_openConnections) + '/' + QString::number(m_rooms.size())); });
}

vistrelObj::~vistrelObj()
{
    // An open under way ends untold: the list goes with the program.
    m_opening.reset();
    m_roomsAdded.clear();
    m_roomsRemoved.clear();
    m_openAdding.reset();
    // The rooms end with the program, not by leaving the list: nothing is told of them.
    if (m_grid) m_grid->model()->setRowSource(nullptr);
    m_rooms.clear();
}

columnObj& vistrelObj::column(qint16 idx) const
{
    if (idx < 1 || idx > colCount()) throw std::out_of_range("column position out of range");
    return *m_columns[size_t(idx - 1)];
}

roomObj* vistrelObj::room(int gridRow) const
{
    return gridRow >= 1 && gridRow <= int(m_rooms.size()) ? m_rooms[size_t(gridRow - 1)].get() : nullptr;
}

// ---- settings pushed to every room ----

qint16 vistrelObj::refreshIntVal()
{
    if (!m_refresh) m_refresh = qint16(platform::getSetting(app, general, "TCPRefreshInt", "1").toInt());
    return *m_refresh;
}

void vistrelObj::setRefreshIntVal(qint16 seconds)
{
    m_refresh = seconds;
    storeSetting(general, "TCPRefreshInt", QString::number(seconds));
    for (auto& r : m_rooms) r->setRefreshInterval(seconds);
}

qint16 vistrelObj::timeoutIntval()
{
    if (!m_timeout) m_timeout = qint16(platform::getSetting(app, general, "TCPTimeoutInt", "5").toInt());
    return *m_timeout;
}

void vistrelObj::setTimeoutIntval(qint16 seconds)
{
    m_timeout = seconds;
    storeSetting(general, "TCPTimeoutInt", QString::number(seconds));
    for (auto& r : m_rooms) r->setTimeoutInterval(seconds);
}

QString vistrelObj::LoggingPath()
{
    if (!m_logPath) m_logPath = platform::getSetting(app, general, "LogPath", m_appDir);
    return m_logPath->endsWith('/') ? m_logPath->chopped(1) : *m_logPath;
}

void vistrelObj::setLoggingPath(const QString& folder)
{
    m_logPath = folder;
    storeSetting(general, "LogPath", folder);
    for (auto& r : m_rooms) r->logPath = folder;
}

// ---- rooms ----

void vistrelObj::updateOpenConnections(bool increase)
{
    m_openConnections += increase ? 1 : -1;
    // Every room changes the count twice a poll, and each new text lays the status bar out
    // again: the panel is told a few times a second at most, with the count as it stands.
    if (!m_statusTimer.isActive()) m_statusTimer.start();
}

bool vistrelObj::roomAlreadyExists(const QString& fqdn) const { return room(fqdn) != nullptr; }

vistrelObj::addingRooms::addingRooms(vistrelObj& list, bool notesFiles) : m_list(list), m_before(list.m_notesPresent)
{
    // One look at the log folder instead of one attempt per room to open its notes file
    // (a folder that a long list's logs fill takes a while to look through).
    const QString folder = list.LoggingPath();
    if (notesFiles && !folder.isEmpty()) {
        QDirIterator it(folder, {QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) m_notes.insert(it.nextFileInfo().fileName());
    }
    list.m_notesPresent = &m_notes;
    ++list.m_adding;
}

vistrelObj::addingRooms::~addingRooms()
{
    m_list.m_notesPresent = m_before;
    if (m_list.m_adding == 1) m_list.m_roomsComing = 0;
    if (--m_list.m_adding == 0) m_list.tellGathered();
}

void vistrelObj::addingRooms::tell()
{
    if (m_list.m_adding == 1) m_list.tellGathered();
}

void vistrelObj::tellGathered()
{
    if (m_roomsAdded.isEmpty() && m_roomsRemoved.isEmpty()) return;
    emit roomsChanged(std::exchange(m_roomsAdded, {}), std::exchange(m_roomsRemoved, {}));
}

void vistrelObj::tellRoomsChanged(const QStringList& added, const QStringList& removed)
{
    if (m_adding == 0) {
        emit roomsChanged(added, removed);
        return;
    }
    m_roomsAdded += added;
    m_roomsRemoved += removed;
}

void vistrelObj::openRooms(const QStringList& hosts, const QList<qint32>& levels)
{
    // The open before this one, if any, ends here; its rooms leave with the others.
    if (m_opening) m_opening->clear();
    else
        m_opening = std::make_unique<platform::slicedJob<qsizetype>>(platform::slicedJob<qsizetype>::steps{
            [this](qsizetype& i) { roomAdd(m_openHosts.at(i), m_openLevels.value(i)); },
            {},
            [this] {
                // The rows of a slice reach the view as one insertion, not one per room.
                m_openHeldDrawing = m_grid && m_grid->view() && m_grid->Redraw();
                if (m_openHeldDrawing) m_grid->setRedraw(false);
            },
            [this](bool done) {
                if (m_openHeldDrawing) m_grid->setRedraw(true);
                m_openHeldDrawing = false;
                if (done) endOpen(true);
            }});
    if (!m_openAdding) {
        m_openSortColumn = sortColumn();
        setSortColumn(0);
        m_openAdding.emplace(*this);
    }
    removeEveryRoom();
    reserveRooms(hosts.size());
    m_openHosts = hosts;
    m_openLevels = levels;
    // Queued a block at a time: nothing the size of the whole list is made for it.
    std::vector<qsizetype> coming;
    coming.reserve(1024);
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        coming.push_back(i);
        if (coming.size() == coming.capacity()) m_opening->add(coming);
    }
    m_opening->add(coming); // also for no room at all: the open's end comes all the same
}

void vistrelObj::endOpen(bool told)
{
    if (!m_openAdding) return;
    if (m_opening) m_opening->clear();
    // Let go, not cleared: a cleared list shared with the caller's would take a block as large.
    m_openHosts = {};
    m_openLevels = {};
    m_openAdding.reset(); // the rooms that came and went are told here
    // A column the operator sorted by meanwhile stands, over every room.
    if (sortColumn() == 0) setSortColumn(m_openSortColumn);
    else sortRooms();
    if (told) emit roomsOpened();
}

void vistrelObj::reserveRooms(qsizetype total)
{
    const qsizetype coming = total - qsizetype(m_rooms.size());
    if (coming <= 0) return;
    m_roomsComing = total;
    m_rooms.reserve(size_t(total));
    m_rowHidden.reserve(size_t(total));
    m_filterKeys.reserve(size_t(total));
    if (m_hostIndexValid) m_hostRow.reserve(total);
    if (m_adding > 0) m_roomsAdded.reserve(m_roomsAdded.size() + coming);
    if (m_grid) m_grid->reserveRows(int(std::min<qsizetype>(total, std::numeric_limits<int>::max() - 1)) + 1);
}

void vistrelObj::roomAdd(const QString& fqdn, qint32 loglevel)
{
    if (fqdn.isEmpty()) return;
    std::unique_ptr<roomObj> r = m_makeRoom();
    r->notesFilesPresent = m_notesPresent;
    r->startMonitoring(fqdn, refreshIntVal(), timeoutIntval(), LoggingPath(), loglevel);
    r->notesFilesPresent = nullptr;
    m_rooms.push_back(std::move(r));
    const int row = int(m_rooms.size());
    if (m_hostIndexValid && !m_hostRow.contains(fqdn)) m_hostRow.insert(fqdn, row);
    tellRoomsChanged({fqdn}, {});
    // Every other row already shows its room (each is drawn again whenever its room
    // changes), so appending the new row gives what drawing every row would, at the
    // cost of one row: loading a long list stays linear. The selection is not touched.
    if (!m_grid) return;
    m_grid->setRows(row + 1);
    renderRow(row);
    filterRow(row);
}

void vistrelObj::roomDelete()
{
    QStringList removed;
    // The rooms leave the list in one step and end after it, so that the work grows with
    // the list once, not with the list for every row deleted, and a room that reports as
    // it ends finds the list as it will be.
    std::vector<std::unique_ptr<roomObj>> gone;
    if (!m_rooms.empty() && m_grid) {
        const int first = std::max(std::min(m_grid->Row(), m_grid->RowSel()), 1);
        const int last = std::min(std::max(m_grid->Row(), m_grid->RowSel()), int(m_rooms.size()));
        if (first <= last) {
            const auto from = m_rooms.begin() + (first - 1), to = m_rooms.begin() + last;
            gone.assign(std::make_move_iterator(from), std::make_move_iterator(to));
            m_rooms.erase(from, to);
            // Told from the last row up, as the rows were deleted one by one before.
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) removed << (*it)->roomFQDN();
            forgetHostRows();
        }
    }
    gone.clear();
    populateGrid();
    if (!removed.isEmpty()) tellRoomsChanged({}, removed);
}

void vistrelObj::roomDeleteAll()
{
    // A New (or a team's console taking the list) ends an open under way.
    endOpen(false);
    removeEveryRoom();
}

void vistrelObj::removeEveryRoom()
{
    QStringList removed;
    removed.reserve(qsizetype(m_rooms.size()));
    for (const auto& r : m_rooms) removed << r->roomFQDN();
    std::vector<std::unique_ptr<roomObj>> gone;
    gone.swap(m_rooms);
    gone.clear();
    forgetHostRows();
    populateGrid();
    if (!removed.isEmpty()) tellRoomsChanged({}, removed);
}

void vistrelObj::roomRemove(const QString& fqdn)
{
    std::vector<std::unique_ptr<roomObj>> gone;
    QStringList removed;
    for (auto it = m_rooms.begin(); it != m_rooms.end();) {
        if ((*it)->roomFQDN() != fqdn) {
            ++it;
            continue;
        }
        gone.push_back(std::move(*it));
        it = m_rooms.erase(it);
        removed << fqdn;
    }
    if (removed.isEmpty()) return;
    forgetHostRows();
    gone.clear();
    populateGrid();
    tellRoomsChanged({}, removed);
}

QString vistrelObj::getRoomList() const
{
    QString t;
    for (const auto& r : m_rooms) t += roomListLine(r->roomFQDN(), r->LoggingLvl()) + "\r\n";
    return t;
}

int vistrelObj::rowOfHost(const QString& fqdn) const
{
    if (!m_hostIndexValid) {
        // Walked from the end, so that the first room of a host wins.
        m_hostRow.clear();
        // A list being added asks for rows while it grows: room for all of it.
        m_hostRow.reserve(qsizetype(std::max(m_rooms.size(), size_t(m_roomsComing))));
        for (size_t i = m_rooms.size(); i-- > 0;) m_hostRow.insert(m_rooms[i]->roomFQDN(), int(i) + 1);
        m_hostIndexValid = true;
    }
    return m_hostRow.value(fqdn, 0);
}

void vistrelObj::moveHostRows(const std::vector<int>& order)
{
    // Every host listed once (each room's host is in the index): each row's number is changed
    // where it stands, so that the first look-up after a sort of a long list (the first state
    // a console takes after placing its rows) does not make the index again. A host listed
    // twice is found at its first row, which the move may change: made again when asked.
    if (!m_hostIndexValid || m_hostRow.size() != qsizetype(m_rooms.size()) || order.size() != m_rooms.size())
        return forgetHostRows();
    std::vector<int> rowNow(order.size());
    for (size_t i = 0; i < order.size(); ++i) rowNow[size_t(order[i])] = int(i) + 1;
    for (auto it = m_hostRow.begin(); it != m_hostRow.end(); ++it) it.value() = rowNow[size_t(it.value() - 1)];
}

int vistrelObj::rowOf(const QString& host) const
{
    const int row = rowOfHost(host);
    const roomObj* r = room(row);
    return r && r->roomFQDN() == host ? row : 0;
}

roomObj* vistrelObj::room(const QString& host) const { return room(rowOf(host)); }

void vistrelObj::updateRowData(const QString& fqdn)
{
    if (!m_grid) return;
    const int row = rowOf(fqdn);
    // A room that is still starting is not in the list yet: nothing to draw.
    if (row == 0) return;
    // Only the one row changes: the selection stays as it is.
    renderRow(row);
    filterRow(row);
}

void vistrelObj::populateGrid()
{
    if (!m_grid) return;
    stackCurrentCell(true);
    m_grid->setRows(int(m_rooms.size()) + 1);
    renderAllRows();
    stackCurrentCell(false);
    applyFilter();
}

void vistrelObj::renderRow(int r)
{
    m_grid->model()->markStale(r);
    if (size_t(r - 1) < m_filterKeys.size()) m_filterKeys[size_t(r - 1)] = QString();
}

void vistrelObj::renderAllRows()
{
    m_grid->model()->markAllStale();
    std::fill(m_filterKeys.begin(), m_filterKeys.end(), QString());
}

void vistrelObj::fillRow(int r)
{
    if (r < 1 || r > int(m_rooms.size())) return;
    for (int i = 1; i <= colCount(); ++i) renderCell(r, i);
}

QString vistrelObj::cellText(int r, int c)
{
    if (!m_grid->model()->isStale(r)) return m_grid->TextMatrix(r, c - 1);
    columnObj& col = *m_columns[size_t(c - 1)];
    if (!col.colIsActive()) return {};
    gridCell cell;
    m_renderer.renderCell(col.colDiplayDataRule, *m_rooms[size_t(r - 1)], cell);
    return cell.text;
}

void vistrelObj::renderCell(int r, int i)
{
    columnObj& col = *m_columns[size_t(i - 1)];
    gridCell& cell = m_grid->cellRef(r, i - 1);
    cell.reset();
    if (!col.colIsActive()) return;
    cell.textAlign = col.colTextAlign;
    m_renderer.renderCell(col.colDiplayDataRule, *m_rooms[size_t(r - 1)], cell);
}

void vistrelObj::moreInfo(int GridRow, qint16 gridCol, bool debugInfo)
{
    QString tip;
    // The pointer may be beside every cell (-1) or below the last room: no tip then.
    if (GridRow >= 0 && GridRow <= roomCount() && gridCol >= 0 && gridCol < colCount()) {
        const qint32 colour = GridRow == 0 || debugInfo ? colourYellow : colourWhite;
        if (m_toolTip) m_toolTip->setBackColor(colour);
        if (GridRow == 0) {
            tip = column(qint16(gridCol + 1)).columnTipText;
        } else if (debugInfo) {
            tip = shown(room(GridRow)->roomState());
        } else {
            tip = m_renderer.tipText(column(qint16(gridCol + 1)).colDiplayDataRule, *room(GridRow));
        }
    }
    if (m_toolTip) m_toolTip->setToolText(tip);
}
