// The messages pollers and consoles exchange: each comes back from its payload as it was
// made, and each decoder refuses what it does not take in full with a clear text, leaving
// its output as it was.
#include "room/roomCodes.h"
#include "room/roomObj.h"
#include "team/teamMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <functional>

using namespace teamMessages;

namespace {

// A fixed UUID serves as the command and outcome id, so the expected bytes in
// fixedMessagesEncodeToTheSameBytes can spell it out; decodeCommand refuses an id that is not a
// UUID, such as "42".
const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Times are fixed: opened is 1765000000123 ms UTC, and a closed event's cleared is 90 s later,
// 1765000090123, the number in the expected payloads. The é in the room name checks that text
// survives as UTF-8 (\xC3\xA9 on the wire).
eventRecord anEvent(qint64 id, bool open)
{
    eventRecord e;
    e.id = id;
    e.opened = QDateTime::fromMSecsSinceEpoch(1765000000123, Qt::UTC);
    if (!open) e.cleared = e.opened.addSecs(90);
    e.host = QStringLiteral("10.1.2.3");
    e.roomName = QStringLiteral("Room \u00e9 12");
    e.kind = QStringLiteral("Lamp near end of life");
    e.detail = QStringLiteral("97% of the lamp life used (2900 of 3000 hours)");
    return e;
}

// Compares every field that anEvent sets, so a decoder that drops or changes any one of them fails
// the round trip.
bool sameEvent(const eventRecord& a, const eventRecord& b)
{
    return a.id == b.id && a.opened == b.opened && a.cleared == b.cleared && a.host == b.host &&
           a.roomName == b.roomName && a.kind == b.kind && a.detail == b.detail;
}

// Returns the CPU time used by the calling thread alone, in nanoseconds; for example, tv_sec 2 and
// tv_nsec 5 give 2000000005. Time the thread spends waiting on other processes does not count.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// An input that is not a JSON object gives an empty object. Together with compact, these let a
// test edit an encoded payload field by field and write it back.
QJsonObject parsed(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

} // namespace

TEST(teamMessages, everyMessageComesBackAsItWasMade)
{
    {
        // A closed event from a named host goes first; then an open event with no host goes
        // through the same decoder.
        eventMsg m{QStringLiteral("poller-a"), anEvent(41, false)};
        eventMsg got;
        QString error;
        ASSERT_TRUE(decodeEvent(encodeEvent(m), got, error)) << error.toStdString();
        EXPECT_EQ(got.poller, m.poller);
        EXPECT_TRUE(sameEvent(got.event, m.event));
        m.event = anEvent(42, true);
        m.event.host.clear(); // the poller's own event
        ASSERT_TRUE(decodeEvent(encodeEvent(m), got, error)) << error.toStdString();
        EXPECT_TRUE(sameEvent(got.event, m.event));
        EXPECT_TRUE(got.event.isOpen());
    }
    {
        const std::unique_ptr<roomObj> room = roomObj::unpolled();
        roomStateMsg m;
        m.host = QStringLiteral("");
        m.poller = QStringLiteral("poller-a");
        m.epoch = 1765000000123;
        // 2^53 − 1 is the largest integer a double holds exactly, and JSON numbers are doubles, so
        // this checks that seq is carried with no loss at the top of its range.
        m.seq = (1ll << 53) - 1;
        m.order = 10000;
        m.time = QDateTime::fromMSecsSinceEpoch(1765000000999, Qt::UTC);
        // An unpolled room's stateProps supplies every property a real room reports, so the whole
        // set makes the round trip and not a hand-picked few.
        m.props = room->stateProps();
        m.host = QStringLiteral("room-9");
        // The host also sits inside props, as it does in the fixed payload of
        // fixedMessagesEncodeToTheSameBytes.
        m.props.insert(QStringLiteral("host"), m.host);
        m.events = {anEvent(1, true), anEvent(2, true)};
        roomStateMsg got;
        QString error;
        ASSERT_TRUE(decodeRoomState(encodeRoomState(m), got, error)) << error.toStdString();
        EXPECT_EQ(got.host, m.host);
        EXPECT_EQ(got.poller, m.poller);
        EXPECT_EQ(got.epoch, m.epoch);
        EXPECT_EQ(got.seq, m.seq);
        EXPECT_EQ(got.order, m.order);
        EXPECT_EQ(got.time, m.time);
        EXPECT_EQ(got.props, m.props);
        ASSERT_EQ(got.events.size(), 2);
        EXPECT_TRUE(sameEvent(got.events[1], m.events[1]));
        // "cells" is not read: a state without it, or with the rendered texts of before, is taken.
        for (const QJsonValue cells : {QJsonValue(), QJsonValue(QJsonObject{{"Host", "room-9"}, {"Info", 1}})}) {
            // Each pass starts again from a fresh encoding: the first removes "cells" and the
            // second puts in an object of mixed value types.
            QJsonObject o = parsed(encodeRoomState(m));
            if (cells.isUndefined()) o.remove("cells");
            else o.insert("cells", cells);
            roomStateMsg again;
            ASSERT_TRUE(decodeRoomState(compact(o), again, error)) << error.toStdString();
            EXPECT_EQ(again.props, m.props);
        }
    }
    {
        QByteArray file;
        // char(i * 7) wraps around, so the 1000 bytes take in zero, high bytes and non-printable
        // ones; base64 must carry them unchanged.
        for (int i = 0; i < 1000; ++i) file += char(i * 7);
        // Each command kind is covered: two actions, notes with a newline and non-ASCII text and
        // an empty "by", credentials as a 100-byte sealed blob, firmware with a file, and packages
        // of one byte and of no bytes (size 0, base64 "").
        const std::vector<commandMsg> commands = {
            {uuid, "op1", commandKind::action, evActionPowerOn, {}, {}, {}, {}},
            {uuid, "op1", commandKind::action, evActionVol5, {}, {}, {}, {}},
            {uuid, "", commandKind::notes, 0, QStringLiteral("see https://x/\u00e9\nline 2"), {}, {}, {}},
            {uuid, "op1", commandKind::credentials, 0, {}, {}, {}, {}, QByteArray(100, '\x5a')},
            {uuid, "op1", commandKind::firmware, evStartDownloadPanlFW, {}, {}, {}, commandFile{"fw.bin", file}},
            {uuid, "op1", commandKind::package, 0, {}, {}, {}, commandFile{"pkg 1.zip", file.left(1)}},
            {uuid, "op1", commandKind::package, 0, {}, {}, {}, commandFile{"empty.zip", {}}},
        };
        for (const commandMsg& m : commands) {
            commandMsg got;
            QString error;
            ASSERT_TRUE(decodeCommand(encodeCommand(m), got, error)) << error.toStdString();
            EXPECT_EQ(got.id, m.id);
            EXPECT_EQ(got.by, m.by);
            EXPECT_EQ(got.kind, m.kind);
            EXPECT_EQ(got.code, m.code);
            EXPECT_EQ(got.text, m.text);
            EXPECT_EQ(got.user, m.user);
            EXPECT_EQ(got.password, m.password);
            EXPECT_EQ(got.sealed, m.sealed);
            // The file's presence must match before its fields are compared, because got.file is
            // dereferenced only when m.file is set.
            ASSERT_EQ(got.file.has_value(), m.file.has_value());
            if (m.file) {
                EXPECT_EQ(got.file->name, m.file->name);
                EXPECT_EQ(got.file->bytes, m.file->bytes);
            }
        }
    }
    // Progress carries a percent; duplicate has no text, and refused has text with a percent of 0.
    for (const outcomeMsg& m : {outcomeMsg{uuid, outcomeState::progress, QStringLiteral("downloading 40%"), 40},
                                outcomeMsg{uuid, outcomeState::duplicate, {}, 0},
                                outcomeMsg{uuid, outcomeState::refused, QStringLiteral("not allowed now"), 0}}) {
        outcomeMsg got;
        QString error;
        ASSERT_TRUE(decodeOutcome(encodeOutcome(m), got, error)) << error.toStdString();
        EXPECT_EQ(got.id, m.id);
        EXPECT_EQ(got.state, m.state);
        EXPECT_EQ(got.text, m.text);
        EXPECT_EQ(got.percent, m.percent);
    }
    {
        presenceMsg got;
        QString error;
        // The key is 32 bytes; decodePresence refuses a key of any other length, as the refusal
        // cases show.
        const presenceMsg on{true, 1234, QDateTime::fromMSecsSinceEpoch(1765000000000, Qt::UTC), QByteArray(32, '\x07'),
                             1765000000123};
        ASSERT_TRUE(decodePresence(encodePresence(on), got, error)) << error.toStdString();
        EXPECT_TRUE(got.online);
        EXPECT_EQ(got.rooms, 1234);
        EXPECT_EQ(got.since, on.since);
        EXPECT_EQ(got.key, on.key);
        EXPECT_EQ(got.epoch, on.epoch);
        // A presence encoded without db and frozen decodes with db unset and frozen false.
        EXPECT_FALSE(got.db.has_value());
        EXPECT_FALSE(got.frozen);
        // A poller of the database's list says whether it reaches the database, and when frozen.
        presenceMsg frozen = on;
        frozen.db = false;
        frozen.frozen = true;
        ASSERT_TRUE(decodePresence(encodePresence(frozen), got, error)) << error.toStdString();
        EXPECT_EQ(got.db, std::optional<bool>(false));
        EXPECT_TRUE(got.frozen);
        // offlinePayload(77) must decode as a presence that is offline, with epoch 77 and neither
        // db nor frozen.
        ASSERT_TRUE(decodePresence(offlinePayload(77), got, error)) << error.toStdString();
        EXPECT_FALSE(got.online);
        EXPECT_EQ(got.epoch, 77);
        EXPECT_FALSE(got.db.has_value() || got.frozen);
    }
    {
        // Read as the broker's tools read it: JSON of the fields, the time in milliseconds.
        const consolePresenceMsg on{true, QStringLiteral("alice"), QStringLiteral("operator"), QStringLiteral("north"),
                                    QDateTime::fromMSecsSinceEpoch(1765000000000, Qt::UTC)};
        // Parsed as plain JSON, not through a decoder, so the test pins the field names and forms
        // that outside tools see.
        const QJsonObject o = QJsonDocument::fromJson(encodeConsolePresence(on)).object();
        EXPECT_EQ(o.value("v").toInt(), 1);
        EXPECT_EQ(o.value("state").toString(), "online");
        EXPECT_EQ(o.value("user").toString(), on.user);
        EXPECT_EQ(o.value("role").toString(), on.role);
        EXPECT_EQ(o.value("site").toString(), on.site);
        // since arrives as a JSON number, read as a double and cut to whole milliseconds.
        EXPECT_EQ(qint64(o.value("since").toDouble()), on.since.toMSecsSinceEpoch());
        // gone sets only the user, and its state must still encode as "offline".
        consolePresenceMsg gone;
        gone.user = on.user;
        EXPECT_EQ(QJsonDocument::fromJson(encodeConsolePresence(gone)).object().value("state").toString(), "offline");
    }
    {
        closedEventsRequestMsg got;
        QString error;
        // An id with a dot is accepted here, while "a+b" is refused among the refusal cases.
        ASSERT_TRUE(
            decodeClosedEventsRequest(encodeClosedEventsRequest({QStringLiteral("console-7.q"), 30}), got, error));
        EXPECT_EQ(got.id, QStringLiteral("console-7.q"));
        EXPECT_EQ(got.days, 30);
        closedEventsAnswerMsg answer{
            QStringLiteral("console-7.q"), QStringLiteral("poller-a"), {anEvent(3, false), anEvent(4, false)}};
        closedEventsAnswerMsg gotAnswer;
        ASSERT_TRUE(decodeClosedEventsAnswer(encodeClosedEventsAnswer(answer), gotAnswer, error))
            << error.toStdString();
        EXPECT_EQ(gotAnswer.poller, answer.poller);
        ASSERT_EQ(gotAnswer.events.size(), 2);
        EXPECT_TRUE(sameEvent(gotAnswer.events[0], answer.events[0]));
    }
}

TEST(teamMessages, eachDecoderRefusesWhatItDoesNotTakeInFull)
{
    // Each good payload decodes. Each refusal changes one field of one of them, so the expected
    // error comes from that field alone.
    const QByteArray goodCommand = encodeCommand({uuid, "op1", commandKind::action, evActionPowerOn, {}, {}, {}, {}});
    const QByteArray goodFirmware = encodeCommand(
        {uuid, "op1", commandKind::firmware, evStartDownloadFirmware, {}, {}, {}, commandFile{"fw.bin", "abcd"}});
    const QByteArray goodOutcome = encodeOutcome({uuid, outcomeState::done, QStringLiteral("ok"), 0});
    const QByteArray goodEvent = encodeEvent({QStringLiteral("p1"), anEvent(5, true)});
    const QByteArray goodHistory = encodeClosedEventsRequest({QStringLiteral("c1"), 7});
    const QByteArray goodAnswer =
        encodeClosedEventsAnswer({QStringLiteral("c1"), QStringLiteral("p1"), {anEvent(6, false)}});

    // Parses the payload, applies the change and writes it back compactly; an unparsable payload
    // would begin as an empty object.
    const auto with = [](const QByteArray& payload, const std::function<void(QJsonObject&)>& change) {
        QJsonObject o = parsed(payload);
        change(o);
        return compact(o);
    };
    // 5000 nested brackets; the decoder must report them as not JSON rather than go on parsing.
    QByteArray deep;
    for (int i = 0; i < 5000; ++i) deep += '[';

    // Selects which decoder the refusal is fed to in the loop below.
    enum which { command, outcome, event, presence, closedEventsRequest, closedEventsAnswer, state };
    struct refusal {
        which decoder;
        QByteArray payload;
        // A substring the error text must contain, not the whole text.
        const char* error;
    };
    const std::vector<refusal> refusals = {
        {command, "", "is not JSON"},
        {command, "not json", "is not JSON"},
        {command, "[1,2]", "is not a JSON object"},
        {command, deep, "is not JSON"},
        {command, with(goodCommand, [](QJsonObject& o) { o.remove("v"); }), "has no version"},
        {command, with(goodCommand, [](QJsonObject& o) { o["v"] = 2; }),
         "is of version 2; this program reads version 1"},
        {command, with(goodCommand, [](QJsonObject& o) { o["v"] = "1"; }), "version (\"v\") that is no number"},
        {command, with(goodCommand, [](QJsonObject& o) { o["id"] = "42"; }), "\"id\" that cannot be used: not a UUID"},
        {command, with(goodCommand, [](QJsonObject& o) { o["id"] = 42; }), "\"id\" that is not text"},
        {command, with(goodCommand, [](QJsonObject& o) { o.remove("action"); }), "lacks \"action\""},
        {command, with(goodCommand, [](QJsonObject& o) { o["action"] = "format"; }),
         "asks for an action that is not one"},
        {command, with(goodCommand, [](QJsonObject& o) { o["action"] = 1e300; }),
         "\"action\" that is not a whole number"},
        {command, with(goodCommand, [](QJsonObject& o) { o["action"] = 6; }), "no action of the Actions menu"},
        {command, with(goodCommand, [](QJsonObject& o) { o["action"] = evStartDownloadFirmware; }),
         "no action of the Actions menu"},
        {command,
         with(goodCommand,
              [](QJsonObject& o) {
                  // A plain action that also carries a file must be refused.
                  o["file"] = QJsonObject{{"name", "a"}};
              }),
         "carries a file its action does not take"},
        {command, with(goodCommand, [](QJsonObject& o) { o["action"] = "credentials"; }), "lacks \"data\""},
        // A password in clear is refused, whatever else the command carries.
        {command,
         with(goodCommand,
              [](QJsonObject& o) {
                  // Credentials with a user and a password in clear are refused, even though
                  // "data" is present.
                  o["action"] = "credentials";
                  o["data"] = QJsonObject{{"user", "u"}, {"password", "pw"}};
              }),
         "credentials carry a user ID or password in clear"},
        {command,
         with(goodCommand,
              [](QJsonObject& o) {
                  o["action"] = "credentials";
                  // A sealed value does not excuse a clear password next to it.
                  o["data"] = QJsonObject{{"sealed", QString(QByteArray(80, 'x').toBase64())}, {"password", "pw"}};
              }),
         "credentials carry a user ID or password in clear"},
        {command,
         with(goodCommand,
              [](QJsonObject& o) {
                  o["action"] = "credentials";
                  // A base64 value too short to be a sealed box.
                  o["data"] = QJsonObject{{"sealed", "c2hvcnQ="}};
              }),
         "\"sealed\" that is not a sealed box"},
        {command,
         with(goodCommand,
              [](QJsonObject& o) {
                  o["action"] = "credentials";
                  // 8000 characters are over the length limit for "sealed", and this is reported
                  // before anything else about the value.
                  o["data"] = QJsonObject{{"sealed", QString(8000, 'A')}};
              }),
         "\"sealed\" longer than"},
        {command, with(goodFirmware, [](QJsonObject& o) { o["data"] = evActionPowerOn; }),
         "firmware transfer 9, which is none"},
        {command, with(goodFirmware, [](QJsonObject& o) { o.remove("file"); }), "lacks \"file\""},
        {command,
         with(goodFirmware,
              [](QJsonObject& o) {
                  QJsonObject f = o["file"].toObject();
                  // maxFileBytes + 1 is 67108865, one over the 67108864 the error names, and it is
                  // sent as a double as JSON would carry it.
                  f["size"] = double(maxFileBytes + 1);
                  o["file"] = f;
              }),
         "\"size\" that is not a whole number from 0 to 67108864"},
        {command,
         with(goodFirmware,
              [](QJsonObject& o) {
                  QJsonObject f = o["file"].toObject();
                  // The declared size of 7 does not match the 4 bytes that "abcd" encodes to.
                  f["size"] = 7;
                  o["file"] = f;
              }),
         "is not 7 bytes in base64"},
        {command,
         with(goodFirmware,
              [](QJsonObject& o) {
                  QJsonObject f = o["file"].toObject();
                  // '*' is not a base64 character; size 3 matches the length a four-character
                  // base64 would give, so only the validity check can fail.
                  f["base64"] = "YW*j";
                  f["size"] = 3;
                  o["file"] = f;
              }),
         "is not valid base64"},
        {command,
         with(goodFirmware,
              [](QJsonObject& o) {
                  QJsonObject f = o["file"].toObject();
                  // A file name with a folder separator is refused, so a name cannot point outside
                  // the target folder.
                  f["name"] = "../etc/passwd";
                  o["file"] = f;
              }),
         "folder separator"},
        {command, QByteArray(maxPayloadBytes + 1, ' '), "larger than"},
        {outcome, with(goodOutcome, [](QJsonObject& o) { o["state"] = "exploded"; }), "\"state\" that is not one"},
        {outcome, with(goodOutcome, [](QJsonObject& o) { o["percent"] = 101; }), "\"percent\" that is not a whole"},
        {outcome, with(goodOutcome, [](QJsonObject& o) { o["text"] = QJsonArray{}; }), "\"text\" that is not text"},
        {event, with(goodEvent, [](QJsonObject& o) { o["poller"] = "a/b"; }), "\"poller\" that cannot be used"},
        {event, with(goodEvent, [](QJsonObject& o) { o["host"] = "x/#"; }), "\"host\" that cannot be used"},
        {event, with(goodEvent, [](QJsonObject& o) { o["opened"] = 1e18; }), "\"opened\" that is not a whole number"},
        {event, with(goodEvent, [](QJsonObject& o) { o["kind"] = ""; }), "empty \"kind\""},
        {event, with(goodEvent, [](QJsonObject& o) { o["detail"] = QString(70000, 'x'); }), "longer than 65536"},
        {event, with(goodEvent, [](QJsonObject& o) { o["id"] = 0.5; }), "\"id\" that is not a whole number"},
        {presence, R"({"v":1,"state":"maybe"})", "neither \"online\" nor \"offline\""},
        {presence, R"({"v":1,"state":"online","rooms":-1})", "\"rooms\" that is not a whole number"},
        {presence, R"({"v":1,"state":"online","epoch":-5})", "\"epoch\" that is not a whole number"},
        {presence, R"({"v":1,"state":"online","key":"c2hvcnQ="})", "\"key\" that is not 32 bytes in base64"},
        {presence, R"({"v":1,"state":"online","key":"*not base64*"})", "\"key\" that is not 32 bytes in base64"},
        {presence, R"({"v":1,"state":"online","db":"yes"})", "\"db\" that is neither true nor false"},
        {presence, R"({"v":1,"state":"online","assignment":"thawed"})", "\"assignment\" other than \"frozen\""},
        {closedEventsAnswer, QByteArray(maxClosedEventsAnswerBytes + 1, ' '), "larger than 16777216 bytes"},
        {closedEventsRequest, with(goodHistory, [](QJsonObject& o) { o["days"] = 0; }), "\"days\" that is not a whole"},
        {closedEventsRequest, with(goodHistory, [](QJsonObject& o) { o["days"] = 1e9; }),
         "\"days\" that is not a whole"},
        {closedEventsRequest, with(goodHistory, [](QJsonObject& o) { o["id"] = "a+b"; }), "\"id\" that cannot be used"},
        {closedEventsAnswer, with(goodAnswer, [](QJsonObject& o) { o["events"] = QJsonArray{1}; }),
         "event 1 is not an object"},
        {closedEventsAnswer, with(goodAnswer, [](QJsonObject& o) { o["events"] = QJsonObject{}; }),
         "\"events\" that is not a list"},
        {state, R"({"v":1,"host":"h","poller":"p","seq":1,"time":0,"cells":{},"props":{},"events":[]})",
         "room state is refused: the room's state lacks"},
        {state, R"({"v":1,"host":"h","poller":"p","seq":-1,"time":0,"cells":{},"props":{},"events":[]})",
         "\"seq\" that is not a whole number"},
        {state, R"({"v":1,"host":"h","poller":"p","epoch":"x","seq":1,"time":0,"cells":{},"props":{},"events":[]})",
         "\"epoch\" that is not a whole number"},
        {state, R"({"v":1,"host":"h","poller":"p","seq":1,"order":-1,"time":0,"cells":{},"props":{},"events":[]})",
         "\"order\" that is not a whole number"},
    };

    // Each output starts with "kept" values. A refusal must return false, leave those values as
    // they were and explain itself with the expected substring.
    for (const refusal& c : refusals) {
        QString error;
        bool taken = true;
        bool untouched = true;
        switch (c.decoder) {
        case command: {
            // The command's "by" and "text" act as sentinels for a decoder that writes part of a
            // message before it fails.
            commandMsg out{uuid, "kept", commandKind::notes, 0, QStringLiteral("kept"), {}, {}, {}};
            taken = decodeCommand(c.payload, out, error);
            untouched = out.by == "kept" && out.text == "kept";
            break;
        }
        case outcome: {
            outcomeMsg out{QStringLiteral("kept"), outcomeState::failed, {}, 3};
            taken = decodeOutcome(c.payload, out, error);
            untouched = out.id == "kept" && out.percent == 3;
            break;
        }
        case event: {
            eventMsg out{QStringLiteral("kept"), {}};
            taken = decodeEvent(c.payload, out, error);
            untouched = out.poller == "kept";
            break;
        }
        case presence: {
            // online and rooms 9 are the values a refused presence must not overwrite.
            presenceMsg out{true, 9, {}};
            taken = decodePresence(c.payload, out, error);
            untouched = out.online && out.rooms == 9;
            break;
        }
        case closedEventsRequest: {
            closedEventsRequestMsg out{QStringLiteral("kept"), 2};
            taken = decodeClosedEventsRequest(c.payload, out, error);
            untouched = out.id == "kept" && out.days == 2;
            break;
        }
        case closedEventsAnswer: {
            closedEventsAnswerMsg out{QStringLiteral("kept"), {}, {}};
            taken = decodeClosedEventsAnswer(c.payload, out, error);
            untouched = out.id == "kept";
            break;
        }
        case state: {
            // Only host is set as a sentinel; the other fields are not checked.
            roomStateMsg out;
            out.host = QStringLiteral("kept");
            taken = decodeRoomState(c.payload, out, error);
            untouched = out.host == "kept";
            break;
        }
        }
        // Only the first 200 bytes are printed, because some payloads are over maxPayloadBytes.
        EXPECT_FALSE(taken) << c.payload.left(200).toStdString();
        EXPECT_TRUE(untouched) << c.payload.left(200).toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.error)))
            << c.payload.left(200).toStdString() << "\n -> " << error.toStdString();
    }
}

