#include "events/eventTableModel.h"

#include "events/digestBuilder.h"
#include "events/eventCenter.h"

#include <QTimer>

eventTableModel::eventTableModel(eventCenter& center, QObject* parent) : QAbstractTableModel(parent), m_center(center)
{
    m_shown = int(center.events().size());
    connect(&center, &eventCenter::eventAdded, this, [this](int) {
        if (m_appendPosted) return;
        m_appendPosted = true;
        QTimer::singleShot(0, this, &eventTableModel::showAppended);
    });
    connect(&center, &eventCenter::eventChanged, this, [this](int i) {
        if (i < m_shown) emit dataChanged(index(i, 0), index(i, colCount - 1));
    });
    connect(&center, &eventCenter::listReset, this, [this] {
        beginResetModel();
        m_shown = int(m_center.events().size());
        m_appendPosted = false;
        endResetModel();
    });
}

void eventTableModel::showAppended()
{
    m_appendPosted = false;
    const int n = int(m_center.events().size());
    if (n <= m_shown) return;
    beginInsertRows(QModelIndex(), m_shown, n - 1);
    m_shown = n;
    endInsertRows();
}

int eventTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shown; }
int eventTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant eventTableModel::data(const QModelIndex& index, int role) const
{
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
        }
        break;
    case Qt::ToolTipRole:
        return e.detail.isEmpty() ? e.kind : e.kind + ": " + e.detail;
    case sortRole:
        switch (index.column()) {
        case colOpened: return e.opened.toMSecsSinceEpoch();
        case colRoom: return digestBuilder::roomLabel(e).toLower();
        case colEvent: return e.kind.toLower();
        // Open events sort after every cleared one.
        case colCleared: return e.cleared.isValid() ? e.cleared.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
        }
        break;
    case hostRole: return e.host;
    case openRole: return e.isOpen();
    }
    return {};
}

QVariant eventTableModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* names[] = {"Opened", "Room", "Event", "Cleared"};
    return section >= 0 && section < colCount ? QString::fromLatin1(names[section]) : QVariant();
}

eventListFilter::eventListFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(eventTableModel::sortRole);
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
    return sourceModel()->index(row, 0, parent).data(eventTableModel::openRole).toBool();
}
