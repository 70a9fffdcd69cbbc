/*
 * Counts the system calls of other processes with perf tracepoint counters, one per thread per
 * tracepoint. The constructor looks up each tracepoint's id in the tracing file system, then opens
 * a counter for every thread listed under /proc/<pid>/task at that moment. Each counter carries a
 * kind that read() uses to pick the total it adds to. Threads started later are not counted;
 * counters start on open and are closed with the object.
 */
#include "tests/support/syscallTally.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

namespace {
// The tracepoint's id, -1 when the kernel has none by that name.
qint64 tracepointId(const QByteArray& name)
{
    // Tries the tracefs mount point first, then the location under debugfs.
    for (const char* root : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
        QFile f(QByteArray(root) + name + "/id");
        if (!f.open(QIODevice::ReadOnly)) continue;
        bool ok = false;
        const qint64 id = f.readAll().trimmed().toLongLong(&ok);
        if (ok) return id;
    }
    return -1;
}

int openCounter(qint64 id, qint64 tid)
{
    perf_event_attr a{};
    a.type = PERF_TYPE_TRACEPOINT;
    a.size = sizeof a;
    a.config = quint64(id);
    a.disabled = 0;
    // pid is one thread id and cpu is -1, so the counter follows that thread on any CPU; disabled
    // = 0 starts counting at once.
    return int(::syscall(SYS_perf_event_open, &a, pid_t(tid), -1, -1, PERF_FLAG_FD_CLOEXEC));
}
} // namespace

syscallTally::syscallTally(const QList<qint64>& pids)
{
    std::vector<std::pair<qint64, int>> points;
    const auto want = [&](const QByteArray& name, int kind) {
        const qint64 id = tracepointId(name);
        if (id >= 0) points.emplace_back(id, kind);
        else if (kind == 0) m_unavailable = "no tracepoint " + name + " (tracing file system not mounted?)";
    };
    // Only the total (kind 0) is required; a missing per-call tracepoint only leaves its count at
    // zero.
    want("raw_syscalls/sys_enter", 0);
    for (const char* w : waitCalls) want(QByteArray("syscalls/sys_enter_") + w, 1);
    want("syscalls/sys_enter_read", 2);
    want("syscalls/sys_enter_write", 3);
    if (!m_unavailable.isEmpty()) return;
    for (qint64 pid : pids) {
        const QStringList tids =
            QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& t : tids)
            for (const auto& [id, kind] : points) {
                const int fd = openCounter(id, t.toLongLong());
                // One failing open sets m_unavailable and stops; counters already opened stay in
                // m_counters and the destructor closes them.
                if (fd < 0) {
                    m_unavailable = QByteArray("perf_event_open: ") + std::strerror(errno);
                    return;
                }
                m_counters.push_back({fd, kind, t.toLongLong()});
            }
    }
}

syscallTally::~syscallTally()
{
    for (const counter& c : m_counters) ::close(c.fd);
}

syscallTally::counts syscallTally::read() const
{
    counts n;
    for (const counter& c : m_counters) {
        quint64 v = 0;
        if (::read(c.fd, &v, sizeof v) != sizeof v) continue;
        // Indexed by kind, 0 all, 1 waits, 2 reads, 3 writes; a counter that does not yield a full
        // 8-byte value is skipped above.
        qint64* into[] = {&n.all, &n.waits, &n.reads, &n.writes};
        *into[c.kind] += qint64(v);
    }
    return n;
}

int syscallTally::threadsThatWaited() const
{
    QList<qint64> waited;
    for (const counter& c : m_counters) {
        quint64 v = 0;
        // A thread counts once however many of its wait counters are above zero: epoll_wait at 3
        // and poll at 1 still add one.
        if (c.kind != 1 || ::read(c.fd, &v, sizeof v) != sizeof v || v == 0) continue;
        if (!waited.contains(c.tid)) waited << c.tid;
    }
    return int(waited.size());
}

} // namespace testsupport
