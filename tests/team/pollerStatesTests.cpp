// The states a poller makes: a poll that changes nothing a console sees makes no props and
// encodes nothing, a change is encoded once, with the room's next number.
#include "poller/pollerStates.h"
#include "room/roomObj.h"
#include "team/teamMessages.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

const QString host = QStringLiteral("10.1.2.3");

eventRecord openEvent(qint64 id)
{
    eventRecord e;
    e.id = id;
    e.host = host;
    e.kind = QStringLiteral("Lamp near end of life");
    e.opened = QDateTime::fromMSecsSinceEpoch(1765000000000, Qt::UTC);
    return e;
}

// A room whose state the test sets as a console's copy takes it.
struct room {
    std::unique_ptr<roomObj> owned = roomObj::unpolled();
    roomObj& r = *owned;
    QJsonObject props;
    room()
    {
        props = r.stateProps();
        props.insert(QStringLiteral("host"), host);
        set();
    }
    void set() { EXPECT_EQ(r.applyStateProps(props), QString()); }
};

teamMessages::roomStateMsg decoded(const QByteArray& payload)
{
    teamMessages::roomStateMsg m;
    QString why;
    EXPECT_TRUE(teamMessages::decodeRoomState(payload, m, why)) << why.toStdString();
    return m;
}

// Another value of the same kind as v, which a room takes.
QJsonValue another(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return !v.toBool();
    case QJsonValue::Double: return v.toDouble() == 1 ? 2 : 1;
    case QJsonValue::String: return v.toString() + QStringLiteral("x");
    case QJsonValue::Null: return 1;
    case QJsonValue::Array: {
        QJsonArray a = v.toArray();
        if (a.isEmpty()) return QJsonArray{QStringLiteral("x")};
        a[0] = a[0].isString() ? QJsonValue(a[0].toString() + "x") : QJsonValue(a[0].toInt() == 1 ? 2 : 1);
        return a;
    }
    default: return v;
    }
}

} // namespace

TEST(pollerStates, onlyAChangeMakesPropsAndIsEncodedOnce)
{
    room rm;
    pollerStates states;
    states.identify(QStringLiteral("poller-a"), 1765000000000);
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1765000001000, Qt::UTC);
    QList<eventRecord> events;
    qint64 eventsVersion = 0; // moved on with every change of the events, as the poller does
    const auto next = [&] {
        return states.next(
            4, rm.r, eventsVersion, [&] { return events; }, now);
    };

    const teamMessages::roomStateMsg first = decoded(next());
    EXPECT_EQ(first.seq, 1);
    EXPECT_EQ(first.order, 4);
    EXPECT_EQ(first.epoch, 1765000000000);
    EXPECT_EQ(first.time, now);
    EXPECT_EQ(first.props, rm.r.stateProps());
    EXPECT_EQ(states.encoded(), 1);

    // Polls that change nothing, or only the time of the machine's last event, take no
    // values, list no events, make no props and encode nothing.
    for (int i = 0; i < 100; ++i) {
        rm.props.insert(QStringLiteral("lastEvTime"), double(1765000000000 + i));
        rm.set();
        now = now.addSecs(1);
        EXPECT_TRUE(next().isEmpty());
    }
    EXPECT_EQ(states.compared(), 101);
    EXPECT_EQ(states.valuesTaken(), 1);
    EXPECT_EQ(states.eventListsMade(), 1);
    EXPECT_EQ(states.propsMade(), 1);
    EXPECT_EQ(states.encoded(), 1);

    struct change {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<change> changes = {
        {"a property", [&] { rm.props.insert("volumeLevel", rm.props["volumeLevel"].toInt() + 1); }},
        {"an event opened", [&] { events.append(openEvent(7)), ++eventsVersion; }},
        {"an event's detail", [&] { events[0].detail = "97%", ++eventsVersion; }},
        {"an event cleared", [&] { events.clear(), ++eventsVersion; }},
        {"the notes", [&] { rm.props.insert("notes", "call the caretaker"); }},
    };
    qint64 seq = 1;
    for (const change& c : changes) {
        c.make();
        rm.set();
        now = now.addSecs(1);
        const teamMessages::roomStateMsg m = decoded(next());
        EXPECT_EQ(m.seq, ++seq) << c.what;
        EXPECT_EQ(m.time, now) << c.what;
        EXPECT_EQ(m.props, rm.r.stateProps()) << c.what;
        EXPECT_EQ(m.events.size(), events.size()) << c.what;
        EXPECT_TRUE(next().isEmpty()) << c.what;
    }
    EXPECT_EQ(states.encoded(), 1 + qint64(changes.size()));

    // A change of the events that leaves the open ones as they were (an acknowledgement):
    // listed again, nothing goes out.
    const qint64 listed = states.eventListsMade();
    ++eventsVersion;
    EXPECT_TRUE(next().isEmpty());
    EXPECT_TRUE(next().isEmpty());
    EXPECT_EQ(states.eventListsMade(), listed + 1);

    // The broker may hold older states: the next goes out again, its number counting on.
    states.forgetPublished();
    EXPECT_EQ(decoded(next()).seq, seq + 1);
    // So does a refused one, on its own.
    states.forget(4);
    EXPECT_EQ(decoded(next()).seq, seq + 2);
    EXPECT_TRUE(next().isEmpty());
    // Another room counts on its own.
    room other;
    other.props.insert("host", "10.1.2.4");
    other.set();
    const teamMessages::roomStateMsg second = decoded(states.next(
        5, other.r, 0, [] { return QList<eventRecord>(); }, now));
    EXPECT_EQ(second.seq, 1);
    EXPECT_EQ(second.host, "10.1.2.4");
    EXPECT_EQ(second.order, 5);
}

