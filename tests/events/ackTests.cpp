// Acknowledgements and the audit trail. The store keeps an event's acknowledgement beside
// it (a forward step of its schema) and the audit trail's lines, reads back only rows that
// are what they claim, filters and prunes the trail in batches. In the window: two events
// acknowledged at once from the event list show who and why, leave the filter's
// "Unhandled only", notify no more; one acknowledged for hours lapses by the clock, a
// removal puts one back; View > Audit... after a restart shows the command sent and the
// acknowledgements, filters them and saves them as CSV. Addresses 127.0.45.x.
#include "eventsTestSupport.h"
#include "app/dialogs/frmAlerts.h"
#include "app/events/eventListDock.h"
#include "app/events/frmAcknowledge.h"
#include "app/events/frmAudit.h"
#include "app/events/vistrelEvents.h"
#include "events/digestBuilder.h"
#include "events/eventStore.h"
#include "events/eventTableModel.h"
#include "platform/settingsStore.h"
#include "tests/app/auditPages.h"
#include "tests/app/menuItems.h"
#include "tests/app/windowFixture.h"
#include "tests/support/tempUserDirs.h"

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <map>
#include <set>

using namespace eventstest;

namespace {

struct rawFile {
    explicit rawFile(const QString& path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "ackraw");
        db.setDatabaseName(path);
        db.open();
    }
    ~rawFile()
    {
        {
            QSqlDatabase db = QSqlDatabase::database("ackraw", false);
            db.close();
        }
        QSqlDatabase::removeDatabase("ackraw");
    }
    QVariant one(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database("ackraw", false));
        if (!q.exec(sql) || !q.next()) return {};
        return q.value(0);
    }
    bool exec(const QString& sql) { return QSqlQuery(QSqlDatabase::database("ackraw", false)).exec(sql); }
};

eventRecord openEvent(qint64 id, const QString& host, const QDateTime& at)
{
    eventRecord e;
    e.id = id;
    e.host = host;
    e.kind = "Networking error";
    e.opened = at;
    return e;
}

auditEntry line(qint64 atMs, const QString& who, const QString& what, const QString& rooms)
{
    auditEntry a;
    a.at = QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC);
    a.author = who;
    a.action = what;
    a.rooms = rooms;
    a.outcome = "sent";
    return a;
}

} // namespace