TEST(teamMessages, aCommandMayCarryAFileOfUpTo64MiB)
{
    // The file is exactly maxFileBytes (64 MiB), the largest size allowed.
    commandMsg m{
        uuid, "op1", commandKind::package, 0, {}, {}, {}, commandFile{"big.zip", QByteArray(maxFileBytes, 'z')}};
    // The console makes it on its window's thread: it costs about what the file's base64
    // costs, not a JSON writer's pass over every character. Each is timed three times and
    // the least taken: the fresh pages of 64 MiB cost the thread more while other processes
    // use the machine's memory, whatever the code does.
    qint64 base64Ns = LLONG_MAX, encodeNs = LLONG_MAX;
    QByteArray payload;
    // Three rounds are run and the least time of each kind is kept. Payload is cleared first so
    // that the previous round's copy is freed before the next allocation.
    for (int round = 0; round < 3; ++round) {
        payload.clear();
        const qint64 before = threadCpuNs();
        // Base64 of the same bytes on the same thread is the reference cost that encodeCommand is
        // measured against.
        const QByteArray base64 = m.file->bytes.toBase64();
        const qint64 afterBase64 = threadCpuNs();
        payload = encodeCommand(m);
        base64Ns = std::min(base64Ns, afterBase64 - before);
        encodeNs = std::min(encodeNs, threadCpuNs() - afterBase64);
    }
    // Encoding may cost at most five times the bare base64. Times are in nanoseconds and are
    // printed in milliseconds.
    EXPECT_LT(encodeNs, 5 * base64Ns) << "base64 " << base64Ns / 1000000 << " ms, command " << encodeNs / 1000000
                                      << " ms";
    // Base64 of 64 MiB is 4 × ceil(67108864 / 3) = 89478488 characters, so maxPayloadBytes must
    // leave room for that plus the other fields.
    EXPECT_LE(payload.size(), maxPayloadBytes);
    commandMsg got;
    QString error;
    ASSERT_TRUE(decodeCommand(payload, got, error)) << error.toStdString();
    EXPECT_EQ(got.file->bytes.size(), maxFileBytes);
    // One byte more is refused by its declared size, before its text is decoded.
    m.file->bytes.append('z');
    EXPECT_FALSE(decodeCommand(encodeCommand(m), got, error));
    EXPECT_TRUE(error.contains(QLatin1String("\"size\" that is not a whole number from 0 to 67108864")))
        << error.toStdString();
}

