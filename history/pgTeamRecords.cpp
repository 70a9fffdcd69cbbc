/*
 * Reads and writes a site's shared rows in the team's database (acknowledgements, maintenance
 * windows and the room list) from a work thread, for a console's window. The window-side object
 * posts each request to the worker on m_thread. The worker runs it on its statement connection and
 * sends results back through thread->answer, where they are stored or emitted as signals. At each
 * connection everything is read, and a notice of the site reads again only the kinds it names. A
 * lost link closes both connections and is retried after a growing pause. Requests made before
 * start do nothing.
 */
#include "history/pgTeamRecords.h"

#include "events/eventCenter.h"
#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistorySchema.h"
#include "history/pgTeamNews.h"
#include "history/pgTeamRows.h"

#include <QTimer>

namespace {

constexpr int connectMs = 10000;
// The server's own bound on a statement, and ours on its silence.
constexpr int statementMs = 15000, answerMs = 30000;

// Only acknowledgements with no end, or an end still ahead, are read, newest first and at most $2.
// Times come as milliseconds since the epoch, rounded.
const QByteArray readAcks =
    "SELECT p.name, a.event, a.author, round(date_part('epoch', a.at) * 1000)::bigint, round(date_part('epoch', "
    "a.until) * 1000)::bigint, a.comment FROM vistrel.acks a JOIN vistrel.pollers p ON p.id = a.poller JOIN "
    "vistrel.sites s ON s.id = a.site WHERE s.name = $1 AND (a.until IS NULL OR a.until > now()) ORDER BY a.at DESC "
    "LIMIT $2";
// One acknowledgement, made or made anew (its author and time are the server's).
const QByteArray addAck =
    "INSERT INTO vistrel.acks (site, poller, event, until, comment) SELECT s.id, p.id, $3::bigint, CASE WHEN "
    "$4::integer > 0 THEN now() + $4::integer * interval '1 hour' END, $5 FROM vistrel.sites s JOIN vistrel.pollers p "
    "ON p.site = s.id WHERE s.name = $1 AND p.name = $2 ON CONFLICT (poller, event) DO UPDATE SET until = "
    "EXCLUDED.until, comment = EXCLUDED.comment";
// Matches by site, poller and event names; a key with no row deletes nothing, and that is not an
// error.
const QByteArray removeAck = "DELETE FROM vistrel.acks a USING vistrel.pollers p, vistrel.sites s WHERE p.id = "
                             "a.poller AND s.id = a.site AND s.name = $1 AND p.name = $2 AND a.event = $3";
// The windows in the order they were made, as many as their hosts fit in $3 bytes in all.
const QByteArray readWindows =
    "SELECT id, name, rooms, words, hosts, repeat, round(date_part('epoch', from_at) * 1000)::bigint, "
    "round(date_part('epoch', to_at) * 1000)::bigint, days, start_minute, end_minute, time_zone, comment, author, "
    "round(date_part('epoch', changed) * 1000)::bigint FROM (SELECT m.*, sum(octet_length(m.hosts)) OVER (ORDER BY "
    "m.id) AS upto FROM vistrel.maintenance m JOIN vistrel.sites s ON s.id = m.site WHERE s.name = $1) w WHERE upto "
    "<= $3 ORDER BY id LIMIT $2";
// The window's times are given as milliseconds since the epoch, and a null one (a weekly window)
// stays null. A site name with no row inserts nothing.
const QByteArray addWindow =
    "INSERT INTO vistrel.maintenance (site, name, rooms, words, hosts, repeat, from_at, to_at, days, start_minute, "
    "end_minute, time_zone, comment) SELECT s.id, $2, $3, $4, $5, $6, timestamptz 'epoch' + $7::bigint * interval "
    "'1 millisecond', timestamptz 'epoch' + $8::bigint * interval '1 millisecond', $9, $10, $11, $12, $13 FROM "
    "vistrel.sites s WHERE s.name = $1";
// The id must belong to the named site, so another site's window is not touched. No such row
// updates nothing, which writeWindow reports.
const QByteArray changeWindow =
    "UPDATE vistrel.maintenance m SET name = $3, rooms = $4, words = $5, hosts = $6, repeat = $7, from_at = "
    "timestamptz 'epoch' + $8::bigint * interval '1 millisecond', to_at = timestamptz 'epoch' + $9::bigint * "
    "interval '1 millisecond', days = $10, start_minute = $11, end_minute = $12, time_zone = $13, comment = $14 FROM "
    "vistrel.sites s WHERE s.id = m.site AND s.name = $1 AND m.id = $2";
const QByteArray removeWindowSql =
    "DELETE FROM vistrel.maintenance m USING vistrel.sites s WHERE s.id = m.site AND s.name = $1 AND m.id = $2";

// A window's values for addWindow (from $2 on).
std::vector<pgConnection::param> windowValues(const maintenanceWindow& w)
{
    // Only a one-off window carries dates; a weekly one sends null for both, and its days and
    // minutes say when. The order must match addWindow's $2 to $13 and changeWindow's $3 to $14.
    const bool once = w.when == maintenanceWindow::repeat::once;
    const auto ms = [&](const QDateTime& t) {
        return once ? pgConnection::param(QByteArray::number(t.toMSecsSinceEpoch())) : std::nullopt;
    };
    return {w.name.toUtf8(),
            w.rooms == maintenanceWindow::choice::hosts ? QByteArray("hosts") : QByteArray("words"),
            w.words.toUtf8(),
            w.hosts.join('\n').toUtf8(),
            once ? QByteArray("once") : QByteArray("weekly"),
            ms(w.from),
            ms(w.to),
            QByteArray::number(w.days),
            QByteArray::number(w.startMinute),
            QByteArray::number(w.endMinute),
            w.timeZone,
            w.comment.toUtf8()};
}

// Those lapsed go with any change made.
const QByteArray dropLapsed = "DELETE FROM vistrel.acks a USING vistrel.sites s WHERE s.id = a.site AND s.name = $1 "
                              "AND a.until <= now()";

} // namespace