TEST(ackStore, anAcknowledgementIsKeptBesideItsEventAndGoesWithIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("events.sqlite");
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addDays(-200);
    {
        // A file of the version before: its events stay, the acknowledgements join.
        rawFile raw(path);
        ASSERT_TRUE(raw.exec("CREATE TABLE events (id INTEGER PRIMARY KEY, opened INTEGER NOT NULL, cleared INTEGER, "
                             "host TEXT NOT NULL, room TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, detail TEXT NOT "
                             "NULL DEFAULT '', unmailed INTEGER NOT NULL DEFAULT 0)"));
        ASSERT_TRUE(raw.exec(QString("INSERT INTO events (id, opened, host, kind) VALUES (3, %1, '10.0.0.3', 'x')")
                                 .arg(t0.toMSecsSinceEpoch())));
        ASSERT_TRUE(raw.exec("CREATE TABLE history_rooms (id INTEGER PRIMARY KEY, host TEXT NOT NULL UNIQUE)"));
        ASSERT_TRUE(raw.exec("CREATE TABLE history (at INTEGER NOT NULL, room INTEGER NOT NULL, series INTEGER NOT "
                             "NULL, value INTEGER NOT NULL, text TEXT)"));
        ASSERT_TRUE(raw.exec("CREATE TABLE history_days (room INTEGER NOT NULL, day INTEGER NOT NULL, onMs INTEGER "
                             "NOT NULL DEFAULT 0, outMs INTEGER NOT NULL DEFAULT 0, lamp INTEGER, PRIMARY KEY (room, "
                             "day)) WITHOUT ROWID"));
        ASSERT_TRUE(raw.exec("PRAGMA user_version=7"));
    }
    eventStore s;
    ASSERT_TRUE(s.open(path)) << s.lastError().toStdString();
    EXPECT_EQ(s.fileVersion(), eventStore::schemaVersion);
    eventRecord a = openEvent(1, "10.0.0.1", t0), b = openEvent(2, "10.0.0.2", t0);
    a.ackBy = "ana";
    a.ackAt = t0.addSecs(60);
    a.ackComment = "on it";
    b.ackBy = "ben";
    b.ackAt = t0.addSecs(90);
    b.ackUntil = t0.addSecs(3600);
    ASSERT_TRUE(s.write({{storeOp::insert, a}, {storeOp::insert, b}})) << s.lastError().toStdString();
    const auto byId = [&s] {
        std::map<qint64, eventRecord> out;
        for (eventRecord& e : s.load(10)) out[e.id] = std::move(e);
        return out;
    };
    std::map<qint64, eventRecord> got = byId();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[3].isAcknowledged()); // the old file's event
    EXPECT_EQ(got[1].ackBy, "ana");
    EXPECT_EQ(got[1].ackComment, "on it");
    EXPECT_EQ(got[1].ackAt, a.ackAt);
    EXPECT_FALSE(got[1].ackUntil.isValid());
    EXPECT_EQ(got[2].ackUntil, b.ackUntil);

    // Taken back, and an event that clears writes its acknowledgement with it.
    a.dropAck();
    b.cleared = t0.addSecs(120);
    b.ackComment = "cleared meanwhile";
    storeOp clear{storeOp::clear, b};
    clear.ackToo = true;
    ASSERT_TRUE(s.write({{storeOp::acknowledge, a}, clear}));
    got = byId();
    EXPECT_FALSE(got[1].isAcknowledged());
    EXPECT_EQ(got[2].ackBy, "ben");
    EXPECT_EQ(got[2].ackComment, "cleared meanwhile");
    EXPECT_TRUE(got[2].cleared.isValid());
    // Pruned with its event.
    EXPECT_EQ(s.prune(QDateTime::currentDateTimeUtc()), 1);
    s.close();
    rawFile raw(path);
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM event_acks").toInt(), 0);
}

TEST(ackStore, aStoredAcknowledgementIsReadOnlyWhenItIsOne)
{
    const QVariant null(QMetaType::fromType<qlonglong>());
    struct row {
        QVariant author, at, until, comment;
        bool taken;
    };
    const qint64 t = 1767225600000;
    const row rows[] = {
        {QString("ana"), t, null, QString("on it"), true},
        {QString("ana"), t, t + 1000, null, true},
        {QString(""), t, null, QString("c"), false},                       // nobody
        {null, t, null, QString("c"), false},                              // nobody
        {QByteArray("ana"), t, null, QString("c"), false},                 // bytes, not a name
        {QString("ana"), QString("yesterday"), null, QString("c"), false}, // no time
        {QString("ana"), qint64(0), null, QString("c"), false},
        {QString("ana"), qint64(-5), null, QString("c"), false},
        {QString("ana"), qint64(1) << 62, null, QString("c"), false},
        {QString("ana"), t, 3.5, QString("c"), false},
        {QString("ana"), t, qint64(-1), QString("c"), false},
        {QString(eventStore::maxAuthor + 1, 'a'), t, null, QString("c"), false},
        {QString("ana"), t, null, QByteArray("c"), false},
    };
    for (const row& r : rows) {
        eventRecord e;
        e.ackBy = "left over";
        EXPECT_EQ(eventStore::ackOf(r.author, r.at, r.until, r.comment, e), r.taken)
            << r.author.toString().left(20).toStdString() << " " << r.at.toString().toStdString();
        EXPECT_EQ(e.isAcknowledged(), r.taken);
    }
    eventRecord e;
    ASSERT_TRUE(eventStore::ackOf(QString("ana"), t, null, QString(5000, 'c'), e));
    EXPECT_EQ(e.ackComment.size(), eventStore::maxComment);
}

