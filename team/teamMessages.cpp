/*
 * Turns the team's messages into compact JSON payloads and back, and seals and opens a room's
 * credentials. Most messages are described once by a table of field entries. putFields writes each
 * entry of a table, and readFields reads the same entries through a reader. The reader keeps only
 * the first fault and ignores later reads, so a decoder can simply return that text. Each decoder
 * first passes the payload through open, which bounds its size, parses it and checks its "v". A
 * decoder sets its output only when every field is taken. Commands and rosters are coded by hand.
 * The state-text helpers bound a room's props, and the credentials helpers seal {user, password}
 * to a poller's key under a context made of a command id and a host.
 */
#include "team/teamMessages.h"

#include "room/roomActions.h"
#include "room/roomCodes.h"
#include "room/roomObj.h"
#include "team/sealedBox.h"
#include "team/teamTopics.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QUuid>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <variant>

namespace teamMessages {

namespace {

// Every message but a command (which carries a file) and a closed-events answer (which may carry
// years of events) is far smaller than this.
constexpr qint64 smallPayloadBytes = 4ll * 1024 * 1024;
// Bounds of the texts a message carries.
constexpr qsizetype maxShortText = 1024;     // a user, a kind, a room's name, a file's name
constexpr qsizetype maxLongText = 65536;     // a detail, an outcome's text
// 2^53 = 9007199254740992. number() compares through double, so larger bounds could not be told
// apart from their neighbours.
constexpr qint64 maxExactNumber = 1ll << 53; // doubles hold whole numbers exactly up to here
// Times from year 1 to 9999, as QDateTime keeps them.
constexpr qint64 earliestMs = -62135596800000ll;
constexpr qint64 latestMs = 253402300799999ll;

// Every encoder goes through this compact form.
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Every payload starts from this object; open refuses one without a matching "v".
QJsonObject withVersion()
{
    QJsonObject o;
    o.insert(QLatin1String("v"), version);
    return o;
}

// An unset time becomes null, which reader::time reads back as unset when the field is not
// required.
QJsonValue timeValue(const QDateTime& t) { return t.isValid() ? QJsonValue(t.toMSecsSinceEpoch()) : QJsonValue(); }

// Reads the fields of one JSON object of a message, noting the first fault: later reads
// then do nothing, and the message is refused with that fault's text.
class reader {
public:
    // Holds references to the object and to the caller's error string, so both must outlive the
    // reader. Nested readers share one error string and so keep a single first fault between them.
    reader(const QJsonObject& o, QString where, QString& error) : m_o(o), m_where(std::move(where)), m_error(error) {}

    bool ok() const { return m_error.isEmpty(); }
    // Keeps only the first fault and always returns false, so a caller can return it directly.
    bool fail(const QString& text)
    {
        if (ok()) m_error = m_where + ' ' + text;
        return false;
    }
    // Null counts as absent, just as text and number treat null like a missing key.
    bool has(const char* key) const
    {
        const auto it = m_o.constFind(QLatin1String(key));
        return it != m_o.constEnd() && !it->isNull();
    }
    QJsonValue value(const char* key) const { return m_o.value(QLatin1String(key)); }

    // When the key is absent or null, a required text is a fault and an optional one clears out.
    // The bound counts QString characters, not bytes.
    bool text(const char* key, QString& out, qsizetype maxChars, bool required = true)
    {
        if (!ok()) return false;
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull()) {
            if (required) return fail(QStringLiteral("lacks \"%1\"").arg(key));
            out.clear();
            return true;
        }
        if (!v.isString()) return fail(QStringLiteral("has a \"%1\" that is not text").arg(key));
        QString s = v.toString();
        if (s.size() > maxChars)
            return fail(QStringLiteral("has a \"%1\" longer than %2 characters").arg(key).arg(maxChars));
        out = std::move(s);
        return true;
    }

    // Reads a whole number into qint32 or qint64. An optional absent key leaves out as it was,
    // unlike text, which clears it.
    template <typename T>
    bool number(const char* key, T& out, qint64 lowest, qint64 highest, bool required = true)
    {
        if (!ok()) return false;
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull()) {
            if (required) return fail(QStringLiteral("lacks \"%1\"").arg(key));
            return true;
        }
        const double d = v.toDouble();
        // JSON numbers arrive as doubles, so whole-ness and range are checked on the double before
        // conversion. For example, 3 passes, while 3.5 or "3" is a fault.
        if (!v.isDouble() || !std::isfinite(d) || d != std::trunc(d) || d < double(lowest) || d > double(highest))
            return fail(QStringLiteral("has a \"%1\" that is not a whole number from %2 to %3")
                            .arg(key)
                            .arg(lowest)
                            .arg(highest));
        out = T(v.toInteger());
        return true;
    }

    // A time; null or absent leaves out invalid when it is not required.
    bool time(const char* key, QDateTime& out, bool required = true)
    {
        qint64 ms = 0;
        out = {};
        // An absent required time goes through number only to record its "lacks" fault. An absent
        // optional one returns ok(), so an earlier fault still yields false and out stays unset.
        if (!has(key)) return required ? number(key, ms, earliestMs, latestMs) : ok();
        if (!number(key, ms, earliestMs, latestMs)) return false;
        // Read as UTC milliseconds, the form timeValue writes.
        out = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        return true;
    }

    bool name(const char* key, QString& out, QString (*check)(const QString&), bool required = true)
    {
        // The text bound here is fixed at 256. An optional name left empty skips its check.
        if (!text(key, out, 256, required)) return false;
        if (out.isEmpty() && !required) return true;
        const QString why = check(out);
        // The check returns why a name cannot be used; an empty result means it can.
        return why.isEmpty() || fail(QStringLiteral("has a \"%1\" that cannot be used: %2").arg(key, why));
    }

