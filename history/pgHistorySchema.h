#pragma once
// The team's history database: its schema, the steps that bring it forward, and the
// partitions by month. All of it lives in the schema "vistrel" (the partitions in
// "vistrel_part", which no role but the owner may use directly), owned by the group role
// vistrel_owner; the roles that use it:
//   vistrel_poller    reads and writes the rows of its sites (rooms, pollers, changes,
//                     days, events), makes the months it writes, never deletes;
//   vistrel_viewer    reads the rows of its sites;
//   vistrel_operator  a viewer (the broker, not the database, lets it command rooms)
//                     that acknowledges its sites' events (vistrel.acks).
// Which sites a login may use is a row per login and site in vistrel.site_access, and
// every table's row-level security lets a login see and write its sites' rows only: one
// set of tables for every site, so that a report reads the fleet in one query and a
// schema step runs once, where a schema per site would copy every table, index and step.
#include <QString>

class pgConnection;

namespace pgHistorySchema {

constexpr int version = 17;

// The version the database stands at: 0 when it holds no history schema, -1 (with why)
// when it cannot be read.
int versionOf(pgConnection& c, QString& why);
// What a program that writes or reads the history (a poller's store, a console's reader,
// audit trail and acknowledgements) says of the database it connected to: "" when its
// schema is this program's version, else why not and what to do about it.
QString refusedVersion(pgConnection& c);
// Brings the database forward to version, each step in a transaction of its own with its
// version mark; run as (or with SET ROLE to) vistrel_owner. A newer database is left as
// it is. "" or why.
QString migrate(pgConnection& c);
// Drops the months (of every partitioned table) that end at or before the month of
// beforeDay ("YYYY-MM-DD"): retention removes whole partitions, never rows one by one.
// The months dropped, -1 with why.
int dropMonthsBefore(pgConnection& c, const QString& beforeDay, QString& why);
// Removes the audit trail's lines older than keepDays days (a few thousand a statement,
// so that no statement holds the table long): the lines removed, -1 with why. The
// owner's alone.
qint64 pruneAudit(pgConnection& c, int keepDays, QString& why);

} // namespace pgHistorySchema
