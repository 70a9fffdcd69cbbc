/*
 * Keeps one channel's undelivered messages on disk, one JSON file per message, plus a delivery
 * log, all inside a private folder. The constructor secures the parent folder and the channel
 * folder, then loads each "*.msg" file that passes readFile and decode and sits at the name its
 * own seq gives. It then sorts them and numbers new messages after the highest. push writes with
 * fsync before queuing, update rewrites the front without fsync, and pop unlinks the front's file.
 * Every write goes through writeWhole: it writes a ".new" file and renames it over the target, so
 * the target holds either the old bytes or the new ones in full.
 */
#include "events/alertQueue.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Made private if missing; refused when something else stands there.
bool privateFolder(const QString& path, QString& why)
{
    // mkpath creates missing ancestors with default permissions; only the last component is made
    // 0700 by mkdir below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray p = QFile::encodeName(path);
    // EEXIST is accepted because whatever already stands there is checked by lstat next.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
        why = path + ": " + errnoText();
        return false;
    }
    struct stat sb {};
    // lstat does not follow links, so a symbolic link at the path fails S_ISDIR and is refused. A
    // folder owned by another user is refused too.
    if (::lstat(p.constData(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != ::geteuid()) {
        why = path + QStringLiteral(": not a folder of this user");
        return false;
    }
    // An existing folder of this user's that grants any group or other bits is narrowed to 0700.
    if ((sb.st_mode & 077) != 0) ::chmod(p.constData(), 0700);
    return true;
}

bool readFile(const QString& path, QByteArray& out)
{
    // O_NOFOLLOW makes open fail on a symbolic link at the last component, so false is returned.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat sb {};
    // fstat checks the file actually opened, not the name. st_nlink == 1 refuses a hard link to a
    // file kept elsewhere. Files over maxFileBytes (2 MiB) are not read at all.
    const bool plain = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid == ::geteuid() && sb.st_nlink == 1 &&
                       sb.st_size <= alertQueue::maxFileBytes;
    if (plain) {
        out.resize(qsizetype(sb.st_size));
        qsizetype got = 0;
        while (got < out.size()) {
            // Reads loop over short reads; on end of file or an error the loop stops and out is
            // cut to what arrived, so decode sees only those bytes.
            const ssize_t n = ::read(fd, out.data() + got, size_t(out.size() - got));
            if (n <= 0) break;
            got += n;
        }
        out.truncate(got);
    }
    ::close(fd);
    return plain;
}

} // namespace

// For channel 7 this is <GenericDataLocation>/Vistrel/alerts/7.
QString alertQueue::folderOf(qint64 channelId)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Vistrel/alerts/") +
           QString::number(channelId);
}

alertQueue::alertQueue(const QString& folder) : m_folder(folder)
{
    // The shared alerts folder is secured before the channel's own. On failure m_error is set and
    // the queue starts empty with m_nextSeq 1.
    if (!privateFolder(QFileInfo(folder).absolutePath(), m_error) || !privateFolder(folder, m_error)) return;
    QStringList names = QDir(folder).entryList({QStringLiteral("*.msg")}, QDir::Files | QDir::System, QDir::Name);
    for (const QString& n : names) {
        queuedAlert a;
        QByteArray bytes;
        // A file whose decoded seq does not match its own name is skipped. This way pop, which
        // unlinks pathOf(seq), only removes the file that was loaded. Skipped files stay on disk.
        if (!readFile(folder + '/' + n, bytes) || !decode(bytes, a) || pathOf(a.seq) != folder + '/' + n) continue;
        m_items.push_back(std::move(a));
    }
    std::sort(m_items.begin(), m_items.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    // Numbering continues after the largest seq loaded: with files 3 and 9, the next push gets 10.
    if (!m_items.empty()) m_nextSeq = m_items.back().seq + 1;
}

QString alertQueue::pathOf(qint64 seq) const
{
    // seq 42 becomes "000000000042.msg". Twelve digits hold every seq decode accepts (below
    // 10^12), so name order matches numeric order.
    return m_folder + QStringLiteral("/%1.msg").arg(seq, 12, 10, QChar('0'));
}

QByteArray alertQueue::encode(const queuedAlert& a)
{
    // The body goes in as base64 so any bytes survive JSON text. seq stays below 2^53, so it
    // round-trips exactly through a JSON number.
    return QJsonDocument(QJsonObject{{"seq", a.seq},
                                     {"id", QString::fromLatin1(a.id)},
                                     {"created", a.createdMs},
                                     {"what", a.what},
                                     {"tries", a.tries},
                                     {"body", QString::fromLatin1(a.body.toBase64())}})
        .toJson(QJsonDocument::Compact);
}

bool alertQueue::decode(const QByteArray& bytes, queuedAlert& a)
{
    if (bytes.size() > maxFileBytes) return false;
    QJsonParseError err;
    const QJsonDocument d = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !d.isObject()) return false;
    const QJsonObject o = d.object();
    // A missing or non-numeric "seq" reads as 0, which the final check rejects.
    a.seq = qint64(o.value("seq").toDouble());
    a.id = o.value("id").toString().toLatin1();
    a.createdMs = qint64(o.value("created").toDouble());
    a.what = o.value("what").toString().left(200);
    a.tries = std::clamp(o.value("tries").toInt(), 0, 1000000);
    const auto body =
        QByteArray::fromBase64Encoding(o.value("body").toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    a.body = body.decoded;
    // The id goes into a header and a URL: letters, digits, "-" and "_" only.
    static const QByteArray idChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    // An empty id, or one over 64 bytes, is refused along with any character outside idChars.
    const bool idOk = !a.id.isEmpty() && a.id.size() <= 64 &&
                      std::all_of(a.id.begin(), a.id.end(), [](char c) { return idChars.contains(c); });
    return bool(body) && idOk && a.seq > 0 && a.seq < 1'000'000'000'000;
}

bool alertQueue::write(const queuedAlert& a, bool sync) { return writeWhole(pathOf(a.seq), encode(a), sync); }

bool alertQueue::writeWhole(const QString& path, const QByteArray& bytes, bool sync)
{
    const QByteArray target = QFile::encodeName(path);
    // The temporary file sits beside the target, so the rename stays within one filesystem.
    const QByteArray temp = target + ".new";
    ::unlink(temp.constData());
    // O_EXCL with O_NOFOLLOW means a file or link appearing at the temporary name makes open fail
    // instead of being written through. The file is created 0600.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = path + ": " + errnoText();
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) break;
        done += n;
    }
    // A message is on the disk before its first try; its count of tries and the log need not be.
    const bool ok = done == bytes.size() && (!sync || ::fsync(fd) == 0);
    ::close(fd);
    // rename replaces a link standing at the name itself, never what it points to.
    if (!ok || ::rename(temp.constData(), target.constData()) != 0) {
        m_error = path + ": " + errnoText();
        ::unlink(temp.constData());
        return false;
    }
    // On success m_error is cleared, so error() describes only the latest write, or the
    // constructor if nothing was written since.
    m_error.clear();
    return true;
}

