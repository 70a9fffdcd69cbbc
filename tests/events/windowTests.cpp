// The events in the main window, driven as the operator drives them: View > Events opens
// the list under the grid with the faulty rooms of the simulator, the status bar counts
// them, a header click sorts, a double-click selects and shows the room, "Open only"
// unticked shows the cleared ones; the Alerts dialog from the list and from the View menu,
// with the confirmation for a password without security; rooms deleted from the list
// close their events. Addresses 127.0.23.30 and up.
#include "eventsTestSupport.h"
#include "tests/support/waitUntil.h"
#include "app/events/eventListDock.h"
#include "app/dialogs/frmAlerts.h"
#include "app/window/frmVistrel.h"
#include "app/events/vistrelEvents.h"
#include "events/eventTableModel.h"
#include "platform/settingsStore.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/support/fakeDialogs.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"
#include "tests/app/menuItems.h"
#include "tests/app/windowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStatusBar>

using namespace eventstest;

namespace {

QAction* menuItem(frmVistrel& w, const char* name) { return w.findChild<QAction*>(QString::fromLatin1(name)); }

// A double-click in the order a desktop delivers it (press, release, double-click,
// release); QTest's own double-click here never reaches an item view's doubleClicked.
void doubleClick(QWidget* w, const QPoint& at)
{
    const QPointF global = w->mapToGlobal(QPointF(at));
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease}) {
        QMouseEvent me(t, QPointF(at), global, Qt::LeftButton,
                       t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
        QApplication::sendEvent(w, &me);
    }
}

int rowOf(QTableView* list, const QString& host)
{
    for (int r = 0; r < list->model()->rowCount(); ++r)
        if (list->model()->index(r, 0).data(eventTableModel::hostRole).toString() == host) return r;
    return -1;
}

} // namespace