    bool object(const char* key, QJsonObject& out) { return nested(key, out); }
    bool array(const char* key, QJsonArray& out) { return nested(key, out); }

    // An object (QJsonObject) or a list (QJsonArray) in the message.
    template <typename T>
    bool nested(const char* key, T& out)
    {
        // One body serves both objects and lists. isObject picks the type test, the fault's
        // wording and the conversion at compile time.
        constexpr bool isObject = std::is_same_v<T, QJsonObject>;
        if (!ok()) return false;
        const QJsonValue v = value(key);
        // Always required: there is no optional form.
        if (v.isUndefined() || v.isNull()) return fail(QStringLiteral("lacks \"%1\"").arg(key));
        if (isObject ? !v.isObject() : !v.isArray())
            return fail(QStringLiteral("has a \"%1\" that is not %2")
                            .arg(QLatin1String(key), isObject ? QLatin1String("an object") : QLatin1String("a list")));
        if constexpr (isObject) out = v.toObject();
        else out = v.toArray();
        return true;
    }

    // The events of a list, each read by readOne with its place in the fault's text.
    bool events(const char* key, QList<eventRecord>& out,
                bool (*readOne)(const QJsonObject&, const QString&, eventRecord&, QString&))
    {
        // Each element is read by readOne into a local list under a prefix such as "The room
        // state's event 3". out is replaced only when every element is read, so a fault leaves it
        // unchanged.
        QJsonArray a;
        if (!array(key, a)) return false;
        QList<eventRecord> got;
        got.reserve(a.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            const QString where = m_where + QStringLiteral("'s event %1").arg(i + 1);
            if (!a.at(i).isObject()) {
                // Written directly rather than through fail, because array() succeeded and so no
                // fault is recorded yet.
                m_error = where + QStringLiteral(" is not an object");
                return false;
            }
            eventRecord e;
            // readOne writes into the same error string, so its fault becomes this reader's fault.
            if (!readOne(a.at(i).toObject(), where, e, m_error)) return false;
            got.append(std::move(e));
        }
        out = std::move(got);
        return true;
    }

    // A Boolean travels as "online" or "offline"; any other text, or none, is a fault.
    bool onlineState(const char* key, bool& out)
    {
        QString state;
        if (!text(key, state, maxShortText)) return false;
        if (state != QLatin1String("online") && state != QLatin1String("offline"))
            return fail(QStringLiteral("has a \"%1\" that is neither \"online\" nor \"offline\"").arg(key));
        out = state == QLatin1String("online");
        return true;
    }

private:
    const QJsonObject& m_o;
    QString m_where;
    QString& m_error;
};

// The payload as a JSON object of this version; "" when it is one.
QString open(const QByteArray& payload, const char* what, qint64 maxBytes, QJsonObject& out)
{
    const QString name = QString::fromLatin1(what);
    // The size is checked first, so an oversized payload is refused before it is parsed.
    if (payload.size() > maxBytes)
        return QStringLiteral("The %1 is refused: it is larger than %2 bytes.").arg(name).arg(maxBytes);
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &pe);
    // The fault names the parser's reason and the byte offset where it failed.
    if (pe.error != QJsonParseError::NoError)
        return QStringLiteral("The %1 is not JSON: %2 at byte %3.").arg(name, pe.errorString()).arg(pe.offset);
    if (!doc.isObject()) return QStringLiteral("The %1 is not a JSON object.").arg(name);
    out = doc.object();
    const QJsonValue v = out.value(QLatin1String("v"));
    if (v.isUndefined()) return QStringLiteral("The %1 has no version (\"v\").").arg(name);
    if (!v.isDouble()) return QStringLiteral("The %1 has a version (\"v\") that is no number.").arg(name);
    // Compared as a double: any other number, fractional or not, is refused.
    if (v.toDouble() != double(version))
        return QStringLiteral("The %1 is of version %2; this program reads version %3.")
            .arg(name, QString::number(v.toDouble()))
            .arg(version);
    // Empty means the payload is a JSON object of this version, now held in out.
    return {};
}

// An empty host passes without a check; any other goes through teamTopics::checkHost.
QString hostOrProgram(const QString& host) { return host.isEmpty() ? QString() : teamTopics::checkHost(host); }

QString isUuid(const QString& id)
{
    // Requiring 36 characters rules out the braced form. A null result from QUuid::fromString
    // means the text is not a UUID.
    if (id.size() == 36 && !QUuid::fromString(id).isNull()) return {};
    return QStringLiteral("not a UUID (36 characters, without braces)");
}

// ---------------------------------------------------------------- fields

// One field of a message as the table of its message names it: its key, the member it
// fills and what a reader takes. Each message's encoder writes its table's fields and its
// decoder reads them, so that a field is named once.
template <typename M>
struct field {
    using member = std::variant<QString M::*, qint32 M::*, qint64 M::*, QDateTime M::*, QJsonObject M::*,
                                QList<eventRecord> M::*, bool M::*>;
    const char* key;
    member at;
    // Honoured only by text, name, number and time fields; object, list and online-state readers
    // always require their key.
    bool required = true;
    qint64 lowest = 0, highest = 0;             // a number's range; a text's most characters
    QString (*check)(const QString&) = nullptr; // a name's check: why it cannot be used
    bool omitUnset = false;                     // a time left out while it is not set (else null)
};

// Stores maxChars in highest, where readFields looks for a text's bound.
template <typename M>
field<M> textField(const char* key, QString M::*at, qsizetype maxChars, bool required = true)
{
    return {key, at, required, 0, maxChars};
}
template <typename M>
field<M> nameField(const char* key, QString M::*at, QString (*check)(const QString&), bool required = true)
{
    // The 256 only mirrors the bound that reader::name applies itself.
    return {key, at, required, 0, 256, check};
}
template <typename M, typename T>
field<M> numberField(const char* key, T M::*at, qint64 lowest, qint64 highest, bool required = true)
{
    // T must be qint32 or qint64 to fit the member variant.
    return {key, at, required, lowest, highest};
}
template <typename M>
field<M> timeField(const char* key, QDateTime M::*at, bool required = true, bool omitUnset = false)
{
    // omitUnset affects only writing; reading treats a missing key and a null alike.
    return {key, at, required, 0, 0, nullptr, omitUnset};
}
// An object, a list of events, or "online" | "offline" for a Boolean: always required.
template <typename M, typename T>
field<M> plainField(const char* key, T M::*at)
{
    return {key, at};
}

