#include "events/alertSettings.h"

#include "platform/protectedStore.h"
#include "platform/settingsStore.h"

#include <QRegularExpression>

namespace {

using namespace alertSettingsKeys;

// The sealed password is bound to its place in the store.
const QByteArray passwordContext = "Alerts/Password";

QString get(const char* key, const QString& def = QString())
{
    return platform::getSetting(app, section, QString::fromLatin1(key), def);
}

int getInt(const char* key, int def, int lo, int hi)
{
    bool ok = false;
    const int v = get(key).toInt(&ok);
    return ok ? std::clamp(v, lo, hi) : def;
}

bool getBool(const char* key, bool def)
{
    const QString v = get(key);
    return v.isEmpty() ? def : platform::settingIsTrue(v);
}

} // namespace

bool isPlainMailAddress(const QString& a)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9.-]+$"));
    return a.size() <= 254 && re.match(a).hasMatch();
}

alertSettings alertSettings::load()
{
    alertSettings s;
    s.polls = getInt("Polls", 3, 1, 20);
    s.lampPercent = getInt("LampPercent", 90, 1, 100);
    s.pruneDays = getInt("KeepDays", 90, 1, 3650);
    s.notify = getBool("Notify", true);
    s.mailOn = getBool("Mail", false);
    s.server = get("Server").trimmed();
    s.port = getInt("Port", 587, 1, 65535);
    const QString sec = get("Security", "STARTTLS");
    s.security = sec.compare("None", Qt::CaseInsensitive) == 0  ? mailSecurity::none
                 : sec.compare("TLS", Qt::CaseInsensitive) == 0 ? mailSecurity::tls
                                                                 : mailSecurity::startTls;
    s.caFile = get("CAFile");
    s.user = get("User");
    const QString sealed = get("Password");
    if (!sealed.isEmpty()) s.password = platform::unprotectSecret(sealed, passwordContext).value_or(QByteArray());
    s.from = get("From").trimmed();
    for (const QString& r : get("Recipients").split(',', Qt::SkipEmptyParts))
        if (!r.trimmed().isEmpty()) s.recipients << r.trimmed();
    s.digestMinutes = getInt("DigestMinutes", 5, 1, 1440);
    return s;
}

bool alertSettings::save() const
{
    // One write of the settings file for all the keys, on disk before this returns.
    const platform::settingsBatch gesture;
    auto put = [](const char* key, const QString& v) { return platform::saveSetting(app, section, QString::fromLatin1(key), v); };
    bool ok = put("Polls", QString::number(polls));
    ok = put("LampPercent", QString::number(lampPercent)) && ok;
    ok = put("KeepDays", QString::number(pruneDays)) && ok;
    ok = put("Notify", platform::boolSetting(notify)) && ok;
    ok = put("Mail", platform::boolSetting(mailOn)) && ok;
    ok = put("Server", server) && ok;
    ok = put("Port", QString::number(port)) && ok;
    ok = put("Security", security == mailSecurity::none ? "None" : security == mailSecurity::tls ? "TLS" : "STARTTLS") && ok;
    ok = put("CAFile", caFile) && ok;
    ok = put("User", user) && ok;
    if (password.isEmpty()) {
        ok = put("Password", QString()) && ok;
    } else {
        const std::optional<QString> sealed = platform::protectSecret(password, passwordContext);
        // Never stored in the clear: without a sealed form nothing is written.
        ok = sealed && put("Password", *sealed) && ok;
    }
    ok = put("From", from) && ok;
    ok = put("Recipients", recipients.join(", ")) && ok;
    ok = put("DigestMinutes", QString::number(digestMinutes)) && ok;
    return platform::flushSettings() && ok;
}

QString alertSettings::mailProblem() const
{
    if (server.isEmpty()) return QStringLiteral("No mail server is set.");
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9.:\\[\\]-]+$"));
    if (!host.match(server).hasMatch()) return QStringLiteral("The mail server must be a host name or an address.");
    if (!isPlainMailAddress(from)) return QStringLiteral("The sender is not a plain e-mail address.");
    if (recipients.isEmpty()) return QStringLiteral("No recipient is set.");
    for (const QString& r : recipients)
        if (!isPlainMailAddress(r)) return "The recipient \"" + r + "\" is not a plain e-mail address.";
    return QString();
}
