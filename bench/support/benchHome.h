#pragma once
// A benchmark of the whole window runs in settings and folders of its own (a temporary
// home), offscreen unless a display is set, with the rooms polled every second.
#include "platform/settingsStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace benchsupport {

// Before the application object: the XDG folders and HOME inside home, and the platform.
inline void useHome(const QTemporaryDir& home)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").toLocal8Bit());
    qputenv("HOME", (home.path() + "/home").toLocal8Bit());
    for (const char* d : {"/config", "/data", "/run", "/home", "/logs", "/lists"}) QDir().mkpath(home.path() + d);
    QFile::setPermissions(home.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The window's settings: a 1 s refresh, 5 s timeout, level 0 logs (no log lines, as in daily
// use) in the home's folder, and a large window.
inline void windowSettings(const QTemporaryDir& home)
{
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "5");
    platform::saveSetting("Vistrel", "General", "LogPath", home.path() + "/logs");
    platform::saveSetting("Vistrel", "Geometry", "Width", "19500");
    platform::saveSetting("Vistrel", "Geometry", "Height", "12000");
}

} // namespace benchsupport