// Everything that touches the database, used only on the work thread. The owner's members are set
// only inside thread->answer lambdas, so they change on the window's thread.
struct pgTeamRecords::worker {
    settings s;
    platform::workThread* thread = nullptr;
    pgTeamRecords* owner = nullptr; // answers go to it, on the window's thread
    pgConnection work;
    pgTeamNews news;
    std::unique_ptr<QObject> context; // on the thread: the retry's timer
    // Set while a retry timer waits, so a second loss adds no second timer.
    bool retrying = false;

    bool stopping() const { return thread->stopping(); }

    void tellReach(bool ok, const QString& why)
    {
        pgTeamRecords* o = owner;
        thread->answer(o, [o, ok, why] { o->reached(ok, why); });
    }

    void closeAll()
    {
        // Perhaps from its own signal: it goes once that has returned.
        news.close();
        work.close();
    }

    // Both connections, the listening one listening; "" or why.
    QString open()
    {
        // Any earlier pair is closed first, so a reconnection starts without the old connections.
        closeAll();
        pgConnectionFile where;
        if (QString why = where.read(s.connectionFile); !why.isEmpty()) return why;
        const auto stop = [this] { return stopping(); };
        QString why;
        // The statement connection is opened and its schema version checked before the listening
        // one, so a refused schema ends the open before LISTEN.
        if (!work.open(where.keywords, connectMs, stop, why)) return why;
        if (why = pgHistorySchema::refusedVersion(work); !why.isEmpty()) return why;
        work.setAnswerDeadline(answerMs);
        if (!work.exec("SET statement_timeout = " + QByteArray::number(statementMs), why)) return why;
        why = news.open(
            where.keywords, connectMs, stop, s.site, [this](const QSet<QString>& what) { heard(what); },
            [this](const QString& why) { lost(why); });
        if (!why.isEmpty()) return why;
        // session_user becomes the author of the console's own changes. The INSERT privilege on
        // vistrel.maintenance is read as whether windows may be changed; has_table_privilege
        // answers t or f.
        const auto me =
            work.query("SELECT session_user, has_table_privilege('vistrel.maintenance', 'INSERT')", {}, why);
        if (!me) return why;
        const QString login = QString::fromUtf8(me->value(0, 0));
        const bool windows = me->value(0, 1) == "t";
        // Asked only when the settings ask for a room list.
        const bool rooms = s.roomList && pgRoomList::mayChange(work, s.site, why);
        pgTeamRecords* o = owner;
        thread->answer(o, [o, login, windows, rooms] {
            o->m_author = login;
            o->m_mayChangeWindows = windows;
            o->m_mayChangeRooms = rooms;
        });
        return QString();
    }

