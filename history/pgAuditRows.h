#pragma once
// The team's audit trail's lines as they cross to and from its database: what the table
// keeps of a line (its bounds in bytes), and a line read back in COPY's text format, which
// is outside input checked field by field.
#include "records/auditRecord.h"
#include "history/pgCopyText.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace pgAuditRows {

// What the table keeps of a line, in bytes of UTF-8.
constexpr qsizetype maxAuthorBytes = 256, maxActionBytes = 1000, maxRoomsBytes = 100000, maxOutcomeBytes = 10000;

// A text as the table keeps it: no control character but tab and newline, cut at a
// character's edge to at most maxBytes of UTF-8.
QString kept(const QString& text, qsizetype maxBytes);
// The line as the table keeps it; false when it has no author or action, or a time the
// database does not keep (before 1970 or from 2100).
bool keep(auditEntry& e);

// A line read back: "id at_ms author action rooms outcome".
bool decode(const QByteArray& line, auditEntry& out, QString& why);
bool decode(const std::vector<pgCopyText::field>& f, auditEntry& out, QString& why);

} // namespace pgAuditRows
