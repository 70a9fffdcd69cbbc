#include "history/pgTeamAssignment.h"

#include "history/pgAssignmentRows.h"
#include "history/pgTeamLink.h"

#include <QTimer>

namespace {

const QByteArray readRooms =
    "SELECT a.host, p.name FROM vistrel.assignment a JOIN vistrel.pollers p ON p.id = a.poller JOIN vistrel.sites s "
    "ON s.id = a.site WHERE s.name = $1 ORDER BY a.host LIMIT $2";
// Alive as the beat's round counts a poller: its last beat younger than the site's delay,
// and the site not left since (a clean stop).
const QByteArray readLeases =
    "SELECT p.name, l.beat > now() - d.delay * interval '1 second' AND l.left_at IS NULL, l.broker_up, "
    "round(date_part('epoch', l.beat) * 1000)::bigint, (SELECT count(*) FROM vistrel.assignment a WHERE a.site = "
    "l.site AND a.poller = l.poller), "
    "d.delay FROM vistrel.poller_leases l JOIN vistrel.pollers p ON p.id = l.poller JOIN vistrel.sites s ON s.id = "
    "l.site CROSS JOIN LATERAL (SELECT coalesce((SELECT st.failover_delay FROM vistrel.site_settings st WHERE st.site "
    "= l.site), 30) AS delay) d WHERE s.name = $1 ORDER BY p.name LIMIT $2";

} // namespace

struct pgTeamAssignment::worker {
    settings s;
    platform::workThread* thread = nullptr;
    pgTeamAssignment* owner = nullptr; // answers go to it, on the window's thread
    std::unique_ptr<pgTeamLink> link;  // made and ended on the thread
    std::unique_ptr<QTimer> leasesTimer;
    bool sentRooms = false;                // the next read with the rooms tells only what changed
    QHash<QString, QString> last;          // host -> poller, as last sent
    std::shared_ptr<siteAssignment> known; // the last one sent with its rooms

    void start()
    {
        pgTeamLink::hooks h;
        h.connected = [this] {
            // After a loss the console looks at every room again: what changed meanwhile is not known.
            sentRooms = false;
            return read(true);
        };
        h.heard = [this](const QList<std::pair<QString, QString>>& notices) {
            for (const auto& [site, what] : notices)
                if (site == s.site && what == "assignment") return read(true);
            return QString();
        };
        h.reach = [this](bool ok, const QString& why) {
            if (ok) leasesTimer->start(s.leasesEveryMs);
            else leasesTimer->stop();
            pgTeamAssignment* o = owner;
            thread->answer(o, [o, ok, why] { o->reached(ok, why); });
        };
        link = std::make_unique<pgTeamLink>(*thread, s.connectionFile, s.retryMs, s.maxRetryMs, std::move(h));
        leasesTimer = std::make_unique<QTimer>(link->context());
        QObject::connect(leasesTimer.get(), &QTimer::timeout, leasesTimer.get(), [this] {
            if (!link->work().isOpen()) return;
            if (const QString why = read(false); !why.isEmpty()) link->lost(why);
        });
        link->connect();
    }

    // The leases, and with rooms the assignment in the same snapshot; "" or why.
    QString read(bool rooms)
    {
        QString why;
        const QByteArray site = s.site.toUtf8();
        pgConnection& work = link->work();
        if (!work.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", why)) return why;
        const auto leases = work.query(readLeases, {site, QByteArray::number(s.maxPollers)}, why);
        std::optional<pgResult> hosts;
        if (leases && rooms) hosts = work.query(readRooms, {site, QByteArray::number(qint64(s.maxRooms) + 1)}, why);
        if (!leases || (rooms && !hosts) || !work.exec("COMMIT", why)) {
            QString ignored;
            if (work.isOpen() && !work.isBroken()) work.exec("ROLLBACK", ignored);
            return why;
        }
        auto a = std::make_shared<siteAssignment>();
        for (int i = 0; i < leases->rows(); ++i) {
            siteAssignment::poller p;
            // A row out of bounds is left out; the others stand.
            if (pgAssignmentRows::leaseOf(pgTeamLink::rowOf(*leases, i), p, a->failoverDelay, why))
                a->pollers.append(p);
            else qWarning("team database: %s", qUtf8Printable(why));
        }
        if (!rooms) {
            // The site's first lease: the rooms are read with it.
            if (known && known->pollers.isEmpty() && !a->pollers.isEmpty()) return read(true);
            // The rooms as last read ride along: a reader of this one needs nothing else.
            if (known) {
                a->pollerOf = known->pollerOf;
                a->withRooms = false;
                a->full = false;
                send(a);
            }
            return QString();
        }
        if (hosts->rows() > s.maxRooms) {
            qWarning("team database: the site %s assigns more than %d rooms; its assignment was not read again",
                     qUtf8Printable(s.site), s.maxRooms);
            return QString();
        }
        a->withRooms = true;
        a->pollerOf.reserve(hosts->rows());
        for (int i = 0; i < hosts->rows(); ++i) {
            QString host, poller;
            if (pgAssignmentRows::roomOf(pgTeamLink::rowOf(*hosts, i), host, poller, why))
                a->pollerOf.insert(host, poller);
            else qWarning("team database: %s", qUtf8Printable(why));
        }
        // What changed is found here, so that the console's work follows the rooms that moved.
        a->full = !sentRooms;
        if (sentRooms) {
            for (auto it = a->pollerOf.cbegin(); it != a->pollerOf.cend(); ++it)
                if (last.value(it.key()) != it.value()) a->changed.append(it.key());
            for (auto it = last.cbegin(); it != last.cend(); ++it)
                if (!a->pollerOf.contains(it.key())) a->changed.append(it.key());
        }
        last = a->pollerOf;
        sentRooms = true;
        known = a;
        send(a);
        return QString();
    }

    void send(std::shared_ptr<siteAssignment> a)
    {
        pgTeamAssignment* o = owner;
        thread->answer(o, [o, a = std::shared_ptr<const siteAssignment>(std::move(a))] {
            if (a->withRooms) ++o->m_reads;
            emit o->read(a);
        });
    }
};

pgTeamAssignment::pgTeamAssignment(settings s, QObject* parent) : QObject(parent), m_settings(std::move(s)) {}

pgTeamAssignment::~pgTeamAssignment()
{
    if (!m_thread) return;
    // The thread's objects go on the thread, before it ends.
    auto w = m_worker;
    m_thread->post([w] {
        w->leasesTimer.reset();
        w->link.reset();
    });
    m_thread->stop();
}

void pgTeamAssignment::start()
{
    if (m_thread) return;
    m_thread = std::make_unique<platform::workThread>(QStringLiteral("teamAssignment"));
    m_worker = std::make_shared<worker>();
    m_worker->s = m_settings;
    m_worker->thread = m_thread.get();
    m_worker->owner = this;
    auto w = m_worker;
    m_thread->post([w] { w->start(); });
}

void pgTeamAssignment::reached(bool ok, const QString& why)
{
    if (m_told && ok == m_reachable) return;
    m_told = true;
    m_reachable = ok;
    emit reachChanged(ok, why);
}
