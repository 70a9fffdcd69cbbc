/*
 * Provides a dock showing events through eventTableModel, filtered by eventListFilter, which the
 * "Open only" box switches. The table is sorted newest first and sized so that timestamps and
 * headings fit. Acknowledge and Remove acknowledgement are actions shared by the context menu and
 * two tool buttons. They emit the ids of the selected rows that fit them, and their enabled state
 * is recomputed on every selection change, data change or model reset. Double-clicking a row emits
 * showRoom with its host, and the Alerts button is forwarded as a signal.
 */
#include "app/events/eventListDock.h"

#include "events/eventCenter.h"
#include "events/eventTableModel.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

eventListDock::eventListDock(eventCenter& center, QWidget* parent) : QDockWidget(QStringLiteral("Events"), parent)
{
    setObjectName(QStringLiteral("eventListDock"));
    setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    auto* body = new QWidget(this);
    auto* bar = new QHBoxLayout;
    m_openOnly = new QCheckBox(QStringLiteral("&Open only"), body);
    m_openOnly->setChecked(true);
    m_alerts = new QPushButton(QStringLiteral("A&lerts..."), body);
    bar->addWidget(m_openOnly);
    bar->addStretch(1);
    bar->addWidget(m_alerts);

    m_model = new eventTableModel(center, this);
    m_filter = new eventListFilter(this);
    m_filter->setSourceModel(m_model);
    m_list = new QTableView(body);
    m_list->setObjectName(QStringLiteral("eventList"));
    m_list->setModel(m_filter);
    m_list->setSortingEnabled(true);
    // Newest opened events first.
    m_list->sortByColumn(eventTableModel::colOpened, Qt::DescendingOrder);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->hide();
    // The row height is the font's height plus 6 pixels, with no wrapping, so each event takes one
    // line.
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);
    m_list->horizontalHeader()->setStretchLastSection(false);
    m_list->horizontalHeader()->setSectionResizeMode(eventTableModel::colEvent, QHeaderView::Stretch);
    // One width for every timestamp column: a date-time pattern measured in the list's font plus
    // 16 pixels.
    const int stamp = m_list->fontMetrics().horizontalAdvance(QStringLiteral("8888-88-88 88:88:88")) + 16;
    m_list->setColumnWidth(eventTableModel::colOpened, stamp);
    m_list->setColumnWidth(eventTableModel::colCleared, stamp);
    // Room names get about 26 average character widths.
    m_list->setColumnWidth(eventTableModel::colRoom, m_list->fontMetrics().horizontalAdvance(QString(26, 'x')));
    // The acknowledgement's columns: its time whole, a login, the start of a comment (the
    // event's tip holds it whole).
    m_list->setColumnWidth(eventTableModel::colAckAt, stamp);
    m_list->setColumnWidth(eventTableModel::colAckBy, m_list->fontMetrics().horizontalAdvance(QString(14, 'x')));
    m_list->setColumnWidth(eventTableModel::colComment, m_list->fontMetrics().horizontalAdvance(QString(20, 'x')));
    // No heading cut either (room for the sort mark beside it).
    for (int c = 0; c < eventTableModel::colCount; ++c) {
        // The heading's text width plus 24 pixels; only widens a column, and the stretched Event
        // column is left alone.
        const int head = m_list->horizontalHeader()->fontMetrics().horizontalAdvance(
                             m_filter->headerData(c, Qt::Horizontal).toString()) +
                         24;
        if (c != eventTableModel::colEvent && m_list->columnWidth(c) < head) m_list->setColumnWidth(c, head);
    }

    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(m_list, 1);
    setWidget(body);

    m_ack = new QAction(QStringLiteral("Ac&knowledge..."), this);
    m_ack->setObjectName(QStringLiteral("actAcknowledge"));
    m_unack = new QAction(QStringLiteral("&Remove acknowledgement"), this);
    m_unack->setObjectName(QStringLiteral("actRemoveAcknowledgement"));
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_list->addAction(m_ack);
    m_list->addAction(m_unack);
    auto* ackButton = new QToolButton(body);
    ackButton->setObjectName(QStringLiteral("btnAcknowledge"));
    ackButton->setDefaultAction(m_ack);
    auto* unackButton = new QToolButton(body);
    unackButton->setObjectName(QStringLiteral("btnRemoveAcknowledgement"));
    unackButton->setDefaultAction(m_unack);
    // The bar starts as box, stretch, Alerts; inserting at 1 and then 2 gives box, Acknowledge,
    // Remove acknowledgement, stretch, Alerts.
    bar->insertWidget(1, ackButton);
    bar->insertWidget(2, unackButton);
    connect(m_ack, &QAction::triggered, this, [this] {
        // Only the open events among the selected rows are sent; a selection with none sends
        // nothing.
        const std::vector<qint64> ids = selectedEvents(false);
        if (!ids.empty()) emit acknowledgeRequested(ids);
    });
    connect(m_unack, &QAction::triggered, this, [this] {
        const std::vector<qint64> ids = selectedEvents(true);
        if (!ids.empty()) emit removeAckRequested(ids);
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &eventListDock::selectionChanged);
    // Data changes and resets are also followed, because an acknowledgement changes which actions
    // fit without changing the selection.
    connect(m_filter, &QAbstractItemModel::dataChanged, this, &eventListDock::selectionChanged);
    connect(m_filter, &QAbstractItemModel::modelReset, this, &eventListDock::selectionChanged);
    // Sets the starting state before any selection exists, which leaves both actions disabled.
    selectionChanged();

    connect(m_openOnly, &QCheckBox::toggled, m_filter, &eventListFilter::setOpenOnly);
    connect(m_alerts, &QPushButton::clicked, this, &eventListDock::alertsRequested);
    connect(m_list, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        const QString host = index.data(eventTableModel::hostRole).toString();
        // Rows without a host emit nothing.
        if (!host.isEmpty()) emit showRoom(host);
    });
}

std::vector<qint64> eventListDock::selectedEvents(bool acknowledged) const
{
    std::vector<qint64> ids;
    for (const QModelIndex& row : m_list->selectionModel()->selectedRows()) {
        // Removing an acknowledgement needs an acknowledged row; acknowledging needs an open one.
        // Both are read through the filter's rows.
        const bool fits =
            acknowledged ? row.data(eventTableModel::ackedRole).toBool() : row.data(eventTableModel::openRole).toBool();
        if (fits) ids.push_back(row.data(eventTableModel::idRole).toLongLong());
    }
    return ids;
}

void eventListDock::selectionChanged()
{
    // Each action is enabled when at least one selected row fits it; the tool buttons follow their
    // default actions.
    m_ack->setEnabled(!selectedEvents(false).empty());
    m_unack->setEnabled(!selectedEvents(true).empty());
}
