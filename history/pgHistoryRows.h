#pragma once
// The rows of the team's history as they cross to and from PostgreSQL in COPY's text
// format. Read back, a row is outside input: each field is checked against the bounds of
// what the history keeps, and a row that does not hold is refused with why.
#include "events/eventRecord.h"
#include "events/historyRecord.h"

#include <QByteArray>
#include <QString>

namespace pgHistoryRows {

// Times the database keeps: from 1970 up to 2100 (its months are made in that span).
constexpr qint64 firstMs = 0, endMs = 4102444800000;
constexpr qsizetype maxHostBytes = 255, maxTextChars = 1000, maxEventTextChars = 1000;

// A change point read back: "at_ms series value text"; host is the room asked for.
bool decodeChange(const QByteArray& line, historyPoint& out, historySeries& series, QString& why);
// An event read back: "id opened_ms cleared_ms host room_name kind detail".
bool decodeEvent(const QByteArray& line, eventRecord& out, QString& why);

// Whether a host may be kept: 1-255 bytes of UTF-8 with no control character.
bool isKeptHost(const QString& host);
// A text cut to what the database keeps, no control character but tab and newline.
QString keptText(const QString& text, qsizetype maxChars);

} // namespace pgHistoryRows
