// Columns: definition, stored order, visibility, the sort settings, sorting the rooms and
// moving columns.
#include "platform/settingsStore.h"
#include "room/VistrelCommon.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/roomGridModel.h"
#include "roomlist/vistrelObj.h"

#include <QCollator>

#include <algorithm>
#include <cmath>
#include <set>

namespace {
const QString& app = platform::programName;
const QString general = QStringLiteral("General");
// orderColumns looks for positions up to this one.
constexpr float orderLimit = 256;
} // namespace

void vistrelObj::initObject(gridAdapter* grid)
{
    m_grid = grid;
    // Rows are rendered when the grid reads them: a room that changes out of sight costs
    // no drawing.
    grid->model()->setRowSource([this](int r) { fillRow(r); });
    // A left-button release over the grid balances a dragged column border.
    connect(grid, &gridAdapter::leftButtonReleased, this, &vistrelObj::resizeColumnWidths, Qt::UniqueConnection);
    m_columns.clear();
    qint16 order = 0;
    for (const columnDef& d : columnTable) m_columns.push_back(makeColumn(d, ++order));
    // Stored positions that are no numbers, lie beyond what the ordering looks at, or
    // name one place twice cannot give a column order: the columns take the default one.
    std::set<float> seen;
    bool usable = true;
    for (auto& c : m_columns) {
        const std::optional<QString> text = c->storedOrderText();
        if (!text) continue;
        const std::optional<float> v = storedNumber(*text);
        if (!v || *v > orderLimit || !seen.insert(*v).second) usable = false;
    }
    if (!usable)
        for (auto& c : m_columns) c->setColOrder(c->defaultColOrder);
    orderColumns();
    m_grid->setCols(colCount());
    for (int i = 1; i <= colCount(); ++i) m_grid->setColWidth(i - 1, std::round(column(qint16(i)).ColWidth()));
    setupHeaderRow();
    m_grid->setRows(int(m_rooms.size()) + 1);
}

std::unique_ptr<columnObj> vistrelObj::makeColumn(const columnDef& d, qint16 defaultOrder) const
{
    const float P = m_grid->twipsPerPixel();
    auto c = std::make_unique<columnObj>();
    c->colName = QString::fromLatin1(d.name);
    c->defaultColWidth = float(d.defaultWidthPx) * P;
    c->defaultColOrder = defaultOrder;
    c->colDiplayDataRule = d.rule;
    c->minColWidth = qint16(std::lround(float(d.minWidthPx) * P));
    c->colWidthFixed = d.fixed;
    c->columnTipText = QString::fromLatin1(d.tip);
    c->colImage = QString::fromLatin1(d.image);
    c->colCantHide = d.cantHide;
    c->colSortNumeric = d.sortNumeric;
    c->colTextAlign = d.align;
    return c;
}

void vistrelObj::setTeamColumn(bool shown)
{
    if (!m_grid) return;
    const auto at = std::find_if(m_columns.begin(), m_columns.end(), [](const std::unique_ptr<columnObj>& c) {
        return c->colDiplayDataRule == teamPollerColumn.rule;
    });
    if (shown == (at != m_columns.end())) return;
    stackCurrentCell(true);
    // The sorted column is kept by its position: it stays the same column wherever it moves.
    const qint16 sortedAt = sortColumn();
    const columnObj* sorted = sortedAt >= 1 ? &column(sortedAt) : nullptr;
    if (shown) {
        // Its place and width are kept as any column's; new, it comes last.
        m_columns.push_back(makeColumn(teamPollerColumn, qint16(columnTable.size() + 1)));
    } else {
        if (at->get() == sorted) sorted = nullptr;
        m_columns.erase(at);
    }
    orderColumns();
    qint16 newSortedAt = 0;
    for (int i = 1; i <= colCount(); ++i)
        if (m_columns[size_t(i - 1)].get() == sorted) newSortedAt = qint16(i);
    if (newSortedAt != sortedAt) storeSetting(general, "sortColumn", QString::number(newSortedAt));
    m_sortColumn = newSortedAt;
    for (int i = 1; i <= colCount(); ++i) m_columns[size_t(i - 1)]->colIsSorted = i == newSortedAt;
    m_grid->setCols(colCount());
    for (int i = 1; i <= colCount(); ++i) m_grid->setColWidth(i - 1, std::round(column(qint16(i)).ColWidth()));
    setupHeaderRow();
    renderAllRows();
    stackCurrentCell(false);
    applyFilter();
}

QString vistrelObj::ColumnName(qint16 idx) const { return column(idx).colName; }

QString vistrelObj::ColumnDisplayRule(qint16 idx) const { return QString::number(column(idx).colDiplayDataRule); }

bool vistrelObj::isVisible(qint16 idx) const { return column(idx).colIsActive(); }

bool vistrelObj::cantHide(qint16 idx) const { return column(idx).colCantHide; }

