#pragma once
// Starts the device simulator for a test. Another checkout's copy of the tests on the same
// machine may hold the addresses for a while: wait for them (up to 45 s) rather than fail.
#include "tools/roomsim/roomSimulator.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

namespace testsupport {

inline bool startSimulator(roomsim::roomSimulator& sim)
{
    QDeadlineTimer dl(45000);
    QString why;
    while (!sim.start(&why)) {
        if (dl.hasExpired()) {
            ADD_FAILURE() << why.toStdString();
            return false;
        }
        QThread::msleep(250);
    }
    return true;
}

// The simulator as the program (build/bin/roomsim) with its command input: for more rooms than
// one process may hold descriptors for, which it serves from as many processes as it needs.
// `arguments` name the rooms (and any option); the program ends with this object or its owner.
class simulatorProgram {
public:
    ~simulatorProgram() { stop(); }

    bool start(const QStringList& arguments, int readyWithinMs = 120000)
    {
        const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/roomsim";
        QDeadlineTimer busy(45000);
        for (;;) {
            m_proc.start(program, arguments + QStringList{"--commands", "--exit-with-parent"});
            if (!m_proc.waitForStarted(5000)) break;
            QDeadlineTimer dl(readyWithinMs);
            while (!m_out.contains("ready\n") && m_proc.state() == QProcess::Running && !dl.hasExpired()) {
                m_proc.waitForReadyRead(100);
                m_out += m_proc.readAllStandardOutput();
            }
            if (m_out.contains("ready\n")) {
                m_out.remove(0, m_out.indexOf("ready\n") + 6);
                return true;
            }
            const QByteArray why = m_proc.readAllStandardError();
            stop();
            if (!why.contains("Address already in use") || busy.hasExpired()) {
                ADD_FAILURE() << "roomsim did not start: " << why.toStdString();
                return false;
            }
            QThread::msleep(250);
        }
        ADD_FAILURE() << "roomsim did not start";
        return false;
    }

    // One command line and its answer ("ok", a state line, "error: ...").
    QByteArray command(const QByteArray& line, int timeoutMs = 10000)
    {
        m_proc.write(line + '\n');
        QDeadlineTimer dl(timeoutMs);
        while (!m_out.contains('\n') && !dl.hasExpired() && m_proc.state() == QProcess::Running) {
            m_proc.waitForReadyRead(100);
            m_out += m_proc.readAllStandardOutput();
        }
        const qsizetype nl = m_out.indexOf('\n');
        if (nl < 0) return "<no answer>";
        QByteArray answer = m_out.left(nl);
        m_out.remove(0, nl + 1);
        return answer;
    }

    QProcess& process() { return m_proc; }

    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning) return;
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(15000)) m_proc.kill();
        m_proc.waitForFinished(5000);
    }

private:
    QProcess m_proc;
    QByteArray m_out;
};

} // namespace testsupport
