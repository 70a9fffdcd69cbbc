#include "platform/settingsStore.h"
#include "platform/workThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// ---- the writer: the file is written away from the user-interface thread ----

// Applies the changes to the file through Qt's INI store (a new file, then a rename).
bool writeFile(const writeJob& job)
{
    if (!canWrite(job.path)) return false;
    createPrivately(job.path);
    if (!restrictToOwner(job.path)) return false;
    QSettings s(job.path, QSettings::IniFormat);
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
    return s.status() == QSettings::NoError;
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
    QSettings s(h.path, QSettings::IniFormat);
    for (const QString& section : s.childGroups()) {
        s.beginGroup(section);
        QMap<QString, QString>& keys = h.sections[section];
        for (const QString& key : s.childKeys()) keys.insert(key, s.value(key).toString());
        s.endGroup();
    }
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
