#pragma once
// What an alert channel sends: the changes gathered for it (problems that opened, cleared
// or were acknowledged) made into the body its kind reads. A generic webhook gets
// Alertmanager's webhook JSON (version "4"), one alert per room and kind with a
// fingerprint that stays the same for them; Slack Block Kit, a Microsoft Teams Adaptive
// Card, a Matrix m.text message and an ntfy message get lines of text, the rooms of one
// outage as one line when the channel groups them. Device texts reach every body as
// single lines, escaped for the markup of its kind; a body longer than its kind takes is
// cut with "and N more".
#include "events/alertChannel.h"
#include "records/eventRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

struct outageRule;

struct alertChange {
    enum change { opened, cleared, acknowledged } what = opened;
    eventRecord e;
};

struct alertBody {
    QByteArray body;
    QString what; // a line for the delivery log: "3 problems, 1 cleared"
};

namespace alertMessage {

// Alertmanager's fingerprint of a room's kind: 16 hex digits of SHA-256 of host and kind.
QByteArray fingerprint(const QString& host, const QString& kind);

// escalated: the channel hears of problems still open after its minutes. now: the time
// the message is made (UTC). maxBytes: 0 for the kind's own bound.
alertBody build(const alertChannel& c, const std::vector<alertChange>& changes, const outageRule* rule,
                const QDateTime& now, qsizetype maxBytes = 0);

// The body of "Send a test".
alertBody test(const alertChannel& c, const QDateTime& now);

// Alertmanager's time: RFC 3339 UTC with milliseconds; the zero time for none.
QByteArray rfc3339(const QDateTime& t);

} // namespace alertMessage
