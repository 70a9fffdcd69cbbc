// Rows of the team's history database as they come back (in COPY's text format, or a
// result's values: the fleet's figures, the changes of its rooms in maintenance, the lamp
// plan's rows), and the connection file a poller reads, on any bytes: no crash; a row
// taken is within the history's bounds; what the writer escapes is read back as it was.
#include "history/pgConnectionFile.h"
#include "history/pgCopyText.h"
#include "history/pgHistoryRows.h"

#include <cmath>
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
    switch (data[0] % 7) {
    case 0: {
        historyPoint p;
        historySeries s;
        if (pgHistoryRows::decodeChange(input, p, s, why)) {
            check(p.atMs >= pgHistoryRows::firstMs && p.atMs < pgHistoryRows::endMs);
            check(quint8(s) <= quint8(historySeries::dailyUse));
            check(p.text.size() <= pgHistoryRows::maxTextChars);
        } else {
            check(!why.isEmpty());
        }
        break;
    }
    case 1: {
        eventRecord e;
        if (pgHistoryRows::decodeEvent(input, e, why)) {
            check(e.id > 0 && e.opened.isValid());
            check(e.host.isEmpty() || pgHistoryRows::isKeptHost(e.host));
            check(e.detail.size() <= pgHistoryRows::maxEventTextChars);
        } else {
            check(!why.isEmpty());
        }
        break;
    }
    case 2: {
        pgConnectionFile f;
        why = f.parse(input);
        if (why.isEmpty()) {
            bool verified = false;
            for (const auto& [k, v] : f.keywords) {
                check(k != "password");
                if (k == "sslmode") verified = v == "verify-full";
            }
            check(verified);
        }
        break;
    }
    case 4: {
        // The fleet's figures as the server sums them.
        std::vector<pgCopyText::field> f;
        if (!pgCopyText::parseRow(input, f, why)) break;
        pgHistoryRows::problemRow p;
        if (pgHistoryRows::decodeProblem(f, 1000, p, why)) check(p.bucket >= 0 && p.bucket < 1000 && p.rooms > 0);
        pgHistoryRows::figureRow r;
        if (pgHistoryRows::decodeFigure(f, r, why)) {
            check(r.ms >= 0);
            check(r.outage ? pgHistoryRows::isKeptHost(r.host) : r.dayMs % 86400000 == 0);
        }
        // A change of a room in maintenance, counted by the reader.
        pgHistoryRows::pointRow c;
        if (pgHistoryRows::decodePoint(f, c, why)) {
            check(pgHistoryRows::isKeptHost(c.host));
            check(c.series == historySeries::power || c.series == historySeries::reach);
            check(c.atMs >= pgHistoryRows::firstMs && c.atMs < pgHistoryRows::endMs);
        } else {
            check(!why.isEmpty());
        }
        break;
    }
    case 5: {
        std::vector<pgCopyText::field> f;
        if (!pgCopyText::parseRow(input, f, why)) break;
        pgHistoryRows::lampRow l;
        if (pgHistoryRows::decodeLamp(f, l, why)) {
            check(pgHistoryRows::isKeptHost(l.host) && l.lampMax >= 1);
            check(l.sums.n >= 0 && l.sums.n <= 31);
            check(l.firstAt.has_value() == l.firstHours.has_value());
            // What the plan makes of it is a number, whatever the row.
            lampPlanEntry e;
            e.lampHours = l.current;
            e.lampMax = l.lampMax;
            e.hoursPerDay = lampPlan::rateOf(l.sums);
            if (!std::isfinite(e.hoursPerDay)) e.hoursPerDay = 0;
            lampPlan::setDue(e, 1797292800000);
        } else {
            check(!why.isEmpty());
        }
        break;
    }
    case 6: {
        std::vector<pgCopyText::field> f;
        if (!pgCopyText::parseRow(input, f, why)) break;
        historyPoint p;
        historySeries s;
        if (pgHistoryRows::decodeChange(f, p, s, why)) check(quint8(s) <= quint8(historySeries::dailyUse));
        eventRecord e;
        if (pgHistoryRows::decodeEvent(f, e, why)) check(e.id > 0);
        break;
    }
    default: {
        // Fields split at 0x1f, a NUL as a null: written and read back the same.
        std::vector<pgCopyText::field> fields;
        for (const QByteArray& part : input.split('\x1f')) {
            if (fields.size() == size_t(pgCopyText::maxFields)) break;
            if (part == QByteArray(1, '\0')) fields.emplace_back();
            else fields.emplace_back(QByteArray(part).replace('\0', "").left(pgCopyText::maxFieldBytes));
        }
        QByteArray row;
        for (size_t i = 0; i < fields.size(); ++i) pgCopyText::appendField(row, fields[i], i == 0);
        std::vector<pgCopyText::field> back;
        check(pgCopyText::parseRow(row, back, why));
        check(back == fields);
        break;
    }
    }
    return 0;
}
