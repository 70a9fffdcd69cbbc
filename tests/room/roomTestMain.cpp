// The room tests need an application object: rooms are QObjects that receive the
// connection's signals, and the notes editor is a window (shown offscreen).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
