/*
 * Starts a dbus-daemon on a socket inside the object's temporary folder, reads the address it
 * prints, and exports that address as DBUS_SESSION_BUS_ADDRESS; the destructor stops the daemon,
 * asking first and killing after three seconds.
 */
#include "tests/support/sessionBus.h"

#include "tests/support/waitUntil.h"

namespace testsupport {

sessionBus::sessionBus() = default;

sessionBus::~sessionBus()
{
    if (m_proc.state() == QProcess::Running) {
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000)) m_proc.kill();
        m_proc.waitForFinished(2000);
    }
}

bool sessionBus::start()
{
    const QString socket = m_dir.path() + "/bus";
    m_proc.start("dbus-daemon",
                 {"--session", "--nofork", "--nopidfile", "--print-address=1", "--address=unix:path=" + socket});
    if (!m_proc.waitForStarted(5000)) {
        m_error = "dbus-daemon did not start";
        return false;
    }
    QByteArray out;
    waitUntil(
        [&] {
            out += m_proc.readAllStandardOutput();
            return out.contains('\n') || m_proc.state() != QProcess::Running;
        },
        10000);
    // --print-address=1 writes the address as one line on standard output and trimming drops its
    // newline; if the daemon exited first, the buffer is empty and start fails.
    m_address = QString::fromLatin1(out.trimmed());
    if (m_address.isEmpty()) {
        m_error = "dbus-daemon gave no address: " + QString::fromLocal8Bit(m_proc.readAllStandardError());
        return false;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLatin1());
    return true;
}

} // namespace testsupport
