// What the operator meets in the real window: column widths across a restart, the header
// gestures, the View menu's columns, rooms added by hand, the start-up messages, the
// confirmations' stored switches, the grid's tooltip, the preferences' OK and a
// filter ticked just before Exit.
#include "tests/app/windowFixture.h"
#include "tests/support/waitUntil.h"

#include "app/window/cTooltip.h"
#include "app/dialogs/frmDoubleCheck.h"
#include "app/dialogs/frmPreferences.h"
#include "app/window/windowParts.h"
#include "roomlist/columnObj.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

using apptest::roomKind;
using apptest::windowFixture;

namespace {

qint16 columnNamed(frmVistrel& w, const QString& name)
{
    for (qint16 i = 1; i <= w.roomList()->colCount(); ++i)
        if (w.roomList()->ColumnName(i) == name) return i;
    return 0;
}

QPoint headerPoint(frmVistrel& w, int gridCol, int dx = 0)
{
    QHeaderView* h = apptest::grid(w)->horizontalHeader();
    return QPoint(h->sectionViewportPosition(gridCol) + h->sectionSize(gridCol) / 2 + dx, h->height() / 2);
}

void clickHeader(frmVistrel& w, int gridCol)
{
    QTest::mouseClick(apptest::grid(w)->horizontalHeader()->viewport(), Qt::LeftButton, {}, headerPoint(w, gridCol));
}

std::vector<float> widths(frmVistrel& w)
{
    std::vector<float> v;
    for (qint16 i = 1; i <= w.roomList()->colCount(); ++i) v.push_back(w.roomList()->column(i).ColWidth());
    return v;
}

} // namespace

TEST(windowBehaviour, columnWidthsKeepTheDefaultsProportionsAndSurviveARestart)
{
    windowFixture f;
    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    // First start: the flexible columns share the grid as their defaults do.
    vistrelObj& l = *w.roomList();
    std::vector<qint16> flexible;
    for (qint16 i = 1; i <= l.colCount(); ++i)
        if (l.column(i).colIsActive() && !l.column(i).colWidthFixed) flexible.push_back(i);
    ASSERT_GE(flexible.size(), 3u);
    flexible.pop_back(); // the last one takes the rounding
    double ratio = 0;
    for (qint16 i : flexible) ratio += l.column(i).ColWidth() / l.column(i).defaultColWidth;
    ratio /= double(flexible.size());
    for (qint16 i : flexible)
        EXPECT_NEAR(l.column(i).ColWidth(), ratio * l.column(i).defaultColWidth, 2 * 15)
            << l.ColumnName(i).toStdString();

    // The operator drags the border of Chg Time; the widths are there at the next start.
    QHeaderView* h = apptest::grid(w)->horizontalHeader();
    const int chg = columnNamed(w, "Chg Time") - 1;
    ASSERT_GE(chg, 0);
    const QPoint border(h->sectionViewportPosition(chg) + h->sectionSize(chg) - 1, h->height() / 2);
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, border);
    QTest::mouseMove(h->viewport(), border + QPoint(40, 0));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, border + QPoint(40, 0));
    QCoreApplication::processEvents();
    const std::vector<float> dragged = widths(w);
    EXPECT_GT(dragged[size_t(chg)], ratio * l.column(qint16(chg + 1)).defaultColWidth + 10 * 15);
    f.w.reset();
    frmVistrel& again = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    QCoreApplication::processEvents();
    const std::vector<float> restarted = widths(again);
    ASSERT_EQ(restarted.size(), dragged.size());
    for (size_t i = 0; i < dragged.size(); ++i)
        EXPECT_NEAR(restarted[i], dragged[i], 15) << again.roomList()->ColumnName(qint16(i + 1)).toStdString();
}

TEST(windowBehaviour, aHeaderClickSortsByItsColumnWhateverTheViewMenuChoseMeanwhile)
{
    windowFixture f;
    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const int host = columnNamed(w, "Host") - 1, name = columnNamed(w, "Name");
    clickHeader(w, host);
    ASSERT_EQ(w.roomList()->sortColumn(), host + 1);
    ASSERT_TRUE(apptest::click(w, QString("mnuViewSortCol(%1)").arg(name)));
    ASSERT_EQ(w.roomList()->sortColumn(), name);
    clickHeader(w, host);
    EXPECT_EQ(w.roomList()->sortColumn(), host + 1);
    EXPECT_TRUE(w.roomList()->sortDirAsc());
    clickHeader(w, host);
    EXPECT_FALSE(w.roomList()->sortDirAsc());
}

