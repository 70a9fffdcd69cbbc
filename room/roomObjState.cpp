// The room's state as JSON: what a console needs to show a room that a poller polls. One
// table names every property carried; the status properties of the room's own table are
// all in it, which a test holds (statePropertiesLeftOut), so a new status property cannot
// be left behind unnoticed.
#include "room/roomObj.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using stateValue = std::variant<bool, qint16, qint32, QByteArray, std::optional<qint32>, QString>;

// Stands for credentials a console's copy does not hold: only that there are some.
const QByteArray heldElsewhere = QByteArrayLiteral("held by the poller");

QJsonValue toJson(bool v) { return v; }
QJsonValue toJson(qint16 v) { return int(v); }
QJsonValue toJson(qint32 v) { return int(v); }
QJsonValue toJson(const QByteArray& v) { return QString::fromLatin1(v); }
QJsonValue toJson(const std::optional<qint32>& v) { return v ? QJsonValue(int(*v)) : QJsonValue(QJsonValue::Null); }
QJsonValue toJson(const QString& v) { return v; }

template <typename T>
std::optional<T> whole(const QJsonValue& v)
{
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || d < double(std::numeric_limits<T>::min()) ||
        d > double(std::numeric_limits<T>::max()))
        return std::nullopt;
    return T(d);
}

// A device text: bytes as characters U+0000-U+00FF.
std::optional<QByteArray> bytesOf(const QJsonValue& v)
{
    if (!v.isString()) return std::nullopt;
    const QString s = v.toString();
    for (QChar c : s)
        if (c.unicode() > 0xFF) return std::nullopt;
    return s.toLatin1();
}

// Reads a value of the type the alternative names; empty when the JSON holds another.
std::optional<stateValue> fromJson(const QJsonValue& v, const stateValue& like)
{
    return std::visit(
        [&](const auto& kind) -> std::optional<stateValue> {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, bool>) {
                if (v.isBool()) return v.toBool();
            } else if constexpr (std::is_same_v<T, qint16> || std::is_same_v<T, qint32>) {
                if (const auto n = whole<T>(v)) return *n;
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                if (const auto b = bytesOf(v)) return *b;
            } else if constexpr (std::is_same_v<T, std::optional<qint32>>) {
                if (v.isNull()) return std::optional<qint32>();
                if (const auto n = whole<qint32>(v)) return std::optional<qint32>(*n);
            } else if (v.isString()) {
                return v.toString();
            }
            return std::nullopt;
        },
        like);
}

const char* typeName(const stateValue& like)
{
    static constexpr const char* names[] = {"true or false",
                                            "a whole number from -32768 to 32767",
                                            "a whole number from -2147483648 to 2147483647",
                                            "text of the characters U+0000-U+00FF",
                                            "null or a whole number from -2147483648 to 2147483647",
                                            "text"};
    return names[like.index()];
}

// How many legends and input statistics a room keeps.
constexpr int legendCount = 8;
constexpr int statCount = 12;
// More alerts than any device reports; a state with more is not one a poller made.
constexpr int maxAlerts = 1024;
// The longest text each field of a state may carry, fit for what it means (a room's name is
// a few dozen characters on its panel); a state carrying more is refused whole, naming the
// field, so that no poller's state makes every console lay out megabytes at each paint.
constexpr qsizetype defaultTextBound = 1024;
qsizetype textBound(QLatin1StringView key)
{
    static const QHash<QLatin1StringView, qsizetype> bounds{
        {QLatin1StringView("roomName"), 300},
        {QLatin1StringView("host"), 253},
        {QLatin1StringView("panelFWver"), 128},
        {QLatin1StringView("ostrikFWVer"), 128},
        {QLatin1StringView("TQXFWVer"), 128},
        {QLatin1StringView("ostrikWRVer"), 128},
        {QLatin1StringView("panelConfigTimestamp"), 128},
        {QLatin1StringView("projDriver"), 256},
        {QLatin1StringView("lastStatsReset"), 128},
        {QLatin1StringView("schedInfo"), 64 * 1024},
        {QLatin1StringView("notes"), 64 * 1024},
        {QLatin1StringView("connStatMoreInfo"), 4096},
    };
    return bounds.value(key, defaultTextBound);
}
constexpr qsizetype alertBound = 1024;
constexpr qsizetype legendBound = 256;

} // namespace

