#include "poller/pollerLease.h"

#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistorySchema.h"
#include "history/pgRoomList.h"
#include "history/pgRoomListRows.h"
#include "history/pgTeamRows.h"
#include "platform/workThread.h"
#include "team/roomSecret.h"

#include <QCryptographicHash>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QTimer>

#include <libpq-fe.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <ctime>

namespace {

// The beat's answer: the site's delay on every row, one row per room (a NULL room for none).
const QByteArray beatSql = "SELECT b.delay_s, r.host FROM vistrel.poller_beat($1, $2::bytea, $3::boolean, "
                           "$4::boolean) b LEFT JOIN LATERAL unnest(b.rooms) r(host) ON true LIMIT $5";

// The site's rooms as the list's rows say them; a room's digest covers what its polling
// depends on (its fields as a list file keeps them), not how consoles show it.
bool readListedRooms(pgConnection& c, const QString& site, QList<pollerLease::listedRoom>& out, QString& why)
{
    std::vector<sharedRoom> rows;
    if (!pgRoomList::read(c, site, rows, why)) return false;
    out.clear();
    out.reserve(qsizetype(rows.size()));
    for (const sharedRoom& r : rows)
        out.append({r.host, r.level, QCryptographicHash::hash(pgRoomListRows::fields(r), QCryptographicHash::Sha256)});
    return true;
}

} // namespace

