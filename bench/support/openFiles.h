#pragma once
// The benchmarks hold thousands of sockets and files at once: the soft limit on open files
// is raised to the hard one.
#include <sys/resource.h>

namespace benchsupport {

inline void raiseOpenFileLimit()
{
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
}

} // namespace benchsupport
