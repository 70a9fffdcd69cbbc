#include "app/singleInstance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

singleInstance::singleInstance(const QString& name)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    QDir().mkpath(dir);
    m_path = dir + "/" + name + ".lock";
}

singleInstance::~singleInstance() = default;

bool singleInstance::acquire()
{
    m_lock = std::make_unique<QLockFile>(m_path);
    // A lock whose process is gone is stale at once; a live one is never taken over.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}