qint64 pollerLease::clockNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct pollerLease::worker {
    settings s;
    platform::workThread* thread = nullptr;
    pollerLease* owner = nullptr;
    pgConnection listen, work;
    std::unique_ptr<QObject> context; // on the thread: the timers
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer* beatTimer = nullptr;
    int delaySeconds = defaultDelaySeconds;
    bool brokerUp = false;
    qint64 firstBeatNs = 0; // when the answer to the first beat that went through came
    bool left = false;
    QSemaphore leaveDone; // released once the leave has its answer

    ~worker() { OPENSSL_cleanse(s.privateKey.data(), size_t(s.privateKey.size())); }

    bool stopping() const { return thread->stopping(); }
    int intervalMs() const { return delaySeconds * 1000 / 3; }
    // A beat waits its turn behind the site's other beats (their rounds hold the site's lock)
    // and may move thousands of rooms: two intervals, after which the lease it would give
    // has a third of the delay left.
    int statementMs() const { return 2 * intervalMs(); }
    QString setStatementBound()
    {
        QString why;
        work.setAnswerDeadline(statementMs() + intervalMs());
        if (!work.exec("SET statement_timeout = " + QByteArray::number(statementMs()), why)) return why;
        return QString();
    }

    void closeAll()
    {
        // Perhaps from its own signal: it goes once that has returned.
        if (notifier) {
            notifier->setEnabled(false);
            notifier.release()->deleteLater();
        }
        listen.close();
        work.close();
    }

    // Both connections, the listening one listening; "" or why. A connection that takes
    // longer than a beat interval is one the lease cannot wait for.
    QString open()
    {
        closeAll();
        pgConnectionFile where;
        if (QString why = where.read(s.connectionFile); !why.isEmpty()) return why;
        const auto stop = [this] { return stopping(); };
        QString why;
        if (!work.open(where.keywords, intervalMs(), stop, why)) return why;
        if (why = pgHistorySchema::refusedVersion(work); !why.isEmpty()) return why;
        if (why = setStatementBound(); !why.isEmpty()) return why;
        if (!listen.open(where.keywords, intervalMs(), stop, why) || !listen.exec("LISTEN vistrel_team", why))
            return why;
        notifier = std::make_unique<QSocketNotifier>(PQsocket(listen.handle()), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { heard(); });
        return QString();
    }

    // The list, then a beat: a connection (again) reads both as they stand.
    void tick()
    {
        if (stopping() || left) return;
        beatTimer->start(intervalMs());
        QString why;
        if (!work.isOpen() || work.isBroken() || !listen.isOpen()) {
            why = open();
            if (why.isEmpty()) why = readList();
            if (why.isEmpty()) why = readSecrets();
        }
        if (why.isEmpty()) why = beat();
        if (why.isEmpty()) why = reseal();
        if (!why.isEmpty()) fail(why);
    }

    // The connections go (the next tick opens them again) and the poller is told why.
    void fail(const QString& why)
    {
        closeAll();
        pollerLease* o = owner;
        thread->answer(o, [o, why] { emit o->beatFailed(why); });
    }

    // The broker reached: the round counts a poller that reaches it before one that does not,
    // so the lease says so now rather than at the next beat (at a cold start the others'
    // first claiming round must see it).
    void brokerReached(bool up)
    {
        const bool reached = up && !brokerUp;
        brokerUp = up;
        if (!reached || left || stopping() || !work.isOpen() || work.isBroken()) return;
        if (const QString why = beat(); !why.isEmpty()) fail(why);
    }

    QString beat()
    {
        QString why;
        const QByteArray key = s.publicKey.size() == 32 ? "\\x" + s.publicKey.toHex() : QByteArray();
        const qint64 sent = clockNs();
        // Half an interval from the first answer (a first beat that waited for the site's lock
        // came with the others that waited): the second beat on the timer claims, and one a
        // notice or the broker brings just after the first does not.
        const bool claim = firstBeatNs != 0 && sent - firstBeatNs >= qint64(intervalMs()) * 500000;
        const auto r = work.query(beatSql,
                                  {s.site.toUtf8(), key.isEmpty() ? pgConnection::param() : key,
                                   brokerUp ? QByteArray("true") : QByteArray("false"),
                                   claim ? QByteArray("true") : QByteArray("false"), QByteArray::number(maxRooms)},
                                  why);
        if (!r) return why;
        if (firstBeatNs == 0) firstBeatNs = clockNs();
        if (r->rows() < 1) return QStringLiteral("the beat gave no answer");
        const int delay = r->value(0, 0).toInt();
        if (delay >= 10 && delay <= 3600 && delay != delaySeconds) {
            delaySeconds = delay;
            if (why = setStatementBound(); !why.isEmpty()) return why;
        }
        QStringList rooms;
        rooms.reserve(r->rows());
        for (int i = 0; i < r->rows(); ++i)
            if (!r->isNull(i, 1)) rooms << QString::fromUtf8(r->value(i, 1));
        pollerLease* o = owner;
        const int d = delaySeconds;
        thread->answer(o, [o, sent, d, rooms] {
            ++o->m_beats;
            emit o->beaten(sent, d, rooms);
        });
        // A delay the site changed takes its new pace from here.
        if (beatTimer->interval() != intervalMs()) beatTimer->start(intervalMs());
        return QString();
    }

    QString readSecrets()
    {
        std::vector<pgRoomSecrets::copy> copies;
        QString why;
        if (!pgRoomSecrets::readOwn(work, s.site, copies, why)) return why;
        pollerLease* o = owner;
        thread->answer(o, [o, copies = std::move(copies)] { emit o->secretsRead(copies); });
        return QString();
    }

    // The copies the site's other pollers lack, sealed from this poller's own; "" or why
    // the database could not be asked (a copy that cannot be made is said, not a failure).
    QString reseal()
    {
        if (s.privateKey.isEmpty()) return QString();
        const QByteArray key = s.privateKey;
        QString why;
        const int written = pgRoomSecrets::resealMissing(
            work, s.site,
            [&key](const QByteArray& box, const QByteArray& ownContext, const QByteArray& toKey,
                   const QByteArray& toContext,
                   QString& bad) { return roomSecret::reseal(key, ownContext, box, toKey, toContext, bad); },
            why);
        if (written < 0) return why;
        if (written == 0 && why.isEmpty()) return QString();
        pollerLease* o = owner;
        thread->answer(o, [o, written, why] { emit o->resealed(written, why); });
        return QString();
    }

    QString readList()
    {
        QList<listedRoom> rooms;
        QString why;
        if (!readListedRooms(work, s.site, rooms, why)) return why;
        pollerLease* o = owner;
        thread->answer(o, [o, rooms = std::move(rooms)] { emit o->listRead(rooms); });
        return QString();
    }

    // The rooms go to the others now; a beat after it would take them back.
    void leave()
    {
        left = true;
        if (beatTimer) beatTimer->stop();
        qint32 rooms = 0;
        bool handed = false;
        QString why;
        if (!work.isOpen() || work.isBroken()) {
            why = QStringLiteral("the team's database is not reached");
        } else {
            work.setAnswerDeadline(leaveMs);
            const auto r = work.query("SELECT rooms, handed FROM vistrel.poller_leave($1)", {s.site.toUtf8()}, why);
            if (r && r->rows() == 1) {
                rooms = r->value(0, 0).toInt();
                handed = r->value(0, 1) == "t";
            } else if (r) {
                why = QStringLiteral("the leave gave no answer");
            }
        }
        closeAll();
        pollerLease* o = owner;
        thread->answer(o, [o, rooms, handed, why] { emit o->left(rooms, handed, why); });
        leaveDone.release();
    }

    // The listening connection has bytes: news, or the link's end (the next tick opens again).
    void heard()
    {
        PGconn* c = listen.handle();
        if (!c || left) return;
        if (PQconsumeInput(c) != 1 || PQstatus(c) != CONNECTION_OK)
            return fail(QString::fromUtf8(PQerrorMessage(c)).trimmed());
        bool rooms = false, assignment = false, secrets = false;
        while (PGnotify* n = PQnotifies(c)) {
            QString site, what;
            if (pgTeamRows::noticeOf(QByteArray(n->extra), site, what) && site == s.site) {
                rooms = rooms || what == QLatin1String("rooms");
                assignment = assignment || what == QLatin1String("assignment");
                secrets = secrets || what == QLatin1String("secrets");
            }
            PQfreemem(n);
        }
        if (!rooms && !assignment && !secrets) return;
        // A room added is assigned by the next round: this beat runs it. A room's copies come
        // after its row.
        QString why = rooms ? readList() : QString();
        if (why.isEmpty() && (rooms || secrets)) why = readSecrets();
        if (why.isEmpty() && (rooms || assignment)) why = beat();
        if (!why.isEmpty()) fail(why);
    }
};

