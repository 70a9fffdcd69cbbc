/*
 * Reads and writes a site's schedules and their runs in the team's database on a work thread of
 * its own. The pgSchedules object posts each request (load, change, claim, finish) as a job for
 * the worker, which runs the statements on its own connection and hands the result back with
 * thread->answer. A second connection (pgTeamNews) listens for notices. A "schedules" notice, or
 * any successful (re)connection, makes the owner call changedElsewhere so the runner reads again.
 * A lost link closes both connections and retries on a timer, and start must come first: until
 * then each request answers "not used" at once, and finish does nothing.
 */
#include "history/pgSchedules.h"

#include "history/pgSchedulesRows.h"

#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistorySchema.h"
#include "history/pgTeamNews.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <QVariant>

#include <limits>

namespace {

// connectMs bounds the opening of each connection. statementMs becomes the server's
// statement_timeout, and the longer answerMs is the connection's answer deadline.
constexpr int connectMs = 10000;
constexpr int statementMs = 15000, answerMs = 30000;
// Written by endUnfinished as the outcome of each room this poller claimed whose outcome was still
// empty.
constexpr const char* notEnded = "failed: the poller ended before the room's end was heard";

// The window sum gives each schedule, in id order, the bytes of its hosts, recipients and words
// plus those of every earlier one. Only rows whose running total stays within $3 are kept, and
// then at most $2 of them. For example, with $3 = 100 and schedules of 40, 50 and 20 bytes, the
// totals 40, 90 and 110 keep the first two. changed comes as milliseconds since the epoch, and a
// missing until_day reads as "".
const QByteArray readSchedules =
    "SELECT c.id, c.name, c.rooms, c.words, c.hosts, c.repeat, to_char(c.from_day, 'YYYY-MM-DD'), "
    "coalesce(to_char(c.until_day, 'YYYY-MM-DD'), ''), c.days, c.minute, c.zone, c.grace, c.kind, c.action, c.guards, "
    "c.in_use_minutes, c.author, round(date_part('epoch', c.changed) * 1000)::bigint, c.recipients FROM (SELECT a.*, "
    "sum(octet_length(a.hosts) + octet_length(a.recipients) + octet_length(a.words)) OVER (ORDER BY a.id) AS upto FROM "
    "vistrel.schedules a JOIN vistrel.sites s ON s.id = a.site WHERE s.name = $1) c WHERE c.upto <= $3 ORDER BY c.id "
    "LIMIT $2";
// DISTINCT ON, with run_at descending, keeps only each schedule's latest line. host = '' picks the
// run's own line, which roomsJson always puts first with an empty host.
const QByteArray readLastRuns =
    "SELECT DISTINCT ON (r.schedule) r.schedule, r.run_at, r.outcome FROM vistrel.schedule_runs r JOIN vistrel.sites "
    "s ON s.id = r.site WHERE s.name = $1 AND r.host = '' ORDER BY r.schedule, r.run_at DESC LIMIT $2";
// This poller's rooms whose run it claimed and never ended: it stopped between.
const QByteArray endUnfinished =
    "UPDATE vistrel.schedule_runs r SET outcome = $2 FROM vistrel.sites s WHERE s.id = r.site AND s.name = $1 AND "
    "r.poller = session_user AND r.outcome = '' AND r.host <> '' RETURNING r.schedule, r.host";
// The columns in the order fieldsOf gives their values from $2. The SELECT in addSchedule must
// match this list place by place.
const QByteArray fields = "name, rooms, words, hosts, repeat, from_day, until_day, days, minute, zone, grace, kind, "
                          "action, guards, in_use_minutes, recipients";
// Inserts only when the site's name is found. An unknown site inserts no row, so change reports
// the schedule as missing. NULLIF turns an empty until day into NULL.
const QByteArray addSchedule = "INSERT INTO vistrel.schedules (site, " + fields +
                               ") SELECT s.id, $2, $3::smallint, $4, $5, $6::smallint, $7::date, NULLIF($8, '')::date, "
                               "$9::smallint, $10::smallint, $11, $12::smallint, $13::smallint, $14::integer, "
                               "$15::smallint, $16::smallint, $17 FROM vistrel.sites s WHERE s.name = $1 RETURNING id";
// $18 is the id, appended after the fields. The site's name must match too, so a schedule of
// another site is never changed.
const QByteArray changeSchedule =
    "UPDATE vistrel.schedules c SET name = $2, rooms = $3::smallint, words = $4, hosts = $5, repeat = $6::smallint, "
    "from_day = $7::date, until_day = NULLIF($8, '')::date, days = $9::smallint, minute = $10::smallint, zone = $11, "
    "grace = $12::smallint, kind = $13::smallint, action = $14::integer, guards = $15::smallint, in_use_minutes = "
    "$16::smallint, recipients = $17 FROM vistrel.sites s WHERE s.id = c.site AND s.name = $1 AND c.id = $18 "
    "RETURNING c.id";
// Deletes nothing when the schedule is already gone, and change then says so.
const QByteArray removeSchedule =
    "DELETE FROM vistrel.schedules c USING vistrel.sites s WHERE s.id = c.site AND s.name = $1 AND c.id = $2";
// A run's line and its rooms, each taken once: those another claim had are left out.
const QByteArray claimRun =
    "INSERT INTO vistrel.schedule_runs (site, schedule, run_at, host, outcome) SELECT c.site, c.id, $3::bigint, x.h, "
    "x.o FROM vistrel.schedules c JOIN vistrel.sites s ON s.id = c.site, json_to_recordset($4::json) AS x(h text, o "
    "text) WHERE s.name = $1 AND c.id = $2 ON CONFLICT DO NOTHING RETURNING host";
// Whether this poller holds the site's duty of sending its reports: of the pollers alive by
// their beats (as poller_beat counts them: those that reach the broker, while any does), the
// one with the lowest number. False while this poller's own beat is not among them.
const QByteArray holdsDuty =
    "SELECT p.id = (SELECT min(l.poller) FROM vistrel.poller_leases l JOIN vistrel.site_settings st ON st.site = "
    "l.site WHERE l.site = p.site AND l.beat > clock_timestamp() - st.failover_delay * interval '1 second' AND "
    "(l.broker_up OR NOT EXISTS (SELECT 1 FROM vistrel.poller_leases o WHERE o.site = l.site AND o.beat > "
    "clock_timestamp() - st.failover_delay * interval '1 second' AND o.broker_up))) FROM vistrel.pollers p JOIN "
    "vistrel.sites s ON s.id = p.site WHERE s.name = $1 AND p.name = session_user";
// Sets the outcomes on the lines claimRun inserted, matched by schedule, run time and host. That
// includes the run's own line, whose host is "". A host that has no line is left untouched.
const QByteArray finishRun =
    "UPDATE vistrel.schedule_runs r SET outcome = x.o FROM vistrel.sites s, json_to_recordset($4::json) AS x(h text, o "
    "text) WHERE s.id = r.site AND s.name = $1 AND r.schedule = $2 AND r.run_at = $3 AND r.host = x.h";
// True only when this login's operator sites include the site. It sets m_mayChange, which
// readOnlyWhy reports.
const QByteArray mayChangeSql = "SELECT EXISTS (SELECT 1 FROM vistrel.sites s WHERE s.name = $1 AND s.id IN (SELECT "
                                "vistrel.my_sites_as('operator')))";

// The run's line first, then its rooms, as the statements above take them.
QByteArray roomsJson(const QString& outcome, const scheduleKeeper::rooms& rooms)
{
    // Each outcome is cut to scheduleStore::maxOutcome characters. For example, "sent" with the
    // rooms {("r1", "ok")} gives [{"h":"","o":"sent"},{"h":"r1","o":"ok"}].
    QJsonArray a;
    a.append(QJsonObject{{"h", QString()}, {"o", outcome.left(scheduleStore::maxOutcome)}});
    for (const auto& [host, said] : rooms)
        a.append(QJsonObject{{"h", host}, {"o", said.left(scheduleStore::maxOutcome)}});
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// The schedule's fields as the statements take them from $2.
std::vector<pgConnection::param> fieldsOf(const schedule& s)
{
    // Hosts are stored only when the schedule picks rooms by host, and "" otherwise. Both guards
    // share one number: skipInUse is 1 and skipMaintenance is 2, so both set give 3. An invalid
    // until day goes as "", which the statements turn into NULL.
    const bool hosts = s.rooms == maintenanceWindow::choice::hosts;
    return {s.name.toUtf8(),
            QByteArray::number(hosts ? 1 : 0),
            s.words.toUtf8(),
            hosts ? s.hosts.join(u'\n').toUtf8() : QByteArray(""),
            QByteArray::number(s.when == schedule::repeat::weekly ? 1 : 0),
            s.from.toString(Qt::ISODate).toLatin1(),
            s.until.isValid() ? s.until.toString(Qt::ISODate).toLatin1() : QByteArray(""),
            QByteArray::number(s.days),
            QByteArray::number(s.minute),
            s.timeZone,
            QByteArray::number(s.graceMinutes),
            QByteArray::number(s.what == schedule::kind::report ? 1 : 0),
            QByteArray::number(s.action),
            QByteArray::number((s.skipInUse ? 1 : 0) | (s.skipMaintenance ? 2 : 0)),
            QByteArray::number(s.inUseMinutes),
            s.recipients.join(u'\n').toUtf8()};
}

} // namespace

struct pgSchedules::worker {
    settings s;
    platform::workThread* thread = nullptr;
    pgSchedules* owner = nullptr;
    pgConnection work;
    pgTeamNews news;
    // Made on the work thread in start, so the retry timer fires there. Resetting it in the
    // destructor's job drops a pending retry.
    std::unique_ptr<QObject> context;
    // True while a retry timer is pending, so several failures in a row schedule only one connect.
    bool retrying = false;
    // Set once endUnfinished has succeeded, so later reads, even after a reconnection, do not run
    // it again.
    bool unfinishedSaid = false;