// One property carried: its key in the state and where the room keeps it.
struct roomObj::stateKey {
    const char* key;
    std::variant<bool roomObj::*, qint16 roomObj::*, qint32 roomObj::*, QByteArray roomObj::*,
                 std::optional<qint32> roomObj::*, QString roomObj::*>
        member;
};

// A state's props once read and checked, before anything of them is set.
struct roomObj::stateValues {
    std::vector<stateValue> plain; // by stateKeys()
    bool userIdGiven = false;
    bool credentials = false;
    QList<QByteArray> alerts;
    std::array<QByteArray, 9> legends;
    std::array<qint32, 12> stats{};
    QDateTime lastEvTime;
};

const std::vector<roomObj::stateKey>& roomObj::stateKeys()
{
    // clang-format off
    static const std::vector<stateKey> keys{
        // the status properties of the table
        {"secCodeEntry",         &roomObj::m_secCodeEntry},
        {"secLoopStatus",        &roomObj::m_secLoopStatus},
        {"tqxAlertsFlags",       &roomObj::m_tqxAlertsFlags},
        {"weeklyOnHrs",          &roomObj::m_weeklyOnHrs},
        {"dailyOnHrs",           &roomObj::m_dailyOnHrs},
        {"projectorHours",       &roomObj::m_projectorHours},
        {"roomHttpStatus",       &roomObj::m_roomHttpStatus},
        {"roomTCPStatus",        &roomObj::m_roomTCPStatus},
        {"projIsPolling",        &roomObj::m_projIsPolling},
        {"wevloIsPolling",       &roomObj::m_wevloIsPolling},
        {"panelLocked",          &roomObj::m_panelLocked},
        {"AFVPPresent",          &roomObj::m_AFVPPresent},
        {"volIsRelative",        &roomObj::m_volIsRelative},
        {"roomName",             &roomObj::m_roomName},
        {"trackLampHours",       &roomObj::m_trackLampHours},
        {"projResponding",       &roomObj::m_projResponding},
        {"projCableConnected",   &roomObj::m_projCableConnected},
        {"panlResponding",       &roomObj::m_panlResponding},
        {"timeResponding",       &roomObj::m_timeResponding},
        {"currentSelection",     &roomObj::m_currentSelection},
        {"volumeLevel",          &roomObj::m_volumeLevel},
        {"projectorMaxHrs",      &roomObj::m_projectorMaxHrs},
        {"projectorPower",       &roomObj::m_projectorPower},
        {"panelFWver",           &roomObj::m_panelFWver},
        {"ostrikFWVer",          &roomObj::m_ostrikFWVer},
        {"TQXFWVer",             &roomObj::m_TQXFWVer},
        {"ostrikWRVer",          &roomObj::m_ostrikWRVer},
        {"panelConfigTimestamp", &roomObj::m_panelConfigTimestamp},
        {"schedActive",          &roomObj::m_schedActive},
        {"projDriver",           &roomObj::m_projDriver},
        {"lastStatsReset",       &roomObj::m_lastStatsReset},
        {"auxAudioActive",       &roomObj::m_auxAudioActive},
        {"HiddenFunctActive",    &roomObj::m_HiddenFunctActive},
        {"downloadProgressMsg",  &roomObj::m_downloadProgressMsg},
        {"downloadFailureMsg",   &roomObj::m_downloadFailureMsg},
        // the rest that the row, its tips, the filter, the report and the events read
        {"host",                 &roomObj::m_host},
        {"dataIsValid",          &roomObj::dataIsValid},
        {"downloadError",        &roomObj::downloadError},
        {"passwordNeeded",       &roomObj::passwordNeeded},
        {"TCPRetCode",           &roomObj::TCPRetCode},
        {"HTTPRetCode",          &roomObj::HTTPRetCode},
        {"lastStateChgTime",     &roomObj::lastStateChgTime},
        {"schedInfo",            &roomObj::m_schedInfo},
        {"notes",                &roomObj::notes},
        {"connStatMoreInfo",     &roomObj::connStatMoreInfo},
        {"loggingLvl",           &roomObj::m_loggingLvl},
        {"productType",          &roomObj::m_productType},
        {"downloadProgressIcon", &roomObj::m_downloadProgressIcon},
        {"hrsSinceLastReset",    &roomObj::m_hrsSinceLastReset},
        {"fsmState",             &roomObj::fsmState},
        {"lastEv",               &roomObj::lastEv},
    };
    // clang-format on
    return keys;
}

