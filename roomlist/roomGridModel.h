#pragma once
// The grid's storage as a table model of its own: one gridCell per cell, the header row
// (grid row 0) served as the horizontal header, grid row r as model row r - 1.
//
// While the grid's redraw switch is off, changes are only noted; turning it on tells the
// views once: appended or removed rows as such, and a dataChanged for each run of
// changed rows (a row update announces that one row only).
#include "roomlist/gridCell.h"

#include <QAbstractTableModel>

#include <vector>

class roomGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit roomGridModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Grid rows, the header row included (rooms + 1).
    int gridRows() const { return m_rows + 1; }
    void setGridRows(int rows);
    int gridCols() const { return m_cols; }
    void setGridCols(int cols);
    // A cell of grid row r (0 = header); changing it through the reference is noted.
    gridCell& cellRef(int r, int c);
    const gridCell& cell(int r, int c) const;
    // Moves the data rows into a new order: newOrder[i] is the old model row now at i.
    void reorderRows(const std::vector<int>& newOrder);

    bool redraw() const { return m_redraw; }
    void setRedraw(bool on);

private:
    void noteRow(int modelRow);
    void flush();

    int m_rows = 0;       // data rows held
    int m_shownRows = 0;  // data rows the views know of
    int m_cols = 0;
    std::vector<gridCell> m_cells;  // m_rows * m_cols, row-major
    std::vector<gridCell> m_header; // m_cols
    bool m_redraw = true;
    std::vector<int> m_dirty;
    std::vector<char> m_isDirty;
    bool m_headerDirty = false;
};
