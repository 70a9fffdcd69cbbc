#pragma once
// The device simulator as a separate program (build/bin/roomsim beside the benchmark), so
// that its work does not count against the process measured: a range of rooms, one in ten
// made faulty on request, and its command channel. To measure the program on fewer cores
// (taskset -c 0,1 program_bench ...), give the simulator others with BENCH_SIMULATOR_CPUS
// (a list such as "2-7" or "2,3,5"); it keeps the benchmark's cores otherwise.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QString>

#include <sched.h>

namespace benchsupport {

// The cores of a list such as "2-7,9"; empty when it names none.
inline cpu_set_t cpuList(const QByteArray& text, bool& any)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    any = false;
    for (const QByteArray& part : text.split(',')) {
        const QList<QByteArray> ends = part.trimmed().split('-');
        bool ok1 = false, ok2 = ends.size() == 1;
        const int from = ends[0].toInt(&ok1);
        const int to = ends.size() == 2 ? ends[1].toInt(&ok2) : from;
        if (!ok1 || !ok2 || ends.size() > 2 || from < 0 || to < from || to >= CPU_SETSIZE) continue;
        for (int c = from; c <= to; ++c) CPU_SET(c, &set);
        any = true;
    }
    return set;
}

inline QString addressAt(const QString& first, int i)
{
    return QHostAddress(QHostAddress(first).toIPv4Address() + quint32(i)).toString();
}

class simulatorProcess {
public:
    ~simulatorProcess() { stop(); }
    bool start(const QString& first, int n)
    {
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bool pinned = false;
        const cpu_set_t cpus = cpuList(qgetenv("BENCH_SIMULATOR_CPUS"), pinned);
        if (pinned) m_proc.setChildProcessModifier([cpus] { sched_setaffinity(0, sizeof cpus, &cpus); });
        m_proc.start(QCoreApplication::applicationDirPath() + "/roomsim",
                     {"--range", QString("%1,%2,mixed").arg(first).arg(n), "--warmup", "2000", "--log-limit", "0",
                      "--commands", "--exit-with-parent"});
        if (!m_proc.waitForStarted(5000)) return false;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains("ready") && t.elapsed() < 120000) {
            m_proc.waitForReadyRead(200);
            out += m_proc.readAllStandardOutput();
            if (m_proc.state() != QProcess::Running) return false;
        }
        return out.contains("ready");
    }
    qint64 pid() const { return m_proc.state() == QProcess::Running ? m_proc.processId() : 0; }
    // One room in ten is faulty, the four kinds in turn.
    void makeFaulty(const QString& first, int n)
    {
        const char* kinds[4] = {"offline %1", "fault %1 noReply", "fault %1 brokenPage", "fault %1 unauthorized"};
        QByteArray commands;
        for (int i = 0; i < n; i += 10)
            commands += QString(kinds[(i / 10) % 4]).arg(addressAt(first, i)).toLatin1() + "\n";
        answers(commands, (n + 9) / 10, 60000);
    }
    // Commands, one a line; their answers, one a line, in order.
    QList<QByteArray> answers(const QByteArray& commands, int expected, int timeoutMs = 60000)
    {
        m_proc.write(commands);
        m_proc.waitForBytesWritten(10000);
        QElapsedTimer t;
        t.start();
        while (m_out.count('\n') < expected && t.elapsed() < timeoutMs && m_proc.state() == QProcess::Running) {
            m_proc.waitForReadyRead(200);
            m_out += m_proc.readAllStandardOutput();
        }
        QList<QByteArray> lines;
        while (lines.size() < expected && m_out.contains('\n')) {
            const qsizetype nl = m_out.indexOf('\n');
            lines << m_out.left(nl);
            m_out.remove(0, nl + 1);
        }
        return lines;
    }
    void stop()
    {
        if (m_proc.state() == QProcess::Running) {
            m_proc.write("quit\n");
            m_proc.closeWriteChannel();
            if (!m_proc.waitForFinished(10000)) m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }

private:
    QProcess m_proc;
    QByteArray m_out;
};

} // namespace benchsupport
