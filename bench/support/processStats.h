#pragma once
// Other processes' CPU time and memory for the benchmarks' figures, read from /proc: the
// workers the program starts, the simulator, a broker, a poller.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>

#include <unistd.h>

namespace benchsupport {

inline double ticksToSeconds(qint64 t) { return double(t) / double(sysconf(_SC_CLK_TCK)); }

// The fields of /proc/PID/stat after the process name (state, ppid, ...).
inline QList<QByteArray> statFields(const QString& pid)
{
    QFile f("/proc/" + pid + "/stat");
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray stat = f.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// The children of a process.
inline QStringList childrenOf(const QByteArray& parent)
{
    QStringList pids;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (!pid.front().isDigit() || pid.toLatin1() == parent) continue;
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 1 && fields[1] == parent) pids << pid;
    }
    return pids;
}

// A process and the ones it started.
inline QStringList withChildren(qint64 pid)
{
    if (pid <= 0) return {};
    return QStringList{QString::number(pid)} + childrenOf(QByteArray::number(pid));
}

// CPU seconds of these processes (utime and stime are the 12th and 13th fields after the name).
inline double cpuSecondsOf(const QStringList& pids)
{
    double s = 0;
    for (const QString& pid : pids) {
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 12) s += ticksToSeconds(fields[11].toLongLong() + fields[12].toLongLong());
    }
    return s;
}

// CPU seconds of each thread of this process, by its name (threads of one name summed).
inline std::map<QByteArray, double> threadCpu()
{
    std::map<QByteArray, double> out;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f("/proc/self/task/" + task + "/stat");
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray s = f.readAll();
        const qsizetype open = s.indexOf('('), close = s.lastIndexOf(')');
        if (open < 0 || close < 0) continue;
        const QList<QByteArray> fields = s.mid(close + 2).split(' ');
        if (fields.size() < 13) continue;
        out[s.mid(open + 1, close - open - 1)] += ticksToSeconds(fields[11].toLongLong() + fields[12].toLongLong());
    }
    return out;
}

inline qint64 residentKiB(const QString& pid)
{
    QFile f("/proc/" + pid + "/status");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

} // namespace benchsupport
