// Maintenance windows on the desktop. The store keeps the windows and the events' marks
// (a forward step of its schema) and reads back only rows that are windows. In the window:
// a window made through Tools > Maintenance... over simulated rooms that fail: their events
// open marked "in maintenance", notify nobody and wait for no digest, the row's Info tip
// says so; a room added to the list later that matches is in it too; the window's end
// with the problems still open tells them then; after a restart the window is there and
// the audit trail names each change. Addresses 127.0.47.x.
#include "eventsTestSupport.h"
#include "app/dialogs/frmMaintenance.h"
#include "app/events/eventListDock.h"
#include "app/events/vistrelEvents.h"
#include "events/eventStore.h"
#include "events/eventTableModel.h"
#include "platform/settingsStore.h"
#include "tests/app/menuItems.h"
#include "tests/app/windowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimeZone>

#include <map>

using namespace eventstest;

namespace {

// Opens its own named SQLite connection so the store's connection is left alone. Statements run in
// order, and the first failure stops the rest because of the short-circuit `ok && ...`. The result
// is false if the open or any statement fails.
bool rawExec(const QString& path, const QStringList& sql)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "maintraw");
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString& s : sql) ok = ok && QSqlQuery(db).exec(s);
        db.close();
    }
    QSqlDatabase::removeDatabase("maintraw");
    return ok;
}

// Builds a complete weekly window over two listed hosts for the round-trip checks. Its end minute
// (6*60 = 360) is below its start minute (22*60 = 1320), and the store must keep both exactly as
// given.
maintenanceWindow weekly(const QString& name, const QByteArray& zone)
{
    maintenanceWindow w;
    w.name = name;
    w.rooms = maintenanceWindow::choice::hosts;
    w.hosts = {"10.0.0.1", "10.0.0.2"};
    w.when = maintenanceWindow::repeat::weekly;
    // Bits 5 and 6 set: 0x20 | 0x40 = 0x60; the read-back compares the same mask.
    w.days = 0x60;
    w.startMinute = 22 * 60;
    w.endMinute = 6 * 60;
    w.timeZone = zone;
    w.comment = "works";
    w.author = "ana";
    // A fixed instant, so the compared `changed` time does not depend on when the test runs.
    w.changed = QDateTime::fromMSecsSinceEpoch(1767225600000, Qt::UTC);
    return w;
}

} // namespace