QStringList roomObj::statePropertiesLeftOut()
{
    QStringList out;
    int row = 0;
    for (const statusMember& m : statusMembers()) {
        ++row;
        const bool named = std::any_of(stateKeys().begin(), stateKeys().end(), [&](const stateKey& k) {
            return std::visit(
                [](auto carried, auto kept) -> bool {
                    if constexpr (std::is_same_v<decltype(carried), decltype(kept)>) return carried == kept;
                    else return false;
                },
                k.member, m);
        });
        if (!named) out << QStringLiteral("row %1 of the status properties").arg(row);
    }
    return out;
}

QJsonObject roomObj::stateProps()
{
    schedInfo(); // made from the page when first read; the copy gets the text itself
    QJsonObject o;
    for (const stateKey& k : stateKeys())
        std::visit([&](auto member) { o.insert(QLatin1String(k.key), toJson(this->*member)); }, k.member);
    o.insert(QLatin1String("userIdGiven"), !ctlUserID.isEmpty());
    o.insert(QLatin1String("credentials"), credentialsPresent());
    QJsonArray alerts;
    for (const QByteArray& a : alertMsgs) alerts.append(toJson(a));
    o.insert(QLatin1String("alertMsgs"), alerts);
    QJsonArray legends;
    for (int i = 1; i <= legendCount; ++i) legends.append(toJson(m_legends[size_t(i)]));
    o.insert(QLatin1String("legends"), legends);
    QJsonArray stats;
    for (qint32 p : m_inputStatPct) stats.append(toJson(p));
    o.insert(QLatin1String("inputStatPct"), stats);
    o.insert(QLatin1String("lastEvTime"),
             lastEvTime.isValid() ? QJsonValue(double(lastEvTime.toMSecsSinceEpoch())) : QJsonValue());
    return o;
}

namespace {

// A text the room still shares with the values taken is the same text: its bytes are read
// only when the room set it since.
bool sameText(QByteArrayView a, QByteArrayView b, bool shared, qint64& read)
{
    if (a.size() != b.size()) return false;
    if (shared) return true;
    read += a.size();
    return a == b;
}
bool same(const QByteArray& a, const QByteArray& b, qint64& read)
{
    return sameText(a, b, a.constData() == b.constData(), read);
}
bool same(const QString& a, const QString& b, qint64& read)
{
    return sameText(QByteArrayView(reinterpret_cast<const char*>(a.constData()), a.size() * qsizetype(sizeof(QChar))),
                    QByteArrayView(reinterpret_cast<const char*>(b.constData()), b.size() * qsizetype(sizeof(QChar))),
                    a.constData() == b.constData(), read);
}
bool same(const QList<QByteArray>& a, const QList<QByteArray>& b, qint64& read)
{
    if (a.size() != b.size()) return false;
    if (a.constData() == b.constData()) return true; // the list itself still shared
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i], read)) return false;
    return true;
}

template <typename T>
constexpr bool isNumber = std::is_same_v<T, bool> || std::is_same_v<T, qint16> || std::is_same_v<T, qint32>;

} // namespace

// The values taken, as small as they can be kept for each room of a long list: the numbers
// packed, the texts shared with the room (no byte copied).
struct roomObj::stateTaken {
    // by stateKeys(): a true or false, a number as itself; one that may be missing as whether
    // it is there, then the number (0 when not)
    std::vector<qint32> numbers;
    std::vector<QByteArray> bytes; // by stateKeys()
    std::vector<QString> texts;    // by stateKeys()
    QList<QByteArray> alerts;
    std::array<QByteArray, 9> legends;
    std::array<qint32, 12> stats{};
    bool userIdGiven = false;
    bool credentials = false;
};

