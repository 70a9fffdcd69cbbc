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

// "Send a test" of a team's channel as its console follows it: the poller that took the ask
// and, once it sent, the receiver's answer, as that poller wrote it into the ask's row.
struct teamAlertAsk {
    qint64 ask = 0;
    QString poller; // the poller that took it ("" while none has)
    bool answered = false;
    int code = 0;   // the HTTP status, 0 when none came
    QString answer; // alertAnswer::shown(), cut to maxAnswerChars
    int tries = 0;
    QString problem; // why no answer came ("" when one did)
};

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

// The most of a test's answer a poller writes and a console takes.
constexpr qsizetype maxAnswerChars = 240, maxAnswerBytes = 1024;
constexpr int maxTries = 100;

// An ask's row: id, the poller's name, code, answer, tries (the last four empty until they
// are written) and whether it was answered ("t"/"f"). false, with why, when any of it is out
// of bounds, or an answer is said without its code and text.
bool testOf(const std::vector<pgCopyText::field>& row, teamAlertAsk& into, QString& why);

// What a sealed copy holds, and it read back (false when it is not one, or out of bounds).
QByteArray secretsOf(const QByteArray& target, const QByteArray& token);
bool secretsFrom(const QByteArray& plain, QByteArray& target, QByteArray& token);
// The purpose a copy is sealed for: it opens only for its site, channel and poller.
QByteArray contextOf(const QString& site, qint64 channel, const QString& poller);

} // namespace pgAlertRows
