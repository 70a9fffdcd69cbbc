#include "events/alertSettings.h"

#include "platform/settingsStore.h"

#include <QRegularExpression>

namespace {

namespace keys = alertSettingsKeys;

// The sealed password is bound to its place in the store.
const QByteArray passwordContext = "Alerts/Password";

} // namespace

bool isPlainMailAddress(const QString& a)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9.-]+$"));
    return a.size() <= 254 && re.match(a).hasMatch();
}

alertSettings alertSettings::load()
{
    const platform::settingsSection store = keys::store();
    alertSettings s;
    s.polls = store.number(keys::polls);
    s.lampPercent = store.number(keys::lampPercent);
    s.pruneDays = store.number(keys::pruneDays);
    s.notify = store.flag(keys::notify);
    s.mailOn = store.flag(keys::mailOn);
    s.server = store.text(keys::server).trimmed();
    s.port = store.number(keys::port);
    s.security = mailSecurity(store.choice(keys::security, keys::securityNames));
    s.caFile = store.text(keys::caFile);
    s.user = store.text(keys::user);
    s.password = store.secret(keys::password, passwordContext);
    s.from = store.text(keys::from).trimmed();
    for (const QString& r : store.text(keys::recipients).split(',', Qt::SkipEmptyParts))
        if (!r.trimmed().isEmpty()) s.recipients << r.trimmed();
    s.digestMinutes = store.number(keys::digestMinutes);
    s.auditDays = store.number(keys::auditDays);
    return s;
}

bool alertSettings::save() const
{
    // One write of the settings file for all the keys, on disk before this returns.
    const platform::settingsBatch gesture;
    const platform::settingsSection store = keys::store();
    bool ok = store.putNumber(keys::polls, polls);
    ok = store.putNumber(keys::lampPercent, lampPercent) && ok;
    ok = store.putNumber(keys::pruneDays, pruneDays) && ok;
    ok = store.putFlag(keys::notify, notify) && ok;
    ok = store.putFlag(keys::mailOn, mailOn) && ok;
    ok = store.putText(keys::server, server) && ok;
    ok = store.putNumber(keys::port, port) && ok;
    ok = store.putChoice(keys::security, keys::securityNames, int(security)) && ok;
    ok = store.putText(keys::caFile, caFile) && ok;
    ok = store.putText(keys::user, user) && ok;
    ok = store.putSecret(keys::password, password, passwordContext) && ok;
    ok = store.putText(keys::from, from) && ok;
    ok = store.putText(keys::recipients, recipients.join(", ")) && ok;
    ok = store.putNumber(keys::digestMinutes, digestMinutes) && ok;
    // Written once it differs from its default: the section of an operator who never
    // sets it stays as the versions before wrote it.
    if (auditDays != keys::auditDays.def || !store.text(keys::auditDays).isEmpty())
        ok = store.putNumber(keys::auditDays, auditDays) && ok;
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
