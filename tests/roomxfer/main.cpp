// Widget tests need an application object; everything else runs without showing anything.
// Rooms in test mode get the real address dialog, as in the program.
#include "room/dialog/frmIpAddr.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    frmIpAddr::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
