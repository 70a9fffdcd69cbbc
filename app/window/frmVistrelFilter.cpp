// The filter over the grid: the bar above it (View > Filter and Ctrl+F, in the menu table,
// bring the operator to it), and the status bar's count of shown rooms while a filter is
// set. Which rows a filter shows is the room list's rule (vistrelObj::setFilter); the
// window only carries the operator's words to it.
#include "app/window/filterBar.h"
#include "app/window/frmVistrel.h"

#include "roomlist/vistrelObj.h"

#include <QLabel>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

void frmVistrel::buildFilter()
{
    // The bar stands above the grid; both fill the window's centre.
    auto* centre = new QWidget(this);
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_filterBar = new filterBar(centre);
    column->addWidget(m_filterBar);
    column->addWidget(grid, 1);
    setCentralWidget(centre);

    shownPanel = new QLabel(this);
    shownPanel->setObjectName(QStringLiteral("shownPanel"));
    statusBar()->addPermanentWidget(shownPanel);
    shownPanel->hide();
}

void frmVistrel::attachFilter()
{
    connect(m_filterBar, &filterBar::filterChanged, m_vistrel.get(),
            [this](const QString& text, quint8 wanted) { m_vistrel->setFilter(text, wanted); });
    connect(m_vistrel.get(), &vistrelObj::shownRoomsChanged, this, &frmVistrel::showShownRooms);
    connect(m_vistrel.get(), &vistrelObj::statusBarText, this, &frmVistrel::showShownRooms);
    // Before any room comes: a list opened with a filter set shows it filtered.
    m_filterBar->restore();
}

void frmVistrel::showShownRooms()
{
    const bool set = m_vistrel && m_vistrel->filter().isSet();
    shownPanel->setVisible(set);
    if (set)
        shownPanel->setText(
            QStringLiteral("%1 shown of %2").arg(m_vistrel->shownRoomCount()).arg(m_vistrel->roomCount()));
}

void frmVistrel::clearFilterToShow(const QString& room)
{
    m_filterBar->clear();
    statusBar()->showMessage(QStringLiteral("Filter cleared to show %1.").arg(room), 10000);
}
