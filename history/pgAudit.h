#pragma once
// The team's audit trail in its database (vistrel.audit): the lines of a site, written by
// the consoles in their login's name (acknowledgements, the Alerts settings, maintenance
// windows) and by the pollers for the commands they carried out (in the name of the broker
// user whose command topic carried each, taken from their local trail with its mark:
// pgHistoryStore). Read back a line is outside input: each field is checked against the
// bounds the table keeps, and a read takes at most maxRows lines and maxReadBytes.
// Plain and synchronous: one instance is used on one thread (teamAudit runs it on a work
// thread).
#include "records/auditRecord.h"
#include "history/pgConnection.h"
#include "history/pgAuditRows.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

struct pgConnectionFile;

class pgAudit {
public:
    // The most lines one read takes, and the most bytes it may bring.
    static constexpr int maxRows = 10000;
    static constexpr qint64 maxReadBytes = 64LL * 1024 * 1024;
    // The most lines a login writes of its console's in a day (the database refuses more).
    static constexpr int linesPerLoginADay = 2000;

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
    // The site's lines the query asks for, newest first (at most maxRows; a page of them
    // past a line read before when it names one); "" or why. more: lines are left past
    // those read. Lines beyond maxReadBytes in all end the read where they begin, those
    // before them kept (more: true), rather than failing it: long lines of one login never
    // hide the others', which the next page brings.
    QString read(const auditQuery& q, std::vector<auditEntry>& out, bool* more = nullptr);

    pgConnection& connection() { return m_db; }

private:
    QString fail(const QString& why);
    pgConnection m_db;
    QByteArray m_siteId;
    QString m_login;
};