    bool stopping() const { return thread->stopping(); }

    // Runs on the owner's thread. m_mayChange changes only on success, and a failure leaves the
    // last known value.
    void tellReach(bool ok, const QString& why, bool may)
    {
        pgSchedules* o = owner;
        thread->answer(o, [o, ok, why, may] {
            if (ok) o->m_mayChange = may;
            o->reached(ok, why);
            // Read again whole after every (re)connection: a change meanwhile was not heard.
            if (ok && o->changedElsewhere) o->changedElsewhere();
        });
    }

    void closeAll()
    {
        news.close();
        work.close();
    }

    // Both connections are closed first, so every attempt starts clean. The steps are: read the
    // connection file, open the working connection, check the schema version, set the deadlines,
    // open the listener for the site, then ask whether this login may change schedules. The first
    // failure returns its why, and lost closes whatever was opened.
    QString open(bool& may)
    {
        closeAll();
        pgConnectionFile where;
        if (QString why = where.read(s.connectionFile); !why.isEmpty()) return why;
        const auto stop = [this] { return stopping(); };
        QString why;
        if (!work.open(where.keywords, connectMs, stop, why)) return why;
        if (why = pgHistorySchema::refusedVersion(work); !why.isEmpty()) return why;
        work.setAnswerDeadline(answerMs);
        if (!work.exec("SET statement_timeout = " + QByteArray::number(statementMs), why)) return why;
        why = news.open(
            where.keywords, connectMs, stop, s.site, [this](const QSet<QString>& what) { heard(what); },
            [this](const QString& why) { lost(why); });
        if (!why.isEmpty()) return why;
        const auto me = work.query(mayChangeSql, {s.site.toUtf8()}, why);
        if (!me) return why;
        // True only for exactly one row holding "t", the text form of a true boolean.
        may = me->rows() == 1 && me->value(0, 0) == "t";
        return QString();
    }

