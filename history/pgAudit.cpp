#include "history/pgAudit.h"

#include "history/pgConnectionFile.h"
#include "history/pgHistoryRows.h"
#include "history/pgHistorySchema.h"

#include <libpq-fe.h>

#include <algorithm>
#include <limits>

namespace {

constexpr int connectMs = 10000;
constexpr int statementMs = 30000, answerGraceMs = 5000;

} // namespace

QString pgAudit::fail(const QString& why)
{
    QString ignored;
    m_db.exec("ROLLBACK", ignored);
    if (m_db.isBroken()) close();
    return why;
}

void pgAudit::close()
{
    m_db.close();
    m_siteId.clear();
    m_login.clear();
}

QString pgAudit::open(const pgConnectionFile& where, const QString& site, const std::function<bool()>& stopping)
{
    close();
    QString why;
    if (!m_db.open(where.keywords, connectMs, stopping, why)) return why;
    m_db.setAnswerDeadline(statementMs + answerGraceMs);
    if (why = pgHistorySchema::refusedVersion(m_db); !why.isEmpty()) {
        close();
        return why;
    }
    if (!m_db.exec("SET statement_timeout = " + QByteArray::number(statementMs), why)) {
        close();
        return why;
    }
    const auto s = m_db.query("SELECT id, session_user FROM vistrel.sites WHERE name = $1", {site.toUtf8()}, why);
    if (!s) {
        close();
        return why;
    }
    if (s->rows() != 1 || !pgCopyText::integer(s->value(0, 0), 1, 32767)) {
        close();
        return QStringLiteral("the site \"%1\" is not in the database, or the login %2 may not use it")
            .arg(site, where.user);
    }
    m_siteId = s->value(0, 0);
    m_login = QString::fromUtf8(s->value(0, 1));
    return QString();
}

QString pgAudit::write(const std::vector<auditEntry>& lines)
{
    if (!isOpen()) return QStringLiteral("not connected");
    QString why;
    if (!m_db.exec("BEGIN", why)) return fail(why);
    for (auditEntry e : lines) {
        // The author is the login whatever the line says: the row's policy takes no other.
        e.author = m_login;
        if (!pgAuditRows::keep(e)) continue;
        if (!m_db.query("INSERT INTO vistrel.audit (site, author, action, rooms, outcome) VALUES ($1, session_user, "
                        "$2, $3, $4)",
                        {m_siteId, e.action.toUtf8(), e.rooms.toUtf8(), e.outcome.toUtf8()}, why))
            return fail(why);
    }
    if (!m_db.exec("COMMIT", why)) return fail(why);
    return QString();
}

QString pgAudit::read(const auditQuery& q, std::vector<auditEntry>& out, bool* more)
{
    out.clear();
    if (more) *more = false;
    if (!isOpen()) return QStringLiteral("not connected");
    // COPY takes no parameters: the texts go in as libpq quotes a literal, the rest are
    // numbers of this program's own.
    QString bad;
    const auto literal = [&](const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        char* quoted = PQescapeLiteral(m_db.handle(), utf8.constData(), size_t(utf8.size()));
        if (!quoted) return QByteArray();
        const QByteArray l(quoted);
        PQfreemem(quoted);
        return l;
    };
    const auto ms = [](qint64 v) {
        return "timestamptz 'epoch' + " + QByteArray::number(std::clamp<qint64>(v, 0, pgHistoryRows::endMs)) +
               " * interval '1 millisecond'";
    };
    QByteArray where = "site = " + m_siteId + " AND at >= " + ms(q.fromMs) + " AND at <= " + ms(q.toMs);
    if (!q.author.isEmpty()) {
        const QByteArray a = literal(q.author);
        if (a.isEmpty()) return fail(QStringLiteral("the user's name cannot be quoted"));
        where += " AND author = " + a;
    }
    // A part of the rooms as it stands, never a pattern: "%" and "_" are what they are.
    if (!q.room.isEmpty()) {
        const QByteArray r = literal(q.room);
        if (r.isEmpty()) return fail(QStringLiteral("the room cannot be quoted"));
        where += " AND strpos(lower(rooms), lower(" + r + ")) > 0";
    }
    // A page goes on from a line read before, in the order of the time and then the id: its
    // time as the table keeps it (finer than the milliseconds read), or as read when the
    // line is gone since.
    if (q.pastId > 0) {
        const QByteArray id = QByteArray::number(q.pastId);
        where += QByteArray(q.newer ? " AND (at, id) > " : " AND (at, id) < ") +
                 "(COALESCE((SELECT p.at FROM vistrel.audit p WHERE p.id = " + id + "), " + ms(q.pastMs) + "), " + id +
                 ")";
    }
    const int most = std::clamp(q.most, 0, maxRows);
    // One more than asked says whether more are left.
    const QByteArray sql = "COPY (SELECT id, (extract(epoch FROM at) * 1000)::bigint, author, action, rooms, outcome "
                           "FROM vistrel.audit WHERE " +
                           where + (q.newer ? " ORDER BY at, id" : " ORDER BY at DESC, id DESC") + " LIMIT " +
                           QByteArray::number(most + 1) + ") TO STDOUT";
    QString why;
    const qint64 longestLine = 2 * (pgAuditRows::maxRoomsBytes + pgAuditRows::maxOutcomeBytes) + 4096;
    qint64 taken = 0;
    bool full = false;
    const bool ok = m_db.copyOut(
        sql, longestLine, maxReadBytes + longestLine,
        [&](const QByteArray& line) {
            // The lines as far as a read holds: the rest are past them.
            taken += line.size() + 1;
            if (int(out.size()) == most || taken > maxReadBytes) {
                full = true;
                return false;
            }
            auditEntry e;
            if (!pgAuditRows::decode(line, e, bad)) return false;
            out.push_back(std::move(e));
            return true;
        },
        why);
    if (!ok && !full) {
        out.clear();
        if (m_db.isBroken()) close();
        return bad.isEmpty() ? why : bad;
    }
    if (full && m_db.isBroken()) close();
    if (q.newer) std::reverse(out.begin(), out.end());
    if (more) *more = full;
    return QString();
}
