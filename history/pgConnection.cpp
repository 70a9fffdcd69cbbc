/*
 * Wraps libpq for the history code. pgResult owns one result, freed with PQclear, and reads cells
 * from it, treating a missing result or a cell past its bounds as null. pgConnection opens without
 * blocking, polling against a deadline and a stop check. It then runs statements through query,
 * copyIn and copyOut, each of which sends asynchronously, restarts the answer deadline with
 * sending(), and waits in waitInput. waitInput closes the connection on stop or on silence, after
 * which each call answers "not connected". takeResults drains every result of a command, so the
 * next command always starts on a connection that is ready for it.
 */
#include "history/pgConnection.h"

#include <QDeadlineTimer>

#include <libpq-fe.h>
#include <cerrno>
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
    // The length comes from PQgetlength, so a value holding zero bytes is kept whole.
    return QByteArray(PQgetvalue(m_r.get(), row, col), PQgetlength(m_r.get(), row, col));
}
bool pgResult::isCopy() const
{
    return m_r && (PQresultStatus(m_r.get()) == PGRES_COPY_IN || PQresultStatus(m_r.get()) == PGRES_COPY_OUT);
}
// PQcmdTuples gives "" for commands that report no count, which reads as 0.
qint64 pgResult::affected() const { return m_r ? QByteArray(PQcmdTuples(m_r.get())).toLongLong() : 0; }

pgConnection::~pgConnection() { close(); }

void pgConnection::close()
{
    // Calling this twice does no harm; the destructor relies on that.
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
}

// A connection never opened, or already closed, counts as broken.
bool pgConnection::isBroken() const { return !m_conn || PQstatus(m_conn) != CONNECTION_OK; }

int pgConnection::serverVersion() const { return m_conn ? PQserverVersion(m_conn) : 0; }

QString pgConnection::errorText() const
{
    return m_conn ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed() : QStringLiteral("not connected");
}

bool pgConnection::open(const std::vector<std::pair<QByteArray, QByteArray>>& keywords, int timeoutMs,
                        const std::function<bool()>& stopping, QString& why)
{
    // The arrays hold pointers into keywords, which outlives the call, and they end with nullptr
    // as libpq requires.
    close();
    m_stopping = stopping;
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
    // The first wait is for the socket to become writable, as a fresh connection attempt needs.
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
        // The 200 ms slices check the deadline and stopping about five times a second; a slice
        // that sees nothing is retried without calling PQconnectPoll.
        const int n = ::poll(&p, 1, 200);
        if (n == 0) continue;
        st = PQconnectPoll(m_conn);
    }
    // The loop also ends on a failed poll or a bad status; only CONNECTION_OK counts as open.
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

namespace {

// No result status: the results are read up to the command's end.
constexpr int noStatus = -1;

} // namespace

void pgConnection::sending()
{
    // An answer time of 0 or less means no bound.
    m_answerDue = m_answerMs > 0 ? QDeadlineTimer(m_answerMs) : QDeadlineTimer(QDeadlineTimer::Forever);
}

bool pgConnection::waitInput(QString& why)
{
    for (;;) {
        if (m_stopping && m_stopping()) {
            // The server rolls back what the connection had under way.
            close();
            why = QStringLiteral("given up: the program is stopping");
            return false;
        }
        if (m_answerDue.hasExpired()) {
            // A server that does not answer at all is left: whatever it had under way is
            // rolled back once it notices the connection gone.
            close();
            // The seconds are rounded up: 35000 ms gives 35 s and 35001 ms gives 36 s.
            why = QStringLiteral("the database did not answer within %1 s").arg((m_answerMs + 999) / 1000);
            return false;
        }
        pollfd p{PQsocket(m_conn), POLLIN, 0};
        const int n = ::poll(&p, 1, 200);
        // An interrupted poll is retried; any other poll error falls through to PQconsumeInput,
        // whose failure gives the reason.
        if (n < 0 && errno != EINTR) break;
        if (n > 0) break;
    }
    if (PQconsumeInput(m_conn) == 1) {
        // The bound is on the server's silence: a long read that keeps coming goes on.
        sending();
        return true;
    }
    why = errorText();
    return false;
}

