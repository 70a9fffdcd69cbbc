#pragma once
// System calls made by other processes (a worker), counted by the kernel's system-call
// tracepoints for every thread they have when counting starts. Needs the tracing file
// system and the right to trace those processes (root, or a permissive perf setting).
#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <vector>

namespace testsupport {

class syscallTally {
public:
    // The calls counted apart from the total, by their tracepoint names.
    static constexpr const char* waitCalls[] = {"epoll_wait", "epoll_pwait", "ppoll", "poll"};
    static constexpr const char* ioCalls[] = {"read", "write"};

    explicit syscallTally(const QList<qint64>& pids);
    ~syscallTally();
    syscallTally(const syscallTally&) = delete;
    syscallTally& operator=(const syscallTally&) = delete;

    // Why nothing can be counted here, empty when counting works.
    const QByteArray& unavailable() const { return m_unavailable; }
    struct counts {
        qint64 all = 0;
        qint64 waits = 0; // the four waits together
        qint64 reads = 0;
        qint64 writes = 0;
    };
    // Counted since the tally was made.
    counts read() const;
    // How many of the threads waited at least once since the tally was made: a count that
    // does not depend on how the machine's load spreads the work in time.
    int threadsThatWaited() const;

private:
    struct counter {
        int fd;
        int kind; // 0 all, 1 wait, 2 read, 3 write
        qint64 tid;
    };
    std::vector<counter> m_counters;
    QByteArray m_unavailable;
};

} // namespace testsupport