TEST(maintenanceStore, windowsAndMarksAreKeptThroughTheSchemaStepAndGoWithTheirEvents)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("events.sqlite");
    // Two hundred days back, so the event cleared one minute after t0 is old enough for the prune
    // at "now" further down.
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addDays(-200);
    {
        // A file of the version before, with an event: it stays, the windows join.
        eventStore old;
        ASSERT_TRUE(old.open(path));
    }
    // Turns the new file back into the previous schema: the two maintenance tables are dropped, an
    // event (id 3) is inserted directly and user_version is set to 8. Reopening must then step the
    // schema forward and keep that event without a mark.
    ASSERT_TRUE(rawExec(path, {"DROP TABLE maintenance_windows", "DROP TABLE event_maintenance",
                               "INSERT INTO events (id, opened, host, kind) VALUES (3, 1, '10.0.0.3', 'x')",
                               "PRAGMA user_version=8"}));
    eventStore s;
    ASSERT_TRUE(s.open(path)) << s.lastError().toStdString();
    EXPECT_EQ(s.fileVersion(), eventStore::schemaVersion);

    maintenanceWindow once;
    once.id = 1;
    once.name = "Holidays";
    once.words = "building-c -annex";
    once.from = t0;
    once.to = t0.addDays(10);
    once.author = "ben";
    once.changed = t0;
    maintenanceWindow week = weekly("Nights", "Europe/Berlin");
    week.id = 7;
    // Ids 1 and 7 are given explicitly. Reading back returns them in that order, so got[0] is the
    // once window and got[1] the weekly one.
    ASSERT_TRUE(s.writeWindows({once, week})) << s.lastError().toStdString();
    bool ok = false;
    // `ok` separates a failed read from an empty set, since both can give an empty vector.
    std::vector<maintenanceWindow> got = s.windows(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "Holidays");
    EXPECT_EQ(got[0].words, "building-c -annex");
    EXPECT_EQ(got[0].from, once.from);
    EXPECT_EQ(got[0].to, once.to);
    EXPECT_EQ(got[0].author, "ben");
    EXPECT_EQ(got[1].id, 7);
    EXPECT_EQ(got[1].rooms, maintenanceWindow::choice::hosts);
    EXPECT_EQ(got[1].hosts, week.hosts);
    EXPECT_EQ(got[1].when, maintenanceWindow::repeat::weekly);
    EXPECT_EQ(got[1].days, 0x60);
    EXPECT_EQ(got[1].startMinute, 22 * 60);
    EXPECT_EQ(got[1].endMinute, 6 * 60);
    EXPECT_EQ(got[1].timeZone, "Europe/Berlin");
    EXPECT_EQ(got[1].comment, "works");
    EXPECT_EQ(got[1].changed, week.changed);
    // The whole set is written in place of the one before.
    ASSERT_TRUE(s.writeWindows({week}));
    EXPECT_EQ(s.windows().size(), 1u);

    // An event opened in maintenance keeps its mark; it goes with its event.
    eventRecord marked;
    marked.id = 1;
    marked.host = "10.0.0.1";
    marked.kind = "Networking error";
    marked.opened = t0;
    marked.maintenance = "Nights";
    // A copy of the marked event with a new id and the mark cleared, to show an event without a
    // mark reads back as not in maintenance.
    eventRecord plain = marked;
    plain.id = 2;
    plain.maintenance.clear();
    ASSERT_TRUE(s.write({{storeOp::insert, marked}, {storeOp::insert, plain}}));
    std::map<qint64, eventRecord> byId;
    // Indexed by id because the load order is not what is being tested.
    for (eventRecord& e : s.load(10)) byId[e.id] = std::move(e);
    EXPECT_EQ(byId[1].maintenance, "Nights");
    EXPECT_FALSE(byId[2].inMaintenance());
    EXPECT_FALSE(byId[3].inMaintenance());
    marked.cleared = t0.addSecs(60);
    ASSERT_TRUE(s.write({{storeOp::clear, marked}}));
    // Only the cleared event is old enough to go: one pruned, and the raw count below checks its
    // mark row went with it.
    EXPECT_EQ(s.prune(QDateTime::currentDateTimeUtc()), 1);
    s.close();
    int left = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "maintcount");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        // Counts the mark rows with raw SQL after the store is closed, so the check does not
        // depend on how the store reads marks.
        if (q.exec("SELECT COUNT(*) FROM event_maintenance") && q.next()) left = q.value(0).toInt();
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("maintcount");
    EXPECT_EQ(left, 0);
}

TEST(maintenanceStore, aStoredWindowIsReadOnlyWhenItIsOne)
{
    // A null QVariant of integer type, standing for an SQL NULL in an integer column.
    const QVariant null(QMetaType::fromType<qlonglong>());
    const qint64 t = 1767225600000;
    struct row {
        const char* what;
        std::vector<QVariant> values;
        bool taken;
    };
    // One valid stored row of 15 columns, each case changing one of them. From the cases: 1 is the
    // name, 2 the kind of rooms, 5 the repeat, 6 and 7 the start and end, 8 the days, 10 the end
    // minute, 11 the zone, 12 the comment, 13 the author and 14 the time of change.
    const auto base = [&](int repeat) {
        return std::vector<QVariant>{qint64(1),   QString("W"),   qint64(0),   QString("lab"),
                                     QString(""), qint64(repeat), QVariant(t), QVariant(t + 3600000),
                                     qint64(3),   qint64(60),     qint64(120), QString(""),
                                     QString(""), QString("ana"), QVariant(t)};
    };
    // Takes the vector by value, so each case changes its own copy and `base` stays as it was.
    const auto with = [](std::vector<QVariant> v, int at, const QVariant& x) {
        v[size_t(at)] = x;
        return v;
    };
    const row rows[] = {
        {"once", base(0), true},
        {"weekly in a known zone", with(base(1), 11, QString("America/New_York")), true},
        {"a zone that is not known", with(base(1), 11, QString("Mars/Olympus")), false},
        {"a name too long", with(base(0), 1, QString(maintenanceWindow::maxName + 1, 'n')), false},
        {"no name", with(base(0), 1, QString("")), false},
        {"a name that is a number", with(base(0), 1, qint64(5)), false},
        {"once without a start", with(base(0), 6, null), false},
        {"once ending before it starts", with(base(0), 7, QVariant(t - 1)), false},
        {"a time past the year 9999", with(base(0), 7, QVariant(qint64(1) << 60)), false},
        {"rooms of no kind", with(base(0), 2, qint64(2)), false},
        {"a minute past the day", with(base(1), 10, qint64(24 * 60)), false},
        {"days beyond a week", with(base(1), 8, qint64(0x80)), false},
        {"no time of change", with(base(0), 14, null), false},
        {"an author that is bytes", with(base(0), 13, QByteArray("ana")), false},
        {"a comment too long", with(base(0), 12, QString(maintenanceWindow::maxText + 1, 'c')), false},
    };
    for (const row& r : rows) {
        maintenanceWindow w;
        // windowOf reads the row from a raw pointer to its first value and returns whether the row
        // is a window. `what` names the failing case.
        EXPECT_EQ(eventStore::windowOf(r.values.data(), w), r.taken) << r.what;
    }
    // A mark is kept only when it is text: an integer gives an empty mark, and a 500-character
    // text is cut to maxName.
    EXPECT_EQ(eventStore::markOf(QString("Nights")), "Nights");
    EXPECT_EQ(eventStore::markOf(qint64(3)), "");
    EXPECT_EQ(eventStore::markOf(QString(500, 'x')).size(), maintenanceWindow::maxName);
}

