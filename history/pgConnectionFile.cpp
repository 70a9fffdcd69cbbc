/*
 * Turns a small private file of libpq keywords into a connection's keywords and the host, database
 * and user named in messages. read opens the file without following a link, checks that it is a
 * regular file of this user with mode 0600 or stricter and at most maxBytes, then hands its bytes
 * to parse. parse takes only the listed keywords, each once, refuses a password and any sslmode
 * but verify-full, checks the passfile the same way without reading it, and appends the fixed
 * keywords. Only an empty result makes keywords usable: after a failure they may hold the lines
 * read so far.
 */
#include "history/pgConnectionFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The keywords a connection file may set; the rest are the store's own.
constexpr const char* allowedKeys[] = {"host",        "hostaddr", "port",   "dbname",  "user",
                                       "sslrootcert", "sslcert",  "sslkey", "passfile"};
// Each of these must be given with a value; port, hostaddr, sslcert and sslkey may be left out.
constexpr const char* neededKeys[] = {"host", "dbname", "user", "sslrootcert", "passfile"};

// A file opened without following a link: regular, the user's own; with mode 0600 or
// stricter when secret. "" or what is wrong.
QString checkFile(const QByteArray& path, bool secret, QByteArray* content, qint64 maxBytes)
{
    // O_NOFOLLOW makes the open fail with ELOOP when the path's last part is a symbolic link, and
    // O_NONBLOCK keeps a FIFO from blocking the open, so the check below can refuse it.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(path) + ": " +
               (errno == ELOOP ? QStringLiteral("a symbolic link; not followed")
                               : QString::fromLocal8Bit(strerror(errno)));
    struct stat st {};
    QString why;
    // Every check is made on the open descriptor, so it describes the very file that is then read,
    // and the first that fails gives the message.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = QStringLiteral("not a plain file");
    else if (st.st_uid != ::geteuid()) why = QStringLiteral("not the file of this user");
    else if (secret && (st.st_mode & 077)) why = QStringLiteral("readable by others: it must have mode 0600");
    else if (st.st_size > maxBytes) why = QStringLiteral("too large");
    // A null content only checks the file, as for the passfile.
    if (why.isEmpty() && content) {
        content->resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < content->size()) {
            // Reading stops at the end of the file or on an error, and content is cut to the bytes
            // that arrived.
            const ssize_t n = ::read(fd, content->data() + got, size_t(content->size() - got));
            if (n <= 0) break;
            got += n;
        }
        content->resize(got);
    }
    ::close(fd);
    return why.isEmpty() ? QString() : QString::fromLocal8Bit(path) + ": " + why;
}

} // namespace

QString pgConnectionFile::read(const QString& path)
{
    QByteArray bytes;
    // The connection file itself must be private as well (secret is true).
    if (QString why = checkFile(QFile::encodeName(path), true, &bytes, maxBytes); !why.isEmpty()) return why;
    const QString why = parse(bytes);
    return why.isEmpty() ? why : path + ": " + why;
}

QString pgConnectionFile::parse(const QByteArray& bytes)
{
    keywords.clear();
    // parse may be handed bytes directly, so the bound is checked again here.
    if (bytes.size() > maxBytes) return QStringLiteral("too large for a connection file");
    int lineNo = 0;
    for (const QByteArray& raw : bytes.split('\n')) {
        ++lineNo;
        // trimmed also drops a carriage return, so lines ending in CRLF read the same.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype eq = line.indexOf('=');
        // eq is -1 without '=' and 0 when the key is empty (a line starting with '='); both are
        // refused.
        if (eq <= 0) return QStringLiteral("line %1: not key = value").arg(lineNo);
        // Only the first '=' splits: "port = 5432" gives key "port" and value "5432", and a value
        // may itself hold '='.
        const QByteArray key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        if (key == "password")
            return QStringLiteral("line %1: the password goes into the passfile, never here").arg(lineNo);
        if (key == "sslmode") {
            if (value != "verify-full")
                return QStringLiteral("line %1: only sslmode = verify-full is taken (the server's certificate is "
                                      "always checked)")
                    .arg(lineNo);
            // sslmode is not kept from the file: it is appended below, always as verify-full.
            continue;
        }
        if (std::none_of(std::begin(allowedKeys), std::end(allowedKeys), [&](const char* k) { return key == k; }))
            return QStringLiteral("line %1: unknown keyword \"%2\"").arg(lineNo).arg(QString::fromUtf8(key.left(40)));
        // No empty value, none holding a NUL and none over 1024 bytes is taken.
        if (value.isEmpty() || value.contains('\0') || value.size() > 1024)
            return QStringLiteral("line %1: no usable value").arg(lineNo);
        if (std::any_of(keywords.begin(), keywords.end(), [&](const auto& kv) { return kv.first == key; }))
            return QStringLiteral("line %1: \"%2\" given twice").arg(lineNo).arg(QString::fromUtf8(key));
        keywords.emplace_back(key, value);
    }
    // The value of a keyword as the file gave it, or empty when absent.
    auto valueOf = [&](const char* k) {
        for (const auto& [key, value] : keywords)
            if (key == k) return value;
        return QByteArray();
    };
    for (const char* k : neededKeys)
        if (valueOf(k).isEmpty()) return QStringLiteral("\"%1\" is needed").arg(QLatin1String(k));
    if (QString why = checkFile(valueOf("passfile"), true, nullptr, maxBytes); !why.isEmpty()) return why;
    host = QString::fromUtf8(valueOf("host"));
    database = QString::fromUtf8(valueOf("dbname"));
    user = QString::fromUtf8(valueOf("user"));
    // These follow the file's keywords and none of them is an allowed key, so the file cannot set
    // them.
    keywords.emplace_back("sslmode", "verify-full");
    keywords.emplace_back("application_name", "vistrel");
    keywords.emplace_back("client_encoding", "UTF8");
    // A server that stops answering mid-write is given up within seconds, not the
    // system's minutes: the rows wait in the local store meanwhile.
    keywords.emplace_back("tcp_user_timeout", "15000");
    // keepalives_idle is in seconds: a quiet link is probed after 30.
    keywords.emplace_back("keepalives_idle", "30");
    return QString();
}