TEST(windowBehaviour, theViewMenuShowsAndHidesEveryColumnThatCanBeHidden)
{
    windowFixture f;
    frmVistrel& w = f.start();
    vistrelObj& l = *w.roomList();
    int hideable = 0;
    for (qint16 i = 1; i <= l.colCount(); ++i) {
        const QString item = QString("mnuViewColItems(%1)").arg(i);
        if (l.cantHide(i)) {
            apptest::openMenu(w, "mnuView");
            EXPECT_EQ(w.findChild<QAction*>(item), nullptr) << l.ColumnName(i).toStdString();
            continue;
        }
        ++hideable;
        const QString caption = l.ColumnName(i);
        ASSERT_TRUE(apptest::click(w, item)) << caption.toStdString();
        EXPECT_FALSE(l.isVisible(i)) << caption.toStdString();
        EXPECT_EQ(apptest::item(w, item)->text(), caption);
        EXPECT_FALSE(apptest::item(w, item)->isChecked());
        ASSERT_TRUE(apptest::click(w, item));
        EXPECT_TRUE(l.isVisible(i)) << caption.toStdString();
    }
    EXPECT_GE(hideable, 1);
    EXPECT_NE(w.findChild<QAction*>(QString("mnuViewColItems(%1)").arg(columnNamed(w, "Notes"))), nullptr);
}

TEST(windowBehaviour, headerGesturesFollowTheirOwnRulesOnTheRealGrid)
{
    windowFixture f;
    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    f.addRooms({roomKind::panelOff, roomKind::panelOff});
    f.selectRows(1, 2);
    QWidget* header = apptest::grid(w)->horizontalHeader()->viewport();
    // A press gives the header cell the button-shadow colour and makes it current.
    QTest::mousePress(header, Qt::LeftButton, {}, headerPoint(w, 2));
    EXPECT_EQ(w.gridModel()->cell(0, 2).backColour, colourButtonShadow);
    EXPECT_EQ(w.gridModel()->Row(), 0);
    EXPECT_EQ(w.gridModel()->Col(), 2);
    // One pixel is 15 twips: more than 10, so a drag begins (Qt's own threshold is 10 pixels).
    QTest::mouseMove(header, headerPoint(w, 2, 1));
    const QStringList before = [&] {
        QStringList o;
        for (qint16 i = 1; i <= w.roomList()->colCount(); ++i) o << w.roomList()->ColumnName(i);
        return o;
    }();
    // Dropped on the left half of grid column 5: it lands after 5, where the marker stands.
    QTest::mouseMove(header, headerPoint(w, 5, -3));
    EXPECT_EQ(w.gridModel()->dropMarker(), 5);
    // The marker as the operator sees it (kept with the test's output).
    w.grab().save(qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath()) + "/vistrel-drop-marker.png");
    QTest::mouseRelease(header, Qt::LeftButton, {}, headerPoint(w, 5, -3));
    EXPECT_EQ(w.roomList()->ColumnName(6), before[2]); // grid column 2 is list column 3; now list column 6
    EXPECT_EQ(w.roomList()->ColumnName(5), before[5]);
    EXPECT_EQ(w.roomList()->sortColumn(), 0);
    EXPECT_EQ(w.gridModel()->cell(0, 2).backColour, colourDefault);
}

TEST(windowBehaviour, addRoomRefusesWhatTheRoomListCouldNotReadBack)
{
    windowFixture f;
    frmVistrel& w = f.start();
    struct answer {
        const char* text;
        bool kept;
    };
    const answer answers[] = {
        {"bad host", false},  {" a ", false}, {"salle-\xc3\xa9t\xc3\xa9", false},
        {"../etc", false},    {"-x", false},  {"lab-3.example", true},
        {"127.0.11.5", true},
    };
    for (const answer& a : answers) {
        const QString text = QString::fromUtf8(a.text);
        f.dialogs.inputAnswers << text;
        const int boxes = int(f.boxes.boxes.size());
        ASSERT_TRUE(apptest::click(w, "mnuRoomAdd"));
        EXPECT_EQ(w.roomList()->roomAlreadyExists(text), a.kept) << a.text;
        if (a.kept) continue;
        ASSERT_EQ(int(f.boxes.boxes.size()), boxes + 1) << a.text;
        EXPECT_EQ(f.boxes.boxes.last().caption, "Invalid Room");
        EXPECT_EQ(f.boxes.boxes.last().text, "\"" + text + "\" is not a host name or address");
    }
    // What was kept comes back whole: saved, opened again, nothing refused or marked changed.
    const QString p = f.folder + "/added.mrl";
    f.saveAnswers << p;
    ASSERT_TRUE(apptest::click(w, "mnuFileSave"));
    const int boxes = int(f.boxes.boxes.size());
    f.openAnswers << p;
    ASSERT_TRUE(apptest::click(w, "mnuFileOpen"));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    EXPECT_EQ(int(f.boxes.boxes.size()), boxes);
    EXPECT_EQ(w.roomList()->getRoomList(), "lab-3.example;0\r\n127.0.11.5;0\r\n");
    EXPECT_FALSE(w.gCurrentFileIsDirty());
}

