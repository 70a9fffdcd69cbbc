/*
 * Keeps the team connection settings in the platform settings store. load reads each field and
 * drops a stored password whose recorded login is not the stored broker and user; save writes
 * every field and records which login the password is for. linkOptions turns the settings into the
 * broker link's options, which problem also checks.
 */
#include "console/teamSettings.h"

#include "platform/settingsStore.h"
#include "team/mqttLink.h"
#include "team/teamTopics.h"

#include <QRegularExpression>

namespace {

namespace keys = teamSettingsKeys;

// The sealed password is bound to its place in the store.
const QByteArray passwordContext = "Team/Password";

QString loginName(const QString& broker, const QString& user) { return user + QLatin1Char('@') + broker; }

} // namespace

teamSettings teamSettings::load()
{
    const platform::settingsSection store = keys::store();
    teamSettings s;
    s.broker = store.text(keys::broker).trimmed();
    s.user = store.text(keys::user);
    s.password = store.secret(keys::password, passwordContext);
    s.certFile = store.text(keys::certFile);
    s.keyFile = store.text(keys::keyFile);
    s.caFile = store.text(keys::caFile);
    s.site = store.text(keys::site).trimmed();
    s.allowPlaintext = store.flag(keys::allowPlaintext);
    s.historyDb = store.text(keys::historyDb).trimmed();
    s.pollers = pollerNames(store.text(keys::pollers));
    // A password kept for another broker or user (the store edited by hand) goes nowhere;
    // one kept before the store said whom it was for belongs to the broker and user stored.
    const QString forLogin = store.text(keys::passwordFor);
    // An exact match keeps the password. Otherwise the record is split at its last '@', so a user
    // name holding '@' stays whole, and compared by endpoint, so a host differing only in case
    // still keeps it.
    if (!forLogin.isEmpty() && forLogin != loginName(s.broker, s.user)) {
        const qsizetype at = forLogin.lastIndexOf(QLatin1Char('@')); // a URL holds none
        if (at < 0 || !sameLogin(forLogin.mid(at + 1), forLogin.left(at), s.broker, s.user)) s.password.clear();
    }
    return s;
}

bool teamSettings::save() const
{
    const platform::settingsBatch gesture;
    const platform::settingsSection store = keys::store();
    bool ok = store.putText(keys::broker, broker);
    ok = store.putText(keys::user, user) && ok;
    ok = store.putSecret(keys::password, password, passwordContext) && ok;
    ok = store.putText(keys::certFile, certFile) && ok;
    ok = store.putText(keys::keyFile, keyFile) && ok;
    ok = store.putText(keys::caFile, caFile) && ok;
    ok = store.putText(keys::site, site) && ok;
    // With no password, passwordFor is stored empty, so load skips its check.
    ok = store.putText(keys::passwordFor, password.isEmpty() ? QString() : loginName(broker, user)) && ok;
    ok = store.putFlag(keys::allowPlaintext, allowPlaintext) && ok;
    ok = store.putText(keys::historyDb, historyDb) && ok;
    ok = store.putText(keys::pollers, pollers.join(QStringLiteral(", "))) && ok;
    // Each put runs before `&& ok`, so one failed write does not skip the others; the flush must
    // succeed too.
    return platform::flushSettings() && ok;
}

mqttLink::options teamSettings::linkOptions(const QString& clientId) const
{
    mqttLink::options o;
    o.url = broker;
    o.user = user;
    o.password = password;
    o.caFile = caFile;
    o.certFile = certFile;
    o.keyFile = keyFile;
    o.clientId = clientId;
    o.allowPlaintext = allowPlaintext;
    return o;
}

bool teamSettings::sameLogin(const QString& brokerA, const QString& userA, const QString& brokerB, const QString& userB)
{
    if (userA != userB) return false;
    mqttLink::endpoint a, b;
    // If either URL fails to parse, the brokers match only as identical trimmed text.
    if (!mqttLink::parseUrl(brokerA, a).isEmpty() || !mqttLink::parseUrl(brokerB, b).isEmpty())
        return brokerA.trimmed() == brokerB.trimmed();
    return a.tls == b.tls && a.port == b.port && a.host.compare(b.host, Qt::CaseInsensitive) == 0;
}

QStringList teamSettings::pollerNames(const QString& text)
{
    QStringList names;
    // Splits on commas and whitespace, dropping empties and repeats in first-seen order: "a, b
    // a,c" gives a, b, c.
    for (const QString& n : text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts))
        if (!names.contains(n)) names << n;
    return names;
}

QString teamSettings::problem() const
{
    // The site is checked first, then each poller in order, then the link options; the first
    // problem is returned, "" when none.
    if (const QString name = teamTopics::checkSite(site); !name.isEmpty()) return name;
    for (const QString& p : pollers)
        if (const QString why = teamTopics::checkUser(p); !why.isEmpty()) return "Pollers: " + p + ": " + why;
    return mqttLink::checkOptions(linkOptions(QString()));
}

bool teamSettings::usesTls() const
{
    mqttLink::endpoint at;
    // parseUrl returns "" on success, so a broker that does not parse counts as not TLS.
    return mqttLink::parseUrl(broker, at).isEmpty() && at.tls;
}
