#pragma once
// The messages pollers and consoles exchange over the broker, as versioned JSON ("v": 1).
// Each encoder makes the payload of one topic; each decoder reads a payload from anyone
// who may publish on that topic: anything it does not take in full (not JSON, a wrong
// type, a key missing, a number out of range, too deep, another version) is refused with
// a clear text, and the output is left as it was, so that nothing of it is applied.
//
// Conventions of every message:
//   times      whole milliseconds since 1970-01-01 UTC (a JSON number); absent or null
//              where a time is not set (an open event's "cleared")
//   numbers    whole numbers only, within the range the field allows
//   texts      every text has a bound; a room's device texts ride in its props as
//              roomObj::stateProps writes them (bytes, one character per byte)
//   secrets    no message carries a room's user id or password readable: the credentials
//              command that sets new ones carries them sealed to the owning poller's key
//              (team/sealedBox.h), and a command with them in clear is refused
#include "records/eventRecord.h"
#include "room/roomObj.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace teamMessages {

constexpr int version = 1;
// A file carried by a command: at most this many bytes once decoded.
constexpr qint64 maxFileBytes = 64ll * 1024 * 1024;
// Any payload larger than this is refused before it is parsed (a command with the largest
// file and its base64 overhead fits; no other message comes near).
constexpr qint64 maxPayloadBytes = (maxFileBytes + 2) / 3 * 4 + 1024 * 1024;

// Notes sent to a room: at most this many bytes of UTF-8. They ride in every state of the
// room, so that a console's state limit stays far away.
constexpr qint64 maxNotesBytes = 64 * 1024;
// "" when the notes can be sent, else why not (naming the limit).
QString notesProblem(const QString& notes);
// The longest text each field of a room's state may carry, fit for what it means (a room's
// name is a few dozen characters on its panel): a state that carries more is refused whole,
// naming the field, so that no poller login's state makes every console lay out megabytes;
// a poller cuts what its devices said to these bounds before it publishes.
qsizetype stateTextBound(QLatin1StringView key);
constexpr qsizetype stateListTextBound = 1024; // each of alertMsgs and legends
// "" when every text of the state's props is within its bound, else which is not.
QString stateTextProblem(const QJsonObject& props);
// Cuts every text of the props to its bound.
void cutStateTexts(QJsonObject& props);
// The notes without control characters but tab, line feed and carriage return (which
// would reach the notes file raw); how many were left out.
qsizetype stripNotesControls(QString& notes);

// A closed-events answer: at most this many bytes. A poller's answer keeps to it by leaving out
// its oldest events.
constexpr qint64 maxClosedEventsAnswerBytes = 16ll * 1024 * 1024;

// ---------------------------------------------------------------- events

// An event as a poller's event store holds it: "id" is the poller's own number for it (a
// console tells events apart by poller and id), "cleared" is absent while it is open.
// "poller" (here and in every message) repeats the poller's id for a human reader; a reader
// takes the poller from the topic, which the broker lets only that poller publish on.
// JSON: {v, id, poller, host, room, kind, detail, opened, cleared}
struct eventMsg {
    QString poller;
    eventRecord event; // unmailed is not carried
};
QByteArray encodeEvent(const eventMsg& m);
bool decodeEvent(const QByteArray& payload, eventMsg& out, QString& error);

// ---------------------------------------------------------------- room state

// The retained state of one room: "props" every property the grid, the filter, the
// tooltips, the usage report and the events read from the room (roomObj::stateProps, taken
// by roomObj::applyStateProps: a console renders its row from them), "events" its open
// events. "cells" is written empty for consoles of before, which required it, and not read.
// JSON: {v, host, poller, epoch, seq, order, time, cells: {}, props: {...}, events: [event
// objects without "v" and "poller"]}
struct roomStateMsg {
    QString host;
    QString poller;
    // The poller's start: larger at every start of it (0: a poller that does not tell it).
    // A console orders a room's states by epoch, then seq.
    qint64 epoch = 0;
    qint64 seq = 0;   // grows by one with every state a poller publishes for the room in its epoch
    qint32 order = 0; // the room's place in its poller's list, from 1 (0: not told)
    QDateTime time;   // UTC, when the poller made the state
    QJsonObject props;
    QList<eventRecord> events;
    // Decoded: props as read and checked, to be set on a room by roomObj::applyState
    // without reading them again (not encoded).
    std::shared_ptr<const roomObj::stateValues> values;
};
QByteArray encodeRoomState(const roomStateMsg& m);
// Also reads props as roomObj::applyStateProps would take them: a decoded state applies.
bool decodeRoomState(const QByteArray& payload, roomStateMsg& out, QString& error);

// ---------------------------------------------------------------- commands

// What a command asks of the poller that owns the room.
enum class commandKind : quint8 {
    action,      // an action of the Actions menu by its code (roomActions.h); no file
    notes,       // new notes for the room: text
    credentials, // a new user id and password for the room (both empty: clear them)
    firmware,    // a firmware or web page transfer: code (evStartDownloadWebrom..PanlFW) and file
    package,     // a room controller's package update: file
};

struct commandFile {
    QString name; // the file's name as the operator chose it, without a folder
    QByteArray bytes;
};

// JSON: {v, id, by, action, data, file: {name, size, base64}}
//   action: the action code as a number, or "notes" | "credentials" | "firmware" | "package"
//   data:   notes: the text; credentials: {sealed: base64 of the sealed box}; firmware: the
//           transfer's action code; otherwise absent
//   file:   firmware and package only; size is the decoded size, at most maxFileBytes
struct commandMsg {
    QString id; // a UUID as text, "{}" left off; a poller carries out each id once
    QString by; // the sender's own claim, kept for older readers: the author is the topic's user
    commandKind kind = commandKind::action;
    qint32 code = 0;        // action and firmware: the action code
    QString text;           // notes
    QString user, password; // credentials, once opened by the poller; never encoded
    std::optional<commandFile> file;
    QByteArray sealed; // credentials: the box sealCredentials made
};
QByteArray encodeCommand(const commandMsg& m);
bool decodeCommand(const QByteArray& payload, commandMsg& out, QString& error);

