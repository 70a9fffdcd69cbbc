#include "platform/settingsStore.h"
#include "platform/workThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

namespace {

// How long changes made outside a batch wait for more before they are written.
constexpr int writeDelayMs = 100;

// One change as the writer applies it: a value, a removed key, or a removed section.
struct change {
    QString section;
    QString key;                  // empty with no value: the whole section goes
    std::optional<QString> value; // none: removed
};

// What the file looked like when this process last read or wrote it (a rewrite is a new
// file under the name: another inode).
struct fileMark {
    qint64 inode = -1, size = -1, modifiedNs = -1;
    bool operator==(const fileMark&) const = default;
};

fileMark markOf(const QString& path)
{
    struct stat sb {};
    if (::lstat(QFile::encodeName(path).constData(), &sb) != 0) return {};
    return {qint64(sb.st_ino), qint64(sb.st_size), qint64(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec};
}

// The store of one application at one place, as this process sees it.
struct heldStore {
    QString path;
    QMap<QString, QMap<QString, QString>> sections;
    std::vector<change> pending; // not yet handed to the writer
    int inFlight = 0;            // handed over, not yet written
    bool lastWriteFailed = false;
    fileMark seen;
};

struct writeJob {
    QString path;
    std::vector<change> changes;
};

struct storeState {
    std::recursive_mutex lock; // the held stores
    std::map<QString, heldStore> apps;
    int batches = 0;
    bool writeScheduled = false;
    bool exitHooked = false;
    qint64 writes = 0;

    // The writer: a thread of its own while the application object stands (it is made with
    // the first write and ended with the application); without one, or after its end, the
    // caller writes and waits anyway, so files are written on the caller's thread.
    std::mutex writerLock; // taken after lock, never before it
    std::unique_ptr<workThread> writer;
    bool writerEnded = false;
    QCoreApplication* endHooked = nullptr; // the application whose end writes what is held
    std::mutex queueLock;
    std::condition_variable done;
    int unwritten = 0; // handed to the writer thread, not yet written
};

// Never destroyed: the last write happens from exit handlers.
storeState& state()
{
    static storeState* s = new storeState;
    return *s;
}

// The user's configuration folder as Qt's per-user INI store finds it.
QString configFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString pathOf(const QString& app) { return configFolder() + '/' + app + '/' + app + QStringLiteral(".ini"); }

// A symbolic link at the store's place is never followed: whoever planted it would have
// the program read settings of their choosing, or replace (and make private) whatever file
// it points at, which for a program run as root is any file.
bool isLink(const QString& path)
{
    struct stat sb {};
    return ::lstat(QFile::encodeName(path).constData(), &sb) == 0 && S_ISLNK(sb.st_mode);
}

// The store can hold protected credentials: it is private to the user from the moment it
// exists. Writes replace the file with a copy that takes over the permissions of the one
// in place, so the first write must find a private file there already.
void createPrivately(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// A store written earlier by a version that left it readable to others is made private.
// False when what stands there is no plain file, or one with another name elsewhere (a
// hard link): its mode is another file's too, and a write would take it over.
bool restrictToOwner(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat sb {};
    const bool ok = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_nlink == 1;
    if (ok && (sb.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    ::close(fd);
    return ok;
}

// Whether a change can be kept: something that is no writable file in the store's place
// refuses it at once, instead of losing it at the write.
bool canWrite(const QString& path)
{
    if (isLink(path)) return false;
    const QFileInfo fi(path);
    return !fi.exists() || (fi.isFile() && fi.isWritable());
}

// ---- the file as text: Qt's INI syntax, no value decoded ----
//
// Qt's INI reader turns values of the forms "@Variant(...)", "@ByteArray(...)", "@Rect(...)",
// "@DateTime(...)" and the like into objects, and it does so for every key of a section as
// soon as one key of it is read, or the file is rewritten. This program writes texts only
// (Qt writes a text that starts with "@" as "@@..."), so such a value is outside input, and
// decoding one lets a file of a few bytes claim gigabytes ("@Variant" of a list of some 2^31
// entries). The file is therefore split here the way Qt's reader splits it; values that Qt
// would decode are taken out before Qt sees the file, and read as their own text.

// One "key=value" of the file.
struct iniEntry {
    QString group; // empty: the file's root ("[General]")
    QString key;
    QString text;               // the value as text
    qsizetype from = 0, to = 0; // its bytes in the file
    bool decodable = false;     // Qt's reader would turn the value into an object
};

constexpr bool iniSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool iniSpecial(char c) { return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\'; }

// The next logical line from pos on (quotes and backslashes may carry it over line ends; a
// line that starts with ';' is a comment; an unquoted ';' ends the line), as Qt reads it.
bool nextIniLine(QByteArrayView data, qsizetype& pos, qsizetype& start, qsizetype& length, qsizetype& equals)
{
    const qsizetype n = data.size();
    bool inQuotes = false;
    equals = -1;
    start = pos;
    while (start < n && iniSpace(data[start])) ++start;
    qsizetype i = start;
    while (i < n) {
        char ch = data[i];
        if (!iniSpecial(ch)) {
            ++i;
            continue;
        }
        ++i;
        if (ch == '=') {
            if (!inQuotes && equals == -1) equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < n) {
                const char next = data[i++];
                if (i < n) {
                    const char after = data[i];
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n')) ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == start + 1) {
                while (i < n && data[i] != '\n' && data[i] != '\r') ++i;
                while (i < n && iniSpace(data[i])) ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    length = i - start;
    return length > 0;
}

// A key or section name: "\" is Qt's group separator, %XX and %UXXXX are characters.
QString iniKeyText(QByteArrayView raw)
{
    const QString decoded = QString::fromUtf8(raw);
    QString out;
    out.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size();) {
        const QChar ch = decoded[i];
        if (ch == u'\\') {
            out += u'/';
            ++i;
            continue;
        }
        if (ch != u'%' || i == decoded.size() - 1) {
            out += ch;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        int digits = 2;
        if (decoded[i + 1] == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code =
            first + digits <= decoded.size() ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

// A value's text as Qt unescapes it: quotes, backslash escapes, and unquoted commas that make
// it a list (then `parts` holds the items and true is returned).
bool iniValueText(QByteArrayView raw, QString& text, QStringList& parts)
{
    static constexpr char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                          {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Trailing blanks of an unquoted item do not count, except those written as escapes.
    auto chopBlanks = [](QString& s, qsizetype limit) {
        qsizetype end = s.size();
        while (end > limit && (s[end - 1] == u' ' || s[end - 1] == u'\t')) --end;
        s.truncate(end);
    };
    bool isList = false, inQuotes = false, quoted = false;
    qsizetype i = 0;
    const qsizetype n = raw.size();
    auto skipBlanks = [&] {
        while (i < n && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    };
    skipBlanks();
    qsizetype chopLimit = 0;
    while (i < n) {
        const char ch = raw[i];
        if (ch == '\\') {
            if (++i >= n) break;
            const char e = raw[i++];
            bool simple = false;
            for (const auto& code : escapes)
                if (e == code[0]) {
                    text += QLatin1Char(code[1]);
                    simple = true;
                    break;
                }
            // Blanks written as escapes stay.
            chopLimit = text.size();
            if (simple) continue;
            if (e == 'x' || (e >= '0' && e <= '7')) {
                const bool hex = e == 'x';
                if (hex && (i >= n || hexValue(raw[i]) < 0)) {
                    chopLimit = text.size();
                    continue;
                }
                char32_t value = hex ? 0 : char32_t(e - '0');
                while (i < n && (hex ? hexValue(raw[i]) >= 0 : raw[i] >= '0' && raw[i] <= '7'))
                    value = hex ? (value << 4) + char32_t(hexValue(raw[i++])) : (value << 3) + char32_t(raw[i++] - '0');
                text += QChar(ushort(value));
                chopLimit = text.size();
                continue;
            }
            if ((e == '\n' || e == '\r') && i < n && (raw[i] == '\n' || raw[i] == '\r') && raw[i] != e) ++i;
            chopLimit = text.size();
            continue;
        }
        if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = text.size();
            }
            continue;
        }
        if (ch == ',' && !inQuotes) {
            if (!quoted) chopBlanks(text, chopLimit);
            if (!isList) {
                isList = true;
                parts.clear();
            }
            parts.append(text);
            text.clear();
            chopLimit = 0;
            quoted = false;
            ++i;
            skipBlanks();
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && raw[j] != '\\' && raw[j] != '"' && raw[j] != ',') ++j;
        text += QString::fromUtf8(raw.sliced(i, j - i));
        i = j;
    }
    if (!quoted) chopBlanks(text, chopLimit);
    if (isList) parts.append(text);
    return isList;
}

// Qt decodes an "@..." item into an object; "@@..." is its way of writing a text that starts
// with "@", and "@String(...)" one that holds a NUL: both stay texts.
bool decodableItem(const QString& item)
{
    return item.startsWith(u'@') && !item.startsWith(QLatin1String("@@")) &&
           !item.startsWith(QLatin1String("@String("));
}

// A text item as Qt reads it.
QString itemText(const QString& item)
{
    if (item.startsWith(QLatin1String("@String(")) && item.endsWith(u')')) return item.sliced(8, item.size() - 9);
    if (item.startsWith(QLatin1String("@@"))) return item.sliced(1);
    return item;
}

// The entries of the file; with everyEntry false only those Qt would decode (a value with
// neither "@" nor "\\" in it cannot be one, and is passed over).
std::vector<iniEntry> scanIni(QByteArrayView data, bool everyEntry)
{
    std::vector<iniEntry> out;
    const qsizetype bom = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    QString group;
    qsizetype pos = bom, start = 0, length = 0, equals = -1;
    while (nextIniLine(data, pos, start, length, equals)) {
        const QByteArrayView line = data.sliced(start, length);
        if (line.startsWith('[')) {
            qsizetype close = line.indexOf(']');
            if (close < 0) close = length;
            const QByteArrayView name = line.first(close).sliced(1).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0) group.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0) group = QString::fromLatin1(name.sliced(1));
            else group = iniKeyText(name);
            continue;
        }
        if (equals < 0) continue;
        const QByteArrayView value = line.sliced(equals - start + 1);
        if (!everyEntry && !value.contains('@') && !value.contains('\\')) continue;
        iniEntry e;
        e.group = group;
        e.key = iniKeyText(line.first(equals - start).trimmed());
        e.from = start;
        e.to = start + length;
        QString text;
        QStringList parts;
        if (iniValueText(value, text, parts)) {
            e.decodable = std::any_of(parts.cbegin(), parts.cend(), decodableItem);
            // A list reads as its only item, and a longer one as nothing.
            e.text = parts.size() == 1 ? itemText(parts.first()) : QString();
        } else {
            e.decodable = decodableItem(text);
            e.text = e.decodable ? text : itemText(text);
        }
        if (everyEntry || e.decodable) out.push_back(std::move(e));
    }
    return out;
}

// The file with the values Qt would decode taken out, for Qt to read; and those values as
// their own text, the last of each key winning as in Qt's reader.
struct textOnlyFile {
    QByteArray safeBytes;
    std::vector<iniEntry> literal;
    bool hadDecodable = false;
};

textOnlyFile textOnly(const QByteArray& bytes)
{
    textOnlyFile f;
    f.safeBytes = bytes;
    // Each pass removes at least one entry: taking one out could, in a file shaped to that end,
    // make its neighbours read differently, so the result is scanned again until it is clean.
    for (;;) {
        const std::vector<iniEntry> entries = scanIni(f.safeBytes, false);
        QByteArray kept;
        qsizetype from = 0;
        bool removed = false;
        for (const iniEntry& e : entries) {
            if (!e.decodable) continue;
            kept += QByteArrayView(f.safeBytes).sliced(from, e.from - from);
            from = e.to;
            removed = true;
            f.literal.push_back(e);
        }
        if (!removed) break;
        f.hadDecodable = true;
        kept += QByteArrayView(f.safeBytes).sliced(from);
        f.safeBytes = kept;
    }
    if (!f.hadDecodable) return f;
    // Keep only the last word on each key: a later plain value of the same key wins over an
    // earlier decodable one, as it would have in Qt's reader.
    std::vector<iniEntry> last;
    const std::vector<iniEntry> all = scanIni(bytes, true);
    for (size_t i = 0; i < all.size(); ++i) {
        if (!all[i].decodable) continue;
        bool later = false;
        for (size_t j = i + 1; j < all.size() && !later; ++j)
            later = all[j].group == all[i].group && all[j].key == all[i].key;
        if (!later) last.push_back(all[i]);
    }
    f.literal = std::move(last);
    return f;
}

QByteArray readRaw(const QString& path)
{
    QByteArray out;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buf, got);
    }
    ::close(fd);
    return out;
}

// A private file beside `near` (or in the temporary folder), named so that no name repeats
// in this process: Qt keeps parsed files by name, and a name used again with the same size
// and time would be taken for the old file.
QString privateCopy(const QString& folder, const QByteArray& bytes)
{
    static std::atomic<quint64> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = folder + QStringLiteral("/.vistrel-settings-%1-%2.ini").arg(::getpid()).arg(++counter);
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        ::close(fd);
        if (done == bytes.size()) return path;
        ::unlink(QFile::encodeName(path).constData());
        return {};
    }
    return {};
}

// Qt's full key of an entry.
QString fullKey(const iniEntry& e) { return e.group.isEmpty() ? e.key : e.group + u'/' + e.key; }

// ---- the writer: the file is written away from the user-interface thread ----

// Applies the changes to the file through Qt's INI store (a new file, then a rename). A file
// with values Qt would decode is rewritten from a copy without them, those values put back as
// the texts they read as.
bool writeFile(const writeJob& job)
{
    if (!canWrite(job.path)) return false;
    createPrivately(job.path);
    if (!restrictToOwner(job.path)) return false;
    const textOnlyFile text = textOnly(readRaw(job.path));
    const QString target =
        text.hadDecodable ? privateCopy(QFileInfo(job.path).absolutePath(), text.safeBytes) : job.path;
    if (target.isEmpty()) return false;
    bool ok = false;
    {
        QSettings s(target, QSettings::IniFormat);
        for (const iniEntry& e : text.literal) s.setValue(fullKey(e), e.text);
        for (const change& c : job.changes) {
            if (c.key.isEmpty() && !c.value) {
                s.remove(c.section);
                continue;
            }
            s.beginGroup(c.section);
            if (c.value) s.setValue(c.key, *c.value);
            else s.remove(c.key);
            s.endGroup();
        }
        s.sync();
        ok = s.status() == QSettings::NoError;
    }
    if (target == job.path) return ok;
    ok = ok && ::rename(QFile::encodeName(target).constData(), QFile::encodeName(job.path).constData()) == 0;
    if (!ok) ::unlink(QFile::encodeName(target).constData());
    return ok;
}

// Writes one job and records the outcome in the stores of its place.
void writeAndRecord(const writeJob& job)
{
    storeState& st = state();
    const bool ok = writeFile(job);
    const fileMark mark = markOf(job.path);
    std::lock_guard l(st.lock);
    for (auto& [app, h] : st.apps) {
        if (h.path != job.path) continue;
        h.inFlight -= 1;
        h.lastWriteFailed = !ok;
        if (ok) h.seen = mark;
        // Changes that could not be written go again with the next write.
        else h.pending.insert(h.pending.begin(), job.changes.begin(), job.changes.end());
    }
    if (ok) st.writes += 1;
}

void endWriter();

// What is held is written when the application object goes. Called with st.lock held.
void hookApplicationEnd()
{
    storeState& st = state();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app == st.endHooked) return;
    st.endHooked = app;
    qAddPostRoutine(endWriter);
}

// Hands the store's changes to the writer. Called with st.lock held.
void handOver(heldStore& h)
{
    if (h.pending.empty()) return;
    storeState& st = state();
    auto job = std::make_shared<writeJob>(writeJob{h.path, std::move(h.pending)});
    h.pending.clear();
    h.inFlight += 1;
    {
        std::lock_guard w(st.writerLock);
        if (!st.writer && !st.writerEnded && QCoreApplication::instance()) {
            st.writer = std::make_unique<workThread>(QStringLiteral("settings writer"));
            hookApplicationEnd();
        }
        if (st.writer) {
            {
                std::lock_guard q(st.queueLock);
                st.unwritten += 1;
            }
            st.writer->post([job] {
                writeAndRecord(*job);
                storeState& s = state();
                {
                    std::lock_guard q(s.queueLock);
                    s.unwritten -= 1;
                }
                s.done.notify_all();
            });
            return;
        }
    }
    writeAndRecord(*job); // st.lock is recursive: taken again on this thread
}

void handOverAll()
{
    storeState& st = state();
    std::lock_guard l(st.lock);
    for (auto& [app, h] : st.apps) handOver(h);
}

// Waits until the writer has written everything handed to it.
void waitForWriter()
{
    storeState& st = state();
    std::unique_lock q(st.queueLock);
    st.done.wait(q, [&] { return st.unwritten == 0; });
}

bool writeAllNow()
{
    handOverAll();
    waitForWriter();
    storeState& st = state();
    std::lock_guard l(st.lock);
    bool ok = true;
    for (auto& [app, h] : st.apps) ok = ok && !h.lastWriteFailed && h.pending.empty();
    return ok;
}

void hookExit(const QString& path)
{
    storeState& st = state();
    if (st.exitHooked) return;
    st.exitHooked = true;
    // Registered after Qt's own settings caches exist, so this runs before they go.
    {
        const QSettings caches(path, QSettings::IniFormat);
    }
    std::atexit(endWriter);
}

// The application ends (or the process does with the application still standing): the
// writer writes what it was handed and ends, and what is still held is written here.
void endWriter()
{
    storeState& st = state();
    std::unique_ptr<workThread> writer;
    {
        std::lock_guard w(st.writerLock);
        st.writerEnded = true;
        writer = std::move(st.writer);
    }
    writer.reset(); // runs the jobs handed over before it ends
    writeAllNow();
}

// Reads the whole file into the held sections.
void load(heldStore& h)
{
    h.sections.clear();
    h.seen = markOf(h.path);
    if (h.seen.inode < 0 || isLink(h.path)) return;
    const textOnlyFile text = textOnly(readRaw(h.path));
    const QString source = text.hadDecodable ? privateCopy(QDir::tempPath(), text.safeBytes) : h.path;
    if (source.isEmpty()) return;
    {
        QSettings s(source, QSettings::IniFormat);
        for (const QString& section : s.childGroups()) {
            s.beginGroup(section);
            QMap<QString, QString>& keys = h.sections[section];
            for (const QString& key : s.childKeys()) keys.insert(key, s.value(key).toString());
            s.endGroup();
        }
    }
    if (source != h.path) ::unlink(QFile::encodeName(source).constData());
    // What Qt would have decoded reads as its text, where Qt would have listed it.
    for (const iniEntry& e : text.literal)
        if (!e.group.isEmpty() && !e.group.contains(u'/') && !e.key.contains(u'/')) h.sections[e.group][e.key] = e.text;
    // Empty groups are no sections.
    for (auto it = h.sections.begin(); it != h.sections.end();)
        it = it->isEmpty() ? h.sections.erase(it) : std::next(it);
}

// The store of app at the user's current configuration folder (tests move it between runs).
heldStore& storeFor(const QString& app)
{
    storeState& st = state();
    const QString path = pathOf(app);
    auto it = st.apps.find(app);
    if (it != st.apps.end() && it->second.path == path) return it->second;
    if (it != st.apps.end()) {
        heldStore& old = it->second;
        // The folder moved: what is still held goes to the old place, if that is still there.
        if (!old.pending.empty() && QFileInfo::exists(QFileInfo(old.path).absolutePath())) {
            handOver(old);
        }
        old.pending.clear();
        // A write still on its way finds no store of that place any more.
        st.apps.erase(it);
    }
    heldStore& h = st.apps[app];
    h.path = path;
    load(h);
    hookExit(path);
    return h;
}

// Before a read: takes in what another program wrote since (a file status check only),
// unless a gesture is under way or changes of ours are on their way to the file.
void refresh(heldStore& h)
{
    if (state().batches > 0 || !h.pending.empty() || h.inFlight > 0) return;
    if (markOf(h.path) != h.seen) load(h);
}

// A change was made to h: written with the gesture's end, or shortly.
void changed(heldStore& h, change c)
{
    storeState& st = state();
    h.pending.push_back(std::move(c));
    hookApplicationEnd();
    if (st.batches > 0) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        // No event loop to come back: written before the caller goes on.
        handOver(h);
        return;
    }
    if (!st.writeScheduled) {
        st.writeScheduled = true;
        QTimer::singleShot(writeDelayMs, app, [] {
            storeState& s = state();
            std::lock_guard l(s.lock);
            s.writeScheduled = false;
            if (s.batches == 0) handOverAll();
        });
    }
}

bool waitIfNoEventLoop()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) return true;
    return writeAllNow();
}

} // namespace

QString getSetting(const QString& app, const QString& section, const QString& key, const QString& defaultValue)
{
    std::lock_guard l(state().lock);
    heldStore& h = storeFor(app);
    refresh(h);
    const auto s = h.sections.constFind(section);
    if (s == h.sections.constEnd()) return defaultValue;
    const auto v = s->constFind(key);
    return v == s->constEnd() ? defaultValue : *v;
}

bool saveSetting(const QString& app, const QString& section, const QString& key, const QString& value)
{
    {
        std::lock_guard l(state().lock);
        heldStore& h = storeFor(app);
        if (!canWrite(h.path)) return false;
        refresh(h);
        h.sections[section].insert(key, value);
        changed(h, {section, key, value});
    }
    return waitIfNoEventLoop();
}

bool deleteSetting(const QString& app, const QString& section, const QString& key)
{
    {
        std::lock_guard l(state().lock);
        heldStore& h = storeFor(app);
        if (!canWrite(h.path)) return false;
        refresh(h);
        if (key.isEmpty()) {
            h.sections.remove(section);
        } else if (auto s = h.sections.find(section); s != h.sections.end()) {
            s->remove(key);
            if (s->isEmpty()) h.sections.erase(s);
        }
        changed(h, {section, key, std::nullopt});
    }
    return waitIfNoEventLoop();
}

QStringList getSettingKeys(const QString& app, const QString& section)
{
    std::lock_guard l(state().lock);
    heldStore& h = storeFor(app);
    refresh(h);
    return h.sections.value(section).keys();
}

QString settingsFilePath(const QString& app) { return pathOf(app); }

QString settingsFileRefusal(const QString& app)
{
    const QString path = pathOf(app);
    if (!isLink(path)) return {};
    return QStringLiteral("The settings file %1 is a symbolic link. It was left as it is: no setting is read "
                          "from it, and settings changed while the program runs are not saved.")
        .arg(QDir::toNativeSeparators(path));
}

bool flushSettings() { return writeAllNow(); }

qint64 settingsFileWrites()
{
    waitForWriter();
    std::lock_guard l(state().lock);
    return state().writes;
}

settingsBatch::settingsBatch()
{
    storeState& st = state();
    std::lock_guard l(st.lock);
    ++st.batches;
}

settingsBatch::~settingsBatch()
{
    storeState& st = state();
    std::lock_guard l(st.lock);
    if (--st.batches == 0) handOverAll();
}

} // namespace platform
