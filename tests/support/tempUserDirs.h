#pragma once
// Gives a test its own XDG configuration and data folders (and HOME), so that settings
// and files written by the code under test never touch the real user's, and are gone
// afterwards. Restores the previous environment when destroyed.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class tempUserDirs {
public:
    tempUserDirs();
    ~tempUserDirs();
    tempUserDirs(const tempUserDirs&) = delete;
    tempUserDirs& operator=(const tempUserDirs&) = delete;

    QString root() const { return m_dir.path(); }
    QString configHome() const { return m_dir.path() + "/config"; }
    QString dataHome() const { return m_dir.path() + "/data"; }
    QString home() const { return m_dir.path() + "/home"; }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig, m_oldData, m_oldHome;
    bool m_hadConfig = false, m_hadData = false, m_hadHome = false;
};

} // namespace testsupport
