#include "app/teamSettings.h"

#include "platform/protectedStore.h"
#include "platform/settingsStore.h"

#include <QRegularExpression>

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
    const QString sealed = store.text(keys::password);
    if (!sealed.isEmpty()) s.password = platform::unprotectSecret(sealed, passwordContext).value_or(QByteArray());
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
    ok = store.putText(keys::user, user) && ok;
    if (password.isEmpty()) {
        ok = store.putText(keys::password, QString()) && ok;
    } else {
        const std::optional<QString> sealed = platform::protectSecret(password, passwordContext);
        // Never stored in the clear: without a sealed form nothing is written.
        ok = sealed && store.putText(keys::password, *sealed) && ok;
    }
    ok = store.putText(keys::certFile, certFile) && ok;
    ok = store.putText(keys::keyFile, keyFile) && ok;
    ok = store.putText(keys::caFile, caFile) && ok;
    ok = store.putText(keys::site, site) && ok;
    return platform::flushSettings() && ok;
}

QString teamSettings::problem() const
{
    static const QRegularExpression url(
        QStringLiteral("^mqtts?://[A-Za-z0-9.\\-]+(:[0-9]{1,5})?/?$|^mqtts?://\\[[0-9A-Fa-f:.]+\\](:[0-9]{1,5})?/?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (!url.match(broker).hasMatch())
        return QStringLiteral("The broker must be mqtt://host[:port] or mqtts://host[:port].");
    static const QRegularExpression siteName(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    if (!siteName.match(site).hasMatch())
        return QStringLiteral("The site must be 1 to 64 letters, digits, dots, underscores or hyphens.");
    if (certFile.isEmpty() != keyFile.isEmpty())
        return QStringLiteral("A client certificate needs its key file, and a key file its certificate.");
    if (!certFile.isEmpty() && !usesTls())
        return QStringLiteral("A client certificate is used only over TLS (mqtts://).");
    return QString();
}
