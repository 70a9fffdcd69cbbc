// The grid: the adapter's signals wired to the gestures and the room list, the grid's
// tooltip, and the room list's view of the selection for the Actions menu.
#include "app/window/frmVistrel.h"

#include "roomlist/actionMenuRules.h"
#include "app/window/cTooltip.h"
#include "app/window/gridGestures.h"

#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"

#include <QMenu>
#include <QTableView>

namespace {

// The grid's tooltip as the room list sets it.
class tipForGrid final : public iGridToolTip {
public:
    tipForGrid(cTooltip& tip, QWidget* grid) : m_tip(tip), m_grid(grid) {}
    void setBackColor(qint32 colour) override { m_tip.setBackColor(colour); }
    void setToolText(const QString& text) override { m_tip.setToolText(m_grid, text); }

private:
    cTooltip& m_tip;
    QWidget* m_grid;
};

} // namespace

void frmVistrel::showActionMenu(const QPoint& at)
{
    actionMenuOpening();
    if (!mnuAction->isEnabled()) return; // a console's user who may only watch
    mnuAction->popup(at);
}

void frmVistrel::showColumnsMenu(const QPoint& at)
{
    viewMenuOpening();
    mnuViewColumns->popup(at);
}

void frmVistrel::attachGrid()
{
    m_selection = std::make_unique<roomListSelection>(*m_vistrel, *m_grid);
    m_tipAdapter = std::make_unique<tipForGrid>(*gToolTip, grid);
    m_vistrel->setToolTip(m_tipAdapter.get());
    m_gestures = std::make_unique<gridGestures>(*m_vistrel, *m_grid, static_cast<iGestureCommands&>(*this));

    gridGestures* g = m_gestures.get();
    connect(m_grid.get(), &gridAdapter::mousePressed, this,
            [g](Qt::MouseButton b, int row, int col, double x, double y) { g->mouseDown(b, row, col, x, y); });
    connect(m_grid.get(), &gridAdapter::mouseMoved, this,
            [g](Qt::MouseButtons held, int row, int col, double x, double y, bool ctrl, bool inGrid) {
                g->mouseMove(held, row, col, x, y, ctrl, inGrid);
            });
    connect(m_grid.get(), &gridAdapter::mouseReleased, this,
            [g](Qt::MouseButton b, const QPoint& at) { g->mouseUp(b, at); });
    connect(m_grid.get(), &gridAdapter::doubleClicked, this, [g] { g->doubleClick(); });
    connect(m_grid.get(), &gridAdapter::keyPressed, this,
            [g](int key, Qt::KeyboardModifiers mods) { g->keyPress(key, mods); });
    // Sized once the resize is over: the grid's first resize comes while the window is being
    // shown, and sizing runs the event loop.
    connect(m_grid.get(), &gridAdapter::widthChanged, this, &frmVistrel::sizeColumnsToGrid, Qt::QueuedConnection);
}
