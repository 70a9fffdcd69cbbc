#pragma once
// A private PostgreSQL for the history benches, set up as an administrator sets up the
// team's: the test server (Debian's postgresql-15, initdb in a temporary folder, TLS,
// SCRAM logins) made durable again (fsync and synchronous commits on, as a real server
// runs), its database, roles and a site made by tools/team/make-database.sh, a poller's,
// a viewer's and an operator's login with passwords of this run. Run the benches in a network namespace
// of their own: the server listens on a fixed loopback address.
#include "tests/support/postgresServer.h"

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

#include <vector>

class benchDatabase {
public:
    static constexpr char site[] = "bench";
    static constexpr char pollerLogin[] = "bench-poller";
    static constexpr char viewerLogin[] = "bench-viewer";
    static constexpr char operatorLogin[] = "bench-operator";

    explicit benchDatabase(const QString& address = QStringLiteral("127.0.44.9"));
    // Starts the server and makes the database; "" or why.
    QString start();
    testsupport::postgresServer& server() { return m_server; }
    // A connection file (and its passfile, mode 0600) for one of the logins above.
    QString connectionFile(const QString& login) const;
    // The server's processes (the postmaster and its children).
    std::vector<pid_t> processes() const;
    // Their CPU time so far, user and system, in seconds.
    double cpuSeconds() const;
    // One value of SQL run as the superuser in the database ("" on failure).
    QString value(const QByteArray& sql);
    // Statements run as the superuser in the database over a connection of their own,
    // however long they take; "" or why. out: the last statement's first value.
    QString run(const QByteArray& sql, QByteArray* out = nullptr);

private:
    testsupport::postgresServer m_server;
    QTemporaryDir m_dir;
    QString m_pollerPassword, m_viewerPassword, m_operatorPassword;
};