    // Connects (again) and reads everything; a failure tries again after a pause.
    void connect()
    {
        retrying = false;
        if (stopping()) return;
        // Each step runs only if the one before gave no reason, so the first failure is the one
        // lost reports.
        QString why = open();
        if (why.isEmpty()) why = read();
        if (why.isEmpty()) why = readWindowsNow();
        if (why.isEmpty()) why = readRooms();
        if (!why.isEmpty()) return lost(why);
        // Failures are counted anew only after a full read succeeds.
        news.succeeded();
        tellReach(true, QString());
    }

    void lost(const QString& why)
    {
        closeAll();
        tellReach(false, why);
        // Each loss is told to the owner, but only one retry timer waits at a time. The timer
        // lives in context, so resetting context on the thread drops a pending retry.
        if (retrying || stopping()) return;
        retrying = true;
        // With retryMs 1000 and maxRetryMs 30000 the pauses go 1000, 2000, 4000 and so on up to
        // 30000; the count is kept in news.
        const int pause = news.nextPauseMs(s.retryMs, s.maxRetryMs);
        QTimer::singleShot(pause, context.get(), [this] { connect(); });
    }

    // News of the site: what changed is read again.
    void heard(const QSet<QString>& what)
    {
        QString why;
        // The kinds are read in a fixed order, and the first failure stops the rest and counts as
        // a lost link.
        if (what.contains(QStringLiteral("acks"))) why = read();
        if (why.isEmpty() && what.contains(QStringLiteral("maintenance"))) why = readWindowsNow();
        if (why.isEmpty() && what.contains(QStringLiteral("rooms"))) why = readRooms();
        if (!why.isEmpty()) lost(why);
    }

    // The site's acknowledgements as they stand, to the owner; "" or why.
    QString read()
    {
        QString why;
        const auto r = work.query(readAcks, {s.site.toUtf8(), QByteArray::number(s.maxAcks)}, why);
        if (!r) return why;
        std::vector<teamAck> acks;
        acks.reserve(size_t(r->rows()));
        std::vector<pgCopyText::field> row;
        // Each row becomes fields as COPY's text format reads them, with a NULL as a default
        // field, so ackOf reads it like a copied row.
        for (int i = 0; i < r->rows(); ++i) {
            row.clear();
            for (int c = 0; c < r->columns(); ++c)
                row.push_back(r->isNull(i, c) ? pgCopyText::field() : pgCopyText::field(r->value(i, c)));
            teamAck a;
            // A row out of bounds is left out; the others stand.
            if (pgTeamRows::ackOf(row, a, why)) acks.push_back(std::move(a));
        }
        pgTeamRecords* o = owner;
        // The list is sent even when it is empty; m_reads counts each read that arrives.
        thread->answer(o, [o, acks = std::move(acks)] {
            ++o->m_reads;
            emit o->acksRead(acks);
        });
        return QString();
    }

    // The site's windows as they stand, to the owner; "" or why.
    QString readWindowsNow()
    {
        QString why;
        // Windows are kept in id order while the running total of their hosts' bytes stays within
        // maxWindowHostsBytes, and at most maxWindows of them. With hosts of 400, 300 and 500
        // bytes and a bound of 1000, the totals are 400, 700 and 1200, so the first two come.
        const auto r = work.query(
            readWindows, {s.site.toUtf8(), QByteArray::number(s.maxWindows), QByteArray::number(s.maxWindowHostsBytes)},
            why);
        if (!r) return why;
        std::vector<maintenanceWindow> windows;
        std::vector<pgCopyText::field> row;
        for (int i = 0; i < r->rows(); ++i) {
            row.clear();
            for (int c = 0; c < r->columns(); ++c)
                row.push_back(r->isNull(i, c) ? pgCopyText::field() : pgCopyText::field(r->value(i, c)));
            maintenanceWindow w;
            // A row out of bounds, or no window the rule takes, is left out; the others stand.
            if (pgTeamRows::windowOf(row, w, why) && maintenance::check(w).isEmpty()) windows.push_back(std::move(w));
        }
        pgTeamRecords* o = owner;
        thread->answer(o, [o, windows = std::move(windows)] {
            ++o->m_windowReads;
            emit o->windowsRead(windows);
        });
        return QString();
    }

