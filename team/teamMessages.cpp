#include "team/teamMessages.h"

#include "room/roomActions.h"
#include "room/roomCodes.h"
#include "room/roomObj.h"
#include "team/sealedBox.h"
#include "team/teamTopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QUuid>

#include <cmath>

namespace teamMessages {

namespace {

// Every message but a command (which carries a file) and a history answer (which may carry
// years of events) is far smaller than this.
constexpr qint64 smallPayloadBytes = 4ll * 1024 * 1024;
// Bounds of the texts a message carries.
constexpr qsizetype maxShortText = 1024;     // a user, a kind, a room's name, a file's name
constexpr qsizetype maxLongText = 65536;     // a detail, an outcome's text, a cell
constexpr qsizetype maxCells = 64;           // the grid has 18 columns
constexpr qint64 maxExactNumber = 1ll << 53; // doubles hold whole numbers exactly up to here
// Times from year 1 to 9999, as QDateTime keeps them.
constexpr qint64 earliestMs = -62135596800000ll;
constexpr qint64 latestMs = 253402300799999ll;

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QJsonObject withVersion()
{
    QJsonObject o;
    o.insert(QLatin1String("v"), version);
    return o;
}

QJsonValue timeValue(const QDateTime& t) { return t.isValid() ? QJsonValue(t.toMSecsSinceEpoch()) : QJsonValue(); }

// Reads the fields of one JSON object of a message, noting the first fault: later reads
// then do nothing, and the message is refused with that fault's text.
class reader {
public:
    reader(const QJsonObject& o, QString where, QString& error) : m_o(o), m_where(std::move(where)), m_error(error) {}

    bool ok() const { return m_error.isEmpty(); }
    bool fail(const QString& text)
    {
        if (ok()) m_error = m_where + ' ' + text;
        return false;
    }
    bool has(const char* key) const
    {
        const auto it = m_o.constFind(QLatin1String(key));
        return it != m_o.constEnd() && !it->isNull();
    }
    QJsonValue value(const char* key) const { return m_o.value(QLatin1String(key)); }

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
        if (!has(key)) return required ? number(key, ms, earliestMs, latestMs) : ok();
        if (!number(key, ms, earliestMs, latestMs)) return false;
        out = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        return true;
    }

    bool name(const char* key, QString& out, QString (*check)(const QString&), bool required = true)
    {
        if (!text(key, out, 256, required)) return false;
        if (out.isEmpty() && !required) return true;
        const QString why = check(out);
        return why.isEmpty() || fail(QStringLiteral("has a \"%1\" that cannot be used: %2").arg(key, why));
    }

    bool object(const char* key, QJsonObject& out)
    {
        if (!ok()) return false;
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull()) return fail(QStringLiteral("lacks \"%1\"").arg(key));
        if (!v.isObject()) return fail(QStringLiteral("has a \"%1\" that is not an object").arg(key));
        out = v.toObject();
        return true;
    }

    bool array(const char* key, QJsonArray& out)
    {
        if (!ok()) return false;
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull()) return fail(QStringLiteral("lacks \"%1\"").arg(key));
        if (!v.isArray()) return fail(QStringLiteral("has a \"%1\" that is not a list").arg(key));
        out = v.toArray();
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
    if (payload.size() > maxBytes)
        return QStringLiteral("The %1 is refused: it is larger than %2 bytes.").arg(name).arg(maxBytes);
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &pe);
    if (pe.error != QJsonParseError::NoError)
        return QStringLiteral("The %1 is not JSON: %2 at byte %3.").arg(name, pe.errorString()).arg(pe.offset);
    if (!doc.isObject()) return QStringLiteral("The %1 is not a JSON object.").arg(name);
    out = doc.object();
    const QJsonValue v = out.value(QLatin1String("v"));
    if (v.isUndefined()) return QStringLiteral("The %1 has no version (\"v\").").arg(name);
    if (!v.isDouble()) return QStringLiteral("The %1 has a version (\"v\") that is no number.").arg(name);
    if (v.toDouble() != double(version))
        return QStringLiteral("The %1 is of version %2; this program reads version %3.")
            .arg(name, QString::number(v.toDouble()))
            .arg(version);
    return {};
}

