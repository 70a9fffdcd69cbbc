#pragma once
// The availability report from a team's database: the site's rooms (as the login may see
// them), each room's reach series read as a console reads a room's history
// (pgHistoryReader::room: the changes of every poller that recorded it, taken together),
// counted by the same rule as the desktop's store (availabilityStore::count), so that the
// two give one answer for the same recorded days. Plain and synchronous, on the reader's
// work thread.
#include "events/availabilityStore.h"

class pgHistoryReader;

namespace pgAvailability {

// The most rooms one report takes.
constexpr int maxRooms = 100000;

availabilityAnswer report(pgHistoryReader& reader, const QString& site, const availabilityQuery& q);

} // namespace pgAvailability
