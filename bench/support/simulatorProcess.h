#pragma once
// The device simulator as a separate program (build/bin/roomsim beside the benchmark), so
// that its work does not count against the process measured: a range of rooms, one in ten
// made faulty on request, and its command channel.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QString>

namespace benchsupport {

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
