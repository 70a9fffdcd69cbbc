#pragma once
// What the whole machine did over a benchmark's window, for telling a slow program from a
// full machine: its CPU time by kind (/proc/stat) and the kernel's TCP counters
// (/proc/net/snmp and /proc/net/netstat) that show connections lost or delayed on the way.
#include "bench/support/processStats.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <map>
#include <string>

namespace benchsupport {

// CPU seconds of all cores since boot, by kind.
struct machineCpu {
    double user = 0, system = 0, softirq = 0, idle = 0, busy = 0;

    static machineCpu now()
    {
        machineCpu c;
        QFile f("/proc/stat");
        if (!f.open(QIODevice::ReadOnly)) return c;
        // cpu  user nice system idle iowait irq softirq steal ...
        const QList<QByteArray> v = f.readLine().simplified().split(' ');
        if (v.size() < 9) return c;
        auto at = [&v](int i) { return ticksToSeconds(v[i].toLongLong()); };
        c.user = at(1) + at(2);
        c.system = at(3);
        c.softirq = at(7);
        c.idle = at(4) + at(5);
        c.busy = c.user + c.system + at(6) + c.softirq + at(8);
        return c;
    }
    machineCpu operator-(const machineCpu& o) const
    {
        return {user - o.user, system - o.system, softirq - o.softirq, idle - o.idle, busy - o.busy};
    }
};

// The kernel's TCP counters by name ("TcpExtListenDrops", "TcpRetransSegs", as nstat names them).
class tcpCounters {
public:
    static tcpCounters now()
    {
        tcpCounters c;
        c.read("/proc/net/snmp");
        c.read("/proc/net/netstat");
        return c;
    }
    qint64 since(const tcpCounters& before, const std::string& name) const
    {
        const auto a = m_values.find(name), b = before.m_values.find(name);
        return (a == m_values.end() ? 0 : a->second) - (b == before.m_values.end() ? 0 : b->second);
    }

private:
    // Pairs of lines: "TcpExt: Name1 Name2 ..." then "TcpExt: 1 2 ...".
    void read(const char* path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
            const QList<QByteArray> names = lines[i].split(' '), values = lines[i + 1].split(' ');
            if (names.isEmpty() || names.size() != values.size() || names[0] != values[0]) continue;
            const std::string prefix = names[0].chopped(1).toStdString();
            for (qsizetype k = 1; k < names.size(); ++k)
                m_values[prefix + names[k].toStdString()] = values[k].toLongLong();
        }
    }
    std::map<std::string, qint64> m_values;
};

} // namespace benchsupport