namespace {
struct failingParts final : iWindowParts {
    bool failRoomList = false;
    std::unique_ptr<vistrelObj> makeRoomList() override
    {
        if (failRoomList) throw std::runtime_error("out of memory");
        return std::make_unique<vistrelObj>();
    }
    std::unique_ptr<cTooltip> makeToolTip() override { throw std::runtime_error("no window resources"); }
};
} // namespace

TEST(windowBehaviour, aPartThatCannotBeCreatedEndsStartUpWithItsMessage)
{
    struct row {
        bool roomList;
        const char* text;
    };
    const row rows[] = {
        {true, "unable to create vistrel Object: out of memory"},
        {false, "unable to create ToolTip Object: no window resources"},
    };
    for (const row& r : rows) {
        windowFixture f;
        failingParts parts;
        parts.failRoomList = r.roomList;
        testsupport::replacement installed(&setWindowParts, static_cast<iWindowParts*>(&parts));
        auto w = std::make_unique<frmVistrel>();
        EXPECT_FALSE(w->startup(parseCommandLine(rebuildCommandLine({}))));
        ASSERT_EQ(f.boxes.boxes.size(), 1) << r.text;
        EXPECT_EQ(f.boxes.boxes[0].text, r.text);
        EXPECT_EQ(f.boxes.boxes[0].caption, "Vistrel");
        EXPECT_EQ(f.boxes.boxes[0].style, platform::mbOKOnly | platform::mbCritical);
        w.reset(); // and the half-made window goes quietly
    }
}

TEST(windowBehaviour, aConfirmationIsAskedUnlessItsStoredSwitchSaysFalse)
{
    struct row {
        const char* stored;
        bool asked;
    };
    const row rows[] = {{"1", true}, {"yes", true},    {" True", true},  {"true", true},
                        {"", true},  {"False", false}, {"false", false}, {" FALSE ", false}};
    for (const row& r : rows) {
        windowFixture f;
        platform::saveSetting("Vistrel", "General", "CheckFWDnld", r.stored);
        frmVistrel& w = f.start();
        f.addRooms({roomKind::panelOff});
        f.selectRows(1, 1);
        f.dialogs.onExec = [](QDialog& d) {
            d.reject();
            return int(QDialog::Rejected);
        };
        ASSERT_TRUE(apptest::click(w, "mnuActionUpdate(0)")) << r.stored;
        EXPECT_EQ(f.dialogs.shown.contains("frmDoubleCheck"), r.asked) << "\"" << r.stored << "\"";
        // Not asked: it goes straight on to the file.
        EXPECT_EQ(f.files.opens.size(), r.asked ? 0 : 1) << r.stored;
    }
}

TEST(windowBehaviour, preferencesTakeTheFirstOkAfterTheRangeMessage)
{
    windowFixture f;
    frmVistrel& w = f.start();
    bool stayed = true;
    f.dialogs.onExec = [&](QDialog& d) {
        auto& p = dynamic_cast<frmPreferences&>(d);
        p.show();
        p.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&p));
        p.txtRefresh->setFocus();
        p.txtRefresh->setText("abc");
        // A click into the log folder box: the range message, the focus back in the box.
        QTest::mouseClick(p.txtLogFolder, Qt::LeftButton);
        EXPECT_EQ(f.boxes.boxes.size(), 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return p.txtRefresh->hasFocus(); }, 2000));
        p.txtRefresh->selectAll();
        QTest::keyClicks(p.txtRefresh, "4");
        QTest::keyClick(p.txtRefresh, Qt::Key_Return); // the first OK
        stayed = p.isVisible();
        p.hide();
        return p.result();
    };
    ASSERT_TRUE(apptest::click(w, "mnuEditPrefs"));
    EXPECT_FALSE(stayed);
    EXPECT_EQ(w.roomList()->refreshIntVal(), 4);
    EXPECT_EQ(platform::getSetting("Vistrel", "General", "TCPRefreshInt"), "4");
}

