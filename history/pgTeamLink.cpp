/*
 * Keeps a reader's two connections to the team's database on its work thread and passes what
 * happens on them to the reader's hooks. connect opens both and calls connected. heard turns the
 * listening socket's notices into the heard hook. Every failure goes to lost, which closes both,
 * tells reach and arms one retry in m_context, counting failures until a success.
 */
#include "history/pgTeamLink.h"

#include "history/pgConnectionFile.h"
#include "history/pgHistorySchema.h"
#include "history/pgTeamRows.h"
#include "platform/workThread.h"

#include <QSocketNotifier>
#include <QTimer>

#include <libpq-fe.h>

namespace {

constexpr int connectMs = 10000;
// The server's own bound on a statement, and ours on its silence.
constexpr int statementMs = 15000, answerMs = 30000;

} // namespace

pgTeamLink::pgTeamLink(const platform::workThread& thread, QString connectionFile, int retryMs, int maxRetryMs, hooks h)
    : m_thread(thread),
      m_file(std::move(connectionFile)),
      m_retryMs(retryMs),
      m_maxRetryMs(maxRetryMs),
      m_hooks(std::move(h)),
      m_context(std::make_unique<QObject>())
{}

pgTeamLink::~pgTeamLink() { close(); }

void pgTeamLink::close()
{
    // Perhaps from its own signal: it goes once that has returned.
    if (m_notifier) {
        // Disabled first, so no further activation reaches heard while the deletion waits.
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
    m_listen.close();
    m_work.close();
}

QString pgTeamLink::open()
{
    close();
    pgConnectionFile where;
    if (QString why = where.read(m_file); !why.isEmpty()) return why;
    const auto stop = [this] { return m_thread.stopping(); };
    QString why;
    if (!m_work.open(where.keywords, connectMs, stop, why)) return why;
    if (why = pgHistorySchema::refusedVersion(m_work); !why.isEmpty()) return why;
    m_work.setAnswerDeadline(answerMs);
    if (!m_work.exec("SET statement_timeout = " + QByteArray::number(statementMs), why)) return why;
    if (!m_listen.open(where.keywords, connectMs, stop, why) || !m_listen.exec("LISTEN vistrel_team", why)) return why;
    m_notifier = std::make_unique<QSocketNotifier>(PQsocket(m_listen.handle()), QSocketNotifier::Read);
    // The notifier is the handler's context, so the handler goes when close deletes the notifier.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { heard(); });
    return QString();
}

void pgTeamLink::connect()
{
    m_retrying = false;
    if (m_thread.stopping()) return;
    QString why = open();
    if (why.isEmpty()) why = m_hooks.connected();
    // A failing connected hook counts as a lost link, so it is retried like a failed open.
    if (!why.isEmpty()) return lost(why);
    m_failures = 0;
    m_hooks.reach(true, QString());
}

void pgTeamLink::lost(const QString& why)
{
    close();
    m_hooks.reach(false, why);
    // Each loss is told, but only one retry waits: a loss while one is pending adds no timer.
    if (m_retrying || m_thread.stopping()) return;
    m_retrying = true;
    // The shift stops at 16 so it cannot overflow. With retryMs 1000 and maxRetryMs 30000 the
    // pauses run 1000, 2000, 4000, 8000 and 16000, then 30000 from the sixth failure on.
    const int pause = int(std::min<qint64>(qint64(m_retryMs) << std::min(m_failures, 16), m_maxRetryMs));
    ++m_failures;
    QTimer::singleShot(pause, m_context.get(), [this] { connect(); });
}

void pgTeamLink::heard()
{
    PGconn* c = m_listen.handle();
    if (!c) return;
    if (PQconsumeInput(c) != 1 || PQstatus(c) != CONNECTION_OK)
        return lost(QString::fromUtf8(PQerrorMessage(c)).trimmed());
    QList<std::pair<QString, QString>> notices;
    // Every queued notice is drained and freed, and a payload noticeOf cannot read is dropped. No
    // site is filtered here; that is left to the hook.
    while (PGnotify* n = PQnotifies(c)) {
        QString site, what;
        if (pgTeamRows::noticeOf(QByteArray(n->extra), site, what)) notices.append({site, what});
        PQfreemem(n);
    }
    if (notices.isEmpty()) return;
    if (const QString why = m_hooks.heard(notices); !why.isEmpty()) lost(why);
}

std::vector<pgCopyText::field> pgTeamLink::rowOf(const pgResult& r, int row)
{
    std::vector<pgCopyText::field> out;
    out.reserve(size_t(r.columns()));
    for (int c = 0; c < r.columns(); ++c)
        out.push_back(r.isNull(row, c) ? pgCopyText::field() : pgCopyText::field(r.value(row, c)));
    return out;
}