pollerLease::pollerLease(settings s, QObject* parent) : QObject(parent), m_settings(std::move(s)) {}

pollerLease::~pollerLease()
{
    if (!m_thread) return;
    auto w = m_worker;
    if (!m_leaveBy.isForever()) w->leaveDone.tryAcquire(1, int(std::max<qint64>(m_leaveBy.remainingTime(), 0)));
    m_thread->post([w] {
        w->closeAll();
        w->context.reset();
    });
    m_thread->stop();
}

void pollerLease::start()
{
    if (m_thread) return;
    m_thread = std::make_unique<platform::workThread>(QStringLiteral("pollerLease"));
    m_worker = std::make_shared<worker>();
    m_worker->s = m_settings;
    m_worker->thread = m_thread.get();
    m_worker->owner = this;
    auto w = m_worker;
    m_thread->post([w] {
        w->context = std::make_unique<QObject>();
        w->beatTimer = new QTimer(w->context.get());
        w->beatTimer->setSingleShot(true);
        QObject::connect(w->beatTimer, &QTimer::timeout, w->context.get(), [w] { w->tick(); });
        w->tick();
    });
}

void pollerLease::leave()
{
    if (!m_thread || !m_leaveBy.isForever()) return;
    m_leaveBy = QDeadlineTimer(leaveMs);
    auto w = m_worker;
    m_thread->post([w] { w->leave(); });
}

void pollerLease::setBrokerUp(bool up)
{
    if (!m_thread) return;
    auto w = m_worker;
    m_thread->post([w, up] { w->brokerReached(up); });
}