namespace {

// Grid rows are numbered from 1 up to roomCount. The result is -1 when no room has that host.
int gridRowOf(frmVistrel& w, const QString& host)
{
    for (int r = 1; r <= w.roomList()->roomCount(); ++r)
        if (w.roomList()->room(r)->roomFQDN() == host) return r;
    return -1;
}

// Returns the first open event for the host, or null. The tests call it again after each wait
// instead of keeping the pointer, because it points into what events() returns.
const eventRecord* openEventOf(eventCenter& c, const QString& host)
{
    for (const eventRecord& e : c.events())
        if (e.isOpen() && e.host == host) return &e;
    return nullptr;
}

} // namespace

TEST(maintenanceWindow, roomsInAWindowMadeInTheDialogNotifyNobodyUntilItEndsAndTheWindowIsKept)
{
    apptest::windowFixture fx;
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    platform::saveSetting("Vistrel", "General", "CheckPowOff", "False");

    roomsim::roomSimulator sim;
    // The window's words "127.0.47.1" choose the first and the one added later, not the second.
    const QString inside = "127.0.47.11", outside = "127.0.47.2", later = "127.0.47.13";
    // All three rooms start online. `c` is taken offline at once so that, when it is added to the
    // list later, its first poll fails and opens an event.
    const int a = sim.addRoom({inside, 80, roomsim::deviceKind::panel});
    const int b = sim.addRoom({outside, 80, roomsim::deviceKind::panel});
    const int c = sim.addRoom({later, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    sim.setOnline(c, false);
    // The list holds only the inside and outside rooms. The later room comes in through Room >
    // Add.
    const QString listPath = fx.list("rooms.mrl", (inside + ";0\r\n" + outside + ";0\r\n").toLatin1());
    const QString me = eventStore::author();

    {
        frmVistrel& w = fx.start();
        vistrelEvents& ev = *vistrelEvents::of(w);
        eventCenter& center = ev.center();
        QDateTime clock = QDateTime::currentDateTimeUtc();
        // The center's clock is the test's own variable. Moving it three hours forward below is
        // what ends the window.
        center.setClock([&clock] { return clock; });
        // The window's end is looked for every 50 ms, so the five-second wait after the clock
        // moves is enough.
        center.setMaintenanceCheckMs(50);
        qint64 notifyClock = 0;
        // The notifier's clock stands at 0, so nothing is shown until the test sets it to 60000,
        // then 120000, then 180000.
        center.notifier().clock = [&notifyClock] { return notifyClock; };
        QSignalSpy shown(&center.notifier(), &desktopNotifier::shown);
        // Mail on, its digest far off: what waits for it is seen in the events' marks.
        alertSettings mail = center.settings();
        mail.mailOn = true;
        mail.server = "127.0.0.1";
        mail.from = "vistrel@example.org";
        mail.recipients = QStringList{"desk@example.org"};
        // A 600-minute digest never goes out during the test, so a waiting mail shows only in each
        // event's `unmailed` value.
        mail.digestMinutes = 600;
        center.applySettings(mail);
        ASSERT_TRUE(w.openRoomList(listPath));
        ASSERT_TRUE(testsupport::waitUntil([&] { return center.recorder().isWorking(); }, 20000));

        // Tools > Maintenance... > Add: a window once, now, of the rooms with the words.
        int asked = 0;
        // Handles both dialogs. The list's Add button opens the editor, which comes back into this
        // same handler, so `asked` counts editor runs.
        fx.dialogs.onExec = [&](QDialog& d) {
            if (auto* list = qobject_cast<frmMaintenance*>(&d)) {
                list->btnAdd->click();
                EXPECT_EQ(list->lstWindows->count(), 1);
                list->accept();
                return list->result();
            }
            auto* dlg = qobject_cast<frmMaintenanceWindow*>(&d);
            if (!dlg) return int(QDialog::Rejected);
            ++asked;
            // Refused first: no name; the editor stays and says why.
            dlg->optWords->setChecked(true);
            dlg->txtWords->setText("127.0.47.1");
            dlg->optOnce->setChecked(true);
            // From an hour before the center's clock to two hours after it, so the window is
            // already running when it is saved.
            dlg->dtFrom->setDateTime(clock.toLocalTime().addSecs(-3600));
            dlg->dtTo->setDateTime(clock.toLocalTime().addSecs(2 * 3600));
            dlg->accept();
            // Accepting without a name leaves the editor open: the result is not Accepted and the
            // reason is shown in lblError.
            EXPECT_NE(dlg->result(), QDialog::Accepted);
            EXPECT_EQ(dlg->lblError->text(), "Give the window a name.");
            dlg->txtName->setText("Works in C");
            dlg->txtComment->setText("new cabling");
            dlg->accept();
            return dlg->result();
        };
        ASSERT_TRUE(apptest::click(w, "mnuToolsMaintenance"));
        EXPECT_EQ(asked, 1);
        ASSERT_EQ(center.maintenanceWindows().size(), 1u);
        EXPECT_EQ(center.maintenanceWindows()[0].author, me);
        ASSERT_NE(center.maintenanceOf(inside), nullptr);
        EXPECT_EQ(center.maintenanceOf(outside), nullptr);

        // The rooms fail: the events open, marked, telling nobody.
        sim.setOnline(a, false);
        sim.setOnline(b, false);
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return openEventOf(center, inside) && openEventOf(center, outside); }, 20000));
        EXPECT_EQ(openEventOf(center, inside)->maintenance, "Works in C");
        // The marked event waits for no digest (0), while the unmarked one waits with mailOpening.
        EXPECT_EQ(openEventOf(center, inside)->unmailed, 0);
        EXPECT_FALSE(openEventOf(center, outside)->inMaintenance());
        EXPECT_EQ(openEventOf(center, outside)->unmailed, eventRecord::mailOpening);
        // Moving the notifier's clock lets the gathered notice go. It must name the outside room
        // only.
        notifyClock = 60000;
        ASSERT_TRUE(testsupport::waitUntil([&] { return shown.count() == 1; }, 5000));
        EXPECT_TRUE(shown[0][0].toString().contains(outside));
        EXPECT_FALSE(shown[0][0].toString().contains(inside));
        // The row says so: its Info tip, and the mark in its Info cell.
        const QString tip = w.roomList()->renderer().tipText(7, *w.roomList()->room(gridRowOf(w, inside)));
        EXPECT_TRUE(tip.contains("In maintenance: Works in C until ")) << tip.toStdString();
        EXPECT_FALSE(
            w.roomList()->renderer().tipText(7, *w.roomList()->room(gridRowOf(w, outside))).contains("In maintenance"));
        // Reads the back colour of the rendered row's Info cell. The result is -2 if that row has
        // no Info cell.
        const auto infoColour = [&](const QString& host) {
            for (const auto& [name, cell] : w.roomList()->renderer().renderRow(*w.roomList()->room(gridRowOf(w, host))))
                if (name == "Info") return cell.backColour;
            return qint32(-2);
        };
        EXPECT_EQ(infoColour(inside), colourMaintenance);
        EXPECT_EQ(infoColour(outside), colourDefault);
        apptest::item(w, "mnuViewEvents")->trigger();
        QTableView* events = ev.dock()->list();
        // The list takes the events in when it next draws: the room's row, once it is there.
        QString insideTip;
        // The dock's model fills in asynchronously. The search stops at the row whose host is the
        // inside room and takes the tooltip of its event column.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                for (int r = 0; r < events->model()->rowCount(); ++r)
                    if (events->model()->index(r, 0).data(eventTableModel::hostRole).toString() == inside) {
                        insideTip =
                            events->model()->index(r, eventTableModel::colEvent).data(Qt::ToolTipRole).toString();
                        return true;
                    }
                return false;
            },
            20000));
        EXPECT_TRUE(insideTip.contains("in maintenance: Works in C")) << insideTip.toStdString();

        // A room added to the list later that matches is in it at once.
        fx.dialogs.inputAnswers << later;
        ASSERT_TRUE(apptest::click(w, "mnuRoomAdd"));
        // The window's words are matched against the new room as soon as it is added, before any
        // poll.
        ASSERT_NE(center.maintenanceOf(later), nullptr);
        ASSERT_TRUE(testsupport::waitUntil([&] { return openEventOf(center, later) != nullptr; }, 20000));
        EXPECT_EQ(openEventOf(center, later)->maintenance, "Works in C");
        // Its problem is not told while the window lasts: the next notice is the one at its end,
        // naming it with the other (below).
        notifyClock = 120000;

        // The window ends with both problems still open: they are told now.
        clock = clock.addSecs(3 * 3600);
        ASSERT_TRUE(testsupport::waitUntil([&] { return center.maintenanceOf(inside) == nullptr; }, 5000));
        // Once the window has ended, both events still open wait for the digest like any other new
        // problem.
        EXPECT_EQ(openEventOf(center, inside)->unmailed, eventRecord::mailOpening);
        EXPECT_EQ(openEventOf(center, later)->unmailed, eventRecord::mailOpening);
        notifyClock = 180000;
        ASSERT_TRUE(testsupport::waitUntil([&] { return shown.count() == 2; }, 5000));
        const QString told = shown[1][0].toString();
        EXPECT_TRUE(told.contains(inside)) << told.toStdString();
        EXPECT_TRUE(told.contains(later)) << told.toStdString();
        EXPECT_FALSE(
            w.roomList()->renderer().tipText(7, *w.roomList()->room(gridRowOf(w, inside))).contains("In maintenance"));
        EXPECT_EQ(infoColour(inside), colourDefault);
    }
    // The program ends and starts again: the window is there; removed, it is gone.
    fx.w.reset();
    frmVistrel& w = fx.start();
    eventCenter& center = vistrelEvents::of(w)->center();
    // Windows are loaded after start, so the test waits for them rather than reading them at once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.maintenanceWindows().size() == 1; }, 20000));
    EXPECT_EQ(center.maintenanceWindows()[0].name, "Works in C");
    EXPECT_EQ(center.maintenanceWindows()[0].comment, "new cabling");
    // This time the list edits the only window, whose editor comes back into the first branch, and
    // then removes it.
    fx.dialogs.onExec = [&](QDialog& d) {
        if (auto* dlg = qobject_cast<frmMaintenanceWindow*>(&d)) {
            // Edited: the fields show the window as kept.
            EXPECT_EQ(dlg->txtName->text(), "Works in C");
            EXPECT_TRUE(dlg->optWords->isChecked());
            EXPECT_EQ(dlg->txtWords->text(), "127.0.47.1");
            EXPECT_TRUE(dlg->optOnce->isChecked());
            dlg->txtName->setText("Works in C, phase 2");
            dlg->accept();
            return dlg->result();
        }
        auto* list = qobject_cast<frmMaintenance*>(&d);
        if (!list) return int(QDialog::Rejected);
        EXPECT_EQ(list->lstWindows->count(), 1);
        list->lstWindows->setCurrentRow(0);
        list->btnEdit->click();
        // A list entry starts with the window's name followed by " - ".
        EXPECT_TRUE(list->lstWindows->item(0)->text().startsWith("Works in C, phase 2 - "));
        EXPECT_EQ(center.maintenanceWindows()[0].name, "Works in C, phase 2");
        list->btnRemove->click();
        EXPECT_EQ(list->lstWindows->count(), 0);
        list->accept();
        return list->result();
    };
    ASSERT_TRUE(apptest::click(w, "mnuToolsMaintenance"));
    EXPECT_TRUE(center.maintenanceWindows().empty());
    // Each change a line of the audit trail, in the operator's name.
    std::vector<auditEntry> trail;
    bool answered = false;
    auditQuery q;
    q.most = 100;
    // The query's results come through the callback. `answered` tells the wait that it has run.
    center.recorder().queryAudit(q, &center, [&](const std::vector<auditEntry>& got, const QString&) {
        trail = got;
        answered = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }, 10000));
    QStringList actions;
    for (const auditEntry& e : trail) {
        // Only the maintenance entries are checked. Both names begin with "Works in C", so one
        // prefix fits every outcome, and the rooms field carries the window's words.
        if (!e.action.startsWith("Maintenance window")) continue;
        actions << e.action;
        EXPECT_EQ(e.author, me);
        EXPECT_TRUE(e.outcome.startsWith("Works in C")) << e.outcome.toStdString();
        EXPECT_EQ(e.rooms, "127.0.47.1");
    }
    // Newest first: the removal, then the change, then the first addition.
    EXPECT_EQ(actions,
              (QStringList{"Maintenance window removed", "Maintenance window changed", "Maintenance window added"}));
}

