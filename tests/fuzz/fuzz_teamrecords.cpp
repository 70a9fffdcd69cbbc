// What the team's database tells a console of its shared records, on any bytes: an
// acknowledgement's row and a maintenance window's (in COPY's text format, as any result's
// values are checked) and a notification's payload. No crash; a row taken is within the bounds the console shows.
#include "history/pgTeamRows.h"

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
    if (data[0] % 3 == 2) {
        std::vector<pgCopyText::field> f;
        if (!pgCopyText::parseRow(input, f, why)) return 0;
        maintenanceWindow w;
        if (pgTeamRows::windowOf(f, w, why)) {
            check(w.id > 0 && !w.name.isEmpty() && w.name.size() <= maintenanceWindow::maxName);
            check(w.hosts.size() <= maintenanceWindow::maxHosts);
            check(w.when != maintenanceWindow::repeat::once || w.to > w.from);
            check(w.days >= 0 && w.days <= 127 && w.startMinute < 1440 && w.endMinute < 1440);
        } else {
            check(!why.isEmpty() && w.name.isEmpty());
        }
    } else if (data[0] % 3 == 0) {
        std::vector<pgCopyText::field> f;
        if (!pgCopyText::parseRow(input, f, why)) return 0;
        teamAck a;
        if (pgTeamRows::ackOf(f, a, why)) {
            check(!a.poller.isEmpty() && a.poller.size() <= 64 && !a.poller.contains('/'));
            check(!a.by.isEmpty() && a.by.size() <= pgTeamRows::maxAuthorBytes);
            check(a.event >= 0 && a.at.isValid() && (!a.until.isValid() || a.until > a.at));
            check(a.comment.size() <= pgTeamRows::maxCommentChars);
            for (const QChar c : a.comment) check(c.category() != QChar::Other_Control);
        } else {
            check(!why.isEmpty());
        }
    } else {
        QString site, what;
        if (pgTeamRows::noticeOf(input, site, what)) {
            check(!site.isEmpty() && !what.isEmpty());
            check(input == (site + ' ' + what).toLatin1());
        } else {
            check(site.isEmpty() && what.isEmpty());
        }
    }
    return 0;
}
