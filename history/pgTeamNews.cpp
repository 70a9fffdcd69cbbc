/*
 * Listens for one site's notices on a connection of its own and keeps the failure count behind the
 * retry pauses. open closes any earlier watch, starts LISTEN and watches the socket. readable
 * drains the notices into a set of what changed and calls heard, or calls lost when the link has
 * ended.
 */
#include "history/pgTeamNews.h"

#include "history/pgTeamRows.h"

#include <QSocketNotifier>

#include <libpq-fe.h>

#include <algorithm>

pgTeamNews::pgTeamNews() = default;

pgTeamNews::~pgTeamNews() { close(); }

QString pgTeamNews::open(const std::vector<std::pair<QByteArray, QByteArray>>& keywords, int connectMs,
                         const std::function<bool()>& stopping, const QString& site,
                         std::function<void(const QSet<QString>&)> heard, std::function<void(const QString&)> lost)
{
    close();
    QString why;
    if (!m_listen.open(keywords, connectMs, stopping, why) || !m_listen.exec("LISTEN vistrel_team", why)) return why;
    m_site = site;
    m_heard = std::move(heard);
    m_lost = std::move(lost);
    m_notifier = std::make_unique<QSocketNotifier>(PQsocket(m_listen.handle()), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readable(); });
    return QString();
}

void pgTeamNews::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
    m_listen.close();
}

int pgTeamNews::nextPauseMs(int firstMs, int capMs)
{
    // With firstMs 1000 and capMs 30000 the pauses run 1000, 2000, 4000, 8000 and 16000, then
    // 30000. The shift stops at 16 so it cannot overflow.
    const qint64 pause = std::min<qint64>(qint64(firstMs) << std::min(m_failures, 16), capMs);
    ++m_failures;
    return int(pause);
}

// The listening connection has bytes: news, or the link's end.
void pgTeamNews::readable()
{
    PGconn* c = m_listen.handle();
    if (!c) return;
    if (PQconsumeInput(c) != 1 || PQstatus(c) != CONNECTION_OK) {
        const QString why = QString::fromUtf8(PQerrorMessage(c)).trimmed();
        return m_lost(why);
    }
    QSet<QString> what;
    while (PGnotify* n = PQnotifies(c)) {
        QString site, changed;
        // Only notices of m_site count, and the set folds repeats, so several notices of one kind
        // give one entry.
        if (pgTeamRows::noticeOf(QByteArray(n->extra), site, changed) && site == m_site) what.insert(changed);
        PQfreemem(n);
    }
    if (!what.isEmpty()) m_heard(what);
}