TEST(eventWindow, theEventListShowsTheFaultyRoomsAndLeadsToThemAndTheAlertsDialogKeepsItsPassword)
{
    apptest::windowFixture fixture;
    testsupport::tempUserDirs& dirs = fixture.dirs;
    testsupport::fakeMessageBox& boxes = fixture.boxes;
    testsupport::fakeModalDialogs& modal = fixture.dialogs;
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");

    roomsim::roomSimulator sim;
    const QString healthy = "127.0.23.30", silent = "127.0.23.31", alerting = "127.0.23.32";
    sim.addRoom({healthy, 80, roomsim::deviceKind::panel});
    const int s = sim.addRoom({silent, 80, roomsim::deviceKind::panel});
    const int a = sim.addRoom({alerting, 80, roomsim::deviceKind::controller});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    sim.setOnline(s, false);
    sim.update(a, [](roomsim::roomState& st) { st.cableConnected = false; });

    const QString listPath = dirs.root() + "/rooms.mrl";
    {
        QFile f(listPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((healthy + ";0\r\n" + silent + ";0\r\n" + alerting + ";0\r\n").toLatin1());
    }
    auto w = std::make_unique<frmVistrel>();
    ASSERT_TRUE(w->startup(cmdLineInfo{}));
    w->show();
    vistrelEvents* ev = vistrelEvents::of(*w);
    ASSERT_NE(ev, nullptr);
    EXPECT_FALSE(ev->dock()->isVisible()); // nothing changes until the operator opens it
    ASSERT_TRUE(w->openRoomList(listPath));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w->roomList()));

    // View > Events.
    QAction* viewEvents = menuItem(*w, "mnuViewEvents");
    ASSERT_NE(viewEvents, nullptr);
    ASSERT_TRUE(w->findChild<QMenu*>("mnuView")->actions().contains(viewEvents));
    viewEvents->trigger();
    ASSERT_TRUE(ev->dock()->isVisible());
    EXPECT_EQ(w->dockWidgetArea(ev->dock()), Qt::BottomDockWidgetArea);
    QTableView* list = ev->dock()->list();
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount() == 2; }, 20000));
    EXPECT_EQ(apptest::named<QLabel>(*w, "lblOpenEvents")->text(), "2 open events");
    EXPECT_TRUE(apptest::named<QLabel>(*w, "lblOpenEvents")->isVisible());
    QStringList headers;
    for (int c = 0; c < list->model()->columnCount(); ++c)
        headers << list->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers,
              (QStringList{"Opened", "Room", "Event", "Cleared", "Acknowledged by", "Acknowledged", "Comment"}));

    // A click on the Event header sorts by it.
    QHeaderView* header = list->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(eventTableModel::colEvent) + 5, header->height() / 2));
    EXPECT_EQ(header->sortIndicatorSection(), int(eventTableModel::colEvent));
    const QString first = list->model()->index(0, eventTableModel::colEvent).data().toString();
    const QString second = list->model()->index(1, eventTableModel::colEvent).data().toString();
    EXPECT_EQ(header->sortIndicatorOrder() == Qt::AscendingOrder, first.toLower() < second.toLower())
        << first.toStdString();
    EXPECT_TRUE(QStringList({first, second}).contains("RS232 cable is disconnected"));
    EXPECT_TRUE(QStringList({first, second}).contains("Networking error"));

    // A double-click on the alerting room's event selects its grid row and shows it.
    const int r = rowOf(list, alerting);
    ASSERT_GE(r, 0);
    EXPECT_EQ(list->model()->index(r, eventTableModel::colRoom).data().toString().endsWith("(" + alerting + ")") ||
                  list->model()->index(r, eventTableModel::colRoom).data().toString() == alerting,
              true);
    list->scrollTo(list->model()->index(r, eventTableModel::colEvent));
    const QRect cell = list->visualRect(list->model()->index(r, eventTableModel::colEvent));
    QSignalSpy dbl(list, &QTableView::doubleClicked);
    doubleClick(list->viewport(), cell.center());
    EXPECT_EQ(dbl.count(), 1);
    const int gridRow = w->gridModel()->Row();
    ASSERT_GE(gridRow, 1);
    EXPECT_EQ(w->roomList()->room(gridRow)->roomFQDN(), alerting);
    EXPECT_EQ(w->gridModel()->RowSel(), gridRow);

    // The rooms recover: the list empties; unticked, "Open only" shows what cleared.
    sim.setOnline(s, true);
    sim.update(a, [](roomsim::roomState& st) { st.cableConnected = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount() == 0; }, 20000));
    EXPECT_FALSE(apptest::named<QLabel>(*w, "lblOpenEvents")->isVisible());
    ev->dock()->openOnlyBox()->click();
    EXPECT_EQ(list->model()->rowCount(), 2);
    EXPECT_FALSE(list->model()->index(0, eventTableModel::colCleared).data().toString().isEmpty());

    // The Alerts dialog from the list: mail without security and with a password asks first.
    int dialogs = 0;
    modal.onExec = [&](QDialog& d) {
        ++dialogs;
        auto* dlg = qobject_cast<frmAlerts*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        if (dialogs == 1) {
            dlg->txtPolls->setValue(2);
            dlg->chkMail->setChecked(true);
            dlg->txtServer->setText("127.0.23.250");
            dlg->cboSecurity->setCurrentIndex(0);
            dlg->txtPort->setValue(2525);
            dlg->txtUser->setText("alerts");
            dlg->txtPassword->setText("pw-in-the-clear");
            dlg->txtFrom->setText("vistrel@rooms.example");
            dlg->txtRecipients->setText("duty@example.org");
            boxes.answers << platform::mbrNo;
            dlg->accept(); // OK: refused, the dialog stays
            EXPECT_EQ(dlg->result(), int(QDialog::Rejected));
            EXPECT_TRUE(platform::getSetting("Vistrel", "Alerts", "Server").isEmpty());
            boxes.answers << platform::mbrYes;
            dlg->accept();
            return dlg->result();
        }
        // Opened again from the View menu: the stored password is never shown.
        EXPECT_TRUE(dlg->txtPassword->text().isEmpty());
        EXPECT_FALSE(dlg->txtPassword->placeholderText().isEmpty());
        EXPECT_EQ(dlg->txtUser->text(), "alerts");
        EXPECT_EQ(dlg->txtPolls->value(), 2);
        return int(QDialog::Rejected);
    };
    ev->dock()->alertsButton()->click();
    ASSERT_EQ(dialogs, 1);
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_TRUE(boxes.boxes[0].text.contains("plain text"));
    EXPECT_EQ(platform::getSetting("Vistrel", "Alerts", "Security"), "None");
    EXPECT_EQ(platform::getSetting("Vistrel", "Alerts", "Mail"), "True");
    EXPECT_TRUE(platform::getSetting("Vistrel", "Alerts", "Password").startsWith("vp1:"));
    EXPECT_EQ(ev->center().settings().polls, 2);
    EXPECT_EQ(ev->center().settings().password, QByteArray("pw-in-the-clear"));
    menuItem(*w, "mnuViewAlerts")->trigger();
    EXPECT_EQ(dialogs, 2);

    // A room that leaves the list leaves no event open behind it.
    sim.setOnline(s, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return ev->center().openCount() == 1; }, 20000));
    w->roomList()->roomDeleteAll();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ev->center().openCount() == 0; }, 10000));
    EXPECT_FALSE(apptest::named<QLabel>(*w, "lblOpenEvents")->isVisible());

    w.reset();
}