TEST(ackStore, theAuditTrailIsFilteredAndPrunedInBatches)
{
    QTemporaryDir dir;
    eventStore s;
    ASSERT_TRUE(s.open(dir.filePath("events.sqlite"))) << s.lastError().toStdString();
    const qint64 day = 86400000, now = QDateTime::currentMSecsSinceEpoch();
    std::vector<auditEntry> lines;
    for (int i = 0; i < 12; ++i) lines.push_back(line(now - 400 * day + i, "old", "PowerON", "10.0.0.9"));
    lines.push_back(line(now - 2 * day, "ana", "PowerON", "10.0.0.1, Hall_100% (10.0.0.2)"));
    lines.push_back(line(now - day, "ben", "Acknowledge", "Hall (10.0.0.3): Networking error"));
    lines.push_back(line(now, "ana", "Alerts settings", ""));
    ASSERT_TRUE(s.writeAudit(lines)) << s.lastError().toStdString();

    struct ask {
        QString author, room;
        qint64 from, to;
        std::vector<QString> actions; // newest first
    };
    const qint64 all = std::numeric_limits<qint64>::max();
    const ask asks[] = {
        {"", "", now - 3 * day, all, {"Alerts settings", "Acknowledge", "PowerON"}},
        {"ana", "", now - 3 * day, all, {"Alerts settings", "PowerON"}},
        {"", "hall", now - 3 * day, all, {"Acknowledge", "PowerON"}},
        {"", "_100%", 0, all, {"PowerON"}}, // a part as written, no pattern
        {"", "1_0", 0, all, {}},
        {"", "", now - 36 * 3600000, now - 1, {"Acknowledge"}},
        {"nobody", "", 0, all, {}},
    };
    for (const ask& a : asks) {
        auditQuery q;
        q.author = a.author;
        q.room = a.room;
        q.fromMs = a.from;
        q.toMs = a.to;
        bool ok = false;
        std::vector<QString> got;
        for (const auditEntry& e : s.audit(q, &ok)) got.push_back(e.action);
        EXPECT_TRUE(ok);
        EXPECT_EQ(got, a.actions) << a.author.toStdString() << "/" << a.room.toStdString();
    }
    // Older than a year: twelve lines, five at a time.
    EXPECT_EQ(s.pruneAudit(now - 365 * day, 5), 5);
    EXPECT_EQ(s.pruneAudit(now - 365 * day, 5), 5);
    EXPECT_EQ(s.pruneAudit(now - 365 * day, 5), 2);
    EXPECT_EQ(s.pruneAudit(now - 365 * day, 5), 0);
    EXPECT_EQ(s.audit({}).size(), 3u);
}

// A page goes on past a line read before, in either direction, by time and then id (lines
// of one time are neither lost nor read twice), under the filter; a page ends where its
// texts would pass what a read holds, and the next one goes on from there.
TEST(ackStore, theAuditTrailIsReadInPagesPastALine)
{
    QTemporaryDir dir;
    eventStore s;
    ASSERT_TRUE(s.open(dir.filePath("events.sqlite"))) << s.lastError().toStdString();
    const qint64 t = QDateTime::currentMSecsSinceEpoch();
    // Ids 1-3 a second before, 4-9 all at one time; ana's are the even ids.
    std::vector<auditEntry> lines;
    for (int i = 1; i <= 9; ++i) lines.push_back(line(i <= 3 ? t - 1000 : t, i % 2 ? "ben" : "ana", "x", ""));
    ASSERT_TRUE(s.writeAudit(lines)) << s.lastError().toStdString();

    struct ask {
        QString author;
        qint64 pastMs, pastId;
        bool newer;
        int most;
        std::vector<qint64> ids; // newest first
        bool more;
    };
    const ask asks[] = {
        {"", 0, 0, false, 3, {9, 8, 7}, true},
        {"", t, 7, false, 3, {6, 5, 4}, true},
        {"", t, 4, false, 3, {3, 2, 1}, false},
        {"", t - 1000, 3, true, 3, {6, 5, 4}, true},
        {"", t, 6, true, 3, {9, 8, 7}, false},
        {"", t, 9, true, 3, {}, false},
        {"", 0, 0, false, 9, {9, 8, 7, 6, 5, 4, 3, 2, 1}, false},
        {"ana", t, 8, false, 2, {6, 4}, true},
        {"ana", t, 4, false, 2, {2}, false},
        {"ana", t - 1000, 2, true, 2, {6, 4}, true},
    };
    for (const ask& a : asks) {
        auditQuery q;
        q.author = a.author;
        q.pastMs = a.pastMs;
        q.pastId = a.pastId;
        q.newer = a.newer;
        q.most = a.most;
        bool ok = false, more = !a.more;
        std::vector<qint64> got;
        for (const auditEntry& e : s.audit(q, &ok, &more)) got.push_back(e.id);
        EXPECT_TRUE(ok);
        EXPECT_EQ(got, a.ids) << a.author.toStdString() << " past " << a.pastId << (a.newer ? " newer" : " older");
        EXPECT_EQ(more, a.more) << a.pastId;
    }

    // Long lines: a read ends before its texts pass what it holds; the next page has the rest.
    const QString rooms(eventStore::maxAuditText, 'r');
    const int longLines = int(eventStore::maxAuditReadChars / eventStore::maxAuditText) + 20;
    lines.clear();
    for (int i = 0; i < longLines; ++i) lines.push_back(line(t + 1000, "ben", "long", rooms));
    ASSERT_TRUE(s.writeAudit(lines)) << s.lastError().toStdString();
    auditQuery q;
    q.author = "ben";
    bool more = false;
    std::set<qint64> ids;
    for (int pages = 0; pages < 4; ++pages) {
        bool ok = false;
        const std::vector<auditEntry> page = s.audit(q, &ok, &more);
        ASSERT_TRUE(ok);
        ASSERT_FALSE(page.empty());
        qint64 chars = 0;
        for (const auditEntry& e : page) {
            EXPECT_TRUE(ids.insert(e.id).second) << e.id;
            chars += e.rooms.size();
        }
        EXPECT_LE(chars, eventStore::maxAuditReadChars);
        if (!more) break;
        q.pastMs = page.back().at.toMSecsSinceEpoch();
        q.pastId = page.back().id;
    }
    EXPECT_FALSE(more);
    EXPECT_EQ(ids.size(), size_t(longLines) + 5); // and ben's five short ones
}