template <typename M>
using fieldList = std::initializer_list<field<M>>;

QJsonArray eventArray(const QList<eventRecord>& events);

template <typename M>
void putFields(QJsonObject& o, const M& m, fieldList<M> fields)
{
    // Visiting the variant picks the branch by the member's type. QString, qint32, qint64 and
    // QJsonObject fall through to the last branch and are inserted as they are.
    for (const field<M>& f : fields) {
        const QLatin1String key(f.key);
        std::visit(
            [&](auto at) {
                const auto& v = m.*at;
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QDateTime>) {
                    // An unset time becomes null unless omitUnset is set, in which case the key is
                    // left out. For example, an open event has no "cleared".
                    if (v.isValid() || !f.omitUnset) o.insert(key, timeValue(v));
                } else if constexpr (std::is_same_v<T, QList<eventRecord>>) {
                    // eventArray is declared above and defined after the tables, since it needs
                    // eventFields.
                    o.insert(key, eventArray(v));
                } else if constexpr (std::is_same_v<T, bool>) {
                    o.insert(key, v ? QLatin1String("online") : QLatin1String("offline"));
                } else {
                    o.insert(key, v);
                }
            },
            f.at);
    }
}

bool readEvent(const QJsonObject& o, const QString& where, eventRecord& e, QString& error);

template <typename M>
bool readFields(reader& r, M& m, fieldList<M> fields)
{
    // Every entry is visited even after a fault. The reader's calls then do nothing, and r.ok()
    // gives the overall result.
    for (const field<M>& f : fields) {
        std::visit(
            [&](auto at) {
                auto& v = m.*at;
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    // A field with a check is a name, bounded at 256 and checked. One without a
                    // check is plain text bounded by highest.
                    if (f.check) r.name(f.key, v, f.check, f.required);
                    else r.text(f.key, v, qsizetype(f.highest), f.required);
                } else if constexpr (std::is_same_v<T, QDateTime>) {
                    r.time(f.key, v, f.required);
                } else if constexpr (std::is_same_v<T, QJsonObject>) {
                    r.object(f.key, v);
                } else if constexpr (std::is_same_v<T, QList<eventRecord>>) {
                    r.events(f.key, v, readEvent);
                } else if constexpr (std::is_same_v<T, bool>) {
                    r.onlineState(f.key, v);
                } else {
                    // qint32 and qint64 members land here with the table's range.
                    r.number(f.key, v, f.lowest, f.highest, f.required);
                }
            },
            f.at);
    }
    return r.ok();
}

// ---------------------------------------------------------------- the tables

// JSON: {id, host, room, kind, detail, opened, cleared} ("cleared" left out while open).
const fieldList<eventRecord> eventFields = {
    numberField("id", &eventRecord::id, -maxExactNumber, maxExactNumber),
    nameField("host", &eventRecord::host, hostOrProgram, false),
    textField("room", &eventRecord::roomName, maxShortText, false),
    textField("kind", &eventRecord::kind, maxShortText),
    textField("detail", &eventRecord::detail, maxLongText, false),
    timeField("opened", &eventRecord::opened),
    timeField("cleared", &eventRecord::cleared, false, true),
};

// An event a poller took over with its room names the poller that opened it, whose number
// "id" is ("from"); one of the teller's own has none, as before.
void putEvent(QJsonObject& o, const eventRecord& e)
{
    // An event's fields go straight into o, so encodeEvent can put them beside the message's own
    // "poller".
    putFields(o, e, eventFields);
    // Written only when set; a reader that meets no "from" leaves the opener empty.
    if (!e.opener.isEmpty()) o.insert(QLatin1String("from"), e.opener);
}

bool readEventFields(reader& r, eventRecord& e)
{
    // kind must be present and non-empty. "from" is read last through the same reader, so its
    // result also carries any earlier fault.
    if (readFields(r, e, eventFields) && e.kind.isEmpty()) r.fail(QStringLiteral("has an empty \"kind\""));
    return r.name("from", e.opener, teamTopics::checkUser, false);
}

QJsonObject eventObject(const eventRecord& e)
{
    QJsonObject o;
    putEvent(o, e);
    return o;
}

bool readEvent(const QJsonObject& o, const QString& where, eventRecord& e, QString& error)
{
    // A fresh reader over one element, writing into the list reader's error string.
    reader r(o, where, error);
    return readEventFields(r, e);
}

QJsonArray eventArray(const QList<eventRecord>& events)
{
    QJsonArray a;
    for (const eventRecord& e : events) a.append(eventObject(e));
    return a;
}

// The message's own fault texts start with its name.
QString where(const char* what) { return QStringLiteral("The %1").arg(QLatin1String(what)); }

struct namedState {
    outcomeState state;
    const char* name;
};
// The only mapping between states and their wire names, used in both directions. A state not
// listed gets an empty name, which encodeOutcome leaves out and decodeOutcome then refuses.
constexpr namedState outcomeNames[] = {
    {outcomeState::accepted, "accepted"}, {outcomeState::progress, "progress"}, {outcomeState::done, "done"},
    {outcomeState::failed, "failed"},     {outcomeState::refused, "refused"},   {outcomeState::duplicate, "duplicate"},
};

