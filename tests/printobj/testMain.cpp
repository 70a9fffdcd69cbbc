#include <QApplication>
#include <gtest/gtest.h>

// The dialogs and the preview window need a widget application; the tests run it on
// the offscreen platform.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