namespace {

QTableView* eventList(vistrelEvents& ev) { return ev.dock()->list(); }

int listRow(QTableView* list, const QString& host)
{
    for (int r = 0; r < list->model()->rowCount(); ++r)
        if (list->model()->index(r, 0).data(eventTableModel::hostRole).toString() == host) return r;
    return -1;
}

QString cell(QTableView* list, const QString& host, int col)
{
    const int r = listRow(list, host);
    return r < 0 ? QString("(no row)") : list->model()->index(r, col).data().toString();
}

// Selects the list's rows of these hosts as clicks and Ctrl+clicks do.
void selectEvents(QTableView* list, const QStringList& hosts)
{
    for (int i = 0; i < hosts.size(); ++i) {
        const int r = listRow(list, hosts[i]);
        ASSERT_GE(r, 0) << hosts[i].toStdString();
        const QRect at = list->visualRect(list->model()->index(r, eventTableModel::colEvent));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier, at.center());
    }
}

int gridRow(frmVistrel& w, const QString& host)
{
    for (int r = 1; r <= w.roomList()->roomCount(); ++r)
        if (w.roomList()->room(r)->roomFQDN() == host) return r;
    return -1;
}

} // namespace

TEST(ackWindow, acknowledgedProblemsShowWhoAndWhyLeaveTheUnhandledAndNotifyNoMoreAndTheAuditKeepsThem)
{
    apptest::windowFixture fx;
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    platform::saveSetting("Vistrel", "General", "CheckPowOff", "False");

    roomsim::roomSimulator sim;
    const QString healthy = "127.0.45.1", silent = "127.0.45.2", alerting = "127.0.45.3", later = "127.0.45.4";
    sim.addRoom({healthy, 80, roomsim::deviceKind::panel});
    const int s = sim.addRoom({silent, 80, roomsim::deviceKind::panel});
    const int a = sim.addRoom({alerting, 80, roomsim::deviceKind::controller});
    const int l = sim.addRoom({later, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    sim.setOnline(s, false);
    sim.update(a, [](roomsim::roomState& st) { st.cableConnected = false; });
    const QString listPath = fx.list(
        "rooms.mrl", (healthy + ";0\r\n" + silent + ";0\r\n" + alerting + ";0\r\n" + later + ";0\r\n").toLatin1());
    const QString me = eventStore::author();
    const QString comment = "=cmd|' /C calc'!A0 technician on the way";

    {
        frmVistrel& w = fx.start();
        vistrelEvents& ev = *vistrelEvents::of(w);
        eventCenter& center = ev.center();
        QDateTime clock = QDateTime::currentDateTimeUtc();
        center.setClock([&clock] { return clock; });
        center.setLapseCheckMs(50);
        // The notifications' clock stands still until the test moves it: what is gathered
        // waits, and the acknowledgement comes before it would show.
        qint64 notifyClock = 0;
        center.notifier().clock = [&notifyClock] { return notifyClock; };
        QSignalSpy shown(&center.notifier(), &desktopNotifier::shown);
        ASSERT_TRUE(w.openRoomList(listPath));
        ASSERT_TRUE(testsupport::waitUntil([&] { return center.recorder().isWorking(); }, 20000));
        apptest::item(w, "mnuViewEvents")->trigger();
        QTableView* list = eventList(ev);
        ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount() == 2; }, 20000));
        ASSERT_TRUE(testsupport::waitUntil([&] { return center.notifier().waiting() == 2; }, 5000));

        // Both at once, with a comment, until they clear.
        int asked = 0;
        fx.dialogs.onExec = [&](QDialog& d) {
            auto* dlg = qobject_cast<frmAcknowledge*>(&d);
            if (!dlg) return int(QDialog::Rejected);
            ++asked;
            EXPECT_TRUE(dlg->optUntilClears->isChecked());
            dlg->txtComment->setText(comment);
            dlg->accept();
            return dlg->result();
        };
        selectEvents(list, {silent, alerting});
        ASSERT_TRUE(ev.dock()->acknowledgeAction()->isEnabled());
        apptest::named<QToolButton>(w, "btnAcknowledge")->click();
        EXPECT_EQ(asked, 1);
        for (const QString& host : {silent, alerting}) {
            EXPECT_EQ(cell(list, host, eventTableModel::colAckBy), me);
            EXPECT_EQ(cell(list, host, eventTableModel::colComment), comment);
            EXPECT_FALSE(cell(list, host, eventTableModel::colAckAt).isEmpty());
            const QString tip =
                list->model()->index(listRow(list, host), eventTableModel::colEvent).data(Qt::ToolTipRole).toString();
            EXPECT_TRUE(tip.contains("acknowledged by " + me)) << tip.toStdString();
            EXPECT_TRUE(tip.contains(comment)) << tip.toStdString();
        }
        // Their notification had not gone out: it does not now.
        notifyClock = 60000;
        ASSERT_TRUE(testsupport::waitUntil([&] { return center.notifier().waiting() == 0; }, 5000));
        EXPECT_EQ(center.notifier().sent(), 0);
        EXPECT_EQ(shown.count(), 0);

        // "Unhandled only": the acknowledged rooms leave, a new problem stays.
        sim.setOnline(l, false);
        ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount() == 3; }, 20000));
        auto* unhandled = apptest::named<QToolButton>(w, "chkUnhandled");
        ASSERT_NE(unhandled, nullptr);
        EXPECT_EQ(unhandled->text(), "Unhandled only");
        unhandled->click();
        const auto shownRows = [&] {
            QStringList out;
            for (const QString& h : {healthy, silent, alerting, later})
                if (w.roomList()->isRowShown(gridRow(w, h))) out << h;
            return out;
        };
        EXPECT_EQ(shownRows(), QStringList{later});
        // The new one notifies, alone.
        notifyClock = 120000;
        ASSERT_TRUE(testsupport::waitUntil([&] { return shown.count() == 1; }, 5000));
        EXPECT_TRUE(shown[0][0].toString().contains(later)) << shown[0][0].toString().toStdString();
        EXPECT_FALSE(shown[0][0].toString().contains(silent));

        // For two hours: when they are over with the problem still there, it is unhandled again.
        fx.dialogs.onExec = [&](QDialog& d) {
            auto* dlg = qobject_cast<frmAcknowledge*>(&d);
            if (!dlg) return int(QDialog::Rejected);
            dlg->optForHours->setChecked(true);
            dlg->txtHours->setValue(2);
            dlg->txtComment->setText("reboot at noon");
            dlg->accept();
            return dlg->result();
        };
        selectEvents(list, {later});
        ev.dock()->acknowledgeAction()->trigger();
        EXPECT_EQ(cell(list, later, eventTableModel::colComment), "reboot at noon");
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownRows().isEmpty(); }, 5000));
        clock = clock.addSecs(3600);
        const int checks = center.lapseChecks(); // an hour on: looked at, still acknowledged
        ASSERT_TRUE(testsupport::waitUntil([&] { return center.lapseChecks() >= checks + 2; }, 5000));
        EXPECT_EQ(cell(list, later, eventTableModel::colAckBy), me);
        clock = clock.addSecs(3601);
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownRows() == QStringList{later}; }, 5000));
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return cell(list, later, eventTableModel::colAckBy).isEmpty(); }, 5000));

        // Removed: the room is unhandled again.
        selectEvents(list, {silent});
        ASSERT_TRUE(ev.dock()->removeAckAction()->isEnabled());
        ev.dock()->removeAckAction()->trigger();
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownRows() == (QStringList{silent, later}); }, 5000));
        EXPECT_TRUE(cell(list, silent, eventTableModel::colAckBy).isEmpty());
        EXPECT_EQ(cell(list, alerting, eventTableModel::colAckBy), me);
        unhandled->click();

        // From the grid's pop-up (the Actions menu): the selected room's open events.
        fx.dialogs.onExec = [&](QDialog& d) {
            auto* dlg = qobject_cast<frmAcknowledge*>(&d);
            if (!dlg) return int(QDialog::Rejected);
            dlg->txtComment->setText("from the grid");
            dlg->accept();
            return dlg->result();
        };
        fx.selectRows(gridRow(w, later), gridRow(w, later));
        ASSERT_TRUE(apptest::click(w, "mnuAcknowledgeRooms"));
        EXPECT_EQ(cell(list, later, eventTableModel::colComment), "from the grid");
        EXPECT_TRUE(cell(list, silent, eventTableModel::colComment).isEmpty());

        // The Alerts settings changed: which, never what the password became.
        fx.dialogs.onExec = [&](QDialog& d) {
            auto* dlg = qobject_cast<frmAlerts*>(&d);
            if (!dlg) return int(QDialog::Rejected);
            dlg->txtPolls->setValue(4);
            dlg->txtAuditDays->setValue(30);
            dlg->accept();
            return dlg->result();
        };
        ASSERT_TRUE(apptest::click(w, "mnuViewAlerts"));
        EXPECT_EQ(center.recorder().auditKeepDays(), 30);

        // A command sent from the Actions menu: its line is written once the room has told
        // how it ended.
        fx.selectRows(gridRow(w, healthy), gridRow(w, healthy));
        ASSERT_TRUE(apptest::click(w, "mnuActionPower(1)"));
        EXPECT_EQ(ev.actionsFollowed(), 1);
        ASSERT_TRUE(testsupport::waitUntil([&] { return ev.actionsFollowed() == 0; }, 20000));
    }
    // The program ends and starts again.
    fx.w.reset();
    frmVistrel& w = fx.start();
    vistrelEvents& ev = *vistrelEvents::of(w);
    const QString csvPath = fx.dirs.root() + "/audit.csv";
    fx.saveAnswers << csvPath;
    std::vector<auditEntry> all, ofRoom, ofNobody;
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAudit*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        int answers = 0;
        QObject::connect(dlg, &frmAudit::shownChanged, dlg, [&answers] { ++answers; });
        const auto waitShown = [&](int n) { return testsupport::waitUntil([&] { return answers >= n; }, 10000); };
        EXPECT_TRUE(waitShown(1) || dlg->tblAudit->rowCount() > 0);
        all = dlg->shown();
        EXPECT_EQ(dlg->tblAudit->rowCount(), int(all.size()));
        dlg->btnSave->click();
        dlg->txtRoom->setText(alerting);
        dlg->btnShow->click();
        EXPECT_TRUE(waitShown(2));
        ofRoom = dlg->shown();
        dlg->txtRoom->clear();
        dlg->txtUser->setText("nobody-" + me);
        dlg->btnShow->click();
        EXPECT_TRUE(waitShown(3));
        ofNobody = dlg->shown();
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(apptest::click(w, "mnuViewAudit"));
    (void)ev;
    QStringList actions;
    for (const auditEntry& e : all) {
        actions << e.action;
        EXPECT_EQ(e.author, me);
    }
    // Newest first: the power on, the removal, the acknowledgements.
    EXPECT_EQ(actions,
              (QStringList{"PowerON", "Alerts settings", "Acknowledge until it clears", "Remove acknowledgement",
                           "Acknowledge for 2 hours", "Acknowledge until it clears"}));
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].rooms, healthy);
    EXPECT_EQ(all[0].outcome, "done");
    EXPECT_EQ(all[1].outcome, "changed: Polls, AuditKeepDays");
    EXPECT_TRUE(all[2].rooms.contains(later)) << all[2].rooms.toStdString();
    EXPECT_TRUE(all[5].rooms.contains(silent) && all[5].rooms.contains(alerting)) << all[5].rooms.toStdString();
    EXPECT_EQ(all[5].outcome, comment);
    EXPECT_EQ(all[4].outcome, "reboot at noon");
    ASSERT_EQ(ofRoom.size(), 1u);
    EXPECT_EQ(ofRoom[0].action, "Acknowledge until it clears");
    EXPECT_TRUE(ofNobody.empty());

    // The CSV read back: a header, one line each, the comment that looks like a formula kept a text.
    const QStringList csv = QString::fromUtf8(apptest::readAll(csvPath)).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(csv.size(), 7);
    EXPECT_EQ(csv[0], "When,User,Action,Rooms,Outcome");
    EXPECT_TRUE(csv[1].contains(",PowerON," + healthy + ",done")) << csv[1].toStdString();
    EXPECT_TRUE(csv[6].endsWith(",'" + comment)) << csv[6].toStdString();
}

