#include "roomlist/gridAdapter.h"

#include "platform/twips.h"
#include "roomlist/roomGridModel.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <utility>

gridAdapter::gridAdapter(QObject* parent) : QObject(parent), m_model(new roomGridModel(this))
{
    // A program without a window system has no screen to ask.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            m_twipsPerPixel = platform::twipsPerPixelAt(screen->logicalDotsPerInchX());
}

gridAdapter::~gridAdapter() { delete m_view; }

int gridAdapter::Rows() const { return m_model->gridRows(); }

void gridAdapter::setRows(int rows)
{
    m_model->setGridRows(rows);
    if (rows >= 1 && m_rowHidden.size() > size_t(rows - 1)) m_rowHidden.resize(size_t(rows - 1));
}

void gridAdapter::reserveRows(int rows)
{
    m_model->reserveGridRows(rows);
    if (rows < 1) return;
    m_rowHidden.reserve(size_t(rows - 1));
}

int gridAdapter::Cols() const { return m_model->gridCols(); }

void gridAdapter::setCols(int cols)
{
    m_model->setGridCols(cols);
    m_widths.resize(size_t(cols), 0);
}

void gridAdapter::setRow(int row)
{
    m_row = row;
    if (m_model->redraw()) showSelection(); // else when drawing resumes
}

void gridAdapter::setRowSel(int row)
{
    m_rowSel = row;
    if (m_model->redraw()) showSelection();
}

void gridAdapter::setColSel(int col) { m_colSel = col; }

bool gridAdapter::Redraw() const { return m_model->redraw(); }

void gridAdapter::setRedraw(bool on)
{
    // The model holds back its change notices while drawing is off, so the view never
    // sees a half-written row; turning the view's own updates off as well would make it
    // repaint everything when they come back, for a change of one row.
    m_model->setRedraw(on);
    if (m_view && on) showSelection();
}

void gridAdapter::setHighLight(int mode)
{
    m_highLight = mode;
    if (m_view && m_model->redraw()) m_view->repaintRows();
}

gridCell& gridAdapter::cellRef(int row, int col) { return m_model->cellRef(row, col); }

const gridCell& gridAdapter::cell(int row, int col) const { return m_model->cell(row, col); }

QString gridAdapter::TextMatrix(int row, int col) const { return m_model->cell(row, col).text; }

void gridAdapter::moveColumns(const std::vector<int>& newOrder)
{
    std::vector<float> widths(newOrder.size());
    for (size_t i = 0; i < newOrder.size(); ++i) widths[i] = ColWidth(newOrder[i]);
    m_model->reorderColumns(newOrder);
    for (size_t i = 0; i < newOrder.size(); ++i) setColWidth(int(i), widths[i]);
}

void gridAdapter::setRowHidden(int row, bool hidden)
{
    if (row < 1) return;
    if (m_rowHidden.size() < size_t(row)) m_rowHidden.resize(size_t(row), 0);
    // The view follows what is noted here: a row that keeps its state (a row that comes
    // shown, as every new row of the view is) gives the view nothing to do.
    char& noted = m_rowHidden[size_t(row - 1)];
    if (bool(noted) == hidden) return;
    noted = hidden;
    if (!m_view) return;
    m_visibilityPending.push_back(row);
    if (m_visibilityPosted) return;
    m_visibilityPosted = true;
    QMetaObject::invokeMethod(this, &gridAdapter::applyRowVisibility, Qt::QueuedConnection);
}

void gridAdapter::applyRowVisibility()
{
    m_visibilityPosted = false;
    if (!m_view || m_visibilityPending.empty()) return;
    m_view->followRowVisibility(std::exchange(m_visibilityPending, {}));
}

void gridAdapter::holdRowVisibility(bool hold)
{
    if (m_view) m_view->holdUpdates(hold);
}

bool gridAdapter::RowHidden(int row) const
{
    return row >= 1 && size_t(row) <= m_rowHidden.size() && m_rowHidden[size_t(row - 1)];
}

void gridAdapter::moveRows(const std::vector<int>& newOrder) { m_model->reorderRows(newOrder); }

float gridAdapter::ColWidth(int col) const
{
    if (!m_view) return m_widths.at(size_t(col));
    return m_view->colWidth(col);
}

void gridAdapter::setColWidth(int col, float twips)
{
    const float whole = std::round(std::max(twips, 0.0f));
    if (!m_view) {
        if (size_t(col) >= m_widths.size()) m_widths.resize(size_t(col) + 1, 0);
        m_widths[size_t(col)] = whole;
        return;
    }
    m_view->setColWidth(col, whole);
}

float gridAdapter::ColPos(int col) const
{
    float x = 0;
    for (int c = 0; c < col && c < Cols(); ++c) x += ColWidth(c);
    return x;
}

bool gridAdapter::laidOut() const { return m_view && m_view->laidOut(); }

void gridAdapter::setDropMarker(int col, bool after)
{
    if (col == m_markerCol && after == m_markerAfter) return;
    m_markerCol = col;
    m_markerAfter = after;
    if (m_view) m_view->repaintHeader();
}

float gridAdapter::Width() const
{
    if (!m_view) return m_width;
    return m_view->width();
}

void gridAdapter::setWidth(float twips) { m_width = twips; }

void gridAdapter::showSelection()
{
    if (m_view) m_view->showSelection();
}
