/*
 * Interposes rename, renameat, renameat2 and linkat: each forwards to the next definition of that
 * name and, on success, stats the new name. While a watched suffix is set and the path ends with
 * it, the permission bits are appended to a list that watch, stop and modesSeen reset, disable and
 * copy under one mutex.
 */
#include "appearanceWatch.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {
QMutex lock;
QByteArray watchedSuffix;
QList<mode_t> seen;

void look(int dirFd, const char* path)
{
    QMutexLocker guard(&lock);
    // An empty suffix means not watching, so renames after stop() record nothing.
    if (watchedSuffix.isEmpty() || !path || !QByteArray(path).endsWith(watchedSuffix)) return;
    struct stat st {};
    // 07777 keeps only permission and special bits, e.g. st_mode 0100600 records 0600.
    if (::fstatat(dirFd, path, &st, 0) == 0) seen.append(st.st_mode & 07777);
}

template <typename F>
F real(const char* name)
{
    // RTLD_NEXT skips this program's own definitions, so the hooks reach the C library's instead
    // of recursing.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace

namespace appearanceWatch {
void watch(const QString& suffix)
{
    QMutexLocker guard(&lock);
    watchedSuffix = QFile::encodeName(suffix);
    seen.clear();
}
void stop()
{
    QMutexLocker guard(&lock);
    watchedSuffix.clear();
}
QList<mode_t> modesSeen()
{
    QMutexLocker guard(&lock);
    return seen;
}
} // namespace appearanceWatch

extern "C" {
int rename(const char* from, const char* to)
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    const int rc = next(from, to);
    // AT_FDCWD resolves a relative target against the working directory, as plain rename does.
    if (rc == 0) look(AT_FDCWD, to);
    return rc;
}
int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    const int rc = next(fromDir, from, toDir, to);
    if (rc == 0) look(toDir, to);
    return rc;
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int rc = next(fromDir, from, toDir, to, flags);
    if (rc == 0) look(toDir, to);
    return rc;
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    const int rc = next(fromDir, from, toDir, to, flags);
    if (rc == 0) look(toDir, to);
    return rc;
}
}
