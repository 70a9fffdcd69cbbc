// The worker tests need an event loop: the proxy delivers its signals through it.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Other checkouts on the same machine run these tests too, on the same loopback
    // addresses: one run at a time binds them. (The watchdog run binds none.)
    int lock = -1;
    if (qEnvironmentVariableIsEmpty("NETVOY_TESTS_NO_LOCK")) {
        lock = ::open("/tmp/vistrel-worker-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock >= 0) ::flock(lock, LOCK_EX);
    }
    const int rc = RUN_ALL_TESTS();
    if (lock >= 0) ::close(lock);
    return rc;
}
