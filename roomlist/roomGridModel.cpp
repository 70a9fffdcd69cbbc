#include "roomlist/roomGridModel.h"

#include "roomlist/gridImages.h"

#include <QColor>

#include <algorithm>

namespace {

QColor colourOf(qint32 v)
{
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

Qt::Alignment alignmentOf(qint16 code)
{
    switch (code) {
    case alignCentreCentre:
        return Qt::AlignCenter;
    case alignRightCentre:
        return Qt::AlignRight | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

QVariant roleOf(const gridCell& c, int role)
{
    switch (role) {
    case Qt::DisplayRole:
        return c.text;
    case Qt::DecorationRole:
        return c.hasPicture() ? QVariant(gridImages::picture(c.pictureList, c.pictureKey)) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(alignmentOf(c.textAlign));
    case Qt::BackgroundRole:
        return c.backColour == colourDefault ? QVariant() : QVariant(colourOf(c.backColour));
    case Qt::ForegroundRole:
        return c.foreColour == colourDefault ? QVariant() : QVariant(colourOf(c.foreColour));
    default:
        return {};
    }
}

} // namespace

roomGridModel::roomGridModel(QObject* parent) : QAbstractTableModel(parent) {}

int roomGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_shownRows;
}

int roomGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_cols;
}

QVariant roomGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || index.column() >= m_cols) return {};
    return roleOf(m_cells[size_t(index.row()) * m_cols + index.column()], role);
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
    m_cells.resize(size_t(data) * m_cols);
    m_isDirty.resize(size_t(data), 0);
    m_dirty.erase(std::remove_if(m_dirty.begin(), m_dirty.end(), [&](int r) { return r >= data; }), m_dirty.end());
    m_rows = data;
    if (m_redraw) flush();
}

void roomGridModel::setGridCols(int cols)
{
    if (cols == m_cols) return;
    // Columns are set once, before rows exist; a later change starts the table afresh.
    beginResetModel();
    m_cols = cols;
    m_cells.assign(size_t(m_rows) * cols, gridCell{});
    m_header.assign(size_t(cols), gridCell{});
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
    noteRow(r - 1);
    gridCell& cell = m_cells.at(size_t(r - 1) * m_cols + c);
    // A write through the reference lands after this returns: announce it now only
    // when nothing is deferred (the announcement then reads the new value on repaint).
    if (m_redraw) flush();
    return cell;
}

const gridCell& roomGridModel::cell(int r, int c) const
{
    return r == 0 ? m_header.at(size_t(c)) : m_cells.at(size_t(r - 1) * m_cols + c);
}

void roomGridModel::reorderRows(const std::vector<int>& newOrder)
{
    std::vector<gridCell> moved(m_cells.size());
    for (size_t i = 0; i < newOrder.size(); ++i)
        std::move(m_cells.begin() + ptrdiff_t(newOrder[i]) * m_cols, m_cells.begin() + ptrdiff_t(newOrder[i] + 1) * m_cols,
                  moved.begin() + ptrdiff_t(i) * m_cols);
    m_cells.swap(moved);
    for (int r = 0; r < m_rows; ++r) noteRow(r);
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
        size_t i = 0;
        while (i < m_dirty.size()) {
            size_t j = i;
            while (j + 1 < m_dirty.size() && m_dirty[j + 1] == m_dirty[j] + 1) ++j;
            emit dataChanged(index(m_dirty[i], 0), index(m_dirty[j], m_cols - 1));
            i = j + 1;
        }
        for (int r : m_dirty) m_isDirty[size_t(r)] = 0;
        m_dirty.clear();
    }
    if (m_headerDirty) {
        m_headerDirty = false;
        if (m_cols > 0) emit headerDataChanged(Qt::Horizontal, 0, m_cols - 1);
    }
}
