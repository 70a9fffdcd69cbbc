#include "roomlist/roomGridModel.h"

#include "roomlist/gridImages.h"

#include <QColor>

#include <algorithm>
#include <stdexcept>

namespace {

// Runs of changed rows announced one by one; more are announced as one.
constexpr size_t maxRunsTold = 16;

// What a row holds before anything was written to it.
const gridCell blankCell{};

QVariant roleOf(const gridCell& c, int role)
{
    switch (role) {
    case Qt::DisplayRole: return c.text;
    case Qt::DecorationRole:
        return c.hasPicture() ? QVariant(gridImages::picture(c.pictureList, c.pictureKey)) : QVariant();
    case Qt::TextAlignmentRole: return QVariant::fromValue(gridAlignment(c.textAlign));
    case Qt::BackgroundRole: return c.backColour == colourDefault ? QVariant() : QVariant(gridColour(c.backColour));
    case Qt::ForegroundRole: return c.foreColour == colourDefault ? QVariant() : QVariant(gridColour(c.foreColour));
    default: return {};
    }
}

} // namespace

roomGridModel::roomGridModel(QObject* parent) : QAbstractTableModel(parent) {}

int roomGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shownRows; }

int roomGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_cols; }

QVariant roomGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || index.column() >= m_cols) return {};
    ensureFilled(index.row());
    const std::vector<gridCell>& row = m_cells[size_t(index.row())];
    return roleOf(row.empty() ? blankCell : row[size_t(index.column())], role);
}

QVariant roomGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_cols) return {};
    return roleOf(m_header[size_t(section)], role);
}

void roomGridModel::setGridRows(int rows)
{
    const int data = std::max(rows - 1, 0);
    if (data == m_rows) return;
    m_cells.resize(size_t(data));
    m_isDirty.resize(size_t(data), 0);
    m_stale.resize(size_t(data), m_fill ? 1 : 0);
    // Rows come one at a time while a list opens, with every row before them noted: only
    // rows that went away are looked for among the noted ones.
    if (data < m_rows)
        m_dirty.erase(std::remove_if(m_dirty.begin(), m_dirty.end(), [&](int r) { return r >= data; }), m_dirty.end());
    m_rows = data;
    if (m_redraw) flush();
}

void roomGridModel::reserveGridRows(int rows)
{
    const size_t data = size_t(std::max(rows - 1, 0));
    m_cells.reserve(data);
    m_isDirty.reserve(data);
    m_stale.reserve(data);
    // Each appended row is noted until the views hear of it: with drawing off, all of them.
    m_dirty.reserve(data);
}

void roomGridModel::setGridCols(int cols)
{
    if (cols == m_cols) return;
    // Columns are set once, before rows exist; a later change starts the table afresh.
    beginResetModel();
    m_cols = cols;
    m_cells.assign(size_t(m_rows), {});
    m_header.assign(size_t(cols), gridCell{});
    m_stale.assign(size_t(m_rows), m_fill ? 1 : 0);
    m_shownRows = m_rows;
    m_dirty.clear();
    std::fill(m_isDirty.begin(), m_isDirty.end(), 0);
    endResetModel();
}

gridCell& roomGridModel::cellRef(int r, int c)
{
    if (r == 0) {
        m_headerDirty = true;
        if (m_redraw) flush();
        return m_header.at(size_t(c));
    }
    if (r < 1 || r > m_rows || c < 0 || c >= m_cols) throw std::out_of_range("grid cell");
    gridCell& cell = rowCells(r - 1)[size_t(c)];
    // The row source writes a row while it is being read: nothing new for the views.
    if (m_filling) return cell;
    ensureFilled(r - 1);
    noteRow(r - 1);
    // A write through the reference lands after this returns: announce it now only
    // when nothing is deferred (the announcement then reads the new value on repaint).
    if (m_redraw) flush();
    return cell;
}

const gridCell& roomGridModel::cell(int r, int c) const
{
    if (r == 0) return m_header.at(size_t(c));
    if (r < 1 || r > m_rows || c < 0 || c >= m_cols) throw std::out_of_range("grid cell");
    ensureFilled(r - 1);
    const std::vector<gridCell>& row = m_cells[size_t(r - 1)];
    return row.empty() ? blankCell : row[size_t(c)];
}

int roomGridModel::rowsHoldingCells() const
{
    return int(std::count_if(m_cells.begin(), m_cells.end(), [](const auto& row) { return !row.empty(); }));
}

std::vector<gridCell>& roomGridModel::rowCells(int modelRow)
{
    std::vector<gridCell>& row = m_cells[size_t(modelRow)];
    if (row.empty()) row.resize(size_t(m_cols));
    return row;
}

