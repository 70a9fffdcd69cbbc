// The connection file a poller names with --history-db, and the server's certificate
// checked on every connection (sslmode=verify-full, nothing less taken).
#include "historyDb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

#include <csignal>
#include <sys/types.h>

using namespace historytest;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes, QFile::Permissions mode)
{
    const QString path = dir.path() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    f.close();
    f.setPermissions(mode);
    return path;
}

constexpr QFile::Permissions privateMode = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

// Each case is a connection text and a fragment of the error expected from parsing it; the
// too-large case is all '#', which would read as comment lines, so only the size check can refuse
// it.
TEST(historyConnectionFile, takesLibpqKeywordsAndRefusesWhatWouldWeakenIt)
{
    QTemporaryDir dir;
    // The passfile the accepted texts name, readable and writable by its owner alone.
    const QString pass = writeFile(dir, "pgpass", "h:5432:vistrel:u:pw\n", privateMode);
    // The same content with read-for-others added, so only its mode can make it refused.
    const QString open = writeFile(dir, "open-pgpass", "h:5432:vistrel:u:pw\n", privateMode | QFile::ReadOther);
    // Spaces around '=' are optional, and comment and blank lines are skipped; the passfile is
    // named by its absolute path in the local file encoding.
    const QByteArray good = "host = h\nport=5432\n# a comment\n\ndbname = vistrel\nuser = u\nsslrootcert = /ca.pem\n"
                            "passfile = " +
                            QFile::encodeName(pass) + "\n";
    const struct {
        QByteArray text;
        const char* error; // "" when taken
    } cases[] = {
        {good, ""},
        {good + "sslmode = verify-full\n", ""},
        {good + "sslmode = require\n", "only sslmode = verify-full"},
        {good + "sslmode = disable\n", "only sslmode = verify-full"},
        {good + "password = secret\n", "the password goes into the passfile"},
        {good + "options = -c role=postgres\n", "unknown keyword \"options\""},
        {good + "host = other\n", "\"host\" given twice"},
        {good + "just words\n", "not key = value"},
        {good + "sslcert = \n", "no usable value"},
        {"host = h\ndbname = vistrel\nuser = u\npassfile = " + QFile::encodeName(pass), "\"sslrootcert\" is needed"},
        {"host = h\ndbname = vistrel\nuser = u\nsslrootcert = /ca.pem\n", "\"passfile\" is needed"},
        {"host = h\ndbname = vistrel\nuser = u\nsslrootcert = /ca.pem\npassfile = " + QFile::encodeName(open),
         "it must have mode 0600"},
        {"host = h\ndbname = vistrel\nuser = u\nsslrootcert = /ca.pem\npassfile = /nonexistent/pgpass", "No such file"},
        {QByteArray(pgConnectionFile::maxBytes + 1, '#'), "too large"},
    };
    // A fresh pgConnectionFile per case, so keywords from an earlier case cannot carry over into
    // the next.
    for (const auto& c : cases) {
        pgConnectionFile f;
        const QString e = f.parse(c.text);
        if (*c.error == 0) {
            EXPECT_EQ(e, "") << c.text.toStdString();
            // The certificate is checked whatever the file says.
            EXPECT_NE(std::find(f.keywords.begin(), f.keywords.end(),
                                std::pair<QByteArray, QByteArray>("sslmode", "verify-full")),
                      f.keywords.end());
        } else {
            // The message cuts the text to 200 bytes, since the too-large case is maxBytes + 1
            // bytes long.
            EXPECT_TRUE(e.contains(c.error)) << c.text.left(200).toStdString() << " -> " << e.toStdString();
        }
    }
}