struct namedCommand {
    commandKind kind;
    const char* name;
};
// commandKind::action is not listed: it travels as its numeric code rather than a name.
constexpr namedCommand commandNames[] = {
    {commandKind::notes, "notes"},
    {commandKind::credentials, "credentials"},
    {commandKind::firmware, "firmware"},
    {commandKind::package, "package"},
};

// A file's name as the operator chose it: no folder, nothing a file system or a log line
// would take for something else.
QString checkFileName(const QString& name)
{
    // The 256-character bound on a file name comes from reader::name.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("it is empty, \".\" or \"..\"");
    // Forward and back slashes, C0 controls and DEL are refused anywhere in the name.
    for (QChar c : name)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("it holds a folder separator or a control character");
    return {};
}

// The tables of the messages: what each carries beside "v" and its own parts (a command's
// action, an outcome's state, a presence's key, a roster's hosts).

const fieldList<eventMsg> eventMsgFields = {nameField("poller", &eventMsg::poller, teamTopics::checkUser)};

// epoch and order may be absent, leaving their members at roomStateMsg's defaults; seq is
// required.
const fieldList<roomStateMsg> roomStateFields = {
    nameField("host", &roomStateMsg::host, teamTopics::checkHost),
    nameField("poller", &roomStateMsg::poller, teamTopics::checkUser),
    numberField("epoch", &roomStateMsg::epoch, 0, maxExactNumber, false),
    numberField("seq", &roomStateMsg::seq, 0, maxExactNumber),
    numberField("order", &roomStateMsg::order, 0, std::numeric_limits<qint32>::max(), false),
    timeField("time", &roomStateMsg::time),
    plainField("props", &roomStateMsg::props),
    plainField("events", &roomStateMsg::events),
};

// Beside these, a command carries its action and, depending on its kind, "data" and "file".
// encodeCommand and decodeCommand write and read those by hand.
const fieldList<commandMsg> commandFields = {
    nameField("id", &commandMsg::id, isUuid),
    textField("by", &commandMsg::by, maxShortText, false),
};

// The state and percent are handled by the extra steps of encodeOutcome and decodeOutcome.
const fieldList<outcomeMsg> outcomeFields = {
    nameField("id", &outcomeMsg::id, isUuid),
    textField("text", &outcomeMsg::text, maxLongText, false),
};

// "key", "db" and "assignment" are written and read by hand around this table.
const fieldList<presenceMsg> presenceFields = {
    plainField("state", &presenceMsg::online),
    numberField("rooms", &presenceMsg::rooms, 0, std::numeric_limits<qint32>::max(), false),
    timeField("since", &presenceMsg::since, false),
    numberField("epoch", &presenceMsg::epoch, 0, maxExactNumber, false),
};

// Used only by encodeConsolePresence; no decoder in this file reads this table.
const fieldList<consolePresenceMsg> consolePresenceFields = {
    plainField("state", &consolePresenceMsg::online),
    textField("user", &consolePresenceMsg::user, maxShortText),
    textField("role", &consolePresenceMsg::role, maxShortText),
    textField("site", &consolePresenceMsg::site, maxShortText),
    timeField("since", &consolePresenceMsg::since, false),
};

// days runs from 1 to maxHistoryDays, and the id is checked by teamTopics::checkId.
const fieldList<closedEventsRequestMsg> closedEventsRequestFields = {
    nameField("id", &closedEventsRequestMsg::id, teamTopics::checkId),
    numberField("days", &closedEventsRequestMsg::days, 1, maxHistoryDays),
};

const fieldList<closedEventsAnswerMsg> closedEventsAnswerFields = {
    nameField("id", &closedEventsAnswerMsg::id, teamTopics::checkId),
    nameField("poller", &closedEventsAnswerMsg::poller, teamTopics::checkUser),
    plainField("events", &closedEventsAnswerMsg::events),
};

// A message of one table: its fields, then what more writes.
template <typename M>
QByteArray encodeWith(const M& m, fieldList<M> fields, const std::function<void(QJsonObject&)>& more = {})
{
    // Writes the version first, then the table's fields, then more, which may add keys or
    // overwrite them.
    QJsonObject o = withVersion();
    putFields(o, m, fields);
    if (more) more(o);
    return compact(o);
}

// The payload read into a message of one table, which more then checks and completes; out
// is set only when all of it is taken.
template <typename M>
bool decodeWith(const QByteArray& payload, const char* what, qint64 maxBytes, fieldList<M> fields, M& out,
                QString& error, const std::function<bool(reader&, M&)>& more = {})
{
    // error is both open's result and the reader's shared fault string, so on any failure it holds
    // the single reason.
    QJsonObject o;
    error = open(payload, what, maxBytes, o);
    if (!error.isEmpty()) return false;
    M m;
    reader r(o, where(what), error);
    // more runs only when the table read cleanly; out is left untouched unless both succeed.
    if (!readFields(r, m, fields) || (more && !more(r, m))) return false;
    out = std::move(m);
    return true;
}

} // namespace

// ---------------------------------------------------------------- events

QByteArray encodeEvent(const eventMsg& m)
{
    // The event's own keys sit at the top level next to "poller", not in a nested object.
    return encodeWith(m, eventMsgFields, [&](QJsonObject& o) { putEvent(o, m.event); });
}

bool decodeEvent(const QByteArray& payload, eventMsg& out, QString& error)
{
    // The extra step reads the event's fields, its non-empty kind and its optional "from" from the
    // same top-level object.
    return decodeWith<eventMsg>(payload, "event", smallPayloadBytes, eventMsgFields, out, error,
                                [](reader& r, eventMsg& m) { return readEventFields(r, m.event); });
}

// ---------------------------------------------------------------- room state

QByteArray encodeRoomState(const roomStateMsg& m)
{
    // Consoles of before read a state only with its "cells", which no reader uses now.
    return encodeWith(m, roomStateFields, [](QJsonObject& o) { o.insert(QLatin1String("cells"), QJsonObject()); });
}

