#pragma once
// The audit trail's outcome of an action sent to the rooms of this desk: each room's end
// of it, as the room tells it (roomObj::actionEnded: the action went out, the transfer went
// through, failed with why, or never began), or its leaving the list first. The rooms are
// taken one by one as the action goes to them (before each takes it: a room that ends it at
// once is heard too); once every one of them has ended, the line is handed over with the
// time the action was sent. One connection per room followed, dropped at its end: the
// rooms' polls cost nothing here.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>
#include <vector>

class roomObj;

class actionFollower : public QObject {
    Q_OBJECT
public:
    // How a room's part of an action ended.
    struct roomEnd {
        enum state { pending, done, failed, notStarted, gone } how = pending;
        QString host;
        QByteArray failure; // failed: why, when the room knows
    };
    // A line ready: the action, its rooms (hosts), when it was sent and how it ended.
    using finished = std::function<void(const QString& action, const QStringList& hosts, const QDateTime& at,
                                        const QString& outcome)>;

    // clock: the time an action is sent (UTC).
    explicit actionFollower(
        finished done, std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); },
        QObject* parent = nullptr);
    ~actionFollower() override;

    // The action is going to this room now.
    void sending(roomObj& room);
    // It went to the rooms given to sending since the last call: the line is handed over
    // once each has ended (at once when all have).
    void sent(const QString& action);
    // Hands over the lines still waiting, their rooms without an end said so (the program ends).
    void finishAll();
    // Actions whose line still waits.
    int following() const { return int(m_actions.size()); }

    // The outcome a line says: "done" when every room's part went through; otherwise each
    // kind of end with its rooms, a failure with its text.
    static QString outcomeText(const std::vector<roomEnd>& ends);

private:
    struct action;
    void ended(const std::shared_ptr<action>& a, size_t i, roomEnd::state how, const QByteArray& failure);
    void tell(const std::shared_ptr<action>& a);

    finished m_done;
    std::function<QDateTime()> m_clock;
    std::shared_ptr<action> m_building;
    std::list<std::shared_ptr<action>> m_actions;
};
