/*
 * Follows one action across the rooms it goes to. sending() adds each room to an action being
 * built and connects two handlers (the room's end, its destruction) that report into ended().
 * sent() names and closes that action, then either hands its line over at once or keeps it in
 * m_actions until every room has ended. ended() marks a room only once, drops its two connections
 * and, when nothing is pending and the action was sent, removes and tells it. tell() gives m_done
 * the hosts in the order they were taken, the send time and outcomeText's summary.
 */
#include "events/actionFollower.h"

#include "events/eventKinds.h"
#include "room/roomObj.h"

#include <algorithm>

struct actionFollower::action {
    QString name;
    QDateTime at;
    bool sent = false;
    std::vector<roomEnd> ends;
    // Room i's end handler sits at 2 * i and its destruction handler at 2 * i + 1; ended() relies
    // on this order to drop both.
    std::vector<QMetaObject::Connection> links; // two per room: its end, its going
    // Rooms whose end is not yet heard; it can reach 0 before sent(), which then tells the line at
    // once.
    size_t pending = 0;
};

actionFollower::actionFollower(finished done, std::function<QDateTime()> clock, QObject* parent)
    : QObject(parent), m_done(std::move(done)), m_clock(std::move(clock))
{}

actionFollower::~actionFollower()
{
    // Drops every room connection, both of waiting actions and of one still being built, so no
    // handler runs into a follower being destroyed.
    for (const auto& a : m_actions)
        for (const auto& c : a->links) disconnect(c);
    if (m_building)
        for (const auto& c : m_building->links) disconnect(c);
}

void actionFollower::sending(roomObj& room)
{
    // The first room after a sent() starts a new action, so its time is when that first room was
    // taken.
    if (!m_building) {
        m_building = std::make_shared<action>();
        m_building->at = m_clock();
    }
    // The handlers hold their own shared pointer, which keeps the action alive for them after it
    // leaves m_actions; i stays valid because ends only grows.
    const std::shared_ptr<action> a = m_building;
    const size_t i = a->ends.size();
    // The end is recorded as pending and counted before connecting, so ended() always finds
    // ends[i].
    a->ends.push_back({roomEnd::pending, room.roomFQDN(), {}});
    ++a->pending;
    a->links.push_back(connect(&room, &roomObj::actionEnded, this,
                               [this, a, i](qint32, roomObj::actionEnd end, const QByteArray& failure) {
                                   using E = roomObj::actionEnd;
                                   // done and failed map across; any other end of the room counts
                                   // as not started.
                                   ended(a, i,
                                         end == E::done     ? roomEnd::done
                                         : end == E::failed ? roomEnd::failed
                                                            : roomEnd::notStarted,
                                         failure);
                               }));
    a->links.push_back(connect(&room, &QObject::destroyed, this, [this, a, i] { ended(a, i, roomEnd::gone, {}); }));
}

void actionFollower::sent(const QString& name)
{
    // Taking the action clears m_building, so the next sending() starts a new one; sent() with no
    // room given does nothing.
    const std::shared_ptr<action> a = std::exchange(m_building, nullptr);
    if (!a) return;
    a->name = name;
    a->sent = true;
    // Every room may already have ended while sending went on (ended() could not tell an unsent
    // action), so the line goes out now and is never stored.
    if (a->pending == 0) return tell(a);
    m_actions.push_back(a);
}

void actionFollower::ended(const std::shared_ptr<action>& a, size_t i, roomEnd::state how, const QByteArray& failure)
{
    roomEnd& e = a->ends[i];
    // Only the first end a room reports counts; a later one, such as its destruction after it
    // ended, changes nothing.
    if (e.how != roomEnd::pending) return;
    e.how = how;
    e.failure = failure;
    // The room's part is over: it is heard no more.
    disconnect(a->links[2 * i]);
    disconnect(a->links[2 * i + 1]);
    // For example, three rooms with two ended before sent(): pending is 1, sent() stores the
    // action, and the third end brings it to 0 and tells it.
    if (--a->pending > 0 || !a->sent) return;
    m_actions.remove(a);
    tell(a);
}

void actionFollower::tell(const std::shared_ptr<action>& a)
{
    QStringList hosts;
    hosts.reserve(qsizetype(a->ends.size()));
    for (const roomEnd& e : a->ends) hosts << e.host;
    m_done(a->name, hosts, a->at, outcomeText(a->ends));
}

void actionFollower::finishAll()
{
    // m_actions is emptied before any line is told; rooms still pending appear as "no end heard".
    const auto waiting = std::exchange(m_actions, {});
    for (const auto& a : waiting) {
        for (const auto& c : a->links) disconnect(c);
        tell(a);
    }
}

QString actionFollower::outcomeText(const std::vector<roomEnd>& ends)
{
    // An empty list of ends also counts as "done".
    if (std::all_of(ends.begin(), ends.end(), [](const roomEnd& e) { return e.how == roomEnd::done; }))
        return QStringLiteral("done");
    // The table's order fixes the order of the parts: rooms a done and b failed with "timeout"
    // give "done: a; failed: b (timeout)".
    static const struct {
        roomEnd::state how;
        const char* said;
    } kinds[] = {
        {roomEnd::done, "done"},
        {roomEnd::failed, "failed"},
        {roomEnd::notStarted, "not started"},
        {roomEnd::gone, "left the list before its end"},
        {roomEnd::pending, "no end heard"},
    };
    QStringList parts;
    for (const auto& k : kinds) {
        QStringList rooms;
        for (const roomEnd& e : ends) {
            if (e.how != k.how) continue;
            // A device's text, on one line.
            rooms << (e.failure.isEmpty()
                          ? e.host
                          : QStringLiteral("%1 (%2)").arg(e.host, eventKinds::oneLine(QString::fromLatin1(e.failure))));
        }
        if (!rooms.isEmpty()) parts << QString::fromLatin1(k.said) + ": " + rooms.join(QStringLiteral(", "));
    }
    return parts.join(QStringLiteral("; "));
}
