/*
 * Speaks systemd's notify datagram protocol and tags standard-error log lines with a syslog
 * priority for the journal. The constructor reads and clears the notify and watchdog variables,
 * builds a Unix datagram address and opens one socket. Every notice, the watchdog's feed included,
 * then goes through send, which returns false at once when no socket was opened. Whether standard
 * error is the journal is decided on the first ask and cached; priorityPrefix, serviceLog and the
 * installed Qt handler all read that answer.
 */
#include "poller/serviceNotify.h"

#include <QString>

#include <algorithm>
#include <cstddef>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Microseconds on CLOCK_MONOTONIC, as RELOADING=1 wants them beside it.
quint64 monotonicUsec()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are scaled and nanoseconds truncated: 2 s and 1,500,999 ns give 2,001,500 µs.
    return quint64(ts.tv_sec) * 1000000u + quint64(ts.tv_nsec) / 1000u;
}

// Shared by every caller of logToJournal and never reset here, so a later change of standard error
// goes unseen.
int journalStreamState = -1; // -1 not looked at yet, 0 no, 1 yes

} // namespace

serviceNotify::serviceNotify(QObject* parent) : QObject(parent)
{
    // Read before the unsetenv calls below, which clear all three even when the socket then turns
    // out unusable.
    const QByteArray socketPath = qgetenv("NOTIFY_SOCKET");
    const QByteArray usec = qgetenv("WATCHDOG_USEC");
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    // A path, or an abstract name written with '@' first; nothing else is a socket of systemd's.
    if (socketPath.isEmpty() || socketPath.size() >= qsizetype(sizeof(m_addr.sun_path)) ||
        (socketPath[0] != '/' && socketPath[0] != '@'))
        return;
    m_addr.sun_family = AF_UNIX;
    std::memcpy(m_addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
    if (socketPath[0] == '@') m_addr.sun_path[0] = '\0';
    // The length covers the name's bytes exactly, with no terminating NUL; for an abstract name
    // every counted byte is part of the name.
    m_addrLen = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(socketPath.size()));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;

    // The watchdog is this process's only when WATCHDOG_PID, if given, names it.
    bool ok = false;
    const qint64 interval = usec.toLongLong(&ok);
    // A bad or non-positive interval leaves only the watchdog off; the socket still carries the
    // other notices.
    if (!ok || interval <= 0) return;
    if (!pid.isEmpty() && pid.toLongLong() != qint64(::getpid())) return;
    m_watchdogUsec = interval;
    // Microseconds to milliseconds, halved: 30,000,000 µs gives a 15,000 ms timer; anything under
    // 2,000 µs is raised to 1 ms.
    m_watchdog.setInterval(int(std::max<qint64>(interval / 2000, 1)));
    connect(&m_watchdog, &QTimer::timeout, this, &serviceNotify::feed);
    m_watchdog.start();
}

serviceNotify::~serviceNotify()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool serviceNotify::send(const QByteArray& message)
{
    if (m_fd < 0) return false;
    for (;;) {
        const ssize_t n = ::sendto(m_fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&m_addr), m_addrLen);
        if (n >= 0) return true;
        // Only a send interrupted by a signal is retried; any other error gives false at once.
        if (errno != EINTR) return false;
    }
}

void serviceNotify::ready(const QString& text) { send("READY=1\nSTATUS=" + text.toUtf8()); }

void serviceNotify::reloading() { send("RELOADING=1\nMONOTONIC_USEC=" + QByteArray::number(monotonicUsec())); }

void serviceNotify::stopping() { send("STOPPING=1"); }

void serviceNotify::status(const QString& text) { send("STATUS=" + text.toUtf8()); }

void serviceNotify::feed() { send("WATCHDOG=1"); }

bool serviceNotify::logToJournal()
{
    if (journalStreamState >= 0) return journalStreamState == 1;
    // Set to "no" first, so a missing or mismatching JOURNAL_STREAM fixes the answer as "no" for
    // the process.
    journalStreamState = 0;
    // "DEVICE:INODE" of the stream systemd gave as standard error; a redirection since
    // (a shell, a test) leaves another file there.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    struct stat st {};
    // colon > 0 rejects an empty device part; both numbers must match standard error's device and
    // inode.
    if (colon > 0 && ::fstat(STDERR_FILENO, &st) == 0 && stream.left(colon).toULongLong() == quint64(st.st_dev) &&
        stream.mid(colon + 1).toULongLong() == quint64(st.st_ino))
        journalStreamState = 1;
    return journalStreamState == 1;
}

QByteArray serviceNotify::priorityPrefix(int priority)
{
    if (!logToJournal()) return {};
    // Out-of-range priorities are clamped: 9 becomes "<7>".
    return '<' + QByteArray::number(std::clamp(priority, LOG_EMERG, LOG_DEBUG)) + '>';
}

void serviceLog(const QString& text, int priority)
{
    std::fprintf(stderr, "%svistrel-poller: %s\n", serviceNotify::priorityPrefix(priority).constData(),
                 qPrintable(text));
}

void installJournalMessageHandler()
{
    // Off the journal, Qt's default handler stays in place.
    if (!serviceNotify::logToJournal()) return;
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        int priority = LOG_INFO;
        switch (type) {
        case QtDebugMsg: priority = LOG_DEBUG; break;
        case QtInfoMsg: priority = LOG_INFO; break;
        case QtWarningMsg: priority = LOG_WARNING; break;
        case QtCriticalMsg: priority = LOG_ERR; break;
        case QtFatalMsg: priority = LOG_CRIT; break;
        }
        // One journal entry a line: a message of several lines keeps its priority on each.
        const QByteArray prefix = serviceNotify::priorityPrefix(priority);
        for (const QByteArray& line : text.toUtf8().split('\n'))
            std::fprintf(stderr, "%s%s\n", prefix.constData(), line.constData());
        // The abort comes after the text is written, so a fatal message still ends the process.
        if (type == QtFatalMsg) std::abort();
    });
}
