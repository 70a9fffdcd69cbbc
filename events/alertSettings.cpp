#include "events/alertSettings.h"

#include "platform/settingsStore.h"

#include <QRegularExpression>

namespace {

namespace keys = alertSettingsKeys;

// The sealed password is bound to its place in the store.
const QByteArray passwordContext = "Alerts/Password";

// A field written only once it differs from its default or was written before: the
// section of an operator who never sets it stays as the versions before wrote it.
template <class V>
platform::settingField<alertSettings> setOnly(const platform::settingKey& k, platform::settingField<alertSettings> f,
                                              V alertSettings::*m, V def)
{
    auto save = std::move(f.save);
    f.save = [&k, m, def, save](const platform::settingsSection& s, const alertSettings& from) {
        if (from.*m == def && s.text(k).isEmpty()) return true;
        return save(s, from);
    };
    return f;
}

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
        // Written once it differs from its default: the section of an operator who never
        // sets it stays as the versions before wrote it.
        settingField<S>{[](const settingsSection& s, S& to) { to.auditDays = s.number(keys::auditDays); },
                        [](const settingsSection& s, const S& from) {
                            if (from.auditDays == keys::auditDays.def && s.text(keys::auditDays).isEmpty()) return true;
                            return s.putNumber(keys::auditDays, from.auditDays);
                        }},
        setOnly(keys::groupBy, choiceField(keys::groupBy, keys::groupByNames, &S::groupBy), &S::groupBy,
                outageGrouping(keys::groupBy.def)),
        setOnly(keys::groupSeparator,
                settingField<S>{[](const settingsSection& s, S& to) {
                                    // Blanks may separate words; no separator at all groups nothing.
                                    to.groupSeparator = s.text(keys::groupSeparator);
                                    if (to.groupSeparator.isEmpty()) to.groupSeparator = keys::defaultSeparator;
                                },
                                [](const settingsSection& s, const S& from) {
                                    return s.putText(keys::groupSeparator, from.groupSeparator);
                                }},
                &S::groupSeparator, keys::defaultSeparator),
        setOnly(keys::groupPoller, flagField(keys::groupPoller, &S::groupPoller), &S::groupPoller,
                keys::groupPoller.def != 0),
        setOnly(keys::groupRooms, numberField(keys::groupRooms, &S::groupRooms), &S::groupRooms, keys::groupRooms.def),
        setOnly(keys::groupMinutes, numberField(keys::groupMinutes, &S::groupMinutes), &S::groupMinutes,
                keys::groupMinutes.def),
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
