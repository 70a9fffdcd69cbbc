// Widget tests need an application object; everything else runs without showing anything.
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

// A test's synthetic Ctrl+key leaves Ctrl reported as held: QTest releases a modifier key with
// the modifier still in the event, and the application keeps the last event's modifiers. The
// offscreen cursor then gives every later pointer move those modifiers (a grid tip would read
// them as Ctrl held). Each test starts with no key held, as an operator's session does.
struct releaseModifiers : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        QWidget keys;
        QTest::keyRelease(&keys, Qt::Key_Control);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new releaseModifiers);
    return RUN_ALL_TESTS();
}
