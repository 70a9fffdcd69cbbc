/*
 * Takes up rooms' open events and closes cleared ones in the team's database through a worker
 * that, once built, is touched only by jobs posted to its own work thread. Each public call posts
 * a job that edits the worker's queues and is then followed by a run. The retry timer posts an
 * empty job every retryMs, so whatever is left is tried again. A run closes before it takes, each
 * in queue order, and sends results to the owner's thread as handed and failed signals.
 */
#include "poller/pollerHandover.h"

#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgHistorySchema.h"
#include "platform/workThread.h"

#include <QSet>

#include <deque>

namespace {
constexpr int connectMs = 10000;
constexpr int answerMs = 15000;
} // namespace

struct pollerHandover::worker {
    QString connectionFile, site;
    pollerHandover* owner = nullptr;
    platform::workThread* thread = nullptr;
    pgConnection db;
    QStringList toTake;   // in the order given
    QSet<QString> taking; // toTake's hosts
    std::deque<pgEventHandover::handed> toClose;
    QString lastFailure;

    bool stopping() const { return thread->stopping(); }

    // Returns "" with a usable connection, else why. An unbroken open connection is kept;
    // otherwise the connection file is read anew, and a refused schema version closes the
    // connection again.
    QString open()
    {
        if (db.isOpen() && !db.isBroken()) return QString();
        db.close();
        pgConnectionFile where;
        if (QString why = where.read(connectionFile); !why.isEmpty()) return why;
        QString why;
        if (!db.open(
                where.keywords, connectMs, [this] { return stopping(); }, why))
            return why;
        if (why = pgHistorySchema::refusedVersion(db); !why.isEmpty()) {
            db.close();
            return why;
        }
        db.setAnswerDeadline(answerMs);
        return QString();
    }

    // Closes first (an event cleared here goes before the rooms' next takes), then takes.
    void run()
    {
        if (toTake.isEmpty() && toClose.empty()) return;
        QString why = open();
        while (why.isEmpty() && !toClose.empty() && !stopping()) {
            // A close that fails without a reason is dropped as done; one with a reason stays at
            // the front for the next run.
            if (!pgEventHandover::close(db, site, toClose.front(), why) && !why.isEmpty()) break;
            toClose.pop_front();
        }
        while (why.isEmpty() && !toTake.isEmpty() && !stopping()) {
            QList<pgEventHandover::handed> got;
            const QString host = toTake.front();
            // A failed take keeps the host at the front of toTake and in taking, so the retry
            // begins with it.
            if (!pgEventHandover::take(db, site, host, got, why)) break;
            taking.remove(toTake.takeFirst());
            pollerHandover* o = owner;
            if (!got.isEmpty()) thread->answer(o, [o, host, got] { emit o->handed(host, got); });
        }
        // Only a changed outcome is told: a repeated reason is not sent again, and a success
        // clears lastFailure so that the next failure is told.
        if (why == lastFailure) return;
        lastFailure = why;
        if (why.isEmpty()) return;
        db.close();
        pollerHandover* o = owner;
        thread->answer(o, [o, why] { emit o->failed(why); });
    }
};

pollerHandover::pollerHandover(const QString& connectionFile, const QString& site, QObject* parent)
    : QObject(parent),
      m_worker(std::make_shared<worker>()),
      m_thread(std::make_unique<platform::workThread>(QStringLiteral("pollerHandover")))
{
    m_worker->connectionFile = connectionFile;
    m_worker->site = site;
    m_worker->owner = this;
    m_worker->thread = m_thread.get();
    m_retry.setInterval(retryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] { post([](worker&) {}); });
    m_retry.start();
}

pollerHandover::~pollerHandover()
{
    auto w = m_worker;
    m_thread->post([w] { w->db.close(); });
    m_thread->stop();
}

void pollerHandover::post(std::function<void(worker&)> job)
{
    auto w = m_worker;
    m_thread->post([w, job = std::move(job)] {
        job(*w);
        w->run();
    });
}

void pollerHandover::take(const QStringList& hosts)
{
    if (hosts.isEmpty()) return;
    // A host already queued is skipped, so toTake holds each host once, in the order first asked.
    post([hosts](worker& w) {
        for (const QString& h : hosts)
            if (!w.taking.contains(h)) {
                w.taking.insert(h);
                w.toTake.append(h);
            }
    });
}

void pollerHandover::drop(const QStringList& hosts)
{
    if (hosts.isEmpty()) return;
    post([hosts](worker& w) {
        bool any = false;
        // Example: toTake [a, b, c] with drop [b] leaves taking {a, c} and toTake [a, c].
        for (const QString& h : hosts) any = w.taking.remove(h) || any;
        if (any) w.toTake.removeIf([&w](const QString& h) { return !w.taking.contains(h); });
    });
}

void pollerHandover::close(const pgEventHandover::handed& h)
{
    post([h](worker& w) { w.toClose.push_back(h); });
}