    // The site's shared list as it stands, to the owner (when it is asked for); "" or why.
    QString readRooms()
    {
        // When no room list is asked for, nothing is read and it counts as success.
        if (!s.roomList) return QString();
        std::vector<sharedRoom> rooms;
        QString why;
        pgTeamRecords* o = owner;
        if (!pgRoomList::read(work, s.site, rooms, why)) {
            // A broken connection is returned as a lost link; any other failure is not.
            if (work.isBroken()) return why;
            // Not a change refused: the list stays unknown, and an edit asked for says why.
            thread->answer(o, [o, why] { o->m_roomsProblem = why; });
            return QString();
        }
        // The list, its being known and a cleared problem are set together before roomsRead is
        // emitted.
        thread->answer(o, [o, rooms = std::move(rooms)]() mutable {
            o->m_rooms = std::move(rooms);
            o->m_roomsKnown = true;
            o->m_roomsProblem.clear();
            emit o->roomsRead(o->m_rooms);
        });
        return QString();
    }

    // A change of the shared list; "" or why, in words the operator reads.
    QString changeList(const std::function<QString(pgConnection&, roomsChange&)>& change, roomsChange& done)
    {
        // A closed connection refuses at once rather than waiting for the retry.
        if (!work.isOpen()) return QStringLiteral("the team's database cannot be reached now");
        const QString why = change(work, done);
        if (why.isEmpty()) return why;
        // A change that broke the connection also starts the retry, and the reason still goes back
        // to the operator.
        if (work.isBroken()) lost(why);
        if (why.contains(QLatin1String("permission denied")))
            return QStringLiteral("this console's login to the team's database may only read the room list (an "
                                  "operator's login of the site changes it)");
        return why;
    }

    // A window added, changed (its id) or removed; "" or why.
    QString writeWindow(const maintenanceWindow& w, bool remove)
    {
        if (!work.isOpen()) return QStringLiteral("the team's database cannot be reached now");
        QString why;
        const QByteArray site = s.site.toUtf8();
        std::optional<pgResult> r;
        // Removing needs only the site and the id. An id of 0 adds a window; any other id changes
        // that window.
        if (remove) {
            r = work.query(removeWindowSql, {site, QByteArray::number(w.id)}, why);
        } else if (w.id == 0) {
            std::vector<pgConnection::param> values{site};
            for (auto& v : windowValues(w)) values.push_back(std::move(v));
            r = work.query(addWindow, values, why);
        } else {
            std::vector<pgConnection::param> values{site, QByteArray::number(w.id)};
            for (auto& v : windowValues(w)) values.push_back(std::move(v));
            r = work.query(changeWindow, values, why);
        }
        // A removal that found no row is not reported, while an add or change that touched no row
        // is refused.
        if (r && r->affected() == 0 && !remove)
            return QStringLiteral("the maintenance window is not in the team's database (removed meanwhile?)");
        if (r) return QString();
        if (work.isBroken()) lost(why);
        // The server's words name a table; the operator is told what they mean.
        if (why.contains(QLatin1String("permission denied")))
            return QStringLiteral("this console's login to the team's database may only read the maintenance "
                                  "windows (an operator's login changes them)");
        return why;
    }

    // One transaction: all of them or none; "" or why.
    QString write(const std::vector<teamAck>& acks, int hours, bool remove)
    {
        if (!work.isOpen()) return QStringLiteral("the team's database cannot be reached now");
        QString why;
        const QByteArray site = s.site.toUtf8();
        // Lapsed acknowledgements of the site are deleted inside the same transaction, before the
        // new ones are written.
        bool ok = work.exec("BEGIN", why) && work.query(dropLapsed, {site}, why).has_value();
        for (size_t i = 0; ok && i < acks.size(); ++i) {
            const teamAck& a = acks[i];
            const std::vector<pgConnection::param> key{site, a.poller.toUtf8(), QByteArray::number(a.event)};
            // Removal does not check affected rows, so removing one already gone is no error.
            if (remove) {
                ok = work.query(removeAck, key, why).has_value();
                continue;
            }
            // Hours above 0 set the end to the server's now plus that many hours (4 gives four
            // hours ahead). 0 or less leaves the end null, so it never lapses. An existing pair of
            // poller and event gets the new end and comment but keeps its author and time.
            const auto r = work.query(
                addAck,
                {site, a.poller.toUtf8(), QByteArray::number(a.event), QByteArray::number(hours), a.comment.toUtf8()},
                why);
            ok = r.has_value();
            // No row inserted means there is no poller by that name at the site, and the whole
            // batch is rolled back.
            if (ok && r->affected() == 0) {
                ok = false;
                why = QStringLiteral("the poller %1 has written nothing to the team's database yet").arg(a.poller);
            }
        }
        if (ok && work.exec("COMMIT", why)) return QString();
        QString ignored;
        // ROLLBACK is tried only on a connection still usable; its own failure is ignored, since
        // why already holds the reason.
        if (work.isOpen() && !work.isBroken()) work.exec("ROLLBACK", ignored);
        if (work.isBroken()) lost(why);
        return why;
    }
};

