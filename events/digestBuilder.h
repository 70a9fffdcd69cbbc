#pragma once
// The texts the operator and the team read: the e-mail digest of the events opened and
// cleared in one interval, and the gathered desktop notification. Device texts (room
// names, alert titles) reach them only as single lines without control characters, and
// only in the body: the headers are built from the settings and numbers alone.
#include "records/eventRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

struct outageRule;

namespace digestBuilder {

// "Room 101 (127.0.9.2)", the host alone without a name, "Vistrel" for the program.
QString roomLabel(const eventRecord& e);

// "acknowledged by ana at 2026-05-04 09:14:00 until ...: comment", "" when it is not.
QString acknowledgement(const eventRecord& e);

// The whole message (headers and body, CR LF lines) as it goes to the SMTP server. With
// an outage rule that groups, the rooms of an outage make one line (events/outageGroups.h).
QByteArray message(const QString& from, const QStringList& to, const std::vector<eventRecord>& opened,
                   const std::vector<eventRecord>& cleared, int openNow, const QDateTime& now,
                   const outageRule* outages = nullptr);

// A report sent by a schedule: a text and files attached (their names and types the
// program's own, never a device's or an operator's).
struct attachment {
    QByteArray name; // "availability.pdf"
    QByteArray type; // "application/pdf"
    QByteArray data;
};
QByteArray reportMessage(const QString& from, const QStringList& to, const QString& subject, const QString& text,
                         const std::vector<attachment>& files, const QDateTime& now);

// Summary and body of one desktop notification for new problems:
// "12 rooms have problems: Room 101 projector cable, ...".
std::pair<QString, QString> notification(const std::vector<eventRecord>& opened, int named = 4);

} // namespace digestBuilder