bool decodeRoomState(const QByteArray& payload, roomStateMsg& out, QString& error)
{
    // After the table, the props' texts must be within their bounds and must give a state that
    // roomObj::readState accepts. The props' "host" must also equal the message's host, so a state
    // cannot be filed under another room.
    return decodeWith<roomStateMsg>(payload, "room state", smallPayloadBytes, roomStateFields, out, error,
                                    [](reader& r, roomStateMsg& m) {
                                        // The text bounds are checked before readState, so an
                                        // over-long text is refused with its own reason.
                                        QString why = stateTextProblem(m.props);
                                        if (!why.isEmpty()) return r.fail("is refused: " + why);
                                        m.values = roomObj::readState(m.props, why);
                                        if (!m.values) return r.fail("is refused: " + why);
                                        if (m.props.value(QLatin1String("host")).toString() != m.host)
                                            return r.fail(QStringLiteral("names another host in its props"));
                                        return true;
                                    });
}

// ---------------------------------------------------------------- commands

QByteArray encodeCommand(const commandMsg& m)
{
    // Written by hand because the action's form and "data" depend on the kind, and the file is
    // spliced in as raw bytes.
    QJsonObject o = withVersion();
    putFields(o, m, commandFields);
    switch (m.kind) {
    // A menu action travels as its number; the named kinds travel as text.
    case commandKind::action: o.insert(QLatin1String("action"), m.code); break;
    case commandKind::notes:
        o.insert(QLatin1String("action"), QLatin1String("notes"));
        o.insert(QLatin1String("data"), m.text);
        break;
    case commandKind::credentials:
        // Only the sealed box: the user ID and password never go out readable.
        o.insert(QLatin1String("action"), QLatin1String("credentials"));
        // The box travels as base64 inside {"sealed": …} under "data".
        o.insert(QLatin1String("data"),
                 QJsonObject{{QLatin1String("sealed"), QString::fromLatin1(m.sealed.toBase64())}});
        break;
    case commandKind::firmware:
        o.insert(QLatin1String("action"), QLatin1String("firmware"));
        o.insert(QLatin1String("data"), m.code);
        break;
    case commandKind::package: o.insert(QLatin1String("action"), QLatin1String("package")); break;
    }
    // Without a file, the payload is the plain compact object.
    if (!m.file) return compact(o);
    // Base64 needs no escape in a JSON string: the file's text is put in as it is, which a
    // JSON writer would go through character by character (seconds for the largest file).
    const QJsonObject file{{QLatin1String("name"), m.file->name},
                           {QLatin1String("size"), qint64(m.file->bytes.size())}};
    // The compact object loses its closing brace. Then ,"file": and the file object without its
    // brace are appended, followed by the base64 and two closing braces. For example, {…} becomes
    // {…,"file":{"name":"a.bin","size":3,"base64":"AAAA"}}. This relies on compact output ending
    // in } and on base64 holding no quote or backslash.
    QByteArray out = compact(o);
    out.chop(1); // "}"
    out += ",\"file\":";
    out += compact(file);
    out.chop(1);
    out += ",\"base64\":\"";
    out += m.file->bytes.toBase64();
    out += "\"}}";
    return out;
}

bool decodeCommand(const QByteArray& payload, commandMsg& out, QString& error)
{
    QJsonObject o;
    // Commands take the larger maxPayloadBytes because they may carry a file.
    error = open(payload, "command", maxPayloadBytes, o);
    if (!error.isEmpty()) return false;
    commandMsg m;
    reader r(o, where("command"), error);
    if (!readFields(r, m, commandFields)) return false;
    // "action" is either a name from commandNames or a number; any other type reaches number(),
    // which records the fault.
    const QJsonValue action = r.value("action");
    if (action.isString()) {
        const QString name = action.toString();
        const auto it = std::find_if(std::begin(commandNames), std::end(commandNames),
                                     [&](const namedCommand& c) { return name == QLatin1String(c.name); });
        if (it == std::end(commandNames))
            return r.fail(QStringLiteral("asks for an action that is not one: \"%1\"").arg(name.left(64)));
        m.kind = it->kind;
    } else if (action.isUndefined() || action.isNull()) {
        return r.fail(QStringLiteral("lacks \"action\""));
    } else {
        // Only menu actions that take no data can be sent as a bare number. A transfer goes by the
        // "firmware" name with its code in "data".
        if (!r.number("action", m.code, 0, std::numeric_limits<qint32>::max())) return false;
        const roomAction* row = roomActionFor(m.code);
        if (!row || row->data != actionData::nothing)
            return r.fail(QStringLiteral("asks for action %1, which is no action of the Actions menu").arg(m.code));
    }

    // Reads each kind's "data". Nothing reads "data" for action or package.
    switch (m.kind) {
    case commandKind::action:
    case commandKind::package: break;
    // Notes beyond their bound are refused by the poller with an outcome, which a decoder
    // that refuses cannot give: the payload's own bound holds here.
    case commandKind::notes: r.text("data", m.text, maxPayloadBytes); break;
    // Only a sealed box is accepted. A data object naming a clear user or password is refused,
    // even beside a box.
    case commandKind::credentials: {
        QJsonObject data;
        if (!r.object("data", data)) return false;
        // A second reader over data shares error, so its fault starts "The command's credentials".
        reader d(data, where("command's credentials"), error);
        if (d.has("user") || d.has("password"))
            return d.fail(QStringLiteral("carry a user ID or password in clear: they are taken only sealed to "
                                         "the poller's key"));
        QString text;
        // The bound is the base64 length of the largest box: (4157 + 2) / 3 * 4 = 5544 characters,
        // for maxBoxBytes of 4096 + 61.
        if (!d.text("sealed", text, (sealedBox::maxBoxBytes + 2) / 3 * 4)) return false;
        const auto box = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Only the minimum size is checked here; sealedBox::open checks the version, the key and
        // the tag.
        if (!box || box.decoded.size() < sealedBox::overheadBytes)
            return d.fail(QStringLiteral("have a \"sealed\" that is not a sealed box in base64"));
        m.sealed = std::move(box.decoded);
        break;
    }
    case commandKind::firmware: {
        // The transfer's code in "data" must name a menu row that takes file content.
        if (!r.number("data", m.code, 0, std::numeric_limits<qint32>::max())) return false;
        const roomAction* row = roomActionFor(m.code);
        if (!row || row->data != actionData::fileContent)
            return r.fail(QStringLiteral("asks for firmware transfer %1, which is none").arg(m.code));
        break;
    }
    }
    // Catches a fault from the notes text read, whose result the switch does not check.
    if (!r.ok()) return false;

    // Firmware and package need a file; every other kind is refused if it carries one.
    const bool wantsFile = m.kind == commandKind::firmware || m.kind == commandKind::package;
    if (!wantsFile) {
        if (r.has("file")) return r.fail(QStringLiteral("carries a file its action does not take"));
        out = std::move(m);
        return true;
    }
    QJsonObject file;
    if (!r.object("file", file)) return false;
    reader f(file, where("command's file"), error);
    commandFile cf;
    qint64 size = 0;
    QString base64;
    // The three reads share f's fault, and f.ok() below stops at the first.
    f.name("name", cf.name, checkFileName);
    f.number("size", size, 0, maxFileBytes);
    // The size and the text's length are checked before anything is decoded.
    f.text("base64", base64, (maxFileBytes + 2) / 3 * 4);
    if (!f.ok()) return false;
    // The text's length must be exactly the padded base64 length of size. For example, 10 bytes
    // give (10 + 2) / 3 * 4 = 16 characters, and 0 bytes give none.
    if (base64.size() != (size + 2) / 3 * 4) return f.fail(QStringLiteral("is not %1 bytes in base64").arg(size));
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The decoded length is checked again, since padding lets 16 characters stand for 10, 11 or 12
    // bytes.
    if (!decoded || decoded.decoded.size() != size) return f.fail(QStringLiteral("is not valid base64"));
    cf.bytes = std::move(decoded.decoded);
    // out is set only after the file decodes, so a refused command leaves it untouched.
    m.file = std::move(cf);
    out = std::move(m);
    return true;
}