TEST(ackTexts, theDigestAndTheNotificationNameAnAcknowledgement)
{
    const QDateTime t0 = QDateTime::currentDateTimeUtc();
    eventRecord plain = openEvent(1, "10.0.0.1", t0), taken = openEvent(2, "10.0.0.2", t0);
    taken.ackBy = "ana";
    taken.ackAt = t0;
    taken.ackComment = "on it\r\nBcc: x@example.org";
    const QString said = digestBuilder::acknowledgement(taken);
    EXPECT_TRUE(said.startsWith("acknowledged by ana at ")) << said.toStdString();
    EXPECT_TRUE(said.endsWith(": on it Bcc: x@example.org")) << said.toStdString(); // one line
    EXPECT_TRUE(digestBuilder::acknowledgement(plain).isEmpty());

    QByteArray mail =
        digestBuilder::message("v@example.org", {"duty@example.org"}, {plain, taken}, {}, 2, t0.toLocalTime());
    mail.replace("=\r\n", ""); // the soft line breaks of quoted-printable
    const QString body = QString::fromUtf8(mail);
    EXPECT_TRUE(body.contains("10.0.0.2: Networking error - acknowledged by ana at")) << body.toStdString();
    EXPECT_FALSE(body.contains("10.0.0.1: Networking error - acknowledged"));

    const QString note = digestBuilder::notification({plain, taken}).second;
    EXPECT_TRUE(note.contains("10.0.0.2 Networking error (acknowledged by ana)")) << note.toStdString();
}

