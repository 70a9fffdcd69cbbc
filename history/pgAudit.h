#pragma once
// The team's audit trail in its database (vistrel.audit): the lines of a site, written by
// the consoles in their login's name (acknowledgements, the Alerts settings, maintenance
// windows) and by the pollers for the commands they carried out (in the name of the broker
// user whose command topic carried each, taken from their local trail with its mark:
// pgHistoryStore). Read back a line is outside input: each field is checked against the
// bounds the table keeps, and a read takes at most maxRows lines and maxReadBytes.
// Plain and synchronous: one instance is used on one thread (teamAudit runs it on a work
// thread).
#include "events/auditRecord.h"
#include "history/pgConnection.h"
#include "history/pgCopyText.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

struct pgConnectionFile;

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

class pgAudit {
public:
    // The most lines one read takes, and the most bytes it may bring.
    static constexpr int maxRows = 10000;
    static constexpr qint64 maxReadBytes = 64LL * 1024 * 1024;

    // Connects as a console's login to its site's lines; "" or why.
    QString open(const pgConnectionFile& where, const QString& site, const std::function<bool()>& stopping = {});
    bool isOpen() const { return m_db.isOpen(); }
    void close();
    // The login the database knows this connection by: the author of every line it writes.
    QString login() const { return m_login; }

    // Writes a console's lines in one transaction, in the login's name and at the time the
    // database takes them (what the lines say of either is not asked); "" or why, and
    // nothing written. A line the table cannot keep is passed by.
    QString write(const std::vector<auditEntry>& lines);
    // The site's lines the query asks for, newest first (at most maxRows); "" or why.
    QString read(const auditQuery& q, std::vector<auditEntry>& out);

    pgConnection& connection() { return m_db; }

private:
    QString fail(const QString& why);
    pgConnection m_db;
    QByteArray m_siteId;
    QString m_login;
};