    void connect()
    {
        // Cleared first, so a failure inside open can schedule a new retry through lost.
        retrying = false;
        if (stopping()) return;
        bool may = false;
        if (const QString why = open(may); !why.isEmpty()) return lost(why);
        news.succeeded();
        tellReach(true, QString(), may);
    }

    // Reports each failure, and reached passes on only a change. A new connect is scheduled only
    // when none is pending and the thread is not stopping, after the pause news.nextPauseMs gives
    // from retryMs and maxRetryMs.
    void lost(const QString& why)
    {
        closeAll();
        tellReach(false, why, false);
        if (retrying || stopping()) return;
        retrying = true;
        const int pause = news.nextPauseMs(s.retryMs, s.maxRetryMs);
        QTimer::singleShot(pause, context.get(), [this] { connect(); });
    }

    void heard(const QSet<QString>& what)
    {
        // Notices naming anything else are ignored.
        if (!what.contains(QStringLiteral("schedules"))) return;
        pgSchedules* o = owner;
        thread->answer(o, [o] {
            if (o->changedElsewhere) o->changedElsewhere();
        });
    }

    // A failure of the link itself is a lost link; the server's refusal is only said.
    QString failed(const QString& why)
    {
        // Only a broken link starts the reconnection. A statement the server refused leaves the
        // connection in use.
        if (work.isBroken()) lost(why);
        return why;
    }