QString hostOrProgram(const QString& host) { return host.isEmpty() ? QString() : teamTopics::checkHost(host); }

QString isUuid(const QString& id)
{
    if (id.size() == 36 && !QUuid::fromString(id).isNull()) return {};
    return QStringLiteral("not a UUID (36 characters, without braces)");
}

QJsonObject eventObject(const eventRecord& e)
{
    QJsonObject o;
    o.insert(QLatin1String("id"), e.id);
    o.insert(QLatin1String("host"), e.host);
    o.insert(QLatin1String("room"), e.roomName);
    o.insert(QLatin1String("kind"), e.kind);
    o.insert(QLatin1String("detail"), e.detail);
    o.insert(QLatin1String("opened"), timeValue(e.opened));
    if (e.cleared.isValid()) o.insert(QLatin1String("cleared"), timeValue(e.cleared));
    return o;
}

bool readEvent(const QJsonObject& o, const QString& where, eventRecord& e, QString& error)
{
    reader r(o, where, error);
    r.number("id", e.id, -maxExactNumber, maxExactNumber);
    r.name("host", e.host, hostOrProgram, false);
    r.text("room", e.roomName, maxShortText, false);
    r.text("kind", e.kind, maxShortText);
    r.text("detail", e.detail, maxLongText, false);
    r.time("opened", e.opened);
    r.time("cleared", e.cleared, false);
    if (r.ok() && e.kind.isEmpty()) r.fail(QStringLiteral("has an empty \"kind\""));
    return r.ok();
}

QJsonArray eventArray(const QList<eventRecord>& events)
{
    QJsonArray a;
    for (const eventRecord& e : events) a.append(eventObject(e));
    return a;
}

bool readEvents(reader& r, const char* what, QList<eventRecord>& out, QString& error)
{
    QJsonArray a;
    if (!r.array("events", a)) return false;
    out.clear();
    out.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QString where = QStringLiteral("The %1's event %2").arg(QLatin1String(what)).arg(i + 1);
        if (!a.at(i).isObject()) {
            error = where + QStringLiteral(" is not an object");
            return false;
        }
        eventRecord e;
        if (!readEvent(a.at(i).toObject(), where, e, error)) return false;
        out.append(std::move(e));
    }
    return true;
}

// The message's own fault texts start with its name.
QString where(const char* what) { return QStringLiteral("The %1").arg(QLatin1String(what)); }

struct namedState {
    outcomeState state;
    const char* name;
};
constexpr namedState outcomeNames[] = {
    {outcomeState::accepted, "accepted"}, {outcomeState::progress, "progress"}, {outcomeState::done, "done"},
    {outcomeState::failed, "failed"},     {outcomeState::refused, "refused"},   {outcomeState::duplicate, "duplicate"},
};

struct namedCommand {
    commandKind kind;
    const char* name;
};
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
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("it is empty, \".\" or \"..\"");
    for (QChar c : name)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("it holds a folder separator or a control character");
    return {};
}

} // namespace

// ---------------------------------------------------------------- events

QByteArray encodeEvent(const eventMsg& m)
{
    QJsonObject o = eventObject(m.event);
    o.insert(QLatin1String("v"), version);
    o.insert(QLatin1String("poller"), m.poller);
    return compact(o);
}

bool decodeEvent(const QByteArray& payload, eventMsg& out, QString& error)
{
    QJsonObject o;
    error = open(payload, "event", smallPayloadBytes, o);
    if (!error.isEmpty()) return false;
    eventMsg m;
    reader r(o, where("event"), error);
    if (!r.name("poller", m.poller, teamTopics::checkUser)) return false;
    if (!readEvent(o, where("event"), m.event, error)) return false;
    out = std::move(m);
    return true;
}

// ---------------------------------------------------------------- room state

