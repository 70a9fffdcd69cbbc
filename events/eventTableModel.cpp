/*
 * Presents the event center's list as a seven-column table, with a proxy that filters and sorts
 * it. The model shows only the first m_shown events. eventAdded and eventChanged just note what is
 * pending and start a single-shot 250 ms timer. showChanges then sends one dataChanged over the
 * changed span and one row insertion for everything appended since. listReset drops whatever is
 * pending and resets to the center's current size. eventListFilter sorts by sortRole and, in
 * open-only mode, asks each source row for its openRole.
 */
#include "events/eventTableModel.h"

#include "events/digestBuilder.h"
#include "events/eventCenter.h"
#include "events/eventKinds.h"

#include <QTimer>

eventTableModel::eventTableModel(eventCenter& center, QObject* parent) : QAbstractTableModel(parent), m_center(center)
{
    // The events already in the center count as shown from the start, so they appear without any
    // insertion.
    m_shown = int(center.events().size());
    // A round of polls opens or closes its events over many turns of the event loop; the
    // list takes them in a few batches, not one insertion and re-sort per event.
    m_flush.setSingleShot(true);
    m_flush.setInterval(250);
    connect(&m_flush, &QTimer::timeout, this, &eventTableModel::showChanges);
    connect(&center, &eventCenter::eventAdded, this, [this](int) {
        // A running timer is not restarted, so a steady stream of additions is still shown at most
        // 250 ms after the first one instead of being put off indefinitely.
        if (!m_flush.isActive()) m_flush.start();
    });
    connect(&center, &eventCenter::eventChanged, this, [this](int i) {
        if (i >= m_shown) return; // shown with the appended rows
        // Changes widen one span instead of being listed one by one. For example, changes to rows
        // 3 and 40 give a single dataChanged over rows 3 to 40, unchanged rows included.
        m_changedFirst = std::min(m_changedFirst, i);
        m_changedLast = std::max(m_changedLast, i);
        if (!m_flush.isActive()) m_flush.start();
    });
    connect(&center, &eventCenter::listReset, this, [this] {
        beginResetModel();
        m_shown = int(m_center.events().size());
        // Pending row numbers mean nothing after a reset, so the span is emptied, the same way
        // showChanges empties it.
        m_changedFirst = std::numeric_limits<int>::max();
        m_changedLast = -1;
        endResetModel();
    });
}

void eventTableModel::showChanges()
{
    if (m_changedLast >= 0) {
        // The span's last row is held within the rows the view already has.
        emit dataChanged(index(m_changedFirst, 0), index(std::min(m_changedLast, m_shown - 1), colCount - 1));
        m_changedFirst = std::numeric_limits<int>::max();
        m_changedLast = -1;
    }
    const int n = int(m_center.events().size());
    if (n <= m_shown) return;
    // Only appending is handled: the new events are taken to be rows m_shown to n - 1, in the
    // center's order.
    beginInsertRows(QModelIndex(), m_shown, n - 1);
    m_shown = n;
    endInsertRows();
}

int eventTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shown; }
int eventTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant eventTableModel::data(const QModelIndex& index, int role) const
{
    // Events the center holds but the timer has not yet shown are unknown to the view and return
    // nothing.
    if (!index.isValid() || index.row() >= m_shown) return {};
    const eventRecord& e = m_center.events()[size_t(index.row())];
    const auto when = [](const QDateTime& t) {
        return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
    };
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case colOpened: return when(e.opened);
        case colRoom: return digestBuilder::roomLabel(e);
        case colEvent: return e.kind;
        case colCleared: return when(e.cleared);
        case colAckBy: return eventKinds::oneLine(e.ackBy);
        // The acknowledgement time stays blank unless the event is acknowledged.
        case colAckAt: return e.isAcknowledged() ? when(e.ackAt) : QString();
        case colComment: return eventKinds::oneLine(e.ackComment);
        }
        break;
    case Qt::ToolTipRole: {
        QString tip = e.detail.isEmpty() ? e.kind : e.kind + ": " + e.detail;
        if (e.isAcknowledged()) tip += "\n" + digestBuilder::acknowledgement(e);
        if (e.inMaintenance()) tip += "\nin maintenance: " + e.maintenance;
        return tip;
    }
    case sortRole:
        switch (index.column()) {
        case colOpened: return e.opened.toMSecsSinceEpoch();
        case colRoom: return digestBuilder::roomLabel(e).toLower();
        case colEvent: return e.kind.toLower();
        // Open events sort after every cleared one.
        case colCleared:
            return e.cleared.isValid() ? e.cleared.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
        case colAckBy: return e.ackBy.toLower();
        // Unacknowledged events sort as 0, which puts them before every acknowledged one in
        // ascending order.
        case colAckAt: return e.isAcknowledged() ? e.ackAt.toMSecsSinceEpoch() : qint64(0);
        case colComment: return e.ackComment.toLower();
        }
        break;
    case hostRole: return e.host;
    case idRole: return e.id;
    case ackedRole: return e.isAcknowledged();
    case openRole: return e.isOpen();
    }
    return {};
}

QVariant eventTableModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* names[] = {"Opened", "Room", "Event", "Cleared", "Acknowledged by", "Acknowledged", "Comment"};
    // The names follow the column enum's order; a section outside it gets a null value.
    return section >= 0 && section < colCount ? QString::fromLatin1(names[section]) : QVariant();
}

eventListFilter::eventListFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(eventTableModel::sortRole);
    // With a dynamic sort and filter, the batched dataChanged and row insertions re-sort and
    // re-filter the list by themselves.
    setDynamicSortFilter(true);
}

void eventListFilter::setOpenOnly(bool on)
{
    if (on == m_openOnly) return;
    m_openOnly = on;
    invalidateFilter();
}

bool eventListFilter::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    if (!m_openOnly) return true;
    // The row is checked through column 0, because openRole gives the same answer in every column.
    return sourceModel()->index(row, 0, parent).data(eventTableModel::openRole).toBool();
}