// Rooms the operator deletes from the grid, or drops by opening another list or with File >
// New, close their events there and then; the rooms that stay keep theirs.
TEST(eventWindow, roomsDeletedFromTheWindowsListCloseTheirEventsAndNoOthers)
{
    apptest::windowFixture f;
    frmVistrel& w = f.start();
    vistrelEvents& ev = *vistrelEvents::of(w);
    alertSettings s;
    s.polls = 1; // an event opens at the first failed poll
    s.notify = false;
    ev.center().applySettings(s);
    vistrelObj& l = *w.roomList();
    const QStringList hosts = {"127.0.11.1", "127.0.11.2", "127.0.11.3"};
    f.addSilentRooms(hosts); // nobody answers
    ASSERT_EQ(ev.center().openCount(), 3);
    auto openOf = [&](const QString& host) {
        return std::count_if(ev.center().events().begin(), ev.center().events().end(),
                             [&](const eventRecord& e) { return e.isOpen() && e.host == host; });
    };
    QLabel* count = apptest::named<QLabel>(w, "lblOpenEvents");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "3 open events");

    f.selectRows(2, 2);
    ASSERT_TRUE(apptest::click(w, "mnuRoomDelete"));
    EXPECT_EQ(openOf(hosts[1]), 0);
    EXPECT_EQ(openOf(hosts[0]), 1);
    EXPECT_EQ(openOf(hosts[2]), 1);
    EXPECT_EQ(count->text(), "2 open events"); // at once: nothing waits for a later look

    // Another list that holds one of these rooms: that room has not left, its event goes on.
    const qint64 kept =
        std::find_if(ev.center().events().begin(), ev.center().events().end(), [&](const eventRecord& e) {
            return e.isOpen() && e.host == hosts[0];
        })->id;
    f.boxes.answers << platform::mbrNo; // "Save Changes": no
    f.openAnswers << f.list("other.mrl", (hosts[0] + ";0\r\n127.0.11.4;0\r\n").toLatin1());
    ASSERT_TRUE(apptest::click(w, "mnuFileOpen"));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    ASSERT_EQ(l.roomCount(), 2);
    EXPECT_EQ(openOf(hosts[2]), 0);
    EXPECT_EQ(openOf(hosts[0]), 1);
    EXPECT_TRUE(ev.center().events()[size_t(ev.center().indexOf(kept))].isOpen());
    EXPECT_EQ(count->text(), "1 open event");

    f.boxes.answers << platform::mbrNo;
    ASSERT_TRUE(apptest::click(w, "mnuFileNew"));
    EXPECT_EQ(ev.center().openCount(), 0);
    EXPECT_FALSE(count->isVisible());
}

