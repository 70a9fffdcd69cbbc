/*
 * Runs a private PostgreSQL for the benches and reports on it. start() must come first: it starts
 * the test server, appends durable settings to its postgresql.conf, restarts it and runs
 * make-database.sh, feeding it the three passwords made at construction. connectionFile() then
 * writes a passfile and a connection file for a login into a temporary folder that lives as long
 * as the object. processes() and cpuSeconds() read /proc for the postmaster and its direct
 * children. value() and run() execute SQL in the vistrel database, run() on a connection of its
 * own as postgres.
 */
#include "bench/history/benchDatabase.h"

#include "history/pgConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <unistd.h>

namespace {

QString randomPassword()
{
    // Sixteen bytes from the system generator, hex-encoded, give a 32-character password of 0-9
    // and a-f, so it needs no escaping in a pgpass line or on the script's input.
    QByteArray bytes(16, 0);
    for (char& b : bytes) b = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

bool writePrivate(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // The mode is set to owner read and write (0600) before anything is written; a failed open or
    // a short write returns false.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return f.write(bytes) == bytes.size();
}

} // namespace

benchDatabase::benchDatabase(const QString& address)
    : m_server(address),
      m_pollerPassword(randomPassword()),
      m_viewerPassword(randomPassword()),
      m_operatorPassword(randomPassword())
{}

QString benchDatabase::start()
{
    // Appended settings are only read at the next start, hence start, stop, edit and start again.
    if (!m_server.start()) return m_server.errorText();
    // The test server trades durability for speed; a bench measures the real thing.
    m_server.stop();
    {
        QFile conf(m_server.folder() + "/data/postgresql.conf");
        if (!conf.open(QIODevice::Append)) return QStringLiteral("cannot change the server's configuration");
        // Appended last, these lines win over earlier settings of the same names, since PostgreSQL
        // takes the last occurrence in the file.
        conf.write("\n# the benches: durable, as a real server runs\nfsync = on\nsynchronous_commit = on\n"
                   "full_page_writes = on\nshared_buffers = 256MB\n");
    }
    if (!m_server.start()) return m_server.errorText();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A folder as PGHOST makes the script's libpq clients use the server's Unix socket there, as
    // the postgres superuser.
    env.insert("PGHOST", m_server.folder() + "/sock");
    env.insert("PGPORT", QString::number(testsupport::postgresServer::port));
    env.insert("PGUSER", "postgres");
    env.insert("VISTREL_HISTORY_DB",
               QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/vistrel-history-db");
    p.setProcessEnvironment(env);
    // Merged channels, so a failure message carries what the script printed on either stream.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("bash", {QStringLiteral(VISTREL_SOURCE_DIR) + "/tools/team/make-database.sh", site,
                     QStringLiteral("poller:") + pollerLogin, QStringLiteral("viewer:") + viewerLogin,
                     QStringLiteral("operator:") + operatorLogin});
    if (!p.waitForStarted(10000)) return "make-database.sh: " + p.errorString();
    // One password per line, in the order poller, viewer, operator, the same order as the login
    // arguments; closing the write channel lets the script see the end of its input.
    p.write((m_pollerPassword + "\n" + m_viewerPassword + "\n" + m_operatorPassword + "\n").toUtf8());
    p.closeWriteChannel();
    // A timeout or any non-zero exit returns the script's output as the reason; success is the
    // empty string.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return "make-database.sh: " + QString::fromLocal8Bit(p.readAll());
    return QString();
}

QString benchDatabase::connectionFile(const QString& login) const
{
    // Any login other than the viewer's or the operator's gets the poller's password.
    const QString password = login == QLatin1String(viewerLogin)     ? m_viewerPassword
                             : login == QLatin1String(operatorLogin) ? m_operatorPassword
                                                                     : m_pollerPassword;
    const QString pass = m_dir.path() + "/" + login + ".pgpass", conf = m_dir.path() + "/" + login + ".conf";
    const QByteArray address = m_server.address().toUtf8();
    // The passfile line is host:port:database:user:password, and the connection file names it
    // through passfile. If either write fails the result is an empty path.
    if (!writePrivate(pass, address + ":5432:vistrel:" + login.toUtf8() + ":" + password.toUtf8() + "\n") ||
        !writePrivate(conf, "host = " + address + "\nport = 5432\ndbname = vistrel\nuser = " + login.toUtf8() +
                                "\nsslrootcert = " + QFile::encodeName(m_server.caPath()) +
                                "\npassfile = " + QFile::encodeName(pass) + "\n"))
        return QString();
    return conf;
}

std::vector<pid_t> benchDatabase::processes() const
{
    std::vector<pid_t> out;
    QFile pidFile(m_server.folder() + "/data/postmaster.pid");
    if (!pidFile.open(QIODevice::ReadOnly)) return out;
    // The first line of postmaster.pid is the postmaster's pid; a missing or non-numeric line
    // gives 0 and an empty list.
    const pid_t master = pid_t(pidFile.readLine().trimmed().toInt());
    if (master <= 0) return out;
    // The postmaster goes first in the list; cpuSeconds() depends on that order.
    out.push_back(master);
    // Only direct children are found: numeric /proc entries whose parent pid is the postmaster's.
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        if (!isPid) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // The last ')' is searched for because the command name itself may contain spaces or
        // parentheses.
        const QByteArray line = stat.readAll();
        // After the command's closing parenthesis: state, then the parent's pid.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && pid_t(fields[1].toInt()) == master) out.push_back(pid);
    }
    return out;
}

double benchDatabase::cpuSeconds() const
{
    // With 100 ticks a second, utime 250 and stime 50 give (250 + 50) / 100 = 3.0 seconds.
    const double tick = double(::sysconf(_SC_CLK_TCK));
    double total = 0;
    // True only for the first pid, which processes() puts first as the postmaster; an empty list
    // gives 0.
    bool master = true;
    for (const pid_t pid : processes()) {
        QFile stat("/proc/" + QString::number(pid) + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime: the 14th and 15th fields of the line, the 12th and 13th here;
        // the postmaster's cutime and cstime after them hold the children that ended.
        if (fields.size() > 14) {
            total += (fields[11].toDouble() + fields[12].toDouble()) / tick;
            if (master) total += (fields[13].toDouble() + fields[14].toDouble()) / tick;
        }
        master = false;
    }
    return total;
}

QString benchDatabase::value(const QByteArray& sql)
{
    QByteArray out;
    // An empty reply from runSql means success, and its trimmed output is the value; otherwise the
    // result is an empty string.
    return m_server.runSql(sql, &out, "vistrel").isEmpty() ? QString::fromUtf8(out.trimmed()) : QString();
}

QString benchDatabase::run(const QByteArray& sql, QByteArray* out)
{
    pgConnection c;
    QString why;
    // Connects as postgres through the Unix socket in the server's folder, on a connection used
    // for this call alone.
    if (!c.open({{"host", QFile::encodeName(m_server.folder() + "/sock")},
                 {"port", QByteArray::number(testsupport::postgresServer::port)},
                 {"user", "postgres"},
                 {"dbname", "vistrel"}},
                60000, {}, why))
        return why;
    const auto r = c.query(sql, {}, why);
    if (!r) return why;
    // Only the first row's first column of the result is kept.
    if (out) *out = r->value(0, 0);
    return QString();
}
