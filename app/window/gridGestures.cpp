#include "app/window/gridGestures.h"

#include "room/roomCodes.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"

#include <cmath>

namespace {
// A header press becomes a drag once the mouse is further than this from where it went
// down, in x or in y (twips).
constexpr double dragDistance = 10;

// What a double click on a column of the selected rows starts, by the column's rule.
enum class doubleClickAct { none, webPage, notes, viewLog, password };
struct doubleClickRule {
    const char* rule;
    doubleClickAct act;
};
constexpr doubleClickRule doubleClickRules[] = {
    {"2", doubleClickAct::webPage},   // host
    {"18", doubleClickAct::notes},    // notes
    {"16", doubleClickAct::viewLog},  // logging level
    {"17", doubleClickAct::password}, // credentials
};
} // namespace

gridGestures::gridGestures(vistrelObj& list, gridAdapter& grid, iGestureCommands& commands)
    : m_list(list), m_grid(grid), m_commands(commands)
{}

void gridGestures::reset() { m_pressedCol = m_dragSrc = m_markerCol = -1; }

void gridGestures::mouseDown(Qt::MouseButton button, int mouseRow, int mouseCol, double x, double y)
{
    m_downX = std::round(x);
    m_downY = std::round(y);
    const bool header = mouseRow == 0;
    if (button == Qt::LeftButton) {
        if (header && mouseCol >= 0) {
            m_grid.setHighLight(0);
            m_grid.setCol(mouseCol);
            m_grid.setRow(0);
            const bool redraw = m_grid.Redraw();
            m_grid.setRedraw(false);
            m_grid.cellRef(0, mouseCol).backColour = colourButtonShadow;
            m_grid.setRedraw(redraw);
            m_pressedCol = mouseCol;
        } else if (!header) {
            m_grid.setHighLight(m_list.roomCount() >= 1 ? 2 : 0);
        }
    } else if (button == Qt::RightButton) {
        if (header) m_grid.setHighLight(0);
        else rightPressOnRows(mouseRow);
    }
}

void gridGestures::mouseMove(Qt::MouseButtons held, int mouseRow, int mouseCol, double x, double y, bool ctrl,
                             bool inGrid)
{
    if (m_dragSrc >= 0) {
        // Drag over the grid: the marker follows the mouse column; never over the source.
        if (!inGrid) {
            endDrag();
            return;
        }
        if (mouseCol == m_dragSrc) {
            m_markerCol = -1;
            m_grid.setDropMarker(-1, false);
        } else if (mouseCol >= 0 && mouseCol != m_markerCol) {
            m_markerCol = mouseCol;
            m_grid.setDropMarker(mouseCol, mouseCol > m_dragSrc);
        }
    } else if ((held & Qt::LeftButton) && mouseRow == 0 && m_pressedCol >= 0 && mouseCol >= 0 &&
               mouseCol != m_dragSrc && mouseCol < m_list.colCount() &&
               (std::abs(x - m_downX) > dragDistance || std::abs(y - m_downY) > dragDistance)) {
        m_dragSrc = mouseCol;
        m_markerCol = -1;
    }
    if (inGrid && (mouseRow != m_tipRow || mouseCol != m_tipCol)) {
        m_tipRow = mouseRow;
        m_tipCol = mouseCol;
        m_list.moreInfo(mouseRow, qint16(mouseCol), ctrl);
    }
}

void gridGestures::mouseUp(Qt::MouseButton button, const QPoint& globalPos)
{
    if (button == Qt::LeftButton) {
        if (m_dragSrc >= 0) {
            // The drop: with a marker the column moves, without one nothing changes.
            const int src = m_dragSrc, marker = m_markerCol;
            m_grid.setDropMarker(-1, false);
            m_grid.setRedraw(false);
            giveHeaderFixedColour(src);
            if (marker >= 0) {
                headerDrop(src, marker);
                m_list.stackCurrentCell(false);
            } else {
                m_grid.setRedraw(true);
            }
        } else if (m_pressedCol >= 0) {
            giveHeaderFixedColour(m_pressedCol);
            headerClick(m_pressedCol);
        }
        m_pressedCol = m_dragSrc = m_markerCol = -1;
    } else if (button == Qt::RightButton) {
        if (m_grid.HighLight() == 2) m_commands.showActionMenu(globalPos);
        else m_commands.showColumnsMenu(globalPos);
    }
}