std::shared_ptr<const roomObj::stateTaken> roomObj::takeState()
{
    schedInfo(); // as stateProps reads it
    // How many of each the table holds, counted once.
    static const std::array<size_t, 3> counts = [] {
        std::array<size_t, 3> n{};
        for (const stateKey& k : stateKeys())
            std::visit(
                [&](auto member) {
                    using T = std::decay_t<decltype(std::declval<roomObj&>().*member)>;
                    if constexpr (isNumber<T>) n[0] += 1;
                    else if constexpr (std::is_same_v<T, std::optional<qint32>>) n[0] += 2;
                    else if constexpr (std::is_same_v<T, QByteArray>) n[1] += 1;
                    else n[2] += 1;
                },
                k.member);
        return n;
    }();
    auto v = std::make_shared<stateTaken>();
    v->numbers.reserve(counts[0]);
    v->bytes.reserve(counts[1]);
    v->texts.reserve(counts[2]);
    for (const stateKey& k : stateKeys())
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(this->*member)>;
                const T& x = this->*member;
                if constexpr (isNumber<T>) {
                    v->numbers.push_back(qint32(x));
                } else if constexpr (std::is_same_v<T, std::optional<qint32>>) {
                    v->numbers.push_back(x.has_value());
                    v->numbers.push_back(x.value_or(0));
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    v->bytes.push_back(x);
                } else {
                    v->texts.push_back(x);
                }
            },
            k.member);
    v->userIdGiven = !ctlUserID.isEmpty();
    v->credentials = credentialsPresent();
    v->alerts = alertMsgs;
    v->legends = m_legends;
    v->stats = m_inputStatPct;
    return v;
}

bool roomObj::sameState(const stateTaken& taken, qint64* bytesRead)
{
    schedInfo(); // as stateProps reads it
    qint64 read = 0;
    size_t n = 0, b = 0, t = 0;
    bool equal = true;
    for (const stateKey& k : stateKeys()) {
        equal = std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(this->*member)>;
                const T& x = this->*member;
                if constexpr (isNumber<T>) {
                    return n < taken.numbers.size() && taken.numbers[n++] == qint32(x);
                } else if constexpr (std::is_same_v<T, std::optional<qint32>>) {
                    n += 2;
                    return n <= taken.numbers.size() && taken.numbers[n - 2] == qint32(x.has_value()) &&
                           taken.numbers[n - 1] == x.value_or(0);
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    return b < taken.bytes.size() && same(x, taken.bytes[b++], read);
                } else {
                    return t < taken.texts.size() && same(x, taken.texts[t++], read);
                }
            },
            k.member);
        if (!equal) break;
    }
    // Legends 1-8 are the ones carried (0 is not a legend).
    equal = equal && taken.userIdGiven == !ctlUserID.isEmpty() && taken.credentials == credentialsPresent() &&
            taken.stats == m_inputStatPct && same(alertMsgs, taken.alerts, read) &&
            std::equal(m_legends.begin() + 1, m_legends.begin() + 1 + legendCount, taken.legends.begin() + 1,
                       [&](const QByteArray& a, const QByteArray& c) { return same(a, c, read); });
    if (bytesRead) *bytesRead += read;
    return equal;
}