// Another program holds the file while acknowledgements come and go: once it lets go, the
// store holds each event's acknowledgement as it last stood, whatever else changed in the
// event meanwhile (opened, cleared).
TEST(ackStore, acknowledgementsMadeWhileTheStoreIsLockedAreWrittenAsTheyLastStood)
{
    testsupport::tempUserDirs dirs;
    const QString path = dirs.root() + "/events.sqlite";
    eventCenter center;
    center.recorder().setRetryMs(200);
    QSignalSpy failed(&center, &eventCenter::storeFailed);
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(path);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
    center.openProgramEvent("Connection worker lost", "b");
    const qint64 b = center.events().back().id;
    center.openProgramEvent("E-mail could not be sent", "c");
    const qint64 c = center.events().back().id;
    center.acknowledge({c}, "looked at", 0);
    center.recorder().flush();

    rawFile raw(path);
    ASSERT_TRUE(raw.exec("BEGIN EXCLUSIVE"));
    center.openProgramEvent("Printer on fire", "a");
    const qint64 a = center.events().back().id;
    ASSERT_TRUE(testsupport::waitUntil([&] { return failed.count() == 1; }, 10000));
    center.acknowledge({a, b}, "on it", 0);               // a: opened meanwhile; b: written before
    center.closeProgramEvent("Connection worker lost");   // b clears after its acknowledgement
    center.closeProgramEvent("E-mail could not be sent"); // c clears, then its acknowledgement goes
    center.removeAcknowledgement({c});
    ASSERT_TRUE(raw.exec("ROLLBACK"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 2; }, 10000));
    center.recorder().flush();
    const auto ackOf = [&](qint64 id) {
        return raw.one(QString("SELECT comment FROM event_acks WHERE event = %1").arg(id)).toString();
    };
    EXPECT_EQ(ackOf(a), "on it");
    EXPECT_EQ(ackOf(b), "on it");
    EXPECT_TRUE(ackOf(c).isEmpty());
    EXPECT_FALSE(raw.one(QString("SELECT cleared FROM events WHERE id = %1").arg(b)).isNull());
    EXPECT_FALSE(raw.one(QString("SELECT cleared FROM events WHERE id = %1").arg(c)).isNull());
    // The trail's lines of the time it was locked waited for it too.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM audit").toInt(), 3);
}

