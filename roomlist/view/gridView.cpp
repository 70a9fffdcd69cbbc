// The table view's side of the grid: its drawing, its header, the selection shown and
// read back, and the operator's gestures told as the grid's signals.
#include "roomlist/gridAdapter.h"
#include "roomlist/gridImages.h"
#include "roomlist/roomGridModel.h"

#include <QHeaderView>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Picture and text of a cell as the grid draws them: the picture at its own alignment,
// the text (plain, never markup) over it at the cell's text alignment.
void drawCell(QPainter* p, const QRect& r, const gridCell& c, const QColor& text, const QFont& font)
{
    if (c.hasPicture()) {
        const QPixmap pm = gridImages::picture(c.pictureList, c.pictureKey);
        const QRect box =
            QStyle::alignedRect(Qt::LeftToRight, gridAlignment(c.pictureAlign), pm.size(), r.adjusted(2, 0, -2, 0));
        p->drawPixmap(box.topLeft(), pm);
    }
    if (!c.text.isEmpty()) {
        p->setFont(font);
        p->setPen(text);
        const QRect box = r.adjusted(2, 0, -2, 0);
        // Only what the cell can show is laid out, ended by an ellipsis: a long text costs a
        // paint no more than a short one (no character is narrower than half a pixel here).
        const qsizetype most = qsizetype(std::max(box.width(), 1)) * 2 + 8;
        const QString shown = p->fontMetrics().elidedText(
            c.text.size() > most ? c.text.left(most) + QChar(0x2026) : c.text, Qt::ElideRight, box.width());
        p->drawText(box, int(gridAlignment(c.textAlign)) | Qt::TextSingleLine, shown);
    }
}

class gridDelegate : public QStyledItemDelegate {
public:
    gridDelegate(const gridAdapter* grid, QObject* parent) : QStyledItemDelegate(parent), m_grid(grid) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const gridCell& c = m_grid->cell(index.row() + 1, index.column());
        const bool highlighted =
            (option.state & QStyle::State_Selected) &&
            (m_grid->HighLight() == 1 ||
             (m_grid->HighLight() == 2 && (option.state & QStyle::State_HasFocus || m_grid->view()->hasFocus())));
        p->save();
        QColor back = c.backColour == colourDefault ? option.palette.color(QPalette::Base) : gridColour(c.backColour);
        QColor fore = c.foreColour == colourDefault ? option.palette.color(QPalette::Text) : gridColour(c.foreColour);
        if (highlighted) {
            if (c.backColour == colourDefault) back = option.palette.color(QPalette::Highlight);
            if (c.foreColour == colourDefault) fore = option.palette.color(QPalette::HighlightedText);
        }
        p->fillRect(option.rect, back);
        drawCell(p, option.rect, c, fore, option.font);
        p->restore();
    }

private:
    const gridAdapter* m_grid;
};

class gridHeader : public QHeaderView {
public:
    gridHeader(const gridAdapter* grid, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), m_grid(grid) {}

protected:
    void paintSection(QPainter* p, const QRect& rect, int logical) const override
    {
        if (!rect.isValid()) return;
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logical;
        opt.text.clear();
        p->save();
        style()->drawControl(QStyle::CE_Header, &opt, p, this);
        p->restore();
        p->save();
        const gridCell& c = m_grid->cell(0, logical);
        if (c.backColour != colourDefault) p->fillRect(rect.adjusted(1, 1, -1, -1), gridColour(c.backColour));
        drawCell(p, rect, c, palette().color(QPalette::ButtonText), font());
        p->restore();
    }

    void paintEvent(QPaintEvent* e) override
    {
        QHeaderView::paintEvent(e);
        const int col = m_grid->dropMarker();
        if (col < 0 || col >= count()) return;
        // A downward triangle whose tip touches the boundary where the column will land.
        const int x = sectionViewportPosition(col) + (m_grid->dropMarkerAfter() ? sectionSize(col) : -1);
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::black);
        p.setPen(Qt::black);
        const QPointF tri[3] = {{double(x), 7.0}, {x - 5.0, 0.0}, {x + 5.0, 0.0}};
        p.drawPolygon(tri, 3);
    }