// The file the fixture writes reads cleanly; the same file reached through a symbolic link, made
// group-readable, or a directory in its place, is each refused.
TEST(historyConnectionFile, theFileItselfIsPrivateAndNoLink)
{
    QTemporaryDir dir;
    const QString conf = connectionFile(dir, pollerNorth);
    pgConnectionFile f;
    EXPECT_EQ(f.read(conf), "");
    // The link points at a file that is still private, so it is the link itself that is refused.
    QFile::link(conf, dir.path() + "/link.conf");
    EXPECT_TRUE(f.read(dir.path() + "/link.conf").contains("symbolic link"));
    // Changed only after the link check, which needs the target still acceptable.
    QFile::setPermissions(conf, privateMode | QFile::ReadGroup);
    EXPECT_TRUE(f.read(conf).contains("mode 0600"));
    EXPECT_TRUE(f.read(dir.path()).contains("not a plain file"));
}

// Each case opens a real connection to the shared server, so the refusal comes from libpq's
// handshake and not from the file check.
TEST(historyConnection, theServersCertificateIsChecked)
{
    const struct {
        const char* name;
        QByteArray extra;    // lines that replace what the file says
        const char* refused; // "" when it opens, else what libpq says
    } cases[] = {
        {"the team's CA, the server's address", "", ""},
        {"a CA that signed nothing of the server", "sslrootcert = " + QFile::encodeName(server().otherCaPath()),
         "certificate verify failed"},
        {"a name the certificate does not hold", "host = db.elsewhere.example\nhostaddr = 127.0.44.1",
         "does not match host name"},
        {"a wrong password", "passfile = WRONG", "password authentication failed"},
    };
    // A fresh directory per case, so one case's replacement passfile cannot reach the next.
    for (const auto& c : cases) {
        QTemporaryDir dir;
        QByteArray text;
        {
            // Read as raw text rather than parsed, so its lines can be edited before parsing.
            QFile f(connectionFile(dir, pollerNorth));
            f.open(QIODevice::ReadOnly);
            text = f.readAll();
        }
        // Each line of extra replaces the line of the same keyword.
        for (const QByteArray& line : c.extra.split('\n')) {
            if (line.isEmpty()) continue;
            const QByteArray key = line.left(line.indexOf('=')).trimmed();
            QList<QByteArray> lines = text.split('\n');
            // Only lines beginning with the key and then a space are dropped, so "host" removes
            // "host = …" but leaves "hostaddr"; this depends on the fixture writing "key = value".
            lines.removeIf([&](const QByteArray& l) { return l.startsWith(key + " "); });
            QByteArray value = line;
            // "WRONG" is only a marker: it is replaced by a real private passfile whose wildcard
            // fields match any host, port, database and user but hold another password, so parsing
            // passes and the server refuses the login.
            if (key == "passfile")
                value = "passfile = " + QFile::encodeName(writeFile(dir, "wrong", "*:*:*:*:not-it\n", privateMode));
            // The replacement goes at the end of the text; the line it replaces has already been
            // removed.
            text = lines.join('\n') + "\n" + value + "\n";
        }
        pgConnectionFile f;
        // Every case must pass the file check, so a failure below can only come from the
        // connection.
        ASSERT_EQ(f.parse(text), "") << c.name;
        pgConnection conn;
        QString why;
        // Only the first case, whose refused is "", may open.
        EXPECT_EQ(conn.open(f.keywords, 20000, {}, why), *c.refused == 0) << c.name << ": " << why.toStdString();
        // An empty fragment is contained in any text, so for the accepted case this line checks
        // nothing.
        EXPECT_TRUE(why.contains(c.refused)) << c.name << ": " << why.toStdString();
    }
}

