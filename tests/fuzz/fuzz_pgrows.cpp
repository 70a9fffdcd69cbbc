// Rows of the team's history database as they come back in COPY's text format, and the
// connection file a poller reads, on any bytes: no crash; a row taken is within the
// history's bounds; what the writer escapes is read back as it was.
#include "history/pgConnectionFile.h"
#include "history/pgCopyText.h"
#include "history/pgHistoryRows.h"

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
    switch (data[0] % 4) {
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