void vistrelObj::setIsVisible(qint16 idx, bool newval)
{
    const platform::settingsBatch gesture;
    column(idx).setColIsActive(newval);
    resizeColumns(idx);
    setupHeaderRow();
    // Every row is drawn again when read; the rows out of sight cost nothing.
    if (!m_grid) return;
    // The filter's keys lose or gain that one column's text: one cell per row, where
    // making them again would render every cell of every row.
    std::vector<QString> keys = std::move(m_filterKeys);
    stackCurrentCell(true);
    m_grid->setRows(int(m_rooms.size()) + 1);
    renderAllRows();
    stackCurrentCell(false);
    const int count = std::min(m_grid->Cols(), roomFilter::maxKeyCells);
    const columnObj& col = column(idx);
    gridCell shown;
    if (keys.size() != m_rooms.size()) keys.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].isNull()) continue;
        shown.reset();
        if (newval) m_renderer.renderCell(col.colDiplayDataRule, *m_rooms[i], shown);
        if (!roomFilter::setKeyCell(keys[i], count, idx - 1, shown.text)) keys[i] = QString();
    }
    m_filterKeys = std::move(keys);
    applyFilter();
}

qint16 vistrelObj::sortColumn()
{
    if (!m_sortColumn) {
        const std::optional<float> v = storedNumber(platform::getSetting(app, general, "sortColumn", "0"));
        const double whole = v ? std::floor(double(*v)) : 0.0;
        m_sortColumn = qint16(std::clamp<double>(whole, 0, colCount()));
    }
    if (*m_sortColumn > 0 && *m_sortColumn <= colCount() && !isVisible(*m_sortColumn)) m_sortColumn = 0;
    return *m_sortColumn;
}

void vistrelObj::setSortColumn(qint16 newval)
{
    const bool changed = newval != m_sortColumn.value_or(0);
    storeSetting(general, "sortColumn", QString::number(newval));
    m_sortColumn = newval;
    for (int i = 1; i <= colCount(); ++i) m_columns[size_t(i - 1)]->colIsSorted = i == newval;
    if (changed) sortRooms();
}

bool vistrelObj::sortDirAsc()
{
    if (!m_sortDirAsc) {
        const QString t = platform::getSetting(app, general, "sortDirAsc", "True");
        m_sortDirAsc = !(t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0);
    }
    return *m_sortDirAsc;
}

void vistrelObj::setSortDirAsc(bool newval)
{
    const bool changed = newval != sortDirAsc();
    storeSetting(general, "sortDirAsc", platform::boolSetting(newval));
    m_sortDirAsc = newval;
    if (changed) sortRooms();
}

bool vistrelObj::isSortedColumn(qint16 idx) { return idx == sortColumn(); }

std::vector<viewMenuEntry> vistrelObj::viewMenuEntries()
{
    std::vector<viewMenuEntry> e;
    for (qint16 i = 1; i <= colCount(); ++i) {
        viewMenuEntry m;
        m.position = i;
        m.caption = ColumnName(i);
        m.sortItemVisible = isVisible(i);
        m.sortItemChecked = isSortedColumn(i);
        m.showItemVisible = !cantHide(i);
        m.showItemChecked = isVisible(i);
        e.push_back(m);
    }
    return e;
}

void vistrelObj::orderColumns()
{
    std::vector<std::unique_ptr<columnObj>> ordered;
    while (!m_columns.empty()) {
        float limit = orderLimit;
        size_t choice = m_columns.size();
        for (size_t i = 0; i < m_columns.size(); ++i) {
            const float o = m_columns[i]->colOrder();
            if (o <= limit) {
                limit = o;
                choice = i;
            }
        }
        // A position the search cannot take (beyond the limit) comes last, as it stands.
        if (choice == m_columns.size()) choice = 0;
        ordered.push_back(std::move(m_columns[choice]));
        m_columns.erase(m_columns.begin() + ptrdiff_t(choice));
    }
    m_columns = std::move(ordered);
    for (int i = 1; i <= colCount(); ++i) {
        m_columns[size_t(i - 1)]->setColOrder(float(i));
        if (m_columns[size_t(i - 1)]->colIsSorted) m_sortColumn = qint16(i);
    }
}

void vistrelObj::reOrderColumns(qint16 srcCol, qint16 beforeCol)
{
    // Every column's position is stored: one write of the settings file for all of them.
    const platform::settingsBatch gesture;
    std::vector<const columnObj*> before;
    for (const auto& c : m_columns) before.push_back(c.get());
    column(srcCol).setColOrder(float(beforeCol) - 0.5f);
    orderColumns();
    inColumnSizing = true;
    // The rows' cells move with their columns: drawing every row again would give the
    // same cells, at the cost of rendering the whole list.
    std::vector<int> moved(m_columns.size());
    for (size_t i = 0; i < m_columns.size(); ++i)
        moved[i] = int(std::find(before.begin(), before.end(), m_columns[i].get()) - before.begin());
    // The filter's keys move their cells likewise, rather than being made again from
    // every cell of every row.
    std::vector<QString> keys = std::move(m_filterKeys);
    const int count = std::min(m_grid->Cols(), roomFilter::maxKeyCells);
    for (QString& key : keys)
        if (!key.isNull() && !roomFilter::moveKeyCells(key, count, moved)) key = QString();
    stackCurrentCell(true);
    // Rendering only the rows in sight costs less than moving every row's cells.
    renderAllRows();
    if (keys.size() == m_rooms.size()) m_filterKeys = std::move(keys);
    m_grid->moveColumns(moved);
    stackCurrentCell(false);
    for (int i = 1; i <= colCount(); ++i) m_grid->setColWidth(i - 1, std::round(column(qint16(i)).ColWidth()));
    setupHeaderRow();
    inColumnSizing = false;
}

