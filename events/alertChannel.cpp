/*
 * Keeps alert channels in the settings store, one "id/Field" key per field, with target and token
 * sealed under a context naming that channel and field. load() collects the ids found in the keys,
 * reads each channel and switches off those of an unknown kind or failing check(). save() gives a
 * new channel the next free number and writes every field, trying each write even after one fails.
 * remove() deletes the keys listed in fieldNames. check() holds the rules a channel must meet, in
 * the operator's words.
 */
#include "events/alertChannel.h"

#include "platform/protectedStore.h"
#include "platform/settingsStore.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

const QString& app = platform::programName;

// For example, key(3, "Name") is "3/Name".
QString key(qint64 id, const char* field) { return QString::number(id) + '/' + QLatin1String(field); }
// A sealed secret is bound to its channel and field: copied to another key it does not open.
QByteArray context(qint64 id, const char* field) { return ("AlertChannels/" + key(id, field)).toUtf8(); }

QString get(qint64 id, const char* field) { return platform::getSetting(app, alertChannels::section, key(id, field)); }
bool put(qint64 id, const char* field, const QString& v)
{
    return platform::saveSetting(app, alertChannels::section, key(id, field), v);
}

QByteArray getSecret(qint64 id, const char* field)
{
    const QString sealed = get(id, field);
    if (sealed.isEmpty()) return {};
    // A value that does not unseal here reads as empty, which check() then refuses, so load()
    // switches the channel off.
    return platform::unprotectSecret(sealed, context(id, field)).value_or(QByteArray());
}

bool putSecret(qint64 id, const char* field, const QByteArray& v)
{
    // An empty secret is stored unsealed as an empty value, and getSecret() returns it without
    // unsealing.
    if (v.isEmpty()) return put(id, field, QString());
    const std::optional<QString> sealed = platform::protectSecret(v, context(id, field));
    return sealed && put(id, field, *sealed);
}

// The keys remove() deletes; it lists each key save() writes, so a new field must be added to
// both.
const char* const fieldNames[] = {"Name",  "Kind",  "Target", "Token", "MatrixRoom", "Rooms", "Words",
                                  "Hosts", "Kinds", "Clears", "Group", "After",      "On"};

bool isWebUrl(const QByteArray& target)
{
    const QUrl u(QString::fromUtf8(target), QUrl::StrictMode);
    // Only http or https with a host and no fragment pass; StrictMode makes QUrl refuse loosely
    // formed text.
    return u.isValid() && (u.scheme() == QLatin1String("https") || u.scheme() == QLatin1String("http")) &&
           !u.host().isEmpty() && u.fragment().isEmpty();
}

} // namespace

const channelKindRow& kindRow(channelKind k)
{
    for (const channelKindRow& r : channelKinds)
        if (r.kind == k) return r;
    // An unknown kind gets the first row, the webhook's.
    return channelKinds[0];
}

maintenanceWindow alertChannel::asWindow() const
{
    maintenanceWindow w;
    w.name = name;
    w.rooms = rooms;
    w.words = words;
    w.hosts = hosts;
    return w;
}

bool alertChannel::takesKind(const QString& kind) const
{
    // A channel does not take its own failing event.
    if (kind == failingKind()) return false; // told elsewhere: it would wait behind itself
    return kinds.isEmpty() || kinds.contains(kind, Qt::CaseInsensitive);
}

QString alertChannel::failingKind() const { return "Alert channel " + name + " failing"; }

