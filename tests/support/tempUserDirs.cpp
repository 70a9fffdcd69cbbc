/*
 * Points XDG_CONFIG_HOME, XDG_DATA_HOME and HOME at folders created inside a temporary directory,
 * and QSettings' user INI path at the config folder; the destructor sets each variable back, or
 * unsets it if it was unset before.
 */
#include "tests/support/tempUserDirs.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace testsupport {

namespace {
void setOrUnset(const char* name, bool had, const QByteArray& value)
{
    if (had) qputenv(name, value);
    else qunsetenv(name);
}
} // namespace

tempUserDirs::tempUserDirs()
{
    // Whether a variable was set is kept apart from its value, so a variable that was unset is
    // unset again instead of being set to empty.
    m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    m_hadHome = qEnvironmentVariableIsSet("HOME");
    m_oldConfig = qgetenv("XDG_CONFIG_HOME");
    m_oldData = qgetenv("XDG_DATA_HOME");
    m_oldHome = qgetenv("HOME");
    QDir().mkpath(configHome());
    QDir().mkpath(dataHome());
    QDir().mkpath(home());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    qputenv("HOME", QFile::encodeName(home()));
    QStandardPaths::setTestModeEnabled(false);
    // Qt remembers the first settings folder it saw in a process; point it here anew.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configHome());
}

tempUserDirs::~tempUserDirs()
{
    setOrUnset("XDG_CONFIG_HOME", m_hadConfig, m_oldConfig);
    setOrUnset("XDG_DATA_HOME", m_hadData, m_oldData);
    setOrUnset("HOME", m_hadHome, m_oldHome);
    // With no earlier XDG_CONFIG_HOME, the INI path goes back to the earlier HOME plus /.config.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       m_hadConfig ? QFile::decodeName(m_oldConfig) : QFile::decodeName(m_oldHome) + "/.config");
}

} // namespace testsupport