// A room's new user ID and password sealed to its poller's public key, for this command's
// id and room only: false with why when they cannot be sealed (no key, too long). The time it
// was sealed rides inside the box ("at", version 2 of its contents; an invalid time leaves
// it out, as consoles before it sealed), so that a copy of the command taken from the
// broker's store is refused once old, whatever the poller's ledger of ids still holds.
bool sealCredentials(const QByteArray& pollerKey, const QString& id, const QString& host, const QString& user,
                     const QString& password, QByteArray& sealed, QString& why,
                     const QDateTime& at = QDateTime::currentDateTimeUtc());
// A sealed box is carried out within a day of its sealing (a poller away that long takes the
// commands queued for it on its return), and up to ten minutes before it by the poller's
// clock (a console's clock a little ahead).
constexpr qint64 maxCredentialsAgeMs = 24 * 3600 * 1000;
constexpr qint64 maxCredentialsAheadMs = 10 * 60 * 1000;
// "" when a box sealed at that time may be carried out now, else why not.
QString credentialsTimeProblem(const QDateTime& sealedAt, const QDateTime& now);
// Opens what sealCredentials made with the poller's private key; false with why (holding
// no secret) when the box does not open for this id and room or holds no credentials.
bool openCredentials(const QByteArray& privateKey, const QString& id, const QString& host, const QByteArray& sealed,
                     QString& user, QString& password, QString& why, QDateTime* sealedAt = nullptr);
// ---------------------------------------------------------------- outcomes

enum class outcomeState : quint8 { accepted, progress, done, failed, refused, duplicate };
// JSON: {v, id, state: "accepted"|"progress"|"done"|"failed"|"refused"|"duplicate", text,
// percent (progress only, 0-100)}
// The state's word in the message and in the poller's ledger.
QLatin1String outcomeName(outcomeState state);
struct outcomeMsg {
    QString id; // the command's id
    outcomeState state = outcomeState::accepted;
    QString text; // what the operator is shown ("" for none)
    qint32 percent = 0;
};
QByteArray encodeOutcome(const outcomeMsg& m);
bool decodeOutcome(const QByteArray& payload, outcomeMsg& out, QString& error);

// ---------------------------------------------------------------- presence

// JSON: {v, state: "online"|"offline", rooms, since, epoch, key}. The broker's last will
// publishes the offline form, made before the poller knows its rooms. "key" (base64) is the
// poller's public key, which secrets for it are sealed to; it rides in the will too, so a
// console seals to a poller that is away. "epoch" is the poller's start, as its states carry
// it, in the will too: a will of an earlier start says nothing of a later one. A poller that
// takes its rooms from the team's database also says whether its last beat there went
// through ("db": true|false) and, while nobody of its site reaches the database and it
// keeps its rooms past its lease, "assignment": "frozen"; a poller of a list file says
// neither.
struct presenceMsg {
    bool online = false;
    qint32 rooms = 0;
    QDateTime since;  // UTC; when the poller came online (invalid in the will)
    QByteArray key;   // raw X25519 public key; empty when none was given
    qint64 epoch = 0; // the poller's start (0: not told)
    std::optional<bool> db;
    bool frozen = false;
};
QByteArray encodePresence(const presenceMsg& m);
QByteArray offlinePayload(qint64 epoch = 0);

// A console's presence, retained on its own topic with an offline will, so that the team
// sees who watches (its broker's tools; no program of the team takes it). JSON: {v, state,
// user, role: "operator"|"viewer", site, since}
struct consolePresenceMsg {
    bool online = false;
    QString user;
    QString role; // what the broker let the console do, as it found out
    QString site;
    QDateTime since;
};
QByteArray encodeConsolePresence(const consolePresenceMsg& m);
bool decodePresence(const QByteArray& payload, presenceMsg& out, QString& error);

// ---------------------------------------------------------------- roster

// The hosts a poller serves, retained on its own roster topic: a console takes a room's
// state only from the poller whose roster names the room. JSON: {v, hosts: [host, ...]}
constexpr qint32 maxRosterHosts = 100000;
constexpr qint64 maxRosterBytes = 16ll * 1024 * 1024;
struct rosterMsg {
    QStringList hosts; // each once, each a host a topic takes
};
QByteArray encodeRoster(const rosterMsg& m);
bool decodeRoster(const QByteArray& payload, rosterMsg& out, QString& error);

// ---------------------------------------------------------------- closed events

// A console asks the pollers for the events closed in the last days; each answers on the
// console's reply topic. JSON: {v, id, days} and {v, id, poller, events: [event objects
// without "v" and "poller"]}
constexpr qint32 maxHistoryDays = 3650;
struct closedEventsRequestMsg {
    QString id; // chosen by the console, repeated in every answer
    qint32 days = 1;
};
QByteArray encodeClosedEventsRequest(const closedEventsRequestMsg& m);
bool decodeClosedEventsRequest(const QByteArray& payload, closedEventsRequestMsg& out, QString& error);

struct closedEventsAnswerMsg {
    QString id;
    QString poller;
    QList<eventRecord> events;
};
QByteArray encodeClosedEventsAnswer(const closedEventsAnswerMsg& m);
bool decodeClosedEventsAnswer(const QByteArray& payload, closedEventsAnswerMsg& out, QString& error);

} // namespace teamMessages