bool pgConnection::takeResults(std::optional<pgResult>& last, int wanted, QString& why)
{
    // Every result of the command, up to its end: the first error is the one told, else
    // the last result is the command's.
    bool ok = true;
    for (;;) {
        // While PQisBusy holds, PQgetResult would block, so input is waited for first.
        while (PQisBusy(m_conn))
            if (!waitInput(why)) return false;
        PGresult* r = PQgetResult(m_conn);
        if (!r) break;
        pgResult res(r);
        const ExecStatusType st = PQresultStatus(r);
        // noStatus (-1) matches no real status, so query drains every result; a COPY stops at the
        // start of its stream and leaves the ending results for later.
        if (int(st) == wanted) {
            last = res;
            return true; // COPY: the stream follows
        }
        // Only the first error is kept, and draining goes on so the connection is ready for the
        // next command.
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && ok) {
            ok = false;
            why = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        }
        last = res;
    }
    if (ok && !last) why = errorText();
    return ok && last.has_value();
}

std::optional<pgResult> pgConnection::query(const QByteArray& sql, const std::vector<param>& params, QString& why)
{
    if (!m_conn) {
        why = errorText();
        return std::nullopt;
    }
    std::vector<const char*> values;
    // A missing parameter is sent as SQL NULL.
    for (const param& p : params) values.push_back(p ? p->constData() : nullptr);
    ++m_sent;
    sending();
    // Parameters go as text, with types left to the server.
    const int sent = params.empty() ? PQsendQuery(m_conn, sql.constData())
                                    : PQsendQueryParams(m_conn, sql.constData(), int(values.size()), nullptr,
                                                        values.data(), nullptr, nullptr, 0);
    if (!sent) {
        why = errorText();
        return std::nullopt;
    }
    std::optional<pgResult> last;
    if (!takeResults(last, noStatus, why)) return std::nullopt;
    return last;
}

bool pgConnection::copyIn(const QByteArray& sql, const QByteArray& rows, QString& why)
{
    if (!m_conn) {
        why = errorText();
        return false;
    }
    std::optional<pgResult> start;
    ++m_sent;
    sending();
    if (!PQsendQuery(m_conn, sql.constData()) || !takeResults(start, PGRES_COPY_IN, why)) return false;
    if (!start || !start->isCopy()) {
        why = QStringLiteral("the server did not take the rows");
        return false;
    }
    bool ok = true;
    if (PQputCopyData(m_conn, rows.constData(), int(rows.size())) != 1 || PQputCopyEnd(m_conn, nullptr) != 1) {
        ok = false;
        why = errorText();
    }
    std::optional<pgResult> end;
    QString failed;
    // waitInput may have closed the connection during the copy, hence the check.
    const bool ended = m_conn && takeResults(end, noStatus, failed);
    // A failure while sending the rows is reported ahead of any failure at the end.
    if (ok && !ended) why = failed;
    return ok && ended;
}

bool pgConnection::copyOut(const QByteArray& sql, qint64 maxLineBytes, qint64 maxBytes,
                           const std::function<bool(const QByteArray& line)>& row, QString& why)
{
    if (!m_conn) {
        why = errorText();
        return false;
    }
    std::optional<pgResult> start;
    ++m_sent;
    sending();
    if (!PQsendQuery(m_conn, sql.constData()) || !takeResults(start, PGRES_COPY_OUT, why)) return false;
    if (!start || !start->isCopy()) {
        why = QStringLiteral("the server sent no rows");
        return false;
    }
    bool ok = true;
    qint64 total = 0;
    for (;;) {
        char* buf = nullptr;
        // With async set, 0 means no whole row has arrived yet, and the call waits instead of
        // blocking.
        const int n = PQgetCopyData(m_conn, &buf, 1);
        if (n == 0) {
            if (!waitInput(why)) return false;
            continue;
        }
        if (n < 0) break; // -1: the end; -2: a failure, told by the results below
        // Past a bound or once the reader has had enough, the rest of the stream is read
        // and dropped: the connection stays usable.
        total += n;
        // n includes the line's newline: with maxLineBytes at 100, a 100-byte line (101 with its
        // newline) is taken and a 101-byte line is refused.
        if (ok && (n > maxLineBytes + 1 || total > maxBytes)) {
            ok = false;
            why = QStringLiteral("the database sent more than a read may hold");
        }
        if (ok) {
            QByteArray line(buf, n);
            if (line.endsWith('\n')) line.chop(1);
            // Once the reader declines a line, it gets no more, but the rest of the stream is
            // still drained.
            if (!row(line)) ok = false;
        }
        PQfreemem(buf);
    }
    std::optional<pgResult> end;
    QString failed;
    const bool ended = m_conn && takeResults(end, noStatus, failed);
    if (ok && !ended) why = failed;
    return ok && ended;
}
