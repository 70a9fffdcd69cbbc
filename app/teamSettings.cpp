/*
 * Loads, saves and checks the team connection settings kept in the settings store, and turns them
 * into options for the MQTT link. load reads every key, trimming broker and site; save writes
 * every key inside one settings batch and then flushes. problem checks the site before the link
 * options, and usesTls reads TLS from the parsed broker URL.
 */
#include "app/teamSettings.h"

#include "platform/settingsStore.h"
#include "team/mqttLink.h"
#include "team/teamTopics.h"

namespace {

namespace keys = teamSettingsKeys;

// The sealed password is bound to its place in the store.
const QByteArray passwordContext = "Team/Password";

} // namespace

teamSettings teamSettings::load()
{
    const platform::settingsSection store = keys::store();
    teamSettings s;
    s.broker = store.text(keys::broker).trimmed();
    s.user = store.text(keys::user);
    // The password is read as a sealed secret, and save must seal it with this same context or
    // load cannot open it.
    s.password = store.secret(keys::password, passwordContext);
    s.certFile = store.text(keys::certFile);
    s.keyFile = store.text(keys::keyFile);
    s.caFile = store.text(keys::caFile);
    s.site = store.text(keys::site).trimmed();
    return s;
}

bool teamSettings::save() const
{
    const platform::settingsBatch gesture;
    const platform::settingsSection store = keys::store();
    bool ok = store.putText(keys::broker, broker);
    // ok sits on the right of &&, so each put still runs after an earlier one fails, and the
    // result is false if any of them failed.
    ok = store.putText(keys::user, user) && ok;
    ok = store.putSecret(keys::password, password, passwordContext) && ok;
    ok = store.putText(keys::certFile, certFile) && ok;
    ok = store.putText(keys::keyFile, keyFile) && ok;
    ok = store.putText(keys::caFile, caFile) && ok;
    ok = store.putText(keys::site, site) && ok;
    // The flush also runs whatever the puts returned.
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
    return o;
}

QString teamSettings::problem() const
{
    // An empty text means no problem, so the first non-empty message found is returned.
    if (const QString name = teamTopics::checkSite(site); !name.isEmpty()) return name;
    // The settings hold no client id, so an empty one is passed.
    return mqttLink::checkOptions(linkOptions(QString()));
}

bool teamSettings::usesTls() const
{
    mqttLink::endpoint at;
    // A broker URL that fails to parse gives false.
    return mqttLink::parseUrl(broker, at).isEmpty() && at.tls;
}