// An events store the program cannot use is said in the status bar from the start, and
// the status bar's other texts (the room count on the left, the open events on the right)
// make room for it: nothing is drawn over anything else.
TEST(eventWindow, anUnusableStoreIsSaidInTheStatusBarWithoutDrawingOverItsOtherTexts)
{
    apptest::windowFixture fixture;
    testsupport::tempUserDirs& dirs = fixture.dirs;
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    QDir().mkpath(dirs.dataHome() + "/Vistrel");
    {
        QFile store(dirs.dataHome() + "/Vistrel/events.sqlite");
        ASSERT_TRUE(store.open(QIODevice::WriteOnly));
        store.write(QByteArray(4096, 'x'));
    }
    roomsim::roomSimulator sim;
    const QString silent = "127.0.23.35";
    sim.setOnline(sim.addRoom({silent, 80, roomsim::deviceKind::panel}), false);
    ASSERT_TRUE(testsupport::startSimulator(sim));
    const QString listPath = dirs.root() + "/rooms.mrl";
    {
        QFile f(listPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((silent + ";0\r\n").toLatin1());
    }

    auto w = std::make_unique<frmVistrel>();
    ASSERT_TRUE(w->startup(cmdLineInfo{}));
    w->show();
    ASSERT_TRUE(w->openRoomList(listPath));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w->roomList()));
    vistrelEvents* ev = vistrelEvents::of(*w);
    ASSERT_NE(ev, nullptr);
    QStatusBar* bar = w->statusBar();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // The room count comes a moment after the room's connection opens.
            return apptest::named<QLabel>(*w, "lblOpenEvents")->isVisible() &&
                   bar->currentMessage().startsWith("Events are not kept: ") &&
                   !apptest::named<QLabel>(*w, "statusPanel")->text().isEmpty();
        },
        20000))
        << bar->currentMessage().toStdString();
    QApplication::processEvents();
    // The room count gives way to the message while it shows, and comes back after it.
    EXPECT_FALSE(apptest::named<QLabel>(*w, "statusPanel")->isVisible());
    EXPECT_FALSE(apptest::named<QLabel>(*w, "statusPanel")->text().isEmpty());
    bar->clearMessage();
    EXPECT_TRUE(apptest::named<QLabel>(*w, "statusPanel")->isVisible());
    w.reset();
}

// The keyboard reaches each control its access key names: Alt+A opens the Actions menu at
// every press with the event list shown (a key shared with a button of the list would take
// turns between the two), and the list's Alerts... button has a key of its own, free in
// the window.
TEST(eventWindow, theActionsMenusAccessKeyOpensItAtEveryPressBesideTheEventList)
{
    apptest::windowFixture f;
    frmVistrel& w = f.start();
    vistrelEvents& ev = *vistrelEvents::of(w);
    menuItem(w, "mnuViewEvents")->trigger();
    ASSERT_TRUE(ev.dock()->isVisible());
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.isActiveWindow(); }, 5000));
    QMenu* actions = w.findChild<QMenu*>("mnuAction");
    ASSERT_NE(actions, nullptr);
    for (int press = 1; press <= 3; ++press) {
        QTest::keyClick(&w, Qt::Key_A, Qt::AltModifier);
        EXPECT_TRUE(testsupport::waitUntil([&] { return actions->isVisible(); }, 2000)) << "press " << press;
        actions->close();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !actions->isVisible(); }, 2000));
    }
    // No two controls of the window, its menu bar and the list share a key.
    const QString alerts = ev.dock()->alertsButton()->text();
    const QKeySequence key = QKeySequence::mnemonic(alerts);
    ASSERT_FALSE(key.isEmpty()) << alerts.toStdString();
    for (QAction* menu : w.menuBar()->actions())
        EXPECT_NE(QKeySequence::mnemonic(menu->text()), key) << menu->text().toStdString();
    EXPECT_NE(QKeySequence::mnemonic(ev.dock()->openOnlyBox()->text()), key);
    QSignalSpy asked(ev.dock(), &eventListDock::alertsRequested);
    QTest::keyClick(&w, key[0].key(), key[0].keyboardModifiers());
    EXPECT_TRUE(testsupport::waitUntil([&] { return asked.count() == 1; }, 5000)); // the button's click is animated
}