// ---------------------------------------------------------------- outcomes

QLatin1String outcomeName(outcomeState state)
{
    // A linear search of the six named states; the result is empty for a state not listed.
    for (const namedState& n : outcomeNames)
        if (n.state == state) return QLatin1String(n.name);
    return QLatin1String();
}

QByteArray encodeOutcome(const outcomeMsg& m)
{
    return encodeWith(m, outcomeFields, [&](QJsonObject& o) {
        const QLatin1String name = outcomeName(m.state);
        // A state without a name leaves "state" out, and decodeOutcome then refuses the message as
        // lacking it.
        if (!name.isEmpty()) o.insert(QLatin1String("state"), name);
        // percent is written only for progress. On reading it is optional for every state and must
        // be 0 to 100.
        if (m.state == outcomeState::progress) o.insert(QLatin1String("percent"), m.percent);
    });
}

bool decodeOutcome(const QByteArray& payload, outcomeMsg& out, QString& error)
{
    return decodeWith<outcomeMsg>(
        payload, "outcome", smallPayloadBytes, outcomeFields, out, error, [](reader& r, outcomeMsg& m) {
            QString state;
            // Both reads run before a single ok() check; state is required.
            r.text("state", state, maxShortText);
            r.number("percent", m.percent, 0, 100, false);
            if (!r.ok()) return false;
            const auto it = std::find_if(std::begin(outcomeNames), std::end(outcomeNames),
                                         [&](const namedState& n) { return state == QLatin1String(n.name); });
            // The fault quotes at most 64 characters of the unknown state.
            if (it == std::end(outcomeNames))
                return r.fail(QStringLiteral("has a \"state\" that is not one: \"%1\"").arg(state.left(64)));
            m.state = it->state;
            return true;
        });
}

// ---------------------------------------------------------------- presence

QByteArray encodePresence(const presenceMsg& m)
{
    return encodeWith(m, presenceFields, [&](QJsonObject& o) {
        // The key is written only when set, as base64 of its raw bytes.
        if (!m.key.isEmpty()) o.insert(QLatin1String("key"), QString::fromLatin1(m.key.toBase64()));
        // db is written only when it holds a value; an absent "db" reads back as unset.
        if (m.db) o.insert(QLatin1String("db"), *m.db);
        // frozen travels as "assignment": "frozen" and is left out otherwise.
        if (m.frozen) o.insert(QLatin1String("assignment"), QLatin1String("frozen"));
    });
}

// A presence with only the epoch set; every other member stays at presenceMsg's defaults.
QByteArray offlinePayload(qint64 epoch)
{
    presenceMsg m;
    m.epoch = epoch;
    return encodePresence(m);
}

bool decodePresence(const QByteArray& payload, presenceMsg& out, QString& error)
{
    return decodeWith<presenceMsg>(
        payload, "presence", smallPayloadBytes, presenceFields, out, error, [](reader& r, presenceMsg& m) {
            // has() treats null as absent, so a null "db" leaves m.db unset.
            if (r.has("db")) {
                if (!r.value("db").isBool())
                    return r.fail(QStringLiteral("has a \"db\" that is neither true nor false"));
                m.db = r.value("db").toBool();
            }
            QString assignment;
            if (!r.text("assignment", assignment, maxShortText, false)) return false;
            // Only "frozen" or nothing is accepted; an empty text also means not frozen.
            if (!assignment.isEmpty() && assignment != QLatin1String("frozen"))
                return r.fail(QStringLiteral("has an \"assignment\" other than \"frozen\""));
            m.frozen = !assignment.isEmpty();
            QString key;
            // An absent or empty key is accepted. r.ok() still reports a fault from the text read.
            if (!r.text("key", key, maxShortText, false) || key.isEmpty()) return r.ok();
            const auto raw = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            // A key must decode to exactly keyBytes raw bytes, the length sealedBox takes.
            if (!raw || raw.decoded.size() != sealedBox::keyBytes)
                return r.fail(QStringLiteral("has a \"key\" that is not %1 bytes in base64").arg(sealedBox::keyBytes));
            m.key = raw.decoded;
            return true;
        });
}