TEST(maintenanceDialog, theEditorMakesAWeeklyWindowInAZoneAndTheSelectedRoomsAList)
{
    maintenanceWindow w;
    // Starts with bits 0 to 4. Unchecking day 0 and checking day 6 gives 0x1f - 0x01 + 0x40 =
    // 0x5e, the value expected below.
    w.days = 0x1f;
    // The second argument is the rooms selected in the grid, which btnSelected copies into the
    // host list and selects hosts.
    frmMaintenanceWindow dlg(w, {"10.0.0.1", "10.0.0.2"});
    EXPECT_EQ(dlg.cboZone->currentText(), QString::fromLatin1(QTimeZone::systemTimeZoneId()));
    EXPECT_GT(dlg.cboZone->count(), 100);
    // The name comes back trimmed as "Nights".
    dlg.txtName->setText("  Nights  ");
    dlg.btnSelected->click();
    EXPECT_TRUE(dlg.optHosts->isChecked());
    dlg.txtHosts->setPlainText(dlg.txtHosts->toPlainText() + "\n\n  10.0.0.3 \n10.0.0.1");
    dlg.optWeekly->setChecked(true);
    dlg.chkDay[0]->setChecked(false);
    dlg.chkDay[6]->setChecked(true);
    dlg.tmFrom->setTime(QTime(22, 30));
    dlg.tmTo->setTime(QTime(6, 0));
    dlg.cboZone->setCurrentText("America/New_York");
    maintenanceWindow got = dlg.window();
    EXPECT_EQ(got.name, "Nights");
    EXPECT_EQ(got.rooms, maintenanceWindow::choice::hosts);
    EXPECT_EQ(got.hosts, (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(got.when, maintenanceWindow::repeat::weekly);
    EXPECT_EQ(got.days, 0x5e);
    EXPECT_EQ(got.startMinute, 22 * 60 + 30);
    EXPECT_EQ(got.endMinute, 6 * 60);
    EXPECT_EQ(got.timeZone, "America/New_York");
    // An empty result from check means the window as built is valid.
    EXPECT_TRUE(maintenance::check(got).isEmpty());
    // The system's zone is kept as none, so that the window follows the machine's.
    dlg.cboZone->setCurrentText(QString::fromLatin1(QTimeZone::systemTimeZoneId()));
    EXPECT_TRUE(dlg.window().timeZone.isEmpty());
    // No day: refused, and said why.
    for (QCheckBox* day : dlg.chkDay) day->setChecked(false);
    // With no day checked the dialog stays open and says why.
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.lblError->text(), "Choose at least one day of the week.");
}
