/*
 * Keeps the poller's small data files as newline-separated lines. Files are opened without
 * following links, and only as a regular, singly linked file of the effective user. Whole files
 * are replaced by rename, and each append is synced. commandIdLedger holds the newest m_kept
 * command ids in a set, with their order beside it, and appends each new id to its file.
 * commandLedger appends one tab-separated line per command and moves a full file aside as a single
 * older generation.
 */
#include "poller/pollerLedger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pollerFiles {

namespace {

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Opens without following a link and checks that what was opened is a plain file of
// ours, no larger than the bound.
int openChecked(const QString& path, int flags, QString& why)
{
    // O_NOFOLLOW fails on a link as the last path element; the 0600 mode applies only when O_CREAT
    // makes the file.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = path + ": " + errnoText(errno);
        return -1;
    }
    struct stat sb {};
    // A second hard link or another owner is refused, as is anything that is not a regular file.
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != ::geteuid() || sb.st_nlink != 1) {
        ::close(fd);
        why = path + QStringLiteral(": not a plain file of this user");
        return -1;
    }
    if (sb.st_size > maxFileBytes) {
        ::close(fd);
        why = path + QStringLiteral(": larger than the poller ever writes");
        return -1;
    }
    // A file left readable to others by hand is made private again.
    if ((sb.st_mode & 077) != 0) ::fchmod(fd, 0600);
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

} // namespace

bool readLines(const QString& path, QList<QByteArray>& lines, QString& why)
{
    lines.clear();
    struct stat sb {};
    // A missing file is an empty list; any other lstat failure still goes on to the open, which
    // reports it.
    if (::lstat(QFile::encodeName(path).constData(), &sb) != 0 && errno == ENOENT) return true;
    const int fd = openChecked(path, O_RDONLY, why);
    if (fd < 0) return false;
    QByteArray all;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = path + ": " + errnoText(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        all.append(buf, n);
        // Reading stops past the bound, so a file that grew after the fstat check is cut there.
        if (all.size() > maxFileBytes) break;
    }
    ::close(fd);
    // Empty lines are dropped: "a\n\nb\n" gives [a, b].
    for (const QByteArray& l : all.split('\n'))
        if (!l.isEmpty()) lines.append(l);
    return true;
}

bool writeNewFile(const QString& path, const QByteArray& bytes, QString& why)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the open fail unless the file is new, so it never writes into one already
    // there.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = path + ": " + errnoText(errno);
        return false;
    }
    const bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    if (ok) return true;
    why = path + ": " + errnoText(e);
    ::unlink(name.constData());
    return false;
}

bool writeLines(const QString& path, const QList<QByteArray>& lines, QString& why)
{
    QByteArray all;
    for (const QByteArray& l : lines) all += l + '\n';
    // A .new left by an earlier failed write would make the O_EXCL create fail, so it is removed
    // first.
    const QString temp = path + QStringLiteral(".new");
    ::unlink(QFile::encodeName(temp).constData());
    if (!writeNewFile(temp, all, why)) return false;
    // The rename swaps the whole file in at once, so readers see the old lines or the new, never
    // part of them.
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        why = path + ": " + errnoText(errno);
        ::unlink(QFile::encodeName(temp).constData());
        return false;
    }
    return true;
}

bool makeAppendable(const QString& path, QString& why)
{
    const int fd = openChecked(path, O_WRONLY | O_CREAT | O_APPEND, why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool appendLine(const QString& path, const QByteArray& line, QString& why)
{
    const int fd = openChecked(path, O_WRONLY | O_CREAT | O_APPEND, why);
    if (fd < 0) return false;
    // fdatasync makes the line durable before success is returned.
    const bool ok = writeAll(fd, line + '\n') && ::fdatasync(fd) == 0;
    if (!ok) why = path + ": " + errnoText(errno);
    ::close(fd);
    return ok;
}

} // namespace pollerFiles

bool commandIdLedger::open(const QString& path, QString& why)
{
    m_path = path;
    QList<QByteArray> lines;
    if (!pollerFiles::readLines(path, lines, why)) return false;
    // Example with m_kept 3: lines a, b, a, c, d give the order a, b, c, d (a repeat keeps its
    // first place), trimmed to b, c, d, with m_linesInFile 5.
    for (const QByteArray& l : lines) {
        const QString id = QString::fromLatin1(l);
        if (m_ids.contains(id)) continue;
        m_ids.insert(id);
        m_order.push_back(id);
    }
    while (int(m_order.size()) > m_kept) {
        m_ids.remove(m_order.front());
        m_order.pop_front();
    }
    m_linesInFile = int(lines.size());
    return true;
}

bool commandIdLedger::take(const QString& id, QString& why)
{
    // The file is written again with only the ids kept once it holds twice as many, so it
    // stays bounded however long the poller runs.
    if (m_linesInFile + 1 > 2 * m_kept) {
        // Example with m_kept 3: at 6 lines the next take rewrites the 3 kept ids, and the append
        // makes 4.
        QList<QByteArray> lines;
        for (const QString& kept : m_order) lines.append(kept.toLatin1());
        if (!pollerFiles::writeLines(m_path, lines, why)) return false;
        m_linesInFile = int(lines.size());
    }
    // The file is written before memory changes, so a failed write leaves the kept ids as they
    // were.
    if (!pollerFiles::appendLine(m_path, id.toLatin1(), why)) return false;
    ++m_linesInFile;
    m_ids.insert(id);
    m_order.push_back(id);
    while (int(m_order.size()) > m_kept) {
        m_ids.remove(m_order.front());
        m_order.pop_front();
    }
    return true;
}

namespace {

// A field as the ledger keeps it: on one line, without the separator, bounded.
QByteArray field(const QString& text)
{
    QString s = text.left(commandLedger::maxField);
    // C0 and C1 controls, DEL, and the line and paragraph separators become spaces, so no field
    // holds a tab or newline; an empty field becomes "-".
    for (QChar& c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0) ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    if (s.isEmpty()) s = QStringLiteral("-");
    return s.toUtf8();
}

} // namespace

bool commandLedger::open(const QString& path, QString& why)
{
    m_path = path;
    struct stat sb {};
    // lstat sees a link itself, so a link is refused here; a missing file passes and is created
    // below.
    if (::lstat(QFile::encodeName(path).constData(), &sb) == 0 && !S_ISREG(sb.st_mode)) {
        why = path + QStringLiteral(": not a plain file of this user");
        return false;
    }
    // Opened as an append opens it: a link or a file of another user is refused now, not
    // at the first command.
    return pollerFiles::makeAppendable(path, why);
}

QByteArray commandLedger::line(const entry& e)
{
    const QByteArray tab("\t");
    // The time is written in UTC with milliseconds, followed by six fields, so each line has seven
    // tab-separated columns.
    return e.time.toUTC().toString(Qt::ISODateWithMs).toLatin1() + tab + field(e.author) + tab + field(e.host) + tab +
           field(e.id) + tab + field(e.action) + tab + field(e.outcome) + tab + field(e.text);
}

bool commandLedger::record(const entry& e, QString& why)
{
    const QByteArray name = QFile::encodeName(m_path);
    struct stat sb {};
    // At maxBytes or more the file becomes path.1, replacing any earlier one, and the append
    // starts a new file.
    if (::lstat(name.constData(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size >= maxBytes) {
        if (::rename(name.constData(), QFile::encodeName(m_path + QStringLiteral(".1")).constData()) != 0) {
            why = m_path + ": " + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return pollerFiles::appendLine(m_path, line(e), why);
}