QByteArray encodeConsolePresence(const consolePresenceMsg& m) { return encodeWith(m, consolePresenceFields); }

// ---------------------------------------------------------------- roster

QByteArray encodeRoster(const rosterMsg& m)
{
    QJsonObject o = withVersion();
    // Hosts are written as they are; decodeRoster refuses unusable or repeated ones.
    o.insert(QLatin1String("hosts"), QJsonArray::fromStringList(m.hosts));
    return compact(o);
}

bool decodeRoster(const QByteArray& payload, rosterMsg& out, QString& error)
{
    QJsonObject o;
    // Bounded by maxRosterBytes rather than the small-payload bound.
    error = open(payload, "roster", maxRosterBytes, o);
    if (!error.isEmpty()) return false;
    reader r(o, where("roster"), error);
    QJsonArray a;
    if (!r.array("hosts", a)) return false;
    // The count is checked before any host is read.
    if (a.size() > maxRosterHosts) return r.fail(QStringLiteral("names more than %1 rooms").arg(maxRosterHosts));
    rosterMsg m;
    m.hosts.reserve(a.size());
    QSet<QString> seen;
    seen.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        // A non-text entry is refused by isString before its empty conversion matters. Positions
        // in faults count from 1.
        const QString host = a.at(i).toString();
        if (!a.at(i).isString() || !teamTopics::checkHost(host).isEmpty())
            return r.fail(QStringLiteral("has a host %1 that cannot be used").arg(i + 1));
        // A repeated host is refused rather than merged, so each host appears once in out.
        if (seen.contains(host)) return r.fail(QStringLiteral("names a host twice (%1)").arg(i + 1));
        seen.insert(host);
        m.hosts.append(host);
    }
    out = std::move(m);
    return true;
}

// ---------------------------------------------------------------- history

QByteArray encodeClosedEventsRequest(const closedEventsRequestMsg& m)
{
    return encodeWith(m, closedEventsRequestFields);
}

bool decodeClosedEventsRequest(const QByteArray& payload, closedEventsRequestMsg& out, QString& error)
{
    // No extra step: the table holds everything a request carries.
    return decodeWith(payload, "closed-events request", smallPayloadBytes, closedEventsRequestFields, out, error);
}

QByteArray encodeClosedEventsAnswer(const closedEventsAnswerMsg& m) { return encodeWith(m, closedEventsAnswerFields); }

bool decodeClosedEventsAnswer(const QByteArray& payload, closedEventsAnswerMsg& out, QString& error)
{
    // The answer gets its own larger bound, maxClosedEventsAnswerBytes.
    return decodeWith(payload, "closed-events answer", maxClosedEventsAnswerBytes, closedEventsAnswerFields, out,
                      error);
}

// ---------------------------------------------------------------- notes and credentials

qsizetype stateTextBound(QLatin1StringView key)
{
    // For example, a "roomName" of 400 characters is over its bound of 300, while an unlisted key
    // gets 1024.
    static const QHash<QLatin1StringView, qsizetype> bounds{
        {QLatin1StringView("roomName"), 300},          {QLatin1StringView("host"), 253},
        {QLatin1StringView("schedInfo"), 64 * 1024},   {QLatin1StringView("notes"), maxNotesBytes},
        {QLatin1StringView("connStatMoreInfo"), 4096},
    };
    // Every other text: a version, a driver's name, a message of the device's.
    return bounds.value(key, 1024);
}

namespace {
// Props whose values are lists of texts, each text bounded by stateListTextBound.
bool isListOfTexts(QLatin1StringView key)
{
    return key == QLatin1StringView("alertMsgs") || key == QLatin1StringView("legends");
}
} // namespace

QString stateTextProblem(const QJsonObject& props)
{
    for (auto it = props.constBegin(); it != props.constEnd(); ++it) {
        const QByteArray name = it.key().toLatin1();
        const QLatin1StringView key(name);
        // Refuses at the first over-long text, naming the key, the bound and the length. Values
        // that are neither texts nor one of the two lists are not measured.
        if (it->isString()) {
            const qsizetype bound = stateTextBound(key);
            const qsizetype length = it->toString().size();
            if (length > bound)
                return QStringLiteral("the room's \"%1\" is longer than %2 characters (%3)")
                    .arg(it.key())
                    .arg(bound)
                    .arg(length);
        } else if (it->isArray() && isListOfTexts(key)) {
            for (const QJsonValue& v : it->toArray())
                if (v.isString() && v.toString().size() > stateListTextBound)
                    return QStringLiteral("a text of the room's \"%1\" is longer than %2 characters (%3)")
                        .arg(it.key())
                        .arg(stateListTextBound)
                        .arg(v.toString().size());
        }
    }
    return {};
}

// Uses the same bounds as stateTextProblem but cuts instead of refusing, so props passed through
// it then pass that check.
void cutStateTexts(QJsonObject& props)
{
    for (auto it = props.begin(); it != props.end(); ++it) {
        const QByteArray key = it.key().toLatin1();
        if (it->isString()) {
            const qsizetype bound = stateTextBound(QLatin1StringView(key));
            if (it->toString().size() > bound) *it = it->toString().left(bound);
        } else if (it->isArray() && isListOfTexts(QLatin1StringView(key))) {
            QJsonArray a = it->toArray();
            bool cut = false;
            for (qsizetype i = 0; i < a.size(); ++i)
                if (a.at(i).isString() && a.at(i).toString().size() > stateListTextBound) {
                    a[i] = a.at(i).toString().left(stateListTextBound);
                    cut = true;
                }
            // A list is written back only when one of its texts was cut.
            if (cut) *it = a;
        }
    }
}