void roomGridModel::ensureFilled(int modelRow) const
{
    if (!m_stale[size_t(modelRow)] || m_filling || !m_fill) return;
    m_stale[size_t(modelRow)] = 0;
    m_filling = true;
    m_fill(modelRow + 1);
    m_filling = false;
}

void roomGridModel::markStale(int r)
{
    if (r < 1 || r > m_rows) return;
    m_stale[size_t(r - 1)] = 1;
    noteRow(r - 1);
    if (m_redraw) scheduleFlush();
}

void roomGridModel::scheduleFlush()
{
    if (m_flushPosted) return;
    m_flushPosted = true;
    QMetaObject::invokeMethod(this, &roomGridModel::flushMarks, Qt::QueuedConnection);
}

void roomGridModel::flushMarks()
{
    m_flushPosted = false;
    if (m_redraw) flush();
}

void roomGridModel::markAllStale()
{
    std::fill(m_stale.begin(), m_stale.end(), 1);
    for (int r = 0; r < m_rows; ++r) noteRow(r);
    if (m_redraw) flush();
}

void roomGridModel::reorderRows(const std::vector<int>& newOrder)
{
    std::vector<std::vector<gridCell>> moved;
    moved.reserve(m_cells.size());
    std::vector<char> stale;
    stale.reserve(m_stale.size());
    for (int old : newOrder) {
        moved.push_back(std::move(m_cells[size_t(old)]));
        stale.push_back(m_stale[size_t(old)]);
    }
    m_cells.swap(moved);
    m_stale.swap(stale);
    for (int r = 0; r < m_rows; ++r) noteRow(r);
    if (m_redraw) flush();
}

void roomGridModel::reorderColumns(const std::vector<int>& newOrder)
{
    std::vector<gridCell> row(static_cast<size_t>(m_cols));
    auto permute = [&](gridCell* cells) {
        for (int c = 0; c < m_cols; ++c) row[size_t(c)] = std::move(cells[newOrder[size_t(c)]]);
        std::move(row.begin(), row.end(), cells);
    };
    for (int r = 0; r < m_rows; ++r) {
        // A stale row is rendered afresh in the new order when it is read.
        if (!m_stale[size_t(r)] && !m_cells[size_t(r)].empty()) permute(m_cells[size_t(r)].data());
        noteRow(r);
    }
    permute(m_header.data());
    m_headerDirty = true;
    if (m_redraw) flush();
}

void roomGridModel::setRedraw(bool on)
{
    m_redraw = on;
    if (on) flush();
}

void roomGridModel::noteRow(int modelRow)
{
    if (m_isDirty[size_t(modelRow)]) return;
    m_isDirty[size_t(modelRow)] = 1;
    m_dirty.push_back(modelRow);
}

void roomGridModel::flush()
{
    if (m_rows > m_shownRows) {
        beginInsertRows({}, m_shownRows, m_rows - 1);
        // The appended rows are new to the views: no change to announce for them.
        for (int r = m_shownRows; r < m_rows; ++r) m_isDirty[size_t(r)] = 0;
        m_dirty.erase(std::remove_if(m_dirty.begin(), m_dirty.end(), [&](int r) { return r >= m_shownRows; }),
                      m_dirty.end());
        m_shownRows = m_rows;
        endInsertRows();
    } else if (m_rows < m_shownRows) {
        beginRemoveRows({}, m_rows, m_shownRows - 1);
        m_shownRows = m_rows;
        endRemoveRows();
    }
    if (!m_dirty.empty()) {
        std::sort(m_dirty.begin(), m_dirty.end());
        std::vector<std::pair<int, int>> runs;
        for (size_t i = 0; i < m_dirty.size();) {
            size_t j = i;
            while (j + 1 < m_dirty.size() && m_dirty[j + 1] == m_dirty[j] + 1) ++j;
            runs.emplace_back(m_dirty[i], m_dirty[j]);
            i = j + 1;
        }
        for (int r : m_dirty) m_isDirty[size_t(r)] = 0;
        m_dirty.clear();
        // Each announcement costs the views a pass of their own, whatever its size, and a
        // view repaints only the rows in sight: past a few runs, one over them all is cheaper.
        if (runs.size() > maxRunsTold) runs = {{runs.front().first, runs.back().second}};
        for (const auto& [top, bottom] : runs) emit dataChanged(index(top, 0), index(bottom, m_cols - 1));
    }
    if (m_headerDirty) {
        m_headerDirty = false;
        if (m_cols > 0) emit headerDataChanged(Qt::Horizontal, 0, m_cols - 1);
    }
}