void gridGestures::doubleClick() { doubleClickColumn(columnAtX(m_downX)); }

bool gridGestures::keyPress(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_A && modifiers == Qt::ControlModifier) {
        selectAll();
        return true;
    }
    if (key == Qt::Key_Escape) {
        selectNone();
        return true;
    }
    return false;
}

void gridGestures::headerClick(int gridCol)
{
    const bool redraw = m_grid.Redraw();
    m_grid.setRedraw(false);
    // Deliberately compared with the column the rooms are sorted by, not with the header
    // clicked last: after the View menu chose another sort, a click on the header clicked
    // last would only reverse that other sort, and the rooms would not end up sorted by
    // the column the operator clicked.
    if (gridCol + 1 != m_list.sortColumn()) {
        m_list.setSortColumn(0);
        m_list.setSortDirAsc(true);
        m_list.setSortColumn(qint16(gridCol + 1));
    } else {
        m_list.setSortDirAsc(!m_list.sortDirAsc());
    }
    m_grid.setRedraw(redraw);
}

void gridGestures::headerDrop(int src, int marker)
{
    if (src < 0 || marker < 0 || src == marker) return;
    m_list.reOrderColumns(qint16(src + 1), qint16(src > marker ? marker + 1 : marker + 2));
}

void gridGestures::doubleClickColumn(int gridCol)
{
    if (m_grid.RowSel() < 1 || gridCol < 0) return;
    const QString rule = m_list.ColumnDisplayRule(qint16(gridCol + 1));
    for (const doubleClickRule& r : doubleClickRules) {
        if (rule != QLatin1String(r.rule)) continue;
        switch (r.act) {
        case doubleClickAct::webPage: m_commands.openWebPage(); break;
        case doubleClickAct::notes: m_list.sendHTTPCmd(evActionOpenNotes, QString()); break;
        case doubleClickAct::viewLog: m_commands.viewLog(); break;
        case doubleClickAct::password: m_commands.enterPassword(); break;
        case doubleClickAct::none: break;
        }
        return;
    }
}

void gridGestures::rightPressOnRows(int mouseRow)
{
    if (m_grid.Rows() <= 1 || mouseRow < 1 || mouseRow > m_list.roomCount()) return;
    const int lo = std::min(m_grid.Row(), m_grid.RowSel()), hi = std::max(m_grid.Row(), m_grid.RowSel());
    if (mouseRow >= lo && mouseRow <= hi && lo >= 1) return;
    m_grid.setRow(mouseRow);
    m_grid.setRowSel(mouseRow);
    m_grid.setCol(0);
    m_grid.setColSel(m_grid.Cols() - 1);
    m_grid.setHighLight(2);
}

void gridGestures::selectAll()
{
    // From the first shown row to the last: rows a filter hides stay out of every action.
    int first = 1, last = m_list.roomCount();
    while (first <= last && !m_list.isRowShown(first)) ++first;
    while (last >= first && !m_list.isRowShown(last)) --last;
    if (first > last) return;
    m_grid.setRow(first);
    m_grid.setCol(0);
    m_grid.setRowSel(last);
    m_grid.setColSel(m_grid.Cols() - 1);
    m_grid.setHighLight(2);
}

void gridGestures::selectNone()
{
    m_grid.setRow(0);
    m_grid.setCol(0);
    m_grid.setRowSel(0);
    m_grid.setColSel(m_grid.Cols() - 1);
    m_grid.setHighLight(0);
}

void gridGestures::giveHeaderFixedColour(int gridCol)
{
    if (gridCol < 0 || gridCol >= m_grid.Cols()) return;
    const bool redraw = m_grid.Redraw();
    m_grid.setRedraw(false);
    m_grid.setCol(gridCol);
    m_grid.setRow(0);
    m_grid.cellRef(0, gridCol).backColour = colourDefault;
    m_grid.setRedraw(redraw);
}

void gridGestures::endDrag()
{
    m_grid.setDropMarker(-1, false);
    giveHeaderFixedColour(m_dragSrc);
    m_pressedCol = m_dragSrc = m_markerCol = -1;
}

int gridGestures::columnAtX(double x) const
{
    for (int c = m_grid.Cols() - 1; c >= 1; --c)
        if (m_grid.ColPos(c) <= x) return c;
    return 0;
}
