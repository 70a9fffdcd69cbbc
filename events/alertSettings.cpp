#include "events/alertSettings.h"

#include "platform/settingsStore.h"

#include <QRegularExpression>

namespace {

namespace keys = alertSettingsKeys;

// The sealed password is bound to its place in the store.
const QByteArray passwordContext = "Alerts/Password";

// The fields in the order they are written.
const std::vector<platform::settingField<alertSettings>>& fields()
{
    using namespace platform;
    using S = alertSettings;
    static const std::vector<settingField<S>> all{
        numberField(keys::polls, &S::polls),
        numberField(keys::lampPercent, &S::lampPercent),
        numberField(keys::pruneDays, &S::pruneDays),
        flagField(keys::notify, &S::notify),
        flagField(keys::mailOn, &S::mailOn),
        textField(keys::server, &S::server, true),
        numberField(keys::port, &S::port),
        choiceField(keys::security, keys::securityNames, &S::security),
        textField(keys::caFile, &S::caFile),
        textField(keys::user, &S::user),
        secretField(keys::password, &S::password, passwordContext),
        textField(keys::from, &S::from, true),
        listField(keys::recipients, &S::recipients),
        numberField(keys::digestMinutes, &S::digestMinutes),
    };
    return all;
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
    platform::loadFields(keys::store(), fields(), s);
    return s;
}

bool alertSettings::save() const
{
    // One write of the settings file for all the keys, on disk before this returns.
    const platform::settingsBatch gesture;
    const bool ok = platform::saveFields(keys::store(), fields(), *this);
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