QByteArray encodeRoomState(const roomStateMsg& m)
{
    QJsonObject o = withVersion();
    o.insert(QLatin1String("host"), m.host);
    o.insert(QLatin1String("poller"), m.poller);
    o.insert(QLatin1String("epoch"), m.epoch);
    o.insert(QLatin1String("seq"), m.seq);
    o.insert(QLatin1String("order"), m.order);
    o.insert(QLatin1String("time"), timeValue(m.time));
    QJsonObject cells;
    for (const auto& [name, text] : m.cells) cells.insert(name, text);
    o.insert(QLatin1String("cells"), cells);
    o.insert(QLatin1String("props"), m.props);
    o.insert(QLatin1String("events"), eventArray(m.events));
    return compact(o);
}

bool decodeRoomState(const QByteArray& payload, roomStateMsg& out, QString& error)
{
    QJsonObject o;
    error = open(payload, "room state", smallPayloadBytes, o);
    if (!error.isEmpty()) return false;
    roomStateMsg m;
    reader r(o, where("room state"), error);
    r.name("host", m.host, teamTopics::checkHost);
    r.name("poller", m.poller, teamTopics::checkUser);
    r.number("epoch", m.epoch, 0, maxExactNumber, false);
    r.number("seq", m.seq, 0, maxExactNumber);
    r.number("order", m.order, 0, std::numeric_limits<qint32>::max(), false);
    r.time("time", m.time);
    QJsonObject cells;
    r.object("cells", cells);
    r.object("props", m.props);
    if (!r.ok()) return false;
    if (cells.size() > maxCells) return r.fail(QStringLiteral("has more than %1 cells").arg(maxCells));
    for (auto it = cells.constBegin(); it != cells.constEnd(); ++it) {
        if (!it->isString() || it->toString().size() > maxLongText || it.key().size() > maxShortText)
            return r.fail(QStringLiteral("has a cell that is not a text of at most %1 characters").arg(maxLongText));
        m.cells.append({it.key(), it->toString()});
    }
    if (const QString why = roomObj::checkStateProps(m.props); !why.isEmpty()) return r.fail("is refused: " + why);
    if (m.props.value(QLatin1String("host")).toString() != m.host)
        return r.fail(QStringLiteral("names another host in its props"));
    if (!readEvents(r, "room state", m.events, error)) return false;
    out = std::move(m);
    return true;
}

// ---------------------------------------------------------------- commands

