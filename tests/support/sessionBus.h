#pragma once
// A private D-Bus session bus for tests: `dbus-daemon --session` on a socket in a
// temporary folder, stopped with the object. Its address goes into
// DBUS_SESSION_BUS_ADDRESS before anything in the process opens the session bus.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class sessionBus {
public:
    sessionBus();
    ~sessionBus();
    bool start();
    QString address() const { return m_address; }
    QString errorText() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    QString m_address;
    QString m_error;
};

} // namespace testsupport
