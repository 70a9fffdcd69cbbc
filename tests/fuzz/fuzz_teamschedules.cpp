// What the team's database tells a poller or a console of the site's schedules, on any bytes:
// a schedule's row and a run's line (in COPY's text format, as any result's values are
// checked). No crash; a schedule taken is one the rule takes (its zone known, its days days,
// its action one a schedule does) and the occurrence rule over it answers in time order; an
// outcome taken is no longer than kept.
#include "history/pgSchedulesRows.h"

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
        schedule s;
        if (!pgScheduleRows::scheduleOf(f, s)) return 0;
        check(schedules::check(s).isEmpty());
        check(s.name.size() <= schedule::maxName && s.words.size() <= schedule::maxText);
        check(s.days >= 0 && s.days <= 0x7f && s.minute >= 0 && s.minute < 24 * 60);
        check(s.graceMinutes >= 0 && s.graceMinutes <= schedule::maxGraceMinutes && s.changed.isValid());
        // A week of runs from the schedule's start, each after the one before and in the range.
        const qint64 from = s.changed.toMSecsSinceEpoch(), to = from + 7 * 24 * 3600 * 1000LL;
        qint64 last = from;
        for (qint64 run : schedules::runsBetween(s, from, to, 50)) {
            check(run > last && run <= to);
            last = run;
        }
    } else {
        qint64 id = 0, at = 0;
        QString outcome;
        if (pgScheduleRows::runOf(f, id, at, outcome)) check(id > 0 && outcome.size() <= scheduleStore::maxOutcome);
    }
    return 0;
}
