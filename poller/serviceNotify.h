#pragma once
// The poller under systemd: what it tells the service manager (sd_notify's datagram
// protocol, spoken here so that the poller links nothing more) and how its log lines carry
// their priority to the journal. Without NOTIFY_SOCKET (a poller started by hand, or by the
// tests) nothing is sent; on a terminal the log lines have no prefix.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>

class serviceNotify : public QObject {
    Q_OBJECT
public:
    // Takes NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID from the environment and removes
    // them, so that the worker the poller starts never speaks for it.
    explicit serviceNotify(QObject* parent = nullptr);
    ~serviceNotify() override;

    bool active() const { return m_fd >= 0; }
    // The watchdog's interval systemd asked for (0: none); it is fed at half of it from the
    // thread that runs this object's event loop, so a loop that hangs starves it.
    qint64 watchdogUsec() const { return m_watchdogUsec; }

    void ready(const QString& status);
    void reloading();
    void stopping();
    // One state line ("STATUS=..."), shown by systemctl status.
    void status(const QString& text);
    // Sends one message as it stands (KEY=VALUE lines); false when it could not go.
    bool send(const QByteArray& message);

    // Whether standard error is the journal's stream (JOURNAL_STREAM names it): the log's
    // lines then start with their priority ("<4>" for a warning), which the journal takes.
    static bool logToJournal();
    // The prefix a line of this syslog priority gets: "<N>" for the journal, else "".
    static QByteArray priorityPrefix(int priority);

private:
    void feed();

    int m_fd = -1;
    sockaddr_un m_addr{};
    socklen_t m_addrLen = 0;
    qint64 m_watchdogUsec = 0;
    QTimer m_watchdog;
};

// A line of the poller's log ("vistrel-poller: TEXT") on standard error, with its syslog
// priority for the journal.
void serviceLog(const QString& text, int priority);

// Qt's own messages (the room engine's warnings) go to standard error with their priority.
void installJournalMessageHandler();