QString notesProblem(const QString& notes)
{
    // Three bytes of UTF-8 at most per character of QString: most notes are not measured.
    if (notes.size() * 3 <= maxNotesBytes || notes.toUtf8().size() <= maxNotesBytes) return {};
    // The KiB figure is the integer quotient of maxNotesBytes by 1024.
    return QStringLiteral("Notes are limited to %1 KiB (%2 bytes) in a team; these are %3 bytes.")
        .arg(maxNotesBytes / 1024)
        .arg(maxNotesBytes)
        .arg(notes.toUtf8().size());
}

qsizetype stripNotesControls(QString& notes)
{
    // Tab, line feed and carriage return are kept. Other C0 controls, DEL and the C1 range 0x80 to
    // 0x9f are removed.
    const auto control = [](QChar c) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r') return false;
        return u < 0x20 || (u >= 0x7f && u < 0xa0);
    };
    const qsizetype before = notes.size();
    notes.removeIf(control);
    // Returns the number of characters removed: a, 0x01, b becomes "ab" and 1 is returned.
    return before - notes.size();
}

namespace {

QByteArray credentialsContext(const QString& id, const QString& host)
{
    // Binds a box to one command id and host. The zero bytes keep the parts apart, so id "ab" with
    // host "c" differs from id "a" with host "bc".
    return QByteArrayLiteral("room credentials\0") + id.toUtf8() + '\0' + host.toUtf8();
}

} // namespace

bool sealCredentials(const QByteArray& pollerKey, const QString& id, const QString& host, const QString& user,
                     const QString& password, QByteArray& sealed, QString& why, const QDateTime& at)
{
    // Counted in QString characters before anything is built.
    if (user.size() > maxShortText || password.size() > maxShortText) {
        why = QStringLiteral("The user ID and the password are limited to %1 characters each.").arg(maxShortText);
        return false;
    }
    QJsonObject inside{{QLatin1String("user"), user}, {QLatin1String("password"), password}};
    // A valid time marks the JSON with "v": 2 and "at" in milliseconds. Without a time the box
    // carries only user and password, a form credentialsTimeProblem refuses.
    if (at.isValid()) {
        inside.insert(QLatin1String("v"), 2);
        inside.insert(QLatin1String("at"), double(at.toMSecsSinceEpoch()));
    }
    QByteArray plain = compact(inside);
    // openCredentials must be given the same id and host. The clear JSON is wiped whether sealing
    // succeeded or not.
    const bool ok = sealedBox::seal(pollerKey, credentialsContext(id, host), plain, sealed, why);
    plain.fill('\0');
    return ok;
}

bool openCredentials(const QByteArray& privateKey, const QString& id, const QString& host, const QByteArray& sealed,
                     QString& user, QString& password, QString& why, QDateTime* sealedAt)
{
    QByteArray plain;
    // A wrong id, host or key fails here with sealedBox's reason.
    if (!sealedBox::open(privateKey, credentialsContext(id, host), sealed, plain, why)) return false;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &pe);
    // The clear JSON is wiped once parsed; afterwards only u and p hold the secret.
    plain.fill('\0');
    QString u, p;
    QString error;
    QDateTime at;
    if (pe.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject o = doc.object();
        reader r(o, where("sealed credentials"), error);
        // Both must be present texts of at most maxShortText characters; an empty string is
        // accepted.
        r.text("user", u, maxShortText);
        r.text("password", p, maxShortText);
        // Version 1 bears no time.
        const QJsonValue when = o.value(QLatin1String("at"));
        // "at" is taken only as a finite number under 1e15 in magnitude, about 31,700 years of
        // milliseconds. Anything else leaves at invalid, which credentialsTimeProblem refuses.
        if (when.isDouble() && std::isfinite(when.toDouble()) && std::abs(when.toDouble()) < 1e15)
            at = QDateTime::fromMSecsSinceEpoch(qint64(when.toDouble()), Qt::UTC);
    } else {
        error = QStringLiteral("The sealed credentials are not a JSON object.");
    }
    // Parse and field faults alike end here with one text; error itself is not passed on.
    if (!error.isEmpty()) {
        // Says what is wrong, never what was inside.
        why = QStringLiteral("The sealed box opened but holds no user ID and password.");
        return false;
    }
    user = std::move(u);
    password = std::move(p);
    // sealedAt may be null when the caller needs no time.
    if (sealedAt) *sealedAt = at;
    return true;
}

QString credentialsTimeProblem(const QDateTime& sealedAt, const QDateTime& now)
{
    // A box without a time is refused, however recently it was made.
    if (!sealedAt.isValid())
        return QStringLiteral("The sealed box bears no time of its sealing (a console older than this poller sealed "
                              "it, or it was copied from the broker's store): it is not carried out. Send it again "
                              "from a console of this version.");
    // Positive when the box was sealed before now. For example, sealed 25 hours ago gives
    // 90,000,000 ms, and sealed 5 minutes ahead of this clock gives -300,000.
    const qint64 age = sealedAt.msecsTo(now);
    // The bounds are maxCredentialsAgeMs into the past and maxCredentialsAheadMs into the future;
    // an age exactly at a bound passes.
    if (age > maxCredentialsAgeMs)
        return QStringLiteral("The sealed box was sealed more than a day ago: it is not carried out.");
    if (age < -maxCredentialsAheadMs)
        return QStringLiteral("The sealed box was sealed more than ten minutes ahead of this poller's clock: it is not "
                              "carried out.");
    return {};
}

} // namespace teamMessages
