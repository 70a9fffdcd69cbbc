#include "history/pgConnection.h"

#include <QDeadlineTimer>

#include <libpq-fe.h>
#include <poll.h>

pgResult::pgResult(pg_result* r) : m_r(r, PQclear) {}
int pgResult::rows() const { return m_r ? PQntuples(m_r.get()) : 0; }
int pgResult::columns() const { return m_r ? PQnfields(m_r.get()) : 0; }
bool pgResult::isNull(int row, int col) const
{
    return !m_r || row >= rows() || col >= columns() || PQgetisnull(m_r.get(), row, col);
}
QByteArray pgResult::value(int row, int col) const
{
    if (isNull(row, col)) return {};
    return QByteArray(PQgetvalue(m_r.get(), row, col), PQgetlength(m_r.get(), row, col));
}
qint64 pgResult::affected() const { return m_r ? QByteArray(PQcmdTuples(m_r.get())).toLongLong() : 0; }

pgConnection::~pgConnection() { close(); }

void pgConnection::close()
{
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
}

bool pgConnection::isBroken() const { return !m_conn || PQstatus(m_conn) != CONNECTION_OK; }

int pgConnection::serverVersion() const { return m_conn ? PQserverVersion(m_conn) : 0; }

QString pgConnection::errorText() const
{
    return m_conn ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed() : QStringLiteral("not connected");
}

bool pgConnection::open(const std::vector<std::pair<QByteArray, QByteArray>>& keywords, int timeoutMs,
                        const std::function<bool()>& stopping, QString& why)
{
    close();
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : keywords) {
        keys.push_back(k.constData());
        values.push_back(v.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    m_conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!m_conn) {
        why = QStringLiteral("out of memory");
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (PQstatus(m_conn) != CONNECTION_BAD) {
        if (st == PGRES_POLLING_OK) break;
        if (st == PGRES_POLLING_FAILED) break;
        if (deadline.hasExpired() || (stopping && stopping())) {
            why = QStringLiteral("no answer from the database in time");
            close();
            return false;
        }
        pollfd p{PQsocket(m_conn), short(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int n = ::poll(&p, 1, 200);
        if (n == 0) continue;
        st = PQconnectPoll(m_conn);
    }
    if (PQstatus(m_conn) != CONNECTION_OK) {
        why = errorText();
        close();
        return false;
    }
    // The server's notices (a rollback with nothing to roll back) are no news to anyone.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    return true;
}

bool pgConnection::exec(const QByteArray& sql, QString& why) { return query(sql, {}, why).has_value(); }

std::optional<pgResult> pgConnection::query(const QByteArray& sql, const std::vector<param>& params, QString& why)
{
    if (!m_conn) {
        why = errorText();
        return std::nullopt;
    }
    std::vector<const char*> values;
    for (const param& p : params) values.push_back(p ? p->constData() : nullptr);
    PGresult* r = params.empty() ? PQexec(m_conn, sql.constData())
                                 : PQexecParams(m_conn, sql.constData(), int(values.size()), nullptr, values.data(),
                                                nullptr, nullptr, 0);
    pgResult res(r);
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        why = r ? QString::fromUtf8(PQresultErrorMessage(r)).trimmed() : errorText();
        return std::nullopt;
    }
    return res;
}

namespace {

// The results a command leaves after its COPY, up to its end: false with why at the first error.
bool drainResults(pg_conn* c, bool ok, QString& why)
{
    while (PGresult* r = PQgetResult(c)) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            if (ok) why = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
            ok = false;
        }
        PQclear(r);
    }
    return ok;
}

} // namespace

bool pgConnection::copyIn(const QByteArray& sql, const QByteArray& rows, QString& why)
{
    if (!m_conn) {
        why = errorText();
        return false;
    }
    PGresult* r = PQexec(m_conn, sql.constData());
    const bool started = r && PQresultStatus(r) == PGRES_COPY_IN;
    if (!started) {
        why = r ? QString::fromUtf8(PQresultErrorMessage(r)).trimmed() : errorText();
        PQclear(r);
        return false;
    }
    PQclear(r);
    bool ok = true;
    if (PQputCopyData(m_conn, rows.constData(), int(rows.size())) != 1 || PQputCopyEnd(m_conn, nullptr) != 1) {
        ok = false;
        why = errorText();
    }
    return drainResults(m_conn, ok, why);
}

bool pgConnection::copyOut(const QByteArray& sql, qint64 maxLineBytes, qint64 maxBytes,
                           const std::function<bool(const QByteArray& line)>& row, QString& why)
{
    if (!m_conn) {
        why = errorText();
        return false;
    }
    PGresult* r = PQexec(m_conn, sql.constData());
    const bool started = r && PQresultStatus(r) == PGRES_COPY_OUT;
    if (!started) {
        why = r ? QString::fromUtf8(PQresultErrorMessage(r)).trimmed() : errorText();
        PQclear(r);
        return false;
    }
    PQclear(r);
    bool ok = true;
    qint64 total = 0;
    for (;;) {
        char* buf = nullptr;
        const int n = PQgetCopyData(m_conn, &buf, 0);
        if (n < 0) break; // -1: the end; -2: a failure, told by the results below
        // Past a bound or once the reader has had enough, the rest of the stream is read
        // and dropped: the connection stays usable.
        total += n;
        if (ok && (n > maxLineBytes + 1 || total > maxBytes)) {
            ok = false;
            why = QStringLiteral("the database sent more than a read may hold");
        }
        if (ok) {
            QByteArray line(buf, n);
            if (line.endsWith('\n')) line.chop(1);
            if (!row(line)) ok = false;
        }
        PQfreemem(buf);
    }
    return drainResults(m_conn, true, why) && ok;
}