    // Reads the schedules, then each one's last run, then, on a poller, its unfinished rooms. A
    // failed query returns its why with whatever was already put into `into`. A row the rule
    // refuses is left out and the rest stand.
    QString read(scheduleStore::kept& into)
    {
        if (!work.isOpen()) return QStringLiteral("the team's database cannot be reached now");
        QString why;
        const QByteArray site = s.site.toUtf8();
        const auto r = work.query(
            readSchedules, {site, QByteArray::number(scheduleStore::maxSchedules), QByteArray::number(s.maxListBytes)},
            why);
        if (!r) return failed(why);
        std::vector<pgCopyText::field> row;
        for (int i = 0; i < r->rows(); ++i) {
            row.clear();
            // A null stays an empty field, so scheduleOf can tell it from an empty text.
            for (int c = 0; c < pgScheduleRows::columnCount; ++c)
                row.push_back(r->isNull(i, c) ? pgCopyText::field() : pgCopyText::field(r->value(i, c)));
            schedule one;
            if (pgScheduleRows::scheduleOf(row, one)) into.schedules.push_back(std::move(one)); // else left out
        }
        const auto runs = work.query(readLastRuns, {site, QByteArray::number(scheduleStore::maxSchedules)}, why);
        if (!runs) return failed(why);
        for (int i = 0; i < runs->rows(); ++i) {
            row.clear();
            for (int c = 0; c < 3; ++c)
                row.push_back(runs->isNull(i, c) ? pgCopyText::field() : pgCopyText::field(runs->value(i, c)));
            qint64 id = 0, at = 0;
            QString outcome;
            if (!pgScheduleRows::runOf(row, id, at, outcome)) continue;
            into.lastRun.insert(id, at);
            into.lastOutcome.insert(id, outcome);
        }
        // A console never ends runs. A poller ends its unfinished rooms once, at its first
        // successful read.
        if (!s.runsHere || unfinishedSaid) return QString();
        const auto ended = work.query(endUnfinished, {site, QByteArray(notEnded)}, why);
        if (!ended) return failed(why);
        unfinishedSaid = true;
        // At most schedule::maxHosts rows are listed. A row whose id or host is out of bounds is
        // skipped.
        for (int i = 0; i < ended->rows() && i < schedule::maxHosts; ++i) {
            const auto id = pgCopyText::integer(ended->value(i, 0), 1, std::numeric_limits<qint64>::max());
            const auto host = pgCopyText::text(ended->value(i, 1), 255);
            if (id && host) into.unfinished[*id] << *host;
        }
        return QString();
    }

