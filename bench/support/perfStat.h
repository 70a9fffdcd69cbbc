#pragma once
// The kernel's own counts for other processes over a benchmark's window (perf stat
// attached to them): context switches, system calls, timers started, wake-ups given, and
// the instructions of the processes' own code where the processor counts them. A
// figure that is the same on a quiet and on a busy machine where CPU time is not. Empty
// figures where perf is not installed or may not attach (it needs root or a permissive
// perf_event_paranoid).
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace benchsupport {

class perfStat {
public:
    // The events counted, by perf's names.
    static QStringList events()
    {
        // Instructions and cycles in the process's own code where the processor's counters
        // are there to read (a virtual machine often has none: perf says so and the lines
        // are left out).
        return {"task-clock",
                "instructions:u",
                "cycles:u",
                "context-switches",
                "cpu-migrations",
                "raw_syscalls:sys_enter",
                "syscalls:sys_enter_epoll_wait",
                "syscalls:sys_enter_epoll_ctl",
                "timer:hrtimer_start",
                "sched:sched_wakeup",
                "irq:softirq_entry"};
    }
    static bool available() { return !QStandardPaths::findExecutable("perf").isEmpty(); }

    ~perfStat()
    {
        stop();
        for (int fd : {m_ctl, m_ack})
            if (fd >= 0) ::close(fd);
    }

    // perf attaches to every thread the processes have now, its counters off until begin().
    bool start(const QStringList& pids)
    {
        if (!available() || pids.isEmpty() || !m_dir.isValid()) return false;
        const QByteArray ctl = QFile::encodeName(m_dir.path() + "/ctl"), ack = QFile::encodeName(m_dir.path() + "/ack");
        if (::mkfifo(ctl.constData(), 0600) != 0 || ::mkfifo(ack.constData(), 0600) != 0) return false;
        // Read and write ends both here: neither open waits for perf.
        m_ctl = ::open(ctl.constData(), O_RDWR | O_CLOEXEC);
        m_ack = ::open(ack.constData(), O_RDWR | O_CLOEXEC);
        if (m_ctl < 0 || m_ack < 0) return false;
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start("perf", {"stat", "-x", ",", "-D", "-1", "--control",
                              "fifo:" + QString::fromLocal8Bit(ctl) + "," + QString::fromLocal8Bit(ack), "-e",
                              events().join(','), "-p", pids.join(',')});
        return m_proc.waitForStarted(5000);
    }
    // Counting from when perf acknowledges, so that a caller's window is exactly the counted one.
    bool begin() { return command("enable\n"); }
    bool end() { return command("disable\n"); }

    // The counts between begin and end, by event; empty when perf failed.
    std::map<QByteArray, double> stop()
    {
        std::map<QByteArray, double> counts;
        if (m_proc.state() != QProcess::Running) return counts;
        ::kill(pid_t(m_proc.processId()), SIGINT);
        m_proc.waitForFinished(10000);
        m_error = m_proc.readAllStandardError();
        // "value,unit,event,..." a line
        for (const QByteArray& line : m_error.split('\n')) {
            const QList<QByteArray> f = line.split(',');
            if (f.size() < 3) continue;
            bool ok = false;
            const double v = f[0].toDouble(&ok);
            if (ok) counts[f[2]] = v;
        }
        return counts;
    }
    const QByteArray& output() const { return m_error; }

private:
    bool command(const char* text)
    {
        if (m_ctl < 0 || m_proc.state() != QProcess::Running) return false;
        if (::write(m_ctl, text, strlen(text)) < 0) return false;
        // perf answers "ack" once its counters follow; while attaching it may take a while.
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!got.contains("ack\n") && t.elapsed() < 10000) {
            pollfd p{m_ack, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[64];
            const ssize_t n = ::read(m_ack, buf, sizeof buf);
            if (n > 0) got.append(buf, n);
        }
        return got.contains("ack\n");
    }

    QTemporaryDir m_dir;
    QProcess m_proc;
    QByteArray m_error;
    int m_ctl = -1, m_ack = -1;
};

} // namespace benchsupport
