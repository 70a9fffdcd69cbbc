#pragma once
// The rows of the team's history as they cross to and from PostgreSQL in COPY's text
// format. Read back, a row is outside input: each field is checked against the bounds of
// what the history keeps, and a row that does not hold is refused with why.
#include "records/eventRecord.h"
#include "historystore/historyRecord.h"
#include "historystore/lampPlan.h"
#include "history/pgCopyText.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace pgHistoryRows {

// Times the database keeps: from 1970 up to 2100 (its months are made in that span).
constexpr qint64 firstMs = 0, endMs = 4102444800000;
constexpr qsizetype maxHostBytes = 255, maxTextChars = 1000, maxEventTextChars = 1000;

using fields = std::vector<pgCopyText::field>;

// A change point read back: "at_ms series value text"; host is the room asked for.
bool decodeChange(const QByteArray& line, historyPoint& out, historySeries& series, QString& why);
bool decodeChange(const fields& f, historyPoint& out, historySeries& series, QString& why);
// An event read back: "id opened_ms cleared_ms host room_name kind detail".
bool decodeEvent(const QByteArray& line, eventRecord& out, QString& why);
bool decodeEvent(const fields& f, eventRecord& out, QString& why);

// The fleet's figures as the server sums them, a row at a time.
// "kind bucket rooms": how many rooms had an event of the kind open in the bucket (of buckets).
struct problemRow {
    QString kind;
    qint64 bucket = 0, rooms = 0;
};
bool decodeProblem(const fields& f, qint64 buckets, problemRow& out, QString& why);
// "0 day_ms \N ms": the projectors' time on in a day; "1 \N host ms": a room's time
// without an answer.
struct figureRow {
    bool outage = false;
    qint64 dayMs = 0;
    QString host;
    qint64 ms = 0;
};
bool decodeFigure(const fields& f, figureRow& out, QString& why);
// "host series at_ms value": a change of a room's power or reach, read for the rooms whose
// maintenance the figures leave out (series 0 or 5 only).
struct pointRow {
    QString host;
    historySeries series = historySeries::power;
    qint64 atMs = 0, value = 0;
};
bool decodePoint(const fields& f, pointRow& out, QString& why);
// "host current_at current lamp_max n sx sy sxy sxx last_reading daily_use first_at
// first_hours": a lamp's hours now (and since when), its maximum, the sums of its daily
// readings since it was last replaced, its last reading, the device's own daily use, and
// the first whole hour it was seen to turn since the readings began (each may be null).
struct lampRow {
    QString host;
    qint64 currentAt = 0, current = 0, lampMax = 0;
    lampPlan::readingSums sums;
    std::optional<qint64> lastReading, dailyUse, firstAt, firstHours;
};
bool decodeLamp(const fields& f, lampRow& out, QString& why);

// Whether a host may be kept: 1-255 bytes of UTF-8 with no control character.
bool isKeptHost(const QString& host);
// A text cut to what the database keeps, no control character but tab and newline.
QString keptText(const QString& text, qsizetype maxChars);

} // namespace pgHistoryRows