    // removed deletes by id. Otherwise an id above 0 changes that schedule and any other id adds
    // one. The parameters are the site as $1, the fields as $2 to $17, and, for a change only, the
    // id as $18.
    QString change(const schedule& c, bool removed)
    {
        if (!work.isOpen()) return QStringLiteral("the team's database cannot be reached now");
        QString why;
        const QByteArray site = s.site.toUtf8();
        std::optional<pgResult> r;
        if (removed) {
            r = work.query(removeSchedule, {site, QByteArray::number(c.id)}, why);
        } else {
            std::vector<pgConnection::param> values{site};
            for (auto& v : fieldsOf(c)) values.push_back(std::move(v));
            if (c.id > 0) values.push_back(QByteArray::number(c.id));
            r = work.query(c.id > 0 ? changeSchedule : addSchedule, values, why);
        }
        // A refusal for lack of rights is put in the operator's words.
        if (!r) return explained(failed(why));
        // No row touched means the schedule was removed meanwhile, or the site was not found when
        // adding.
        if (r->affected() == 0)
            return QStringLiteral("the schedule is not in the team's database (removed meanwhile?)");
        return QString();
    }

    claimed claim(qint64 id, qint64 runMs, const QString& outcome, const rooms& rooms)
    {
        claimed got;
        if (!work.isOpen()) {
            got.error = QStringLiteral("the team's database cannot be reached now");
            return got;
        }
        // A poller sends a report only while it holds the duty; the claim below still makes it
        // one mail when two believe they do.
        if (s.runsHere && rooms.size() == 1 && rooms.front().first == QLatin1String(scheduleStore::reportRow)) {
            // Unanswered, it is asked again at the next look, within the run's grace.
            QString why;
            // A failed question counts as not holding the duty: elsewhere is set and no report is
            // sent on this look.
            const auto duty = work.query(holdsDuty, {s.site.toUtf8()}, why);
            if (!duty) failed(why);
            if (!duty || duty->rows() != 1 || duty->value(0, 0) != "t") {
                got.elsewhere = true;
                return got;
            }
        }
        // ON CONFLICT DO NOTHING returns only the lines this call inserted. For example, with
        // rooms r1 and r2, where another poller already holds r2, the result is "" and r1, so
        // runNew is true and hosts is [r1]. When the run's line already existed, runNew is false.
        const auto r = work.query(
            claimRun, {s.site.toUtf8(), QByteArray::number(id), QByteArray::number(runMs), roomsJson(outcome, rooms)},
            got.error);
        if (!r) {
            failed(got.error);
            return got;
        }
        QSet<QString> taken;
        for (int i = 0; i < r->rows(); ++i) taken.insert(QString::fromUtf8(r->value(i, 0)));
        got.runNew = taken.contains(QString());
        // In the order given.
        for (const auto& room : rooms)
            if (!room.first.isEmpty() && taken.contains(room.first)) got.hosts << room.first;
        return got;
    }

    void finish(qint64 id, qint64 runMs, const QString& outcome, const rooms& rooms)
    {
        // Nothing is answered. A failure only matters when it breaks the link.
        if (!work.isOpen()) return;
        QString why;
        if (!work.query(finishRun,
                        {s.site.toUtf8(), QByteArray::number(id), QByteArray::number(runMs), roomsJson(outcome, rooms)},
                        why))
            failed(why);
    }