void vistrelObj::sortRooms()
{
    const qint16 c = sortColumn();
    const bool asc = sortDirAsc();
    if (c < 1 || !m_grid) {
        if (m_grid) setupHeaderRow();
        return;
    }
    const size_t n = m_rooms.size();
    std::vector<int> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = int(i);
    // Keys are the texts the rows show. std::stable_sort keeps rooms with equal keys in
    // their order in both directions, as inserting each room before the first greater
    // (or, descending, smaller) key does.
    if (column(c).colSortNumeric) {
        std::vector<double> key(n);
        for (size_t i = 0; i < n; ++i) key[i] = sortNumber(cellText(int(i) + 1, c));
        if (asc)
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key[size_t(a)] < key[size_t(b)]; });
        else
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key[size_t(a)] > key[size_t(b)]; });
    } else {
        // The collator orders by the locale; case is folded first, since not every
        // collator honours a case-insensitive setting (the C locale does not).
        QCollator coll;
        coll.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> key;
        key.reserve(n);
        for (size_t i = 0; i < n; ++i) key.push_back(coll.sortKey(cellText(int(i) + 1, c).toCaseFolded()));
        if (asc)
            std::stable_sort(order.begin(), order.end(),
                             [&](int a, int b) { return key[size_t(a)].compare(key[size_t(b)]) < 0; });
        else
            std::stable_sort(order.begin(), order.end(),
                             [&](int a, int b) { return key[size_t(a)].compare(key[size_t(b)]) > 0; });
    }
    applyRoomOrder(order);
}

void vistrelObj::placeRooms(const std::function<quint64(const roomObj&)>& rank,
                            const std::function<bool(const roomObj&, const roomObj&)>& tie)
{
    if (!m_grid) return;
    const size_t n = m_rooms.size();
    std::vector<std::pair<quint64, int>> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = {rank(*m_rooms[i]), int(i)};
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return tie(*m_rooms[size_t(a.second)], *m_rooms[size_t(b.second)]);
    });
    std::vector<int> order(n);
    bool moved = false;
    for (size_t i = 0; i < n; ++i) {
        order[i] = keys[i].second;
        moved = moved || order[i] != int(i);
    }
    if (moved) applyRoomOrder(order);
    // A sorted column orders the rows over that; rooms alike in it keep this order.
    if (sortColumn() >= 1) sortRooms();
}

void vistrelObj::applyRoomOrder(const std::vector<int>& order)
{
    const size_t n = m_rooms.size();
    // The selection stays on the rooms it was on, wherever the sort takes them.
    const roomObj* current = room(m_grid->Row());
    const roomObj* end = room(m_grid->RowSel());
    std::vector<std::unique_ptr<roomObj>> sorted(n);
    for (size_t i = 0; i < n; ++i) {
        sorted[i] = std::move(m_rooms[size_t(order[i])]);
        if (sorted[i].get() == current) m_grid->setRow(int(i) + 1);
        if (sorted[i].get() == end) m_grid->setRowSel(int(i) + 1);
    }
    m_rooms = std::move(sorted);
    moveHostRows(order);
    // The filter's keys move with their rooms too.
    if (m_filterKeys.size() == n) {
        std::vector<QString> keys(n);
        for (size_t i = 0; i < n; ++i) keys[i] = std::move(m_filterKeys[size_t(order[i])]);
        m_filterKeys = std::move(keys);
    }
    // Each row already shows its room, so the rows move with their rooms: what drawing
    // every row again would give, without rendering the whole list.
    stackCurrentCell(true);
    m_grid->moveRows(order);
    stackCurrentCell(false);
    setupHeaderRow();
    applyFilter();
}

void vistrelObj::setupHeaderRow()
{
    stackCurrentCell(true);
    inColumnSizing = true;
    m_grid->setCols(colCount());
    if (m_grid->Rows() == 0) m_grid->setRows(1);
    m_grid->setRow(0);
    const qint16 sorted = sortColumn();
    const bool asc = sortDirAsc();
    for (int i = 1; i <= colCount(); ++i) {
        columnObj& col = *m_columns[size_t(i - 1)];
        gridCell& cell = m_grid->cellRef(0, i - 1);
        cell.reset();
        cell.pictureAlign = alignRightCentre;
        if (!col.colIsActive()) continue;
        if (!col.colImage.isEmpty()) {
            cell.pictureAlign = alignCentreCentre;
            cell.setPicture(imageList::roomStatus, col.colImage);
            continue;
        }
        cell.text = col.colName;
        cell.textAlign = col.colTextAlign;
        if (i == sorted) cell.setPicture(imageList::colHeaders, asc ? QStringLiteral("asc") : QStringLiteral("desc"));
    }
    inColumnSizing = false;
    stackCurrentCell(false);
}