// On this computer View > Audit... pages past what a page holds, in both directions, the
// filter asked for kept while another is typed but not asked: the older line of a user whose
// newer ones fill a page is reached, and Newer goes back to the newest.
TEST(ackWindow, theAuditWindowPagesToOlderAndNewerLinesUnderItsFilter)
{
    apptest::windowFixture fx;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        eventStore s;
        ASSERT_TRUE(s.open(fx.dirs.dataHome() + "/Vistrel/events.sqlite")) << s.lastError().toStdString();
        // The one line sought, then a page and more of each user's all at one time.
        std::vector<auditEntry> lines{line(now - 60000, "ana", "Sought", "10.0.0.1")};
        for (int i = 0; i < 2 * 10005; ++i) lines.push_back(line(now, i % 2 ? "ben" : "ana", "PowerON", "10.0.0.2"));
        ASSERT_TRUE(s.writeAudit(lines)) << s.lastError().toStdString();
    }
    frmVistrel& w = fx.start();
    std::vector<apptest::auditPage> pages;
    fx.dialogs.onExec = [&](QDialog& d) {
        auto* dlg = qobject_cast<frmAudit*>(&d);
        if (!dlg) return int(QDialog::Rejected);
        apptest::auditPager pager(*dlg);
        const auto taken = [&](QPushButton* b) { pages.push_back(pager.take(b)); };
        taken(nullptr);
        dlg->txtUser->setText("ana");
        taken(dlg->btnShow);
        dlg->txtUser->setText("ben");
        taken(dlg->btnOlder);
        taken(dlg->btnNewer);
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(apptest::click(w, "mnuViewAudit"));
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].lines.size(), 10000u);
    EXPECT_EQ(pages[0].status, "10000 lines; more with Older");
    // Ana's newest page, then the rest of hers.
    EXPECT_EQ(pages[1].lines.size(), 10000u);
    EXPECT_TRUE(pages[1].older);
    EXPECT_FALSE(pages[1].newer);
    EXPECT_EQ(pages[2].status, "6 lines; more with Newer");
    EXPECT_FALSE(pages[2].older);
    std::set<qint64> ids;
    for (const apptest::auditPage& p : {pages[1], pages[2]})
        for (const auditEntry& e : p.lines) {
            EXPECT_EQ(e.author, "ana");
            EXPECT_TRUE(ids.insert(e.id).second) << e.id;
        }
    EXPECT_EQ(ids.size(), 10006u);
    ASSERT_FALSE(pages[2].lines.empty());
    EXPECT_EQ(pages[2].lines.back().action, "Sought");
    // Newer goes back to her newest page, whole.
    ASSERT_EQ(pages[3].lines.size(), 10000u);
    EXPECT_EQ(pages[3].lines.front().id, pages[1].lines.front().id);
    EXPECT_EQ(pages[3].lines.back().id, pages[1].lines.back().id);
    EXPECT_FALSE(pages[3].newer);
}