QString roomObj::readStateProps(const QJsonObject& props, stateValues& out)
{
    const auto missing = [](const char* key) { return QStringLiteral("the room's state lacks \"%1\"").arg(key); };
    const auto wrong = [](const char* key, const char* what) {
        return QStringLiteral("the room's \"%1\" is not %2").arg(key, what);
    };
    out.plain.clear();
    out.plain.reserve(stateKeys().size());
    for (const stateKey& k : stateKeys()) {
        const auto it = props.constFind(QLatin1String(k.key));
        if (it == props.constEnd()) return missing(k.key);
        // The kind of value the member keeps, as a default of that type.
        const stateValue like = std::visit(
            [](auto member) -> stateValue { return std::decay_t<decltype(std::declval<roomObj&>().*member)>(); },
            k.member);
        auto v = fromJson(*it, like);
        if (!v) return wrong(k.key, typeName(like));
        const qsizetype length = std::visit(
            [](const auto& x) -> qsizetype {
                if constexpr (std::is_same_v<std::decay_t<decltype(x)>, QByteArray> ||
                              std::is_same_v<std::decay_t<decltype(x)>, QString>)
                    return x.size();
                else return 0;
            },
            *v);
        if (const qsizetype bound = textBound(QLatin1StringView(k.key)); length > bound)
            return QStringLiteral("the room's \"%1\" is longer than %2 characters (%3)")
                .arg(k.key)
                .arg(bound)
                .arg(length);
        out.plain.push_back(std::move(*v));
    }
    for (const auto& [key, flag] : {std::pair{"userIdGiven", &out.userIdGiven}, {"credentials", &out.credentials}}) {
        const QJsonValue v = props.value(QLatin1String(key));
        if (v.isUndefined()) return missing(key);
        if (!v.isBool()) return wrong(key, "true or false");
        *flag = v.toBool();
    }

    const QJsonValue alerts = props.value(QLatin1String("alertMsgs"));
    if (alerts.isUndefined()) return missing("alertMsgs");
    if (!alerts.isArray() || alerts.toArray().size() > maxAlerts)
        return wrong("alertMsgs", "a list of at most 1024 texts");
    out.alerts.clear();
    for (const QJsonValue& a : alerts.toArray()) {
        const auto b = bytesOf(a);
        if (!b) return wrong("alertMsgs", "a list of texts of the characters U+0000-U+00FF");
        if (b->size() > alertBound) return wrong("alertMsgs", "a list of texts of at most 1024 characters");
        out.alerts.append(*b);
    }

    const QJsonValue legends = props.value(QLatin1String("legends"));
    if (legends.isUndefined()) return missing("legends");
    if (!legends.isArray() || legends.toArray().size() != legendCount) return wrong("legends", "a list of 8 texts");
    for (int i = 0; i < legendCount; ++i) {
        const auto b = bytesOf(legends.toArray().at(i));
        if (!b) return wrong("legends", "a list of texts of the characters U+0000-U+00FF");
        if (b->size() > legendBound) return wrong("legends", "a list of texts of at most 256 characters");
        out.legends[size_t(i + 1)] = *b;
    }

    const QJsonValue stats = props.value(QLatin1String("inputStatPct"));
    if (stats.isUndefined()) return missing("inputStatPct");
    if (!stats.isArray() || stats.toArray().size() != statCount)
        return wrong("inputStatPct", "a list of 12 whole numbers");
    for (int i = 0; i < statCount; ++i) {
        const auto n = whole<qint32>(stats.toArray().at(i));
        if (!n) return wrong("inputStatPct", "a list of 12 whole numbers from -2147483648 to 2147483647");
        out.stats[size_t(i)] = *n;
    }

    const QJsonValue when = props.value(QLatin1String("lastEvTime"));
    if (when.isUndefined()) return missing("lastEvTime");
    out.lastEvTime = {};
    if (!when.isNull()) {
        // Years 1 to 9999, as QDateTime keeps them.
        const auto ms = whole<qint64>(when);
        if (!ms || *ms < -62135596800000ll || *ms > 253402300799999ll)
            return wrong("lastEvTime", "null or a time in milliseconds since 1970");
        out.lastEvTime = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    }
    return {};
}

QString roomObj::checkStateProps(const QJsonObject& props)
{
    stateValues v;
    return readStateProps(props, v);
}

std::shared_ptr<const roomObj::stateValues> roomObj::readState(const QJsonObject& props, QString& why)
{
    auto v = std::make_shared<stateValues>();
    why = readStateProps(props, *v);
    if (!why.isEmpty()) return nullptr;
    return v;
}

QString roomObj::applyStateProps(const QJsonObject& props)
{
    stateValues v;
    if (QString error = readStateProps(props, v); !error.isEmpty()) return error;
    applyState(v);
    return {};
}

void roomObj::applyState(const stateValues& v)
{
    const std::vector<stateKey>& keys = stateKeys();
    for (size_t i = 0; i < keys.size(); ++i)
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(this->*member)>;
                this->*member = std::get<T>(v.plain[i]);
            },
            keys[i].member);
    // Only whether a user id was given decides what the Info column says; the copy holds a
    // stand-in, never the id.
    ctlUserID = v.userIdGiven ? QString::fromLatin1(heldElsewhere) : QString();
    ctlPassword.clear();
    m_credRead = true;
    m_credToken = v.credentials ? heldElsewhere : QByteArray();
    alertMsgs = v.alerts;
    m_legends = v.legends;
    m_inputStatPct = v.stats;
    lastEvTime = v.lastEvTime;
    m_schedFormat = schedFormat::none; // the text came whole
    m_schedPage.clear();
    dataChanged = true;
}
