#include "history/teamAudit.h"

#include "history/pgAudit.h"
#include "history/pgConnectionFile.h"

#include <QPointer>

#include <deque>

namespace {
// A database that could not take the lines is tried again after this long.
constexpr int retryMs = 30 * 1000;
// Lines written in one transaction at most.
constexpr size_t linesPerWrite = 500;
} // namespace

struct teamAudit::worker {
    QString file, site;
    const platform::workThread* thread = nullptr;
    pgAudit db;
    std::deque<auditEntry> waiting;

    QString ensureOpen()
    {
        if (db.isOpen()) return {};
        pgConnectionFile where;
        QString why = where.read(file);
        if (why.isEmpty()) why = db.open(where, site, [this] { return thread->stopping(); });
        return why;
    }

    QString flush()
    {
        QString why = ensureOpen();
        while (why.isEmpty() && !waiting.empty()) {
            const size_t n = std::min(linesPerWrite, waiting.size());
            why = db.write(std::vector<auditEntry>(waiting.begin(), waiting.begin() + qsizetype(n)));
            if (why.isEmpty()) waiting.erase(waiting.begin(), waiting.begin() + qsizetype(n));
        }
        return why;
    }
};

teamAudit::teamAudit(const QString& connectionFile, const QString& site, QObject* parent)
    : QObject(parent), m_worker(std::make_shared<worker>())
{
    m_worker->file = connectionFile;
    m_worker->site = site;
    m_worker->thread = &m_thread;
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMs);
    connect(&m_retry, &QTimer::timeout, this, &teamAudit::flush);
}

teamAudit::~teamAudit()
{
    m_retry.stop();
    // Lines still waiting when the console leaves the team are not waited for (a database
    // that does not answer never holds the window's close): this computer's file has them.
    // The worker goes on the thread that used it: its connection is that thread's.
    m_thread.post([w = std::move(m_worker)]() mutable { w.reset(); });
    m_thread.stop();
}

QString teamAudit::auditSourceName() const { return QStringLiteral("the team's database"); }

void teamAudit::add(const auditEntry& line)
{
    ++m_waiting;
    m_thread.post([w = m_worker, line] {
        w->waiting.push_back(line);
        if (w->waiting.size() > size_t(maxWaiting)) w->waiting.pop_front();
    });
    if (!m_retry.isActive()) flush();
}

void teamAudit::flush()
{
    if (m_flushing) return;
    m_flushing = true;
    m_thread.post([this, w = m_worker] {
        const QString why = w->flush();
        const int left = int(w->waiting.size());
        const QString login = w->db.login();
        m_thread.answer(this, [this, why, left, login] { flushed(why, left, login); });
    });
}

void teamAudit::flushed(const QString& error, int left, const QString& login)
{
    m_flushing = false;
    if (!login.isEmpty()) m_login = login;
    const bool more = m_waiting != left && error.isEmpty(); // lines handed over meanwhile
    m_waiting = left;
    emit written(error);
    if (!error.isEmpty()) m_retry.start();
    else if (more) flush();
}

void teamAudit::readAudit(const auditQuery& q, QObject* receiver, answer done)
{
    QPointer<QObject> to(receiver);
    m_thread.post([this, w = m_worker, q, to, done = std::move(done)] {
        auto got = std::make_shared<std::vector<auditEntry>>();
        // The console's own lines waiting are written first, so that the answer holds them
        // (a database that takes none of them may still answer).
        w->flush();
        QString why = w->ensureOpen();
        bool more = false;
        if (why.isEmpty()) why = w->db.read(q, *got, &more);
        if (!why.isEmpty()) why = QStringLiteral("The team's audit trail cannot be read now: %1").arg(why);
        m_thread.answer(this, [to, got, more, why, done] {
            if (to) done(*got, more, why);
        });
    });
}