QByteArray encodeCommand(const commandMsg& m)
{
    QJsonObject o = withVersion();
    o.insert(QLatin1String("id"), m.id);
    o.insert(QLatin1String("by"), m.by);
    switch (m.kind) {
    case commandKind::action: o.insert(QLatin1String("action"), m.code); break;
    case commandKind::notes:
        o.insert(QLatin1String("action"), QLatin1String("notes"));
        o.insert(QLatin1String("data"), m.text);
        break;
    case commandKind::credentials:
        // Only the sealed box: the user ID and password never go out readable.
        o.insert(QLatin1String("action"), QLatin1String("credentials"));
        o.insert(QLatin1String("data"),
                 QJsonObject{{QLatin1String("sealed"), QString::fromLatin1(m.sealed.toBase64())}});
        break;
    case commandKind::firmware:
        o.insert(QLatin1String("action"), QLatin1String("firmware"));
        o.insert(QLatin1String("data"), m.code);
        break;
    case commandKind::package: o.insert(QLatin1String("action"), QLatin1String("package")); break;
    }
    if (!m.file) return compact(o);
    // Base64 needs no escape in a JSON string: the file's text is put in as it is, which a
    // JSON writer would go through character by character (seconds for the largest file).
    const QJsonObject file{{QLatin1String("name"), m.file->name},
                           {QLatin1String("size"), qint64(m.file->bytes.size())}};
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
    error = open(payload, "command", maxPayloadBytes, o);
    if (!error.isEmpty()) return false;
    commandMsg m;
    reader r(o, where("command"), error);
    r.name("id", m.id, isUuid);
    r.text("by", m.by, maxShortText, false);
    if (!r.ok()) return false;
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
        if (!r.number("action", m.code, 0, std::numeric_limits<qint32>::max())) return false;
        const roomAction* row = roomActionFor(m.code);
        if (!row || row->data != actionData::nothing)
            return r.fail(QStringLiteral("asks for action %1, which is no action of the Actions menu").arg(m.code));
    }

    switch (m.kind) {
    case commandKind::action:
    case commandKind::package: break;
    // Notes beyond their bound are refused by the poller with an outcome, which a decoder
    // that refuses cannot give: the payload's own bound holds here.
    case commandKind::notes: r.text("data", m.text, maxPayloadBytes); break;
    case commandKind::credentials: {
        QJsonObject data;
        if (!r.object("data", data)) return false;
        reader d(data, where("command's credentials"), error);
        if (d.has("user") || d.has("password"))
            return d.fail(QStringLiteral("carry a user ID or password in clear: they are taken only sealed to "
                                         "the poller's key"));
        QString text;
        if (!d.text("sealed", text, (sealedBox::maxBoxBytes + 2) / 3 * 4)) return false;
        const auto box = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!box || box.decoded.size() < sealedBox::overheadBytes)
            return d.fail(QStringLiteral("have a \"sealed\" that is not a sealed box in base64"));
        m.sealed = std::move(box.decoded);
        break;
    }
    case commandKind::firmware: {
        if (!r.number("data", m.code, 0, std::numeric_limits<qint32>::max())) return false;
        const roomAction* row = roomActionFor(m.code);
        if (!row || row->data != actionData::fileContent)
            return r.fail(QStringLiteral("asks for firmware transfer %1, which is none").arg(m.code));
        break;
    }
    }
    if (!r.ok()) return false;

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
    f.name("name", cf.name, checkFileName);
    f.number("size", size, 0, maxFileBytes);
    // The size and the text's length are checked before anything is decoded.
    f.text("base64", base64, (maxFileBytes + 2) / 3 * 4);
    if (!f.ok()) return false;
    if (base64.size() != (size + 2) / 3 * 4) return f.fail(QStringLiteral("is not %1 bytes in base64").arg(size));
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size) return f.fail(QStringLiteral("is not valid base64"));
    cf.bytes = std::move(decoded.decoded);
    m.file = std::move(cf);
    out = std::move(m);
    return true;
}

// ---------------------------------------------------------------- outcomes

QByteArray encodeOutcome(const outcomeMsg& m)
{
    QJsonObject o = withVersion();
    o.insert(QLatin1String("id"), m.id);
    for (const namedState& n : outcomeNames)
        if (n.state == m.state) o.insert(QLatin1String("state"), QLatin1String(n.name));
    o.insert(QLatin1String("text"), m.text);
    if (m.state == outcomeState::progress) o.insert(QLatin1String("percent"), m.percent);
    return compact(o);
}

bool decodeOutcome(const QByteArray& payload, outcomeMsg& out, QString& error)
{
    QJsonObject o;
    error = open(payload, "outcome", smallPayloadBytes, o);
    if (!error.isEmpty()) return false;
    outcomeMsg m;
    reader r(o, where("outcome"), error);
    QString state;
    r.name("id", m.id, isUuid);
    r.text("state", state, maxShortText);
    r.text("text", m.text, maxLongText, false);
    r.number("percent", m.percent, 0, 100, false);
    if (!r.ok()) return false;
    const auto it = std::find_if(std::begin(outcomeNames), std::end(outcomeNames),
                                 [&](const namedState& n) { return state == QLatin1String(n.name); });
    if (it == std::end(outcomeNames))
        return r.fail(QStringLiteral("has a \"state\" that is not one: \"%1\"").arg(state.left(64)));
    m.state = it->state;
    out = std::move(m);
    return true;
}

// ---------------------------------------------------------------- presence

QByteArray encodePresence(const presenceMsg& m)
{
    QJsonObject o = withVersion();
    o.insert(QLatin1String("state"), m.online ? QLatin1String("online") : QLatin1String("offline"));
    o.insert(QLatin1String("rooms"), m.rooms);
    o.insert(QLatin1String("since"), timeValue(m.since));
    if (!m.key.isEmpty()) o.insert(QLatin1String("key"), QString::fromLatin1(m.key.toBase64()));
    o.insert(QLatin1String("epoch"), m.epoch);
    return compact(o);
}

