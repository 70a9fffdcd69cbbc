#pragma once
// The events as a table for the event list: Opened, Room, Event, Cleared, and who
// acknowledged an event, when and with what comment (the row's tip says it too). Openings and
// closings reach the view in batches (a quarter of a second apart at most).
// eventListFilter above it keeps the open events only (the list's default) and sorts.
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <limits>

class eventCenter;

class eventTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum column { colOpened = 0, colRoom, colEvent, colCleared, colAckBy, colAckAt, colComment, colCount };
    // The value a column sorts by (times as numbers, texts without case).
    static constexpr int sortRole = Qt::UserRole + 1;
    // The event's host ("" for the program's own).
    static constexpr int hostRole = Qt::UserRole + 2;
    static constexpr int openRole = Qt::UserRole + 3;
    static constexpr int idRole = Qt::UserRole + 4;
    static constexpr int ackedRole = Qt::UserRole + 5;

    explicit eventTableModel(eventCenter& center, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    void showChanges();

    eventCenter& m_center;
    QTimer m_flush;
    int m_shown = 0;
    int m_changedFirst = std::numeric_limits<int>::max();
    int m_changedLast = -1;
};

class eventListFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit eventListFilter(QObject* parent = nullptr);
    bool openOnly() const { return m_openOnly; }
    void setOpenOnly(bool on);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    bool m_openOnly = true;
};