pgTeamRecords::pgTeamRecords(settings s, QObject* parent) : QObject(parent), m_settings(std::move(s))
{
    pgConnectionFile where;
    // Named before the first connection as the file names it; the server's name once in.
    if (where.read(m_settings.connectionFile).isEmpty()) m_author = where.user;
}

pgTeamRecords::~pgTeamRecords()
{
    // The event center stops sending acknowledgements here before this object goes.
    if (m_center) m_center->setAckSink(nullptr);
    if (!m_thread) return;
    // The thread's objects go on the thread, before it ends.
    auto w = m_worker;
    // The worker is captured by value, so it lives until this task has run, and the notifier and
    // timer context are closed on their own thread.
    m_thread->post([w] {
        w->closeAll();
        w->context.reset();
    });
    m_thread->stop();
}

void pgTeamRecords::start()
{
    // A second start does nothing.
    if (m_thread) return;
    m_thread = std::make_unique<platform::workThread>(QStringLiteral("teamRecords"));
    m_worker = std::make_shared<worker>();
    m_worker->s = m_settings;
    m_worker->thread = m_thread.get();
    m_worker->owner = this;
    auto w = m_worker;
    // The context is made on the thread, so its retry timers fire there.
    m_thread->post([w] {
        w->context = std::make_unique<QObject>();
        w->connect();
    });
}

void pgTeamRecords::serve(eventCenter& center)
{
    // serve makes this the center's ack sink and feeds the center both acknowledgements and
    // windows; listen only feeds it what is read.
    m_center = &center;
    center.setAckSink(this);
    connect(this, &pgTeamRecords::acksRead, &center, &eventCenter::takeTeamAcks);
    connect(this, &pgTeamRecords::windowsRead, &center, &eventCenter::setMaintenanceWindows);
}

void pgTeamRecords::listen(eventCenter& center)
{
    connect(this, &pgTeamRecords::acksRead, &center, &eventCenter::takeTeamAcks);
    // No sink keeps the store's windows aside: they stay out of force for good.
    center.takeWindowsFromTeam();
    connect(this, &pgTeamRecords::windowsRead, &center, &eventCenter::setMaintenanceWindows);
}

void pgTeamRecords::acknowledge(const std::vector<teamAck>& acks, int hours) { write(acks, hours, false); }

void pgTeamRecords::removeAcknowledgements(const std::vector<teamAck>& acks) { write(acks, 0, true); }

void pgTeamRecords::write(std::vector<teamAck> acks, int hours, bool remove)
{
    // Before start, requests are dropped without a word.
    if (!m_thread) return;
    auto w = m_worker;
    m_thread->post([w, acks = std::move(acks), hours, remove, this] {
        const QString why = w->write(acks, hours, remove);
        // Only a refusal is answered to the window's thread.
        if (!why.isEmpty()) w->thread->answer(this, [this, why] { emit refused(why); });
    });
}

void pgTeamRecords::keepWindow(const maintenanceWindow& w) { writeWindow(w, false); }

void pgTeamRecords::removeWindow(qint64 id)
{
    maintenanceWindow w;
    w.id = id;
    writeWindow(w, true);
}