    // The server's words name a table; the operator is told what they mean.
    static QString explained(const QString& why)
    {
        // Matches the server's message text for a missing right or a row-level security refusal.
        if (why.contains(QLatin1String("permission denied")) || why.contains(QLatin1String("row-level security")))
            return QStringLiteral("this console's login to the team's database may only read the schedules (an "
                                  "operator's login of the site changes them)");
        return why;
    }
};

pgSchedules::pgSchedules(settings s, QObject* parent) : QObject(parent), m_settings(std::move(s)) {}

pgSchedules::~pgSchedules()
{
    // Cleared first, so answers that check changedElsewhere find it empty from here on.
    changedElsewhere = nullptr;
    if (!m_thread) return;
    auto w = m_worker;
    // The connections and the context, with any pending retry, are ended on the work thread before
    // it stops. The copied shared pointer keeps the worker alive for this job.
    m_thread->post([w] {
        w->closeAll();
        w->context.reset();
    });
    m_thread->stop();
}

void pgSchedules::start()
{
    // A second call does nothing. The worker takes a copy of the settings, and its first job makes
    // the context on the thread and connects.
    if (m_thread) return;
    m_thread = std::make_unique<platform::workThread>(QStringLiteral("schedules"));
    m_worker = std::make_shared<worker>();
    m_worker->s = m_settings;
    m_worker->thread = m_thread.get();
    m_worker->owner = this;
    post([](worker& w) {
        w.context = std::make_unique<QObject>();
        w.connect();
    });
}

void pgSchedules::post(std::function<void(worker&)> job)
{
    if (!m_thread) return;
    // The job holds the shared worker, so the worker lives until the job has run.
    m_thread->post([w = m_worker, job = std::move(job)] { job(*w); });
}

void pgSchedules::load(std::function<void(std::shared_ptr<scheduleStore::kept>, QString)> done)
{
    if (!m_thread) return done(nullptr, QStringLiteral("the team's database is not used"));
    post([this, done](worker& w) {
        // Each load fills a fresh kept. On failure it is still handed over, partly filled,
        // together with why.
        auto got = std::make_shared<scheduleStore::kept>();
        const QString why = w.read(*got);
        w.thread->answer(this, [done, got, why] { done(got, why); });
    });
}

void pgSchedules::change(const schedule& s, bool removed, const std::vector<schedule>&,
                         std::function<void(QString)> done)
{
    if (!m_thread) return done(QStringLiteral("the team's database is not used"));
    post([this, s, removed, done](worker& w) {
        const QString why = w.change(s, removed);
        w.thread->answer(this, [done, why] { done(why); });
    });
}

QString pgSchedules::readOnlyWhy() const
{
    // Unreachability comes first, with the last why. For example: "The team's database cannot be
    // reached now: timeout."
    if (!m_reachable)
        return "The team's database cannot be reached now" +
               (m_unreachable.isEmpty() ? QString() : ": " + m_unreachable) + ".";
    if (!m_mayChange)
        return QStringLiteral("This console's login to the team's database may only read the schedules (an operator's "
                              "login of the site changes them).");
    return {};
}

void pgSchedules::claim(qint64 id, qint64 runMs, const QString& outcome, const rooms& rooms,
                        std::function<void(claimed)> done)
{
    if (!m_thread) {
        claimed none;
        none.error = QStringLiteral("the team's database is not used");
        return done(none);
    }
    post([this, id, runMs, outcome, rooms, done](worker& w) {
        const claimed got = w.claim(id, runMs, outcome, rooms);
        w.thread->answer(this, [done, got] { done(got); });
    });
}

void pgSchedules::finish(qint64 id, qint64 runMs, const QString& outcome, const rooms& rooms)
{
    // Without a started thread, post drops the job.
    post([id, runMs, outcome, rooms](worker& w) { w.finish(id, runMs, outcome, rooms); });
}

void pgSchedules::reached(bool ok, const QString& why)
{
    // The why is always updated to the latest. The signal goes out only for the first report or a
    // change of reach.
    m_unreachable = ok ? QString() : why;
    if (m_told && ok == m_reachable) return;
    m_told = true;
    m_reachable = ok;
    emit reachChanged(ok, why);
}