namespace alertChannels {

QString check(const alertChannel& c)
{
    if (c.name.trimmed().isEmpty()) return QStringLiteral("Give the channel a name.");
    if (c.name.size() > alertChannel::maxName)
        return QStringLiteral("The name is longer than %1 characters.").arg(alertChannel::maxName);
    for (QChar ch : c.name)
        if (ch.unicode() < 0x20 || ch == QLatin1Char('/'))
            return QStringLiteral("The name holds a character it may not.");
    if (c.target.isEmpty()) return QStringLiteral("Give the address the channel sends to.");
    if (c.target.size() > alertChannel::maxTarget || !isWebUrl(c.target))
        return QStringLiteral("The address is not a web address (https://...).");
    if (c.token.size() > alertChannel::maxToken) return QStringLiteral("The token is too long.");
    // Only printable ASCII without the blank: 0x21 to 0x7e.
    for (char ch : c.token)
        if (uchar(ch) < 0x21 || uchar(ch) > 0x7e) return QStringLiteral("The token holds a character it may not.");
    // newSigningSecret()'s 24 random bytes pass; the part after "whsec_" must decode as strict
    // base64 to at least 16 bytes.
    if (c.kind == channelKind::webhook && !c.token.isEmpty() &&
        (!c.token.startsWith("whsec_") ||
         QByteArray::fromBase64Encoding(c.token.mid(6), QByteArray::AbortOnBase64DecodingErrors).decoded.size() < 16))
        return QStringLiteral("The signing secret is \"whsec_\" and at least 16 bytes in base64.");
    if (c.kind == channelKind::matrix) {
        if (c.token.isEmpty()) return QStringLiteral("Give the Matrix access token.");
        // "!", an id with no whitespace, ':' or '/', then ':' and a server of letters, digits,
        // dots, colons, brackets or hyphens.
        static const QRegularExpression room(QStringLiteral("^![^\\s:/]+:[A-Za-z0-9.:\\[\\]-]+$"));
        if (!room.match(c.matrixRoom).hasMatch()) return QStringLiteral("The Matrix room is \"!id:server\".");
    }
    if (c.words.size() > maintenanceWindow::maxText) return QStringLiteral("The rooms' words are too long.");
    if (c.rooms == maintenanceWindow::choice::hosts && c.hosts.isEmpty())
        return QStringLiteral("Name at least one room.");
    if (c.hosts.size() > maintenanceWindow::maxHosts)
        return QStringLiteral("A channel names at most %1 rooms.").arg(maintenanceWindow::maxHosts);
    if (c.afterMinutes < 0 || c.afterMinutes > alertChannel::maxMinutes)
        return QStringLiteral("Escalate after 0 to %1 minutes.").arg(alertChannel::maxMinutes);
    return {};
}

std::vector<alertChannel> load()
{
    QSet<qint64> ids;
    for (const QString& k : platform::getSettingKeys(app, section)) {
        bool ok = false;
        // "12/Name" gives 12; keys not led by a positive number are skipped, and the set keeps one
        // id per channel.
        const qint64 id = k.section(QLatin1Char('/'), 0, 0).toLongLong(&ok);
        if (ok && id > 0) ids.insert(id);
    }
    std::vector<qint64> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<alertChannel> out;
    for (qint64 id : sorted) {
        alertChannel c;
        c.id = id;
        c.name = get(id, "Name");
        bool known = false;
        // Names match without regard to case; with no match the kind stays webhook and known stays
        // false.
        for (const channelKindRow& r : channelKinds)
            if (get(id, "Kind").compare(QLatin1String(r.name), Qt::CaseInsensitive) == 0) {
                c.kind = r.kind;
                known = true;
            }
        c.target = getSecret(id, "Target");
        c.token = getSecret(id, "Token");
        c.matrixRoom = get(id, "MatrixRoom");
        // Any stored value but "Hosts" reads as words.
        c.rooms = get(id, "Rooms") == QLatin1String("Hosts") ? maintenanceWindow::choice::hosts
                                                             : maintenanceWindow::choice::words;
        c.words = get(id, "Words");
        c.hosts = alertChannels::listOf(get(id, "Hosts"), QLatin1Char('\n'));
        c.kinds = alertChannels::listOf(get(id, "Kinds"), QLatin1Char('\n'));
        c.clears = platform::settingIsTrue(get(id, "Clears"));
        c.grouping = platform::settingIsTrue(get(id, "Group"));
        // A missing or non-numeric value reads as 0; others are held within 0 to maxMinutes.
        c.afterMinutes = std::clamp(get(id, "After").toInt(), 0, alertChannel::maxMinutes);
        c.enabled = platform::settingIsTrue(get(id, "On"));
        // A channel whose kind is unknown (a later version's) or whose secrets do not open
        // here is shown but sends nothing.
        if (!known || !check(c).isEmpty()) c.enabled = false;
        out.push_back(std::move(c));
    }
    return out;
}

bool save(alertChannel& c)
{
    // Every write below happens while this settingsBatch is held, until the function returns.
    const platform::settingsBatch gesture;
    if (c.id == 0) {
        qint64 top = 0;
        // One above the highest kept id: with 1 and 4 kept, the new channel gets 5.
        for (const alertChannel& o : load()) top = std::max(top, o.id);
        c.id = top + 1;
    }
    const qint64 id = c.id;
    // Each put comes before "&& ok", so every field is still written after an earlier failure.
    bool ok = put(id, "Name", c.name);
    ok = put(id, "Kind", QLatin1String(kindRow(c.kind).name)) && ok;
    ok = putSecret(id, "Target", c.target) && ok;
    ok = putSecret(id, "Token", c.token) && ok;
    ok = put(id, "MatrixRoom", c.matrixRoom) && ok;
    ok = put(id, "Rooms", c.rooms == maintenanceWindow::choice::hosts ? "Hosts" : "Words") && ok;
    ok = put(id, "Words", c.words) && ok;
    ok = put(id, "Hosts", c.hosts.join(QLatin1Char('\n'))) && ok;
    ok = put(id, "Kinds", c.kinds.join(QLatin1Char('\n'))) && ok;
    ok = put(id, "Clears", platform::boolSetting(c.clears)) && ok;
    ok = put(id, "Group", platform::boolSetting(c.grouping)) && ok;
    ok = put(id, "After", QString::number(c.afterMinutes)) && ok;
    ok = put(id, "On", platform::boolSetting(c.enabled)) && ok;
    // The flush runs whatever the writes returned.
    return platform::flushSettings() && ok;
}

bool remove(qint64 id)
{
    const platform::settingsBatch gesture;
    bool ok = true;
    for (const char* f : fieldNames) ok = platform::deleteSetting(app, section, key(id, f)) && ok;
    return platform::flushSettings() && ok;
}

QStringList listOf(const QString& text, QChar separator)
{
    QStringList out;
    // Entries are trimmed and blank ones skipped: "a, ,b" split on ',' gives "a" and "b".
    for (const QString& e : text.split(separator, Qt::SkipEmptyParts))
        if (!e.trimmed().isEmpty()) out << e.trimmed();
    return out;
}

QByteArray newSigningSecret()
{
    QByteArray raw(24, Qt::Uninitialized);
    // The 24 bytes are filled as six 32-bit words; base64 makes them 32 characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), raw.size() / 4);
    return "whsec_" + raw.toBase64();
}

} // namespace alertChannels