TEST(historyConnection, aStopEndsAConnectOrAStatementTheServerDoesNotAnswer)
{
    // A listener that never answers: a connection hangs in its TLS request.
    QTcpServer silent;
    // Another loopback address on the server's port; the listener accepts the TCP connection but
    // nothing ever reads it, so the client's TLS request gets no reply.
    ASSERT_TRUE(silent.listen(QHostAddress("127.0.44.3"), 5432));
    QTemporaryDir dir;
    pgConnectionFile real, hanging;
    ASSERT_EQ(real.read(connectionFile(dir, pollerNorth)), "");
    QFile conf(dir.path() + "/poller-north.conf");
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    // The same file with only the host moved to the silent listener.
    ASSERT_EQ(hanging.parse(conf.readAll().replace("host = 127.0.44.1", "host = 127.0.44.3")), "");
    std::atomic<bool> stopping{false};
    // The flag the main thread sets after 500 ms.
    const auto stop = [&] { return stopping.load(); };
    // Each would wait two minutes; the stop ends it long before.
    const struct {
        const char* what;
        std::function<void(QString&)> run;
    } cases[] = {
        {"a connect", [&](QString& why) { pgConnection().open(hanging.keywords, 120000, stop, why); }},
        {"a statement",
         [&](QString& why) {
             pgConnection c;
             // The real connection opens normally, then the server sleeps for 120 s with the same
             // stop in force.
             if (c.open(real.keywords, 20000, stop, why)) c.query("SELECT pg_sleep(120)", {}, why);
         }},
    };
    for (const auto& c : cases) {
        // Reset so the previous case's stop does not end this one at once.
        stopping = false;
        QString why;
        QElapsedTimer clock;
        clock.start();
        // The thread takes c and why by reference; it is joined before the iteration ends, so both
        // outlive it.
        std::thread t([&] { c.run(why); });
        // Gives the connect or statement time to be waiting before the stop arrives.
        QThread::msleep(500);
        stopping = true;
        t.join();
        // 60 000 ms is half the 120 000 ms either would wait without the stop.
        EXPECT_LT(clock.elapsed(), 60000) << c.what;
        EXPECT_TRUE(why.contains("no answer from the database in time") || why.contains("the program is stopping"))
            << c.what << ": " << why.toStdString();
    }
}

TEST(historyConnection, aServerThatStopsAnsweringIsLeftPastTheAnswerDeadline)
{
    pgConnection c;
    QString why;
    ASSERT_TRUE(connectAs(c, pollerNorth, why)) << why.toStdString();
    // The id of the server process serving this one connection, so stopping it freezes no other
    // test's connection.
    const auto pid = c.query("SELECT pg_backend_pid()", {}, why);
    ASSERT_TRUE(pid) << why.toStdString();
    const pid_t backend = pid_t(pid->value(0, 0).toInt());
    ASSERT_GT(backend, 0);
    // 1000 ms here is what reads as "within 1 s" in the error checked below.
    c.setAnswerDeadline(1000);
    // The server process of this connection frozen: it takes the statement and never answers.
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    // Thawed after half a minute whatever happens, so that a statement without the
    // deadline ends too (and fails the test) rather than hanging it.
    std::atomic<bool> answeredOrGivenUp{false};
    // Resumes the backend once the statement has returned, or after 30 s at most, so the shared
    // server is not left holding a stopped process.
    std::thread thaw([&] {
        QElapsedTimer waited;
        waited.start();
        while (!answeredOrGivenUp && waited.elapsed() < 30000) QThread::msleep(50);
        ::kill(backend, SIGCONT);
    });
    QElapsedTimer clock;
    clock.start();
    const bool answered = c.query("SELECT 1", {}, why).has_value();
    // Set only after the query has returned, so the thaw comes promptly and not after the full 30
    // s.
    answeredOrGivenUp = true;
    thaw.join();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(why.contains("did not answer within 1 s")) << why.toStdString();
    // The connection is closed once the deadline passes, which is why a new one is opened below.
    EXPECT_FALSE(c.isOpen());
    // Under the 30 s the thaw would take, so it was the deadline that ended the statement.
    EXPECT_LT(clock.elapsed(), 30000);
    // A statement that answers in time, however slowly, is no failure.
    ASSERT_TRUE(connectAs(c, pollerNorth, why)) << why.toStdString();
    // 5000 ms against a 0.3 s sleep: slow but inside the deadline.
    c.setAnswerDeadline(5000);
    EXPECT_TRUE(c.query("SELECT pg_sleep(0.3)", {}, why)) << why.toStdString();
}
