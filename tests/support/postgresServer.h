#pragma once
// A real PostgreSQL for tests: Debian's postgresql-15, a cluster made with initdb in a
// temporary folder and run by an unprivileged user (the server refuses root: as root the
// cluster belongs to the postgres user and its programs run through runuser). It listens
// on a loopback address of the test's own, TLS only (a CA made for the test signs its
// certificate, subjectAltName IP:address and DNS:localhost), logins by SCRAM password; the
// superuser reaches it over a socket in the folder without one. Stopped when the object
// goes away; stop() and start() again keep the cluster's data.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class postgresServer {
public:
    static constexpr quint16 port = 5432;

    explicit postgresServer(const QString& address);
    ~postgresServer();
    postgresServer(const postgresServer&) = delete;
    postgresServer& operator=(const postgresServer&) = delete;

    // Makes the cluster and its certificates (once) and starts the server; returns when it
    // takes connections. false, with errorText, when it did not come up.
    bool start();
    // A fast shutdown: the sessions are ended, what was committed stays.
    bool stop();
    bool running() const { return m_running; }

    // Runs SQL as the superuser (psql, stopping at the first error) in the database; ""
    // when every statement ran, else what psql said. out: what the statements printed,
    // unaligned, tuples only, '|' between columns.
    QString runSql(const QByteArray& sql, QByteArray* out = nullptr, const QString& database = "postgres");
    // The libpq connection string of the superuser over the socket.
    QString superuserConninfo(const QString& database) const;

    // A program run as the team database's administrator runs it here: as the superuser
    // over the socket, PGDATABASE vistrel, VISTREL_HISTORY_DB the vistrel-history-db beside
    // the test's program, input on its standard input. "" when it ran and ended well, else
    // what went wrong and what it said; out: everything it printed.
    QString runAsAdministrator(const QString& program, const QStringList& args, const QByteArray& input = {},
                               QByteArray* out = nullptr);
    // tools/team/make-database.sh so, the passwords on its standard input.
    QString makeDatabase(const QStringList& args, const QByteArray& passwords, QByteArray* out = nullptr);
    // A login's connection file to the database vistrel here and its passfile, both of mode
    // 0600, in dir; extra lines appended. Its path, "" when they could not be written.
    QString connectionFile(const QString& dir, const QByteArray& login, const QByteArray& password,
                           const QByteArray& extra = {}) const;

    QString errorText() const { return m_error; }
    QString address() const { return m_address; }
    // The CA that signed the server's certificate: the root a client must trust.
    QString caPath() const { return m_dir.path() + "/ca.pem"; }
    // Another CA, which signed nothing the server shows (made on the first call).
    QString otherCaPath();
    QString folder() const { return m_dir.path(); }
    QByteArray log() const;

private:
    bool prepare();
    QString run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
                const QByteArray& input = {}, int timeoutMs = 120000);
    QString bin(const QString& name) const;
    QTemporaryDir m_dir;
    QString m_address;
    bool m_prepared = false;
    bool m_running = false;
    QString m_error;
};

} // namespace testsupport