private:
    const gridAdapter* m_grid;
};

// True when x (header coordinates) lies on a column border, where a press sizes the column.
bool onColumnBorder(const QHeaderView* h, int x)
{
    const int grip = h->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, h);
    const int logical = h->logicalIndexAt(x);
    if (logical < 0) return false;
    const int pos = h->sectionViewportPosition(logical);
    return x > pos + h->sectionSize(logical) - grip || (x < pos + grip && h->visualIndex(logical) > 0);
}

} // namespace

// Bound to one view as its child: it goes with the view, or with the grid before it.
class gridViewBinding final : public QObject, public iGridView {
public:
    gridViewBinding(gridAdapter& grid, QTableView* view) : QObject(view), m_grid(grid), m_view(view)
    {
        m_rangeDue.setSingleShot(true);
        connect(&m_rangeDue, &QTimer::timeout, this, [this] { setRange(); });
    }
    ~gridViewBinding() override
    {
        if (m_grid.m_view == this) m_grid.m_view = nullptr;
    }

    QTableView* table() const override { return m_view; }
    void showSelection() override;
    void repaintRows() override { m_view->viewport()->update(); }
    void repaintHeader() override { m_view->horizontalHeader()->viewport()->update(); }
    void followRowVisibility(const std::vector<int>& rows) override;
    void holdUpdates(bool hold) override { m_view->setUpdatesEnabled(!hold); }
    float colWidth(int col) const override
    {
        const QHeaderView* h = m_view->horizontalHeader();
        return h->isSectionHidden(col) ? 0.0f : float(h->sectionSize(col)) * m_grid.m_twipsPerPixel;
    }
    void setColWidth(int col, float twips) override
    {
        QHeaderView* h = m_view->horizontalHeader();
        const int px = int(std::lround(twips / m_grid.m_twipsPerPixel));
        if (px <= 0) {
            h->setSectionHidden(col, true);
        } else {
            h->setSectionHidden(col, false);
            h->resizeSection(col, px);
        }
    }
    float width() const override { return float(m_view->viewport()->width()) * m_grid.m_twipsPerPixel; }
    // The view is shown before its viewport gets its first real size, and the window's own
    // first resize comes before either.
    bool laidOut() const override { return m_view->isVisible(); }

    void readSelection();
    // Rows appended below the last row in sight (a long list opening, a team's rooms coming)
    // change only the scroll bar's range: that much is done, a few times a second, and the
    // rows in sight, unchanged, are not painted again for every batch of rows that comes.
    void rowsCame(int before, int now)
    {
        if (now > before && before > 0 &&
            m_view->verticalHeader()->sectionViewportPosition(before) >= m_view->viewport()->height()) {
            if (m_rangeDue.isActive()) return;
            const qint64 since = m_rangeSet.isValid() ? m_rangeSet.elapsed() : rangeEveryMs;
            if (since >= rangeEveryMs) setRange();
            else m_rangeDue.start(int(rangeEveryMs - since));
            return;
        }
        QMetaObject::invokeMethod(m_view, "rowCountChanged", Q_ARG(int, before), Q_ARG(int, now));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setRange()
    {
        m_rangeSet.start();
        QMetaObject::invokeMethod(m_view, "updateGeometries");
    }
    static constexpr qint64 rangeEveryMs = 100;
    gridAdapter& m_grid;
    QTableView* m_view;
    bool m_viewGoing = false;
    QElapsedTimer m_rangeSet;
    QTimer m_rangeDue;
};

void gridAdapter::attachView(QTableView* view)
{
    delete m_view;
    auto* binding = new gridViewBinding(*this, view);
    m_view = binding;
    view->setModel(m_model);
    view->setItemDelegate(new gridDelegate(this, view));
    auto* header = new gridHeader(this, view);
    view->setHorizontalHeader(header);
    header->setMinimumSectionSize(1);
    // Clicks and moves of columns are the gestures' (the room list keeps the order).
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    view->verticalHeader()->hide();
    // The view lays itself out and paints every row in sight again whenever the number of
    // rows changes (rowsCame).
    QHeaderView* rowsHeader = view->verticalHeader();
    if (QObject::disconnect(rowsHeader, SIGNAL(sectionCountChanged(int, int)), view, SLOT(rowCountChanged(int, int))))
        connect(rowsHeader, &QHeaderView::sectionCountChanged, binding, &gridViewBinding::rowsCame);
    // Rows announced after they were hidden (the redraw switch was off) take their state.
    connect(m_model, &QAbstractItemModel::rowsInserted, binding, [this, view](const QModelIndex&, int first, int last) {
        for (int r = first; r <= last && size_t(r) < m_rowHidden.size(); ++r)
            if (m_rowHidden[size_t(r)]) view->setRowHidden(r, true);
    });
    view->verticalHeader()->setDefaultSectionSize(20);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setMouseTracking(true);
    view->installEventFilter(binding);
    view->viewport()->installEventFilter(binding);
    header->viewport()->installEventFilter(binding);
    header->setMouseTracking(true);
    header->viewport()->setMouseTracking(true);
    for (int c = 0; c < int(m_widths.size()); ++c) setColWidth(c, m_widths[size_t(c)]);

    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, binding,
            [binding] { binding->readSelection(); });
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, binding,
            [binding] { binding->readSelection(); });
    connect(m_model, &QAbstractItemModel::modelReset, binding, [binding] { binding->showSelection(); });
}