void pgTeamRecords::writeWindow(const maintenanceWindow& w, bool remove)
{
    if (!m_thread) return;
    // A window the rule refuses is refused at once on the window's thread, before any trip to the
    // database.
    if (!remove)
        if (const QString why = maintenance::check(w); !why.isEmpty()) return void(emit refused(why));
    auto wk = m_worker;
    m_thread->post([wk, w, remove, this] {
        const QString why = wk->writeWindow(w, remove);
        if (!why.isEmpty()) wk->thread->answer(this, [this, why] { emit refused(why); });
    });
}

void pgTeamRecords::changeList(std::function<QString(pgConnection&, roomsChange&)> change)
{
    if (!m_thread) return;
    auto w = m_worker;
    m_thread->post([w, change = std::move(change), this] {
        roomsChange done;
        const QString why = w->changeList(change, done);
        // Every change answers: refused with the reason, or roomsWritten with the action, hosts
        // and outcome the change filled in.
        w->thread->answer(this, [this, why, done] {
            if (!why.isEmpty()) return void(emit refused(why));
            emit roomsWritten(done.action, done.hosts, done.outcome);
        });
    });
}

void pgTeamRecords::addRooms(std::vector<sharedRoom> rooms)
{
    const QString site = m_settings.site;
    changeList([site, rooms = std::move(rooms)](pgConnection& c, roomsChange& done) {
        done.action = QStringLiteral("Rooms added to the team's list");
        const QString why = pgRoomList::add(c, site, rooms, &done.hosts);
        // The count is of the hosts pgRoomList::add reports in done.hosts.
        done.outcome = QStringLiteral("%1 added").arg(done.hosts.size());
        return why;
    });
}

void pgTeamRecords::changeRooms(std::vector<sharedRoom> rooms)
{
    const QString site = m_settings.site;
    changeList([site, rooms = std::move(rooms)](pgConnection& c, roomsChange& done) {
        done.action = QStringLiteral("Rooms changed in the team's list");
        const QString why = pgRoomList::change(c, site, rooms, &done.hosts);
        // What a console changes of a room is its logging level.
        if (!rooms.empty()) done.outcome = QStringLiteral("logging level %1").arg(rooms.front().level);
        return why;
    });
}

void pgTeamRecords::removeRooms(QStringList hosts)
{
    const QString site = m_settings.site;
    changeList([site, hosts = std::move(hosts)](pgConnection& c, roomsChange& done) {
        done.action = QStringLiteral("Rooms removed from the team's list");
        const QString why = pgRoomList::remove(c, site, hosts, &done.hosts);
        done.outcome = QStringLiteral("%1 removed").arg(done.hosts.size());
        return why;
    });
}

void pgTeamRecords::importRooms(pgRoomList::importPlan plan, QString file)
{
    const QString site = m_settings.site;
    changeList([site, plan = std::move(plan), file = std::move(file)](pgConnection& c, roomsChange& done) {
        done.action = QStringLiteral("Room list imported into the team");
        // The hosts are those added and changed; those left are only counted. With 3 added, 2
        // changed and 5 left from rooms.csv, the outcome reads rooms.csv: 3 added, 2 changed, 5
        // left as they were.
        for (const auto* rooms : {&plan.added, &plan.changed})
            for (const sharedRoom& r : *rooms) done.hosts << r.host;
        done.outcome = QStringLiteral("%1: %2 added, %3 changed, %4 left as they were")
                           .arg(file)
                           .arg(plan.added.size())
                           .arg(plan.changed.size())
                           .arg(plan.left.size());
        return pgRoomList::import(c, site, plan);
    });
}

void pgTeamRecords::sealSecrets(const QString& host, pgRoomSecrets::sealer seal)
{
    const QString site = m_settings.site;
    changeList([site, host, seal = std::move(seal)](pgConnection& c, roomsChange& done) {
        done.action = QStringLiteral("Room user ID and password sealed in the team's database");
        done.hosts = QStringList{host};
        int copies = 0;
        const QString why = pgRoomSecrets::write(c, site, host, seal, &copies);
        // copies is what pgRoomSecrets::write reports, and stays 0 if it sets nothing.
        done.outcome = QStringLiteral("a copy for each of %1 pollers").arg(copies);
        return why;
    });
}

void pgTeamRecords::reached(bool ok, const QString& why)
{
    // The first report is always told, and after that only a change of reach, so a run of losses
    // while retrying tells the window once.
    if (m_told && ok == m_reachable) return;
    m_told = true;
    m_reachable = ok;
    emit reachChanged(ok, why);
}
