#pragma once
// What the team's database tells of its shared records, read as outside input: a row of
// vistrel.acks and one of vistrel.maintenance as pgTeamRecords reads them, and the payload of a notification on the channel
// vistrel_team ("SITE WHAT", WHAT naming the table that changed).
#include "events/ackSink.h"
#include "events/maintenanceWindow.h"
#include "history/pgCopyText.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace pgTeamRows {

// The longest author (a PostgreSQL name), comment and notification payload taken.
constexpr qsizetype maxAuthorBytes = 63, maxCommentChars = 2000, maxNoticeBytes = 200;

// A row: poller, event, author, at (ms since the epoch), until (ms, null: until it
// clears), comment. false, with why, when any of it is out of bounds: a poller or author
// that is no name, a time outside 1970-2100, an until not after at, a comment too long or
// not UTF-8. Control characters of the comment become spaces (it is shown on one line).
bool ackOf(const std::vector<pgCopyText::field>& row, teamAck& into, QString& why);

// A maintenance window's row: id, name, rooms ("words" or "hosts"), words, hosts (one a
// line), repeat ("once" or "weekly"), from and to (ms, null for a weekly one), days, start
// and end minute, time zone, comment, author, changed (ms). false, with why, when a field
// is out of the table's bounds; whether the window makes sense is maintenance::check's.
bool windowOf(const std::vector<pgCopyText::field>& row, maintenanceWindow& into, QString& why);
// The most bytes of a window's hosts taken.
constexpr qsizetype maxHostsBytes = 8 * 1024 * 1024;

// A notification's payload: its site and what changed; false when it is not one.
bool noticeOf(const QByteArray& payload, QString& site, QString& what);

} // namespace pgTeamRows
