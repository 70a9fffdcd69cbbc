// What the team's database tells a console of its site's assignment, on any bytes: a room's
// row (host, poller) and a poller's lease, in COPY's text format as any result's values are
// checked. No crash; a row taken names a host a topic may hold and a poller's id.
#include "history/pgAssignmentRows.h"

#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QString why;
    std::vector<pgCopyText::field> f;
    if (!pgCopyText::parseRow(input, f, why)) return 0;
    if (data[0] % 2 == 0) {
        QString host, poller;
        if (pgAssignmentRows::roomOf(f, host, poller, why)) {
            check(!host.isEmpty() && host.size() <= pgAssignmentRows::maxHostBytes);
            for (const QChar c : host) check(c > QLatin1Char(' ') && c != '/' && c != '+' && c != '#');
            check(!poller.isEmpty() && poller.size() <= pgAssignmentRows::maxPollerBytes && !poller.contains('/'));
        } else {
            check(!why.isEmpty() && host.isEmpty() && poller.isEmpty());
        }
    } else {
        siteAssignment::poller p;
        qint32 delay = 0;
        if (pgAssignmentRows::leaseOf(f, p, delay, why)) {
            check(!p.id.isEmpty() && p.id.size() <= pgAssignmentRows::maxPollerBytes);
            check(p.beat.isValid() && p.rooms >= 0 && delay >= 10 && delay <= 3600);
        } else {
            check(!why.isEmpty() && p.id.isEmpty());
        }
    }
    return 0;
}
