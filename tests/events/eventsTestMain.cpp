// The events tests run on a private session bus of their own (dbus-daemon --session),
// started before anything in the process opens the session bus; the notification tests
// put their own notification service on it.
#include "eventsTestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace eventstest {
testsupport::sessionBus* gBus = nullptr;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::sessionBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "events_tests: no session bus: %s\n", qPrintable(bus.errorText()));
        return 1;
    }
    eventstest::gBus = &bus;
    return RUN_ALL_TESTS();
}