// The bytes on the wire are the ones every reader so far takes: fixed messages encode to
// fixed payloads (a room state's "cells" written empty for the consoles that require it).
TEST(teamMessages, fixedMessagesEncodeToTheSameBytes)
{
    // The same instant as anEvent's opened, so 1765000000123 shows up for several fields in the
    // expected bytes.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1765000000123, Qt::UTC);
    roomStateMsg state;
    state.host = QStringLiteral("10.1.2.3");
    state.poller = QStringLiteral("poller-a");
    state.epoch = 1765000000000;
    state.seq = 12;
    state.order = 3;
    state.time = t;
    state.props = QJsonObject{{"host", state.host}, {"volume", 4}};
    state.events = {anEvent(7, true), anEvent(8, false)};
    // untimed checks that an empty time encodes as null, epoch as 0 and an empty list as [].
    roomStateMsg untimed = state;
    untimed.time = QDateTime();
    untimed.epoch = 0;
    untimed.events.clear();
    presenceMsg online{true, 1234, t, QByteArray(32, '\x07'), 1765000000000};
    // Keys are in alphabetical order except in a command's file part, which follows "v" as name,
    // size, base64. A refused outcome drops its percent of 40, a presence with no key leaves out
    // "key", and offline has rooms 0 and since null.
    const struct {
        QByteArray got;
        QByteArray wanted;
    } cases[] = {
        {encodeEvent({QStringLiteral("poller-a"), anEvent(41, false)}),
         "{\"cleared\":1765000090123,\"detail\":\"97% of the lamp life used (2900 of 3000 "
         "hours)\",\"host\":\"10.1.2.3\",\"id\":41,\"kind\":\"Lamp near end of "
         "life\",\"opened\":1765000000123,\"poller\":\"poller-a\",\"room\":\"Room \xC3\xA9 12\",\"v\":1}"},
        {encodeRoomState(state),
         "{\"cells\":{},\"epoch\":1765000000000,\"events\":[{\"detail\":\"97% of the lamp life used (2900 of 3000 "
         "hours)\",\"host\":\"10.1.2.3\",\"id\":7,\"kind\":\"Lamp near end of "
         "life\",\"opened\":1765000000123,\"room\":\"Room \xC3\xA9 12\"},{\"cleared\":1765000090123,\"detail\":\"97% "
         "of the lamp life used (2900 of 3000 hours)\",\"host\":\"10.1.2.3\",\"id\":8,\"kind\":\"Lamp near end of "
         "life\",\"opened\":1765000000123,\"room\":\"Room \xC3\xA9 "
         "12\"}],\"host\":\"10.1.2.3\",\"order\":3,\"poller\":\"poller-a\",\"props\":{\"host\":\"10.1.2.3\",\"volume\":"
         "4},\"seq\":12,\"time\":1765000000123,\"v\":1}"},
        {encodeRoomState(untimed),
         "{\"cells\":{},\"epoch\":0,\"events\":[],\"host\":\"10.1.2.3\",\"order\":3,\"poller\":\"poller-a\",\"props\":{"
         "\"host\":\"10.1.2.3\",\"volume\":4},\"seq\":12,\"time\":null,\"v\":1}"},
        {encodeCommand({uuid, "op1", commandKind::action, evActionPowerOn, {}, {}, {}, {}}),
         "{\"action\":9,\"by\":\"op1\",\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"v\":1}"},
        {encodeCommand({uuid, "", commandKind::notes, 0, QStringLiteral("line 1\n\"2\""), {}, {}, {}}),
         "{\"action\":\"notes\",\"by\":\"\",\"data\":\"line "
         "1\\n\\\"2\\\"\",\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"v\":1}"},
        {encodeCommand({uuid, "op1", commandKind::credentials, 0, {}, {}, {}, {}, QByteArray(40, '\x5a')}),
         "{\"action\":\"credentials\",\"by\":\"op1\",\"data\":{\"sealed\":"
         "\"WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWg==\"},\"id\":\"0f8fad5b-d9cb-469f-a165-"
         "70867728950e\",\"v\":1}"},
        {encodeCommand(
             {uuid, "op1", commandKind::firmware, evStartDownloadPanlFW, {}, {}, {}, commandFile{"fw.bin", "abcde"}}),
         "{\"action\":\"firmware\",\"by\":\"op1\",\"data\":4,\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"v\":1,"
         "\"file\":{\"name\":\"fw.bin\",\"size\":5,\"base64\":\"YWJjZGU=\"}}"},
        {encodeCommand({uuid, "op1", commandKind::package, 0, {}, {}, {}, commandFile{"pkg.zip", {}}}),
         "{\"action\":\"package\",\"by\":\"op1\",\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"v\":1,\"file\":{"
         "\"name\":\"pkg.zip\",\"size\":0,\"base64\":\"\"}}"},
        {encodeOutcome({uuid, outcomeState::progress, QStringLiteral("downloading"), 40}),
         "{\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"percent\":40,\"state\":\"progress\",\"text\":"
         "\"downloading\",\"v\":1}"},
        {encodeOutcome({uuid, outcomeState::refused, QStringLiteral("no"), 40}),
         "{\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"state\":\"refused\",\"text\":\"no\",\"v\":1}"},
        {encodePresence(online), "{\"epoch\":1765000000000,\"key\":\"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=\","
                                 "\"rooms\":1234,\"since\":1765000000123,\"state\":\"online\",\"v\":1}"},
        {offlinePayload(77), "{\"epoch\":77,\"rooms\":0,\"since\":null,\"state\":\"offline\",\"v\":1}"},
        {encodePresence({true, 3, t, {}, 1765000000000, true, true}),
         "{\"assignment\":\"frozen\",\"db\":true,\"epoch\":1765000000000,\"rooms\":3,\"since\":1765000000123,"
         "\"state\":\"online\",\"v\":1}"},
        {encodeConsolePresence({true, QStringLiteral("alice"), QStringLiteral("operator"), QStringLiteral("north"), t}),
         "{\"role\":\"operator\",\"since\":1765000000123,\"site\":\"north\",\"state\":\"online\",\"user\":\"alice\","
         "\"v\":1}"},
        {encodeConsolePresence({false, QStringLiteral("alice"), {}, QStringLiteral("north"), {}}),
         "{\"role\":\"\",\"since\":null,\"site\":\"north\",\"state\":\"offline\",\"user\":\"alice\",\"v\":1}"},
        {encodeRoster({{QStringLiteral("10.1.2.3"), QStringLiteral("room-9.example")}}),
         "{\"hosts\":[\"10.1.2.3\",\"room-9.example\"],\"v\":1}"},
        {encodeClosedEventsRequest({QStringLiteral("console-7"), 30}), "{\"days\":30,\"id\":\"console-7\",\"v\":1}"},
        {encodeClosedEventsAnswer({QStringLiteral("console-7"), QStringLiteral("poller-a"), {anEvent(3, false)}}),
         "{\"events\":[{\"cleared\":1765000090123,\"detail\":\"97% of the lamp life used (2900 of 3000 "
         "hours)\",\"host\":\"10.1.2.3\",\"id\":3,\"kind\":\"Lamp near end of "
         "life\",\"opened\":1765000000123,\"room\":\"Room \xC3\xA9 "
         "12\"}],\"id\":\"console-7\",\"poller\":\"poller-a\",\"v\":1}"},
    };
    // The bytes are compared as std::string so that a failure prints both payloads in readable
    // form.
    for (const auto& c : cases) EXPECT_EQ(c.got.toStdString(), c.wanted.toStdString());
}