TEST(windowBehaviour, gridTipsShowWhileAnotherWindowIsActiveAndKeepShortTextsOnOneLine)
{
    windowFixture f;
    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    f.addRooms({roomKind::panelOff});
    // The operator works in another window of the program.
    QWidget notes;
    notes.resize(200, 100);
    notes.move(w.geometry().right() + 20, w.y());
    notes.show();
    notes.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&notes));
    ASSERT_FALSE(w.isActiveWindow());

    // Over the Host header: the room list's text for it, through the window's tip.
    QWidget* header = apptest::grid(w)->horizontalHeader()->viewport();
    const int host = columnNamed(w, "Host") - 1;
    QTest::mouseMove(header, headerPoint(w, host + 1));
    QTest::mouseMove(header, headerPoint(w, host));
    ASSERT_TRUE(QTest::qWaitFor([&] { return apptest::named<cTooltip>(w, "gToolTip")->tipVisible(); }, 3000));
    EXPECT_EQ(apptest::named<cTooltip>(w, "gToolTip")->tipText(), "IP address or Host Name");
    EXPECT_EQ(apptest::named<cTooltip>(w, "gToolTip")->BackColor(), colourYellow);
    QWidget* tip = apptest::named<cTooltip>(w, "gToolTip")->hWnd();
    const QFontMetrics fm(tip->font());
    EXPECT_LT(tip->height(), 2 * fm.lineSpacing()) << "wrapped: " << tip->width() << "x" << tip->height();
    EXPECT_GE(tip->width(), fm.horizontalAdvance("IP address or Host Name"));

    // Over a room's cell: that room's tip; a long text wraps within the maximum width.
    const QPoint cell = apptest::grid(w)->visualRect(apptest::grid(w)->model()->index(0, host)).center();
    QTest::mouseMove(apptest::grid(w)->viewport(), cell);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return apptest::named<cTooltip>(w, "gToolTip")->tipText() != "IP address or Host Name"; }, 3000));
    EXPECT_EQ(apptest::named<cTooltip>(w, "gToolTip")->BackColor(), colourWhite);
    apptest::named<cTooltip>(w, "gToolTip")->setToolText(apptest::grid(w), QString(60, 'w') + ' ' + QString(60, 'w'));
    QHelpEvent help(QEvent::ToolTip, cell, apptest::grid(w)->viewport()->mapToGlobal(cell));
    QCoreApplication::sendEvent(apptest::grid(w)->viewport(), &help);
    EXPECT_LE(tip->width(), 350);
    EXPECT_GE(tip->height(), 2 * fm.lineSpacing());
}

// The program as it ends for the operator: a filter box ticked and Exit chosen at once,
// before the store's own short wait for more changes is over; the box is in the settings
// file after the process ended. Runs in a process of its own, over a folder handed down to it.
TEST(windowBehaviour, aFilterTickedJustBeforeExitIsInTheSettingsFileAfterTheProgramEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QByteArray handed = qgetenv("VISTREL_CLOSE_HOME");
    QTemporaryDir made;
    const QString home = handed.isEmpty() ? made.path() : QString::fromLocal8Bit(handed);
    struct envVar {
        const char* name;
        QByteArray value;
        bool was;
    };
    std::vector<envVar> saved;
    auto set = [&](const char* name, const QString& value) {
        saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value.toLocal8Bit());
    };
    set("VISTREL_CLOSE_HOME", home);
    set("XDG_CONFIG_HOME", home + "/config");
    set("XDG_DATA_HOME", home + "/data");
    set("HOME", home + "/home");
    set("XDG_RUNTIME_DIR", home); // private to the user: the single-instance lock goes here

    EXPECT_EXIT(
        {
            testsupport::fakeMessageBox boxes;
            frmVistrel* w = nullptr;
            QTimer::singleShot(0, [&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* found = qobject_cast<frmVistrel*>(top); found && found->isVisible()) w = found;
                if (!w) return;
                // Ctrl+F and a text: the filter bar shows, with the count of rooms shown.
                apptest::click(*w, "mnuViewFilter");
                QTest::keyClicks(w->findChild<QLineEdit*>("txtFilter"), "hall 7");
                // Then, on the next pass of the event loop, one more box ticked and Exit.
                QTimer::singleShot(0, [&] {
                    QTest::mouseClick(w->findChild<QToolButton*>("chkOn"), Qt::LeftButton);
                    apptest::click(*w, "mnuExit");
                });
            });
            const int rc = vistrelMain({});
            std::exit(rc == 0 && w ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    QSettings s(home + "/config/Vistrel/Vistrel.ini", QSettings::IniFormat);
    EXPECT_EQ(s.value("Filter/Text").toString(), "hall 7");
    EXPECT_EQ(s.value("Filter/On").toString(), "True");
    for (auto v = saved.rbegin(); v != saved.rend(); ++v) {
        if (v->was) qputenv(v->name, v->value);
        else qunsetenv(v->name);
    }
}