QByteArray alertQueue::encodeLog(const deliveryLogEntry& e)
{
    return QJsonDocument(QJsonObject{{"at", e.at.toMSecsSinceEpoch()},
                                     {"what", e.what},
                                     {"code", e.code},
                                     {"tries", e.tries},
                                     {"answer", e.answer}})
        .toJson(QJsonDocument::Compact);
}

bool alertQueue::decodeLog(const QByteArray& line, deliveryLogEntry& e)
{
    // Lines over 4096 bytes are skipped rather than parsed.
    if (line.size() > 4096) return false;
    QJsonParseError err;
    const QJsonDocument d = QJsonDocument::fromJson(line, &err);
    if (err.error != QJsonParseError::NoError || !d.isObject()) return false;
    const QJsonObject o = d.object();
    e.at = QDateTime::fromMSecsSinceEpoch(qint64(o.value("at").toDouble()), Qt::UTC);
    e.what = o.value("what").toString().left(200);
    e.code = std::clamp(o.value("code").toInt(), 0, 999);
    e.tries = std::clamp(o.value("tries").toInt(), 0, 1000000);
    e.answer = o.value("answer").toString().left(400);
    return e.at.isValid();
}

QList<deliveryLogEntry> alertQueue::readLog(qsizetype most) const
{
    QByteArray bytes;
    QList<deliveryLogEntry> out;
    // The log is read with the same checks as messages; a log that fails them reads as no entries.
    if (!readFile(m_folder + QStringLiteral("/delivery.log"), bytes)) return out;
    const QList<QByteArray> lines = bytes.split('\n');
    // Only the last `most` lines are decoded; lines that do not parse are left out.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - most); i < lines.size(); ++i) {
        deliveryLogEntry e;
        if (decodeLog(lines[i], e)) out << e;
    }
    return out;
}

bool alertQueue::writeLog(const QList<QByteArray>& lines)
{
    QByteArray all;
    // Every line ends with '\n', and the whole log is rewritten without fsync.
    for (const QByteArray& l : lines) all += l + '\n';
    return writeWhole(m_folder + QStringLiteral("/delivery.log"), all, false);
}

bool alertQueue::push(queuedAlert a)
{
    // The number is taken from m_nextSeq but advanced only after the write succeeds, so a failed
    // push reuses it next time.
    a.seq = m_nextSeq;
    if (!write(a, true)) return false;
    ++m_nextSeq;
    m_items.push_back(std::move(a));
    return true;
}

// Only the front message is ever rewritten; false when the queue is empty.
bool alertQueue::update() { return !m_items.empty() && write(m_items.front(), false); }

void alertQueue::pop()
{
    if (m_items.empty()) return;
    ::unlink(QFile::encodeName(pathOf(m_items.front().seq)).constData());
    m_items.pop_front();
}

// rmdir removes only an empty folder, so files skipped at load keep the folder in place.
void alertQueue::removeAll()
{
    while (!m_items.empty()) pop();
    ::unlink(QFile::encodeName(m_folder + QStringLiteral("/delivery.log")).constData());
    ::rmdir(QFile::encodeName(m_folder).constData());
}
