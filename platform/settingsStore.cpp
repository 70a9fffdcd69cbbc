#include "platform/settingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace platform {

namespace {

// How long changes made outside a batch wait for more before they are written.
constexpr int writeDelayMs = 100;

// Qt would write pending changes on its own at the next pass of the event loop, also in
// the middle of a gesture that lets waiting events through; here the store decides.
class heldSettings final : public QSettings {
public:
    heldSettings(const QString& path) : QSettings(path, QSettings::IniFormat) {}

protected:
    bool event(QEvent* e) override { return e->type() == QEvent::UpdateRequest || QSettings::event(e); }
};

struct heldStore {
    QString path;
    std::unique_ptr<heldSettings> settings;
    bool dirty = false;
};

struct storeState {
    QRecursiveMutex lock;
    std::map<QString, heldStore> apps;
    int batches = 0;
    bool writeScheduled = false;
    bool exitHooked = false;
    qint64 writes = 0;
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

QString pathOf(const QString& app)
{
    return configFolder() + '/' + app + '/' + app + QStringLiteral(".ini");
}

// The store can hold protected credentials: it is private to the user from the moment it
// exists. Writes replace the file with a copy that takes over the permissions of the one
// in place, so the first write must find a private file there already.
void createPrivately(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// A store written earlier by a version that left it readable to others is made private.
void restrictToOwner(const QString& path)
{
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (QFile::exists(path) && QFile::permissions(path) != owner) QFile::setPermissions(path, owner);
}

// Whether a change can be kept: something that is no writable file in the store's place
// refuses it at once, instead of losing it at the write.
bool canWrite(const QString& path)
{
    const QFileInfo fi(path);
    return !fi.exists() || (fi.isFile() && fi.isWritable());
}

bool write(heldStore& h)
{
    if (!h.dirty) return true;
    if (!canWrite(h.path)) return false;
    createPrivately(h.path);
    restrictToOwner(h.path);
    h.settings->sync();
    if (h.settings->status() != QSettings::NoError) {
        // Qt keeps the first error for good: a fresh object over the same file keeps the
        // changes (they are held per file) and reports the next write anew.
        h.settings = std::make_unique<heldSettings>(h.path);
        return false;
    }
    h.dirty = false;
    ++state().writes;
    return true;
}

bool writeAll()
{
    storeState& st = state();
    QMutexLocker l(&st.lock);
    bool ok = true;
    for (auto& [app, h] : st.apps) ok = write(h) && ok;
    return ok;
}

void hookExit()
{
    storeState& st = state();
    if (st.exitHooked) return;
    st.exitHooked = true;
    // Registered after Qt's own settings caches exist, so this runs before they go.
    std::atexit([] { writeAll(); });
    if (QCoreApplication::instance()) qAddPostRoutine([] { writeAll(); });
}

// The store of app at the user's current configuration folder (tests move it between runs).
heldStore& storeFor(const QString& app)
{
    storeState& st = state();
    const QString path = pathOf(app);
    heldStore& h = st.apps[app];
    if (h.settings && h.path == path) return h;
    // The folder moved: what is still held goes to the old place, if that is still there.
    if (h.settings && h.dirty && QFileInfo::exists(QFileInfo(h.path).absolutePath())) write(h);
    // Changes that could not go stay unwritten: Qt would otherwise write them when the
    // object goes, and make the vanished folder again for them.
    if (h.settings && h.dirty) (void)h.settings.release();
    h.path = path;
    h.dirty = false;
    h.settings = std::make_unique<heldSettings>(path);
    hookExit();
    return h;
}

// A change was made to h: written with the gesture's end, or shortly.
bool changed(heldStore& h)
{
    storeState& st = state();
    h.dirty = true;
    if (st.batches > 0) return true;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return write(h);
    if (!st.writeScheduled) {
        st.writeScheduled = true;
        QTimer::singleShot(writeDelayMs, app, [] {
            storeState& s = state();
            QMutexLocker l(&s.lock);
            s.writeScheduled = false;
            if (s.batches == 0) writeAll();
        });
    }
    return true;
}

// Before a read: takes in what another program wrote since (a file status check only),
// unless a gesture is under way or changes of ours are waiting to be written.
void refresh(heldStore& h)
{
    if (!h.dirty && state().batches == 0) h.settings->sync();
}

} // namespace

QString getSetting(const QString& app, const QString& section, const QString& key, const QString& defaultValue)
{
    QMutexLocker l(&state().lock);
    heldStore& h = storeFor(app);
    refresh(h);
    h.settings->beginGroup(section);
    const QVariant v = h.settings->value(key);
    h.settings->endGroup();
    return v.isValid() ? v.toString() : defaultValue;
}

bool saveSetting(const QString& app, const QString& section, const QString& key, const QString& value)
{
    QMutexLocker l(&state().lock);
    heldStore& h = storeFor(app);
    if (!canWrite(h.path)) return false;
    refresh(h);
    h.settings->beginGroup(section);
    h.settings->setValue(key, value);
    h.settings->endGroup();
    return changed(h);
}

bool deleteSetting(const QString& app, const QString& section, const QString& key)
{
    QMutexLocker l(&state().lock);
    heldStore& h = storeFor(app);
    if (!canWrite(h.path)) return false;
    refresh(h);
    if (key.isEmpty()) {
        h.settings->remove(section);
    } else {
        h.settings->beginGroup(section);
        h.settings->remove(key);
        h.settings->endGroup();
    }
    return changed(h);
}

QStringList getSettingKeys(const QString& app, const QString& section)
{
    QMutexLocker l(&state().lock);
    heldStore& h = storeFor(app);
    refresh(h);
    h.settings->beginGroup(section);
    const QStringList keys = h.settings->childKeys();
    h.settings->endGroup();
    return keys;
}

QString settingsFilePath(const QString& app)
{
    return pathOf(app);
}

bool flushSettings()
{
    return writeAll();
}

qint64 settingsFileWrites()
{
    QMutexLocker l(&state().lock);
    return state().writes;
}

settingsBatch::settingsBatch()
{
    storeState& st = state();
    QMutexLocker l(&st.lock);
    ++st.batches;
}

settingsBatch::~settingsBatch()
{
    storeState& st = state();
    QMutexLocker l(&st.lock);
    if (--st.batches == 0) writeAll();
}

} // namespace platform