QByteArray offlinePayload(qint64 epoch)
{
    presenceMsg m;
    m.epoch = epoch;
    return encodePresence(m);
}

bool decodePresence(const QByteArray& payload, presenceMsg& out, QString& error)
{
    QJsonObject o;
    error = open(payload, "presence", smallPayloadBytes, o);
    if (!error.isEmpty()) return false;
    presenceMsg m;
    reader r(o, where("presence"), error);
    QString state;
    r.text("state", state, maxShortText);
    r.number("rooms", m.rooms, 0, std::numeric_limits<qint32>::max(), false);
    r.time("since", m.since, false);
    QString key;
    r.text("key", key, maxShortText, false);
    r.number("epoch", m.epoch, 0, maxExactNumber, false);
    if (!r.ok()) return false;
    if (!key.isEmpty()) {
        const auto raw = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!raw || raw.decoded.size() != sealedBox::keyBytes)
            return r.fail(QStringLiteral("has a \"key\" that is not %1 bytes in base64").arg(sealedBox::keyBytes));
        m.key = raw.decoded;
    }
    if (state != QLatin1String("online") && state != QLatin1String("offline"))
        return r.fail(QStringLiteral("has a \"state\" that is neither \"online\" nor \"offline\""));
    m.online = state == QLatin1String("online");
    out = std::move(m);
    return true;
}

QByteArray encodeConsolePresence(const consolePresenceMsg& m)
{
    QJsonObject o = withVersion();
    o.insert(QLatin1String("state"), m.online ? QLatin1String("online") : QLatin1String("offline"));
    o.insert(QLatin1String("user"), m.user);
    o.insert(QLatin1String("role"), m.role);
    o.insert(QLatin1String("site"), m.site);
    o.insert(QLatin1String("since"), timeValue(m.since));
    return compact(o);
}

bool decodeConsolePresence(const QByteArray& payload, consolePresenceMsg& out, QString& error)
{
    QJsonObject o;
    error = open(payload, "console presence", smallPayloadBytes, o);
    if (!error.isEmpty()) return false;
    consolePresenceMsg m;
    reader r(o, where("console presence"), error);
    QString state;
    r.text("state", state, maxShortText);
    r.text("user", m.user, maxShortText);
    r.text("role", m.role, maxShortText);
    r.text("site", m.site, maxShortText);
    r.time("since", m.since, false);
    if (!r.ok()) return false;
    if (state != QLatin1String("online") && state != QLatin1String("offline"))
        return r.fail(QStringLiteral("has a \"state\" that is neither \"online\" nor \"offline\""));
    m.online = state == QLatin1String("online");
    out = std::move(m);
    return true;
}

// ---------------------------------------------------------------- roster

QByteArray encodeRoster(const rosterMsg& m)
{
    QJsonObject o = withVersion();
    o.insert(QLatin1String("hosts"), QJsonArray::fromStringList(m.hosts));
    return compact(o);
}

bool decodeRoster(const QByteArray& payload, rosterMsg& out, QString& error)
{
    QJsonObject o;
    error = open(payload, "roster", maxRosterBytes, o);
    if (!error.isEmpty()) return false;
    reader r(o, where("roster"), error);
    QJsonArray a;
    if (!r.array("hosts", a)) return false;
    if (a.size() > maxRosterHosts) return r.fail(QStringLiteral("names more than %1 rooms").arg(maxRosterHosts));
    rosterMsg m;
    m.hosts.reserve(a.size());
    QSet<QString> seen;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QString host = a.at(i).toString();
        if (!a.at(i).isString() || !teamTopics::checkHost(host).isEmpty())
            return r.fail(QStringLiteral("has a host %1 that cannot be used").arg(i + 1));
        if (seen.contains(host)) return r.fail(QStringLiteral("names a host twice (%1)").arg(i + 1));
        seen.insert(host);
        m.hosts.append(host);
    }
    out = std::move(m);
    return true;
}

// ---------------------------------------------------------------- history

