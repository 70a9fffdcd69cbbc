#pragma once
// An alert channel: where problems are told besides the desktop and the e-mail digest (a
// webhook, Slack, Microsoft Teams, Matrix, ntfy), and what it takes. Kept in the user's
// settings store under the section "AlertChannels", one numbered group of keys per
// channel ("3/Name", "3/Kind", ...); the target and the token are secrets, sealed as the
// mail password is (platform/protectedStore.h) and bound to their channel's keys, never
// logged nor shown.
#include "records/eventRecord.h"
#include "events/maintenanceWindow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

enum class channelKind { webhook = 0, slack = 1, teams = 2, matrix = 3, ntfy = 4 };

// What each kind is and how it may be sent to: the most bytes of one message (a longer
// text is cut with "and N more"), and its rate: a burst of messages, then one each gapMs.
struct channelKindRow {
    channelKind kind;
    const char* name; // stored and shown
    qsizetype maxBytes;
    int burst;
    int gapMs;
};
// clang-format off
inline constexpr channelKindRow channelKinds[] = {
    //  kind                  name          maxBytes  burst  gapMs
    {channelKind::webhook, "Webhook",        131072,   10,    100},
    {channelKind::slack,   "Slack",            3000,    1,   1000},
    {channelKind::teams,   "Teams",           24000,    1,   1000},
    {channelKind::matrix,  "Matrix",          32000,    5,   1000},
    {channelKind::ntfy,    "ntfy",             4000,   60,   5000},
};
// clang-format on
const channelKindRow& kindRow(channelKind k);

struct alertChannel {
    qint64 id = 0; // its number in the store; 0 until kept
    QString name;
    channelKind kind = channelKind::webhook;
    // The URL posted to (for Matrix the homeserver's, for ntfy the topic's). A secret: a
    // webhook's URL is its credential.
    QByteArray target;
    // Webhook: the signing secret ("whsec_" and base64); Matrix: the access token; ntfy: an
    // access token or "" for an open topic. A secret.
    QByteArray token;
    QString matrixRoom; // "!abc:example.org"
    // Which rooms, as a maintenance window chooses them (every room when the words are "").
    maintenanceWindow::choice rooms = maintenanceWindow::choice::words;
    QString words;
    QStringList hosts;
    QStringList kinds;    // the event kinds it takes; empty: every kind
    bool clears = true;   // also when a problem clears
    bool grouping = true; // rooms of one outage as one line (the Alerts' outage rule)
    // 0: at once. Else an escalation: only problems still open, unacknowledged and not in
    // maintenance that long after they opened.
    int afterMinutes = 0;
    bool enabled = true;

    static constexpr int maxName = 100, maxTarget = 2000, maxToken = 1000, maxMinutes = 10080;

    bool operator==(const alertChannel&) const = default;
    // The rooms' choice as the maintenance windows make it.
    maintenanceWindow asWindow() const;
    // Whether it takes events of this kind (its rooms aside).
    bool takesKind(const QString& kind) const;
    // The program event that tells the channel fails: "Alert channel NAME failing".
    QString failingKind() const;
};

namespace alertChannels {

inline const QString section = QStringLiteral("AlertChannels");

// "" when the channel may be kept, else why not (in the operator's words).
QString check(const alertChannel& c);

// Every channel kept, by their numbers.
std::vector<alertChannel> load();
// Keeps the channel (id 0: under a new number, which it is given); false when the store
// could not be written or a secret could not be sealed.
bool save(alertChannel& c);
bool remove(qint64 id);

// The entries of a list kept or typed as one text, trimmed, empty ones left out.
QStringList listOf(const QString& text, QChar separator);

// A new webhook signing secret: "whsec_" and base64 of 24 random bytes.
QByteArray newSigningSecret();

} // namespace alertChannels
