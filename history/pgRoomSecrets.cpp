/*
 * Keeps one sealed copy of a room's secret for each poller of the site whose lease carries a
 * 32-byte public key. write seals the secret to each such key through the caller's sealer and
 * replaces the host's copies in one transaction. readOwn returns the copies held for the pollers
 * whose login is the session's, and resealMissing uses them to make the copies that
 * vistrel.secrets_missing reports. Bytes travel as bytea hex text, "\x" followed by hex digits.
 * context ties each copy to its site, host and poller name.
 */
#include "history/pgRoomSecrets.h"

#include "history/pgConnection.h"
#include "history/pgCopyText.h"

#include <QHash>

namespace pgRoomSecrets {

namespace {

// Anything without the "\x" prefix gives an empty array, which the callers' size checks then pass
// by.
QByteArray bytesOf(const QByteArray& hex)
{
    // bytea in its hex form, "\x..." (the server's default output).
    return hex.startsWith("\\x") ? QByteArray::fromHex(hex.mid(2)) : QByteArray();
}

QByteArray hexOf(const QByteArray& bytes) { return "\\x" + bytes.toHex(); }

QString rolledBack(pgConnection& c, const QString& why)
{
    QString ignored;
    c.exec("ROLLBACK", ignored);
    return why;
}

} // namespace

// Lines are separated by newlines; the same text must be given when a copy is made and when it is
// resealed.
QByteArray context(const QString& site, const QString& host, const QString& poller)
{
    return "vistrel room secret\n" + site.toUtf8() + '\n' + host.toUtf8() + '\n' + poller.toUtf8();
}

bool pollerKeys(pgConnection& c, const QString& site, std::vector<pollerKey>& out, QString& why)
{
    out.clear();
    const auto r = c.query("SELECT l.poller, p.name, l.public_key FROM vistrel.poller_leases l JOIN vistrel.pollers p "
                           "ON p.id = l.poller JOIN vistrel.sites s ON s.id = l.site WHERE s.name = $1 AND "
                           "l.public_key IS NOT NULL ORDER BY l.poller LIMIT 10000",
                           {site.toUtf8()}, why);
    if (!r) return false;
    for (int i = 0; i < r->rows(); ++i) {
        // A row whose id is out of range or whose key is not exactly 32 bytes is passed by without
        // an error.
        const auto id = pgCopyText::integer(r->value(i, 0), 1, 0x7fffffff);
        const QByteArray key = bytesOf(r->value(i, 2));
        if (!id || key.size() != 32) continue;
        out.push_back({qint32(*id), QString::fromUtf8(r->value(i, 1)), key});
    }
    return true;
}

QString write(pgConnection& c, const QString& site, const QString& host, const sealer& seal, int* copies)
{
    QString why;
    if (!c.exec("BEGIN", why)) return why;
    std::vector<pollerKey> keys;
    // The keys are read inside the transaction, so the copies written match the keys as they stand
    // at the DELETE.
    if (!pollerKeys(c, site, keys, why)) return rolledBack(c, why);
    if (keys.empty())
        return rolledBack(c, QStringLiteral("no poller of the site \"%1\" has given its key yet, so nothing was "
                                            "sealed: start the site's pollers first")
                                 .arg(site));
    // Every copy of the host is removed first, so one for a poller that no longer gives a key is
    // gone as well; any failure after this undoes the removal too.
    if (!c.query("DELETE FROM vistrel.room_secrets r USING vistrel.sites s WHERE s.name = $1 AND r.site = s.id AND "
                 "r.host = $2",
                 {site.toUtf8(), host.toUtf8()}, why))
        return rolledBack(c, why);
    for (const pollerKey& k : keys) {
        // An empty box means the sealer failed, with its reason in why.
        const QByteArray box = seal(k.publicKey, context(site, host, k.name), why);
        if (box.isEmpty()) return rolledBack(c, why);
        const auto r =
            c.query("INSERT INTO vistrel.room_secrets (site, host, poller, sealed_to, sealed) SELECT s.id, "
                    "$2, $3::integer, $4::bytea, $5::bytea FROM vistrel.sites s WHERE s.name = $1",
                    {site.toUtf8(), host.toUtf8(), QByteArray::number(k.poller), hexOf(k.publicKey), hexOf(box)}, why);
        if (!r) return rolledBack(c, why);
    }
    if (!c.exec("COMMIT", why)) return rolledBack(c, why);
    // copies is set only after a COMMIT that succeeds.
    if (copies) *copies = int(keys.size());
    return QString();
}

bool readOwn(pgConnection& c, const QString& site, std::vector<copy>& out, QString& why)
{
    out.clear();
    const auto r = c.query("SELECT r.host, r.sealed FROM vistrel.room_secrets r JOIN vistrel.sites s ON s.id = r.site "
                           "WHERE s.name = $1 AND r.poller IN (SELECT p.id FROM vistrel.pollers p WHERE p.site = s.id "
                           "AND p.login = session_user) ORDER BY r.host LIMIT " +
                               QByteArray::number(maxCopies),
                           {site.toUtf8()}, why);
    if (!r) return false;
    out.reserve(size_t(r->rows()));
    for (int i = 0; i < r->rows(); ++i) {
        const QByteArray box = bytesOf(r->value(i, 1));
        // A box outside minBoxBytes to maxBoxBytes is dropped rather than reported.
        if (box.size() < minBoxBytes || box.size() > maxBoxBytes) continue;
        out.push_back({QString::fromUtf8(r->value(i, 0)), box});
    }
    return true;
}

int resealMissing(pgConnection& c, const QString& site, const resealer& reseal, QString& why)
{
    const auto missing = c.query("SELECT host, poller, poller_name, public_key, session_user FROM "
                                 "vistrel.secrets_missing($1)",
                                 {site.toUtf8()}, why);
    // -1 means a failed statement, with why from the query; with nothing missing, why is left as
    // it was.
    if (!missing) return -1;
    if (missing->rows() == 0) return 0;
    std::vector<copy> own;
    if (!readOwn(c, site, own, why)) return -1;
    QHash<QString, QByteArray> mine;
    for (copy& k : own) mine.insert(k.host, std::move(k.sealed));
    // session_user is the same on every row, so row 0's value serves for all, as the poller part
    // of each own copy's context.
    const QString me = QString::fromUtf8(missing->value(0, 4));
    int written = 0;
    QString passed;
    for (int i = 0; i < missing->rows(); ++i) {
        const QString host = QString::fromUtf8(missing->value(i, 0));
        const QString to = QString::fromUtf8(missing->value(i, 2));
        const QByteArray key = bytesOf(missing->value(i, 3));
        QString bad;
        // A host with no own copy, or a key that is not 32 bytes, gives an empty box and is passed
        // by.
        const QByteArray box =
            mine.contains(host) && key.size() == 32
                ? reseal(mine.value(host), context(site, host, me), key, context(site, host, to), bad)
                : QByteArray();
        if (box.isEmpty()) {
            // Said without what the copy held: only where it was and for whom.
            passed = QStringLiteral("the copy of %1 for %2 was not made: %3").arg(host, to, bad);
            continue;
        }
        const auto r = c.query("SELECT vistrel.reseal($1, $2, $3::integer, $4::bytea, $5::bytea)",
                               {site.toUtf8(), host.toUtf8(), missing->value(i, 1), hexOf(key), hexOf(box)}, why);
        if (!r) return -1;
        // A copy counts as written only when vistrel.reseal answers "t"; a statement that fails
        // ends the call with -1.
        if (r->rows() == 1 && r->value(0, 0) == "t") ++written;
    }
    why = passed;
    return written;
}

} // namespace pgRoomSecrets