QByteArray encodeHistoryRequest(const historyRequestMsg& m)
{
    QJsonObject o = withVersion();
    o.insert(QLatin1String("id"), m.id);
    o.insert(QLatin1String("days"), m.days);
    return compact(o);
}

bool decodeHistoryRequest(const QByteArray& payload, historyRequestMsg& out, QString& error)
{
    QJsonObject o;
    error = open(payload, "history request", smallPayloadBytes, o);
    if (!error.isEmpty()) return false;
    historyRequestMsg m;
    reader r(o, where("history request"), error);
    r.name("id", m.id, teamTopics::checkId);
    r.number("days", m.days, 1, maxHistoryDays);
    if (!r.ok()) return false;
    out = std::move(m);
    return true;
}

QByteArray encodeHistoryAnswer(const historyAnswerMsg& m)
{
    QJsonObject o = withVersion();
    o.insert(QLatin1String("id"), m.id);
    o.insert(QLatin1String("poller"), m.poller);
    o.insert(QLatin1String("events"), eventArray(m.events));
    return compact(o);
}

bool decodeHistoryAnswer(const QByteArray& payload, historyAnswerMsg& out, QString& error)
{
    QJsonObject o;
    error = open(payload, "history answer", maxHistoryAnswerBytes, o);
    if (!error.isEmpty()) return false;
    historyAnswerMsg m;
    reader r(o, where("history answer"), error);
    r.name("id", m.id, teamTopics::checkId);
    r.name("poller", m.poller, teamTopics::checkUser);
    if (!r.ok() || !readEvents(r, "history answer", m.events, error)) return false;
    out = std::move(m);
    return true;
}

// ---------------------------------------------------------------- notes and credentials

QString notesProblem(const QString& notes)
{
    // Three bytes of UTF-8 at most per character of QString: most notes are not measured.
    if (notes.size() * 3 <= maxNotesBytes || notes.toUtf8().size() <= maxNotesBytes) return {};
    return QStringLiteral("Notes are limited to %1 KiB (%2 bytes) in a team; these are %3 bytes.")
        .arg(maxNotesBytes / 1024)
        .arg(maxNotesBytes)
        .arg(notes.toUtf8().size());
}

qsizetype stripNotesControls(QString& notes)
{
    const auto control = [](QChar c) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r') return false;
        return u < 0x20 || (u >= 0x7f && u < 0xa0);
    };
    const qsizetype before = notes.size();
    notes.removeIf(control);
    return before - notes.size();
}

namespace {

QByteArray credentialsContext(const QString& id, const QString& host)
{
    return QByteArrayLiteral("room credentials\0") + id.toUtf8() + '\0' + host.toUtf8();
}

} // namespace

QByteArray sealCredentials(const QByteArray& pollerKey, const QString& id, const QString& host, const QString& user,
                           const QString& password, QString& why)
{
    if (user.size() > maxShortText || password.size() > maxShortText) {
        why = QStringLiteral("The user ID and the password are limited to %1 characters each.").arg(maxShortText);
        return {};
    }
    QByteArray plain = compact(QJsonObject{{QLatin1String("user"), user}, {QLatin1String("password"), password}});
    QByteArray box = sealedBox::seal(pollerKey, credentialsContext(id, host), plain, why);
    plain.fill('\0');
    return box;
}

bool openCredentials(const QByteArray& privateKey, const QString& id, const QString& host, const QByteArray& sealed,
                     QString& user, QString& password, QString& why)
{
    QByteArray plain;
    if (!sealedBox::open(privateKey, credentialsContext(id, host), sealed, plain, why)) return false;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &pe);
    plain.fill('\0');
    QString u, p;
    QString error;
    if (pe.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject o = doc.object();
        reader r(o, where("sealed credentials"), error);
        r.text("user", u, maxShortText);
        r.text("password", p, maxShortText);
    } else {
        error = QStringLiteral("The sealed credentials are not a JSON object.");
    }
    if (!error.isEmpty()) {
        // Says what is wrong, never what was inside.
        why = QStringLiteral("The sealed box opened but holds no user ID and password.");
        return false;
    }
    user = std::move(u);
    password = std::move(p);
    return true;
}

} // namespace teamMessages
