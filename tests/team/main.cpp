// The console's tests need an application object; the rest runs without showing anything.
// Started with --hold-link, the executable is instead a process that holds one link to a
// broker until it is killed (for the tests of what the broker does when a client vanishes).
#include "tests/team/linkHolder.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--hold-link") == 0) {
        QCoreApplication app(argc, argv);
        return teamtest::holdLink();
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
