#include "app/window/singleInstance.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only this user can put anything in it: a folder itself (not a link to one), the user's
// own, closed to everyone else.
bool isPrivateFolder(const QString& dir)
{
    struct stat sb {};
    return ::lstat(QFile::encodeName(dir).constData(), &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_uid == ::geteuid() &&
           (sb.st_mode & 077) == 0;
}

// The lock's folder. The session's runtime folder when it is private to the user; never a
// folder others can write to (a lock file placed there first would keep the program from
// starting), so otherwise a folder of the user's own under their cache folder, made 0700.
QString lockFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!QDir::isAbsolutePath(cache)) return {};
    const QString own = cache + QStringLiteral("/Vistrel");
    QDir().mkpath(cache);
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    return isPrivateFolder(own) ? own : QString();
}

} // namespace

singleInstance::singleInstance(const QString& name)
{
    const QString dir = lockFolder();
    if (!dir.isEmpty()) m_path = dir + "/" + name + ".lock";
}

singleInstance::~singleInstance() = default;

bool singleInstance::acquire()
{
    if (m_path.isEmpty()) {
        // No private place for the lock: a second instance is deliberately not refused
        // then, since running twice is the lesser harm than not running at all.
        qWarning("No folder private to this user for the single-instance lock; a second instance is not refused.");
        return true;
    }
    m_lock = std::make_unique<QLockFile>(m_path);
    // A lock whose process is gone is stale at once; a live one is never taken over.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}
