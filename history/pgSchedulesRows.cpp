/*
 * Turns rows of the team's database into schedules and run lines. Each field's type and bounds are
 * checked first, and whether a row is a schedule at all is left to scheduleStore::scheduleOf.
 */
#include "history/pgSchedulesRows.h"

#include <QSet>
#include <QVariant>

#include <limits>

namespace pgScheduleRows {

bool scheduleOf(const std::vector<pgCopyText::field>& row, schedule& into)
{
    // Reset first, so a refused row leaves a default schedule.
    into = schedule();
    if (row.size() != size_t(columnCount)) return false;
    // The numbers' places in the row; the rest are texts. The desktop's rule reads them.
    static const QSet<int> numbers{0, 2, 5, 8, 9, 11, 12, 13, 14, 15, 17};
    QVariant v[columnCount];
    for (int i = 0; i < columnCount; ++i) {
        if (!row[size_t(i)]) continue; // a null: of no type the rule takes
        const QByteArray& f = *row[size_t(i)];
        if (!numbers.contains(i)) {
            v[i] = QString::fromUtf8(f);
            continue;
        }
        // A number that does not parse stays an empty QVariant, just like a null, and the rule
        // judges it.
        bool ok = false;
        const qlonglong n = f.toLongLong(&ok);
        if (ok) v[i] = n;
    }
    return scheduleStore::scheduleOf(v, into);
}

bool runOf(const std::vector<pgCopyText::field>& row, qint64& schedule, qint64& runMs, QString& outcome)
{
    // Any field that is missing or out of bounds refuses the whole line, and the outputs are
    // written only after all three pass. A run's time may be any qint64, negative values included.
    if (row.size() != 3) return false;
    const auto id = pgCopyText::integer(row[0], 1, std::numeric_limits<qint64>::max());
    const auto at = pgCopyText::integer(row[1], std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    const auto said = pgCopyText::text(row[2], scheduleStore::maxOutcome);
    if (!id || !at || !said) return false;
    schedule = *id;
    runMs = *at;
    outcome = *said;
    return true;
}

} // namespace pgScheduleRows
