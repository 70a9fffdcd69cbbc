#pragma once
// The kernel's own counts for other processes over a benchmark's window (perf stat
// attached to them): context switches, system calls, timers started, wake-ups given. A
// figure that is the same on a quiet and on a busy machine where CPU time is not. Empty
// figures where perf is not installed or may not attach (it needs root or a permissive
// perf_event_paranoid).
#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <csignal>
#include <map>

namespace benchsupport {

class perfStat {
public:
    // The events counted, by perf's names.
    static QStringList events()
    {
        return {"task-clock",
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

    // perf attaches to every thread the processes have now, a moment after this returns
    // (give it a few hundred milliseconds before the window that counts).
    bool start(const QStringList& pids)
    {
        if (!available() || pids.isEmpty()) return false;
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start("perf", {"stat", "-x", ",", "-e", events().join(','), "-p", pids.join(',')});
        return m_proc.waitForStarted(5000);
    }

    // The counts since start, by event; empty when perf failed. The window before the
    // first figure counts too: a caller's per-poll figures take it into their polls.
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
    QProcess m_proc;
    QByteArray m_error;
};

} // namespace benchsupport
