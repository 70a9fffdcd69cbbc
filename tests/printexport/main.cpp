#include <QApplication>
#include <gtest/gtest.h>

// Forms are real widgets; the tests run them on the offscreen platform.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
