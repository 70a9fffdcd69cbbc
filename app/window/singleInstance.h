#pragma once
// One running program per user: a lock file in a folder private to the user (the runtime
// folder, or one of the user's own under the cache folder), held for the run. A lock left
// by a program that died is taken over.
#include <QString>
#include "platform/settingsStore.h"

#include <memory>

class QLockFile;

class singleInstance {
public:
    explicit singleInstance(const QString& name = platform::programName);
    ~singleInstance();
    // True when this is the only instance (the lock is held from now on).
    bool acquire();
    // Empty when no private folder could be found or made.
    QString lockPath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
