#pragma once
// What the team's database tells of a site's alert channels, read as outside input: a row of
// vistrel.alert_channels as pgAlertChannels reads it, and what a sealed copy of a channel's
// secrets holds once opened; and what binds a copy to its site, channel and poller.
#include "events/alertChannel.h"
#include "history/pgCopyText.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

// A channel as the team keeps it.
struct teamAlertChannel {
    alertChannel channel; // target and token: those of this poller's copy once opened, else ""
    bool hasToken = false;
    int copies = 0;        // pollers of the site that have a sealed copy
    QString author;        // who changed it last (the server's)
    QDateTime changed;     // UTC
    QString sealedProblem; // why it sends nothing from here ("" when it may)
};

namespace pgAlertRows {

// The most bytes of a row's hosts and kinds taken.
constexpr qsizetype maxHostsBytes = 8 * 1024 * 1024, maxKindsBytes = 16384;

// A row: id, name, kind, matrix_room, rooms ("words" or "hosts"), words, hosts and kinds
// (one a line), clears, one_per_outage, after_minutes, enabled, has_token, author, changed
// (ms), copies. false, with why, when any of it is out of bounds. A kind this version does
// not know is taken, not in use, with its sealedProblem saying so.
bool channelOf(const std::vector<pgCopyText::field>& row, teamAlertChannel& into, QString& why);

// What a sealed copy holds, and it read back (false when it is not one, or out of bounds).
QByteArray secretsOf(const QByteArray& target, const QByteArray& token);
bool secretsFrom(const QByteArray& plain, QByteArray& target, QByteArray& token);
// The purpose a copy is sealed for: it opens only for its site, channel and poller.
QByteArray contextOf(const QString& site, qint64 channel, const QString& poller);

} // namespace pgAlertRows