void gridViewBinding::followRowVisibility(const std::vector<int>& rows)
{
    // Many rows at once: the view lays itself out once at the end, not after each row.
    const bool hold = rows.size() > 256 && m_view->updatesEnabled();
    if (hold) m_view->setUpdatesEnabled(false);
    for (int row : rows) {
        // A row written twice is set once, to what it holds now.
        const bool hidden = m_grid.RowHidden(row);
        if (row - 1 < m_grid.m_model->rowCount() && m_view->isRowHidden(row - 1) != hidden)
            m_view->setRowHidden(row - 1, hidden);
    }
    if (hold) m_view->setUpdatesEnabled(true);
}

bool gridViewBinding::eventFilter(QObject* watched, QEvent* event)
{
    if (m_viewGoing) return false;
    if (event->type() == QEvent::Destroy) {
        // The view going before the grid: its header and rows' viewport are gone already.
        if (watched == m_view) {
            m_viewGoing = true;
            if (m_grid.m_view == this) m_grid.m_view = nullptr;
        }
        return false;
    }
    QWidget* rows = m_view->viewport();
    QHeaderView* header = m_view->horizontalHeader();
    const bool onRows = watched == rows;
    const bool onHeader = watched == header->viewport();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        if (!onRows && !onHeader) break;
        auto* me = static_cast<QMouseEvent*>(event);
        // Where the mouse is, in the rows' coordinates (a press on the header keeps the
        // mouse's moves coming to the header, wherever it goes).
        const QPoint inView = static_cast<QWidget*>(watched)->mapTo(m_view, me->position().toPoint());
        const QPoint at = rows->mapFrom(m_view, inView);
        const int headerHeight = header->isVisible() ? header->height() : 0;
        int row = -1;
        const int col = m_view->columnAt(at.x());
        if (at.y() < 0) {
            row = at.y() >= -headerHeight ? 0 : -1;
        } else {
            const int r = m_view->rowAt(at.y());
            row = r >= 0 ? r + 1 : m_grid.Rows();
        }
        const double x = double(at.x()) * m_grid.m_twipsPerPixel;
        const double y = double(at.y() + headerHeight) * m_grid.m_twipsPerPixel;
        if (event->type() == QEvent::MouseButtonPress) {
            // A press on a column border sizes the column: the view's own, no gesture.
            if (onHeader && me->button() == Qt::LeftButton && onColumnBorder(header, me->position().toPoint().x()))
                break;
            emit m_grid.mousePressed(me->button(), row, col, x, y);
            // The view's own right press would move the selection.
            return me->button() == Qt::RightButton;
        }
        if (event->type() == QEvent::MouseMove) {
            const bool inGrid = m_view->rect().contains(inView);
            if (row != m_grid.m_mouseRow || col != m_grid.m_mouseCol) {
                m_grid.m_mouseRow = row;
                m_grid.m_mouseCol = col;
            }
            emit m_grid.mouseMoved(me->buttons(), row, col, x, y, me->modifiers() == Qt::ControlModifier, inGrid);
            break;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            // The second press of a double click comes as this event alone.
            if (onRows && me->button() == Qt::LeftButton) {
                emit m_grid.mousePressed(me->button(), row, col, x, y);
                emit m_grid.doubleClicked();
                return true;
            }
            break;
        }
        // Release.
        if (me->button() == Qt::LeftButton && !m_grid.m_releasePending) {
            // Once the view has handled the release (a dragged border has its new width).
            m_grid.m_releasePending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_grid.m_releasePending = false;
                    emit m_grid.leftButtonReleased();
                },
                Qt::QueuedConnection);
        }
        emit m_grid.mouseReleased(me->button(), me->globalPosition().toPoint());
        return me->button() == Qt::RightButton;
    }
    case QEvent::ContextMenu: return watched == m_view || onRows;
    case QEvent::KeyPress:
        if (watched == m_view) {
            auto* ke = static_cast<QKeyEvent*>(event);
            if ((ke->key() == Qt::Key_A && ke->modifiers() == Qt::ControlModifier) || ke->key() == Qt::Key_Escape) {
                emit m_grid.keyPressed(ke->key(), ke->modifiers());
                return true;
            }
        }
        break;
    case QEvent::Resize:
        // Only the width counts: a scroll bar coming or going changes the height alone.
        if (onRows) {
            auto* re = static_cast<QResizeEvent*>(event);
            if (re->size().width() != re->oldSize().width()) emit m_grid.widthChanged();
        }
        break;
    default: break;
    }
    return false;
}