// The values taken stand for the whole state: a change of any property of it but the time
// of the last event tells the room apart from them, so that no change a console sees is
// taken for none; a room set to the same values again (texts equal, none shared) is the same.
TEST(pollerStates, everyPropertyButTheLastEventsTimeTellsTheRoomApart)
{
    room rm;
    const std::shared_ptr<const roomObj::stateTaken> before = rm.r.takeState();
    qint64 bytes = 0;
    EXPECT_TRUE(rm.r.sameState(*before, &bytes));
    EXPECT_EQ(bytes, 0); // every text still the one taken
    rm.set();
    EXPECT_TRUE(rm.r.sameState(*before, &bytes));
    EXPECT_GT(bytes, 0); // set again: read to be told the same
    int changed = 0;
    for (auto it = rm.props.constBegin(); it != rm.props.constEnd(); ++it) {
        room other;
        other.props.insert(it.key(), another(it.value()));
        if (!other.r.applyStateProps(other.props).isEmpty()) continue; // no other value it takes
        if (other.r.stateProps() == rm.r.stateProps()) continue;       // read back the same
        ++changed;
        EXPECT_EQ(other.r.sameState(*before), it.key() == QLatin1String("lastEvTime")) << it.key().toStdString();
    }
    EXPECT_GT(changed, 40);
}

TEST(pollerStates, notesLongerThanATeamCarriesGoOutCut)
{
    room rm;
    rm.props.insert(QStringLiteral("notes"), QString(teamMessages::maxNotesBytes + 1, 'n'));
    rm.set();
    pollerStates states;
    states.identify(QStringLiteral("poller-a"), 1);
    const teamMessages::roomStateMsg m = decoded(states.next(
        1, rm.r, 0, [] { return QList<eventRecord>(); }, QDateTime::currentDateTimeUtc()));
    const QString notes = m.props.value("notes").toString();
    EXPECT_TRUE(notes.endsWith("[... cut: notes longer than 64 KiB]")) << notes.right(80).toStdString();
    EXPECT_TRUE(teamMessages::notesProblem(notes).isEmpty());
}

// A device's text beyond its field's bound goes out cut to it: every console takes the state.
TEST(pollerStates, deviceTextsBeyondTheirBoundsGoOutCut)
{
    room rm;
    rm.r.setRoomName(QByteArray(1000, 'r'));
    rm.r.alertMsgs = {QByteArray(5000, 'a')};
    pollerStates states;
    states.identify(QStringLiteral("poller-a"), 1);
    const teamMessages::roomStateMsg m = decoded(states.next(
        1, rm.r, 0, [] { return QList<eventRecord>(); }, QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(m.props.value("roomName").toString(), QString(300, 'r'));
    EXPECT_EQ(m.props.value("alertMsgs").toArray().at(0).toString().size(), teamMessages::stateListTextBound);
}
