#pragma once
// The grid's storage as a table model of its own: one gridCell per cell, the header row
// (grid row 0) served as the horizontal header, grid row r as model row r - 1.
//
// While the grid's redraw switch is off, changes are only noted; turning it on tells the
// views once: appended or removed rows as such, and a dataChanged for each run of
// changed rows (a row update announces that one row only).
//
// A row may be marked stale instead of written: its cells are then filled through the row
// source the moment anything reads them (a view painting it, a sort, a test), so a row
// that nobody looks at costs nothing however often its room changes. Rows marked stale
// are told to the views together once control returns to the event loop: one dataChanged
// per run of rows, or one over all of them when the runs are many, however many rooms
// changed in between.
#include "roomlist/gridCell.h"

#include <QAbstractTableModel>

#include <functional>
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
    // Room for this many grid rows before they come one at a time.
    void reserveGridRows(int rows);
    int gridCols() const { return m_cols; }
    void setGridCols(int cols);
    // A cell of grid row r (0 = header); changing it through the reference is noted.
    gridCell& cellRef(int r, int c);
    const gridCell& cell(int r, int c) const;
    // Fills the cells of one grid row (1-based) through cellRef; called for a stale row
    // before any of its cells is read.
    void setRowSource(std::function<void(int gridRow)> fill) { m_fill = std::move(fill); }
    // The room of grid row r changed: its cells are filled again when next read; the
    // views hear of it with the other rows marked before the event loop runs again.
    void markStale(int r);
    // Tells the views now of the rows marked stale (when drawing is on).
    void flushMarks();
    // Every data row changed.
    void markAllStale();
    // Grid row r waits to be filled.
    bool isStale(int r) const { return r >= 1 && r <= m_rows && m_stale[size_t(r - 1)]; }
    // Moves the data rows into a new order: newOrder[i] is the old model row now at i.
    void reorderRows(const std::vector<int>& newOrder);
    // Moves the columns (data and header): newOrder[i] is the old column now at i.
    void reorderColumns(const std::vector<int>& newOrder);

    // Data rows whose cells are held (rows read or written at least once); walks every row.
    int rowsHoldingCells() const;

    bool redraw() const { return m_redraw; }
    void setRedraw(bool on);

private:
    void noteRow(int modelRow);
    void flush();
    void scheduleFlush();
    void ensureFilled(int modelRow) const;
    std::vector<gridCell>& rowCells(int modelRow);

    int m_rows = 0;      // data rows held
    int m_shownRows = 0; // data rows the views know of
    int m_cols = 0;
    // One vector per data row, so that reordering rows moves rows, not cells; empty until
    // the row is first written, so that a row nobody looked at holds no cells.
    std::vector<std::vector<gridCell>> m_cells;
    std::vector<gridCell> m_header; // m_cols
    bool m_redraw = true;
    std::function<void(int)> m_fill;
    mutable std::vector<char> m_stale; // per data row: to be filled before it is read
    mutable bool m_filling = false;
    std::vector<int> m_dirty;
    std::vector<char> m_isDirty;
    bool m_headerDirty = false;
    bool m_flushPosted = false;
};