void gridViewBinding::showSelection()
{
    if (m_viewGoing || !m_view->selectionModel() || m_grid.m_settingSelection) return;
    m_grid.m_settingSelection = true;
    QItemSelectionModel* sm = m_view->selectionModel();
    const int lo = std::min(m_grid.m_row, m_grid.m_rowSel), hi = std::max(m_grid.m_row, m_grid.m_rowSel);
    if (lo >= 1 && hi <= m_grid.m_model->rowCount() && m_grid.m_model->columnCount() > 0) {
        const QItemSelection sel(m_grid.m_model->index(lo - 1, 0),
                                 m_grid.m_model->index(hi - 1, m_grid.m_model->columnCount() - 1));
        sm->setCurrentIndex(m_grid.m_model->index(m_grid.m_row - 1, std::max(m_grid.m_col, 0)),
                            QItemSelectionModel::NoUpdate);
        sm->select(sel, QItemSelectionModel::ClearAndSelect);
    } else {
        sm->clearSelection();
    }
    m_grid.m_settingSelection = false;
}

void gridViewBinding::readSelection()
{
    if (m_grid.m_settingSelection || m_viewGoing) return;
    QItemSelectionModel* sm = m_view->selectionModel();
    const QModelIndex cur = sm->currentIndex();
    int lo = INT_MAX, hi = -1;
    for (const QItemSelectionRange& r : sm->selection()) {
        lo = std::min(lo, r.top());
        hi = std::max(hi, r.bottom());
    }
    if (!cur.isValid() || hi < 0) {
        // No row drawn selected is no room selected, whatever cell the view made current of
        // its own accord (it does when it gets the focus back from a dialog or a window).
        m_grid.m_row = m_grid.m_rowSel = 0;
    } else {
        m_grid.m_row = cur.row() + 1;
        m_grid.m_col = cur.column();
        // The end row is the far end of the selection from the current row.
        m_grid.m_rowSel = (cur.row() == lo ? hi : lo) + 1;
    }
    emit m_grid.selectionChanged();
}
