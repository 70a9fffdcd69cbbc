#pragma once
// What the team's database tells a console of its site's assignment, read as outside input:
// a row of vistrel.assignment (host, poller) and one of vistrel.poller_leases as
// pgTeamAssignment reads them.
#include "history/pgCopyText.h"
#include "records/siteAssignment.h"

#include <vector>

namespace pgAssignmentRows {

// The longest host taken (as the table's check allows), and the longest poller id.
constexpr qsizetype maxHostBytes = 255, maxPollerBytes = 64;

// A room's row: host, poller. false, with why, when the host is not one a room's topic may
// name (empty, too long, a blank, a control character, '/', '+' or '#') or the poller is no
// poller's id.
bool roomOf(const std::vector<pgCopyText::field>& row, QString& host, QString& poller, QString& why);

// A lease's row: poller, alive ("t"/"f"), broker reached ("t"/"f"), last beat (ms since the
// epoch), rooms assigned, the site's failover delay (s). false, with why, when any of it is
// out of bounds.
bool leaseOf(const std::vector<pgCopyText::field>& row, siteAssignment::poller& into, qint32& delay, QString& why);

} // namespace pgAssignmentRows
