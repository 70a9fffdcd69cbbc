/*
 * Keeps a site's alert channels in the team's PostgreSQL database from a worker on its own thread.
 * The worker opens a query connection and a notice listener, reads the channels and tests, and
 * reads again when a notice names alerts or alerttests; after a loss it reconnects after a pause.
 * Results cross back to the owner's thread through thread->answer, where the owner keeps its state
 * and emits its signals. A poller opens its sealed copy of each channel's address and seals copies
 * for pollers lacking one. A console adds, changes and removes channels and asks tests, which a
 * poller takes and answers while the console watches the ask's row.
 */
#include "history/pgAlertChannels.h"

#include "history/pgConnection.h"
#include "history/pgConnectionFile.h"
#include "history/pgAlertRows.h"
#include "history/pgHistorySchema.h"
#include "history/pgTeamNews.h"
#include "history/pgTeamRows.h"

#include <QTimer>

#include <openssl/crypto.h>

#include <limits>

namespace {

// connectMs bounds each connection attempt, and statementMs is the server's statement_timeout.
// answerMs is the client's deadline for any answer and also the time a console gives a poller that
// took a test to write its answer.
constexpr int connectMs = 10000;
constexpr int statementMs = 15000, answerMs = 30000;
// The most bytes of a sealed copy taken (a copy holds an address and a token).
constexpr qsizetype maxSealedBytes = 8192;

// The window sum keeps a running total of the hosts and kinds bytes in id order, so $4 stops the
// list at the first channel past the byte budget, and $3 caps the count. Column 16 is the sealed
// copy in base64 for the poller named $2 whose login is the session's, else null.
const QByteArray readChannels =
    "SELECT c.id, c.name, c.kind, c.matrix_room, c.rooms, c.words, c.hosts, c.kinds, c.clears, c.one_per_outage, "
    "c.after_minutes, c.enabled, c.has_token, c.author, round(date_part('epoch', c.changed) * 1000)::bigint, (SELECT "
    "count(*) FROM vistrel.alert_secrets x WHERE x.channel = c.id), encode((SELECT x.sealed FROM vistrel.alert_secrets "
    "x JOIN vistrel.pollers p ON p.id = x.poller WHERE x.channel = c.id AND p.site = c.site AND p.name = $2 AND "
    "p.login = session_user), 'base64') FROM (SELECT a.*, sum(octet_length(a.hosts) + octet_length(a.kinds)) OVER "
    "(ORDER BY a.id) AS upto FROM vistrel.alert_channels a JOIN vistrel.sites s ON s.id = a.site WHERE s.name = $1) c "
    "WHERE c.upto <= $4 ORDER BY c.id LIMIT $3";
const QByteArray addChannel =
    "INSERT INTO vistrel.alert_channels (site, name, kind, matrix_room, rooms, words, hosts, kinds, clears, "
    "one_per_outage, after_minutes, enabled, has_token) SELECT s.id, $2, $3, $4, $5, $6, $7, $8, $9::boolean, "
    "$10::boolean, $11::integer, $12::boolean, $13::boolean FROM vistrel.sites s WHERE s.name = $1 RETURNING id";
// has_token changes only when $14 says the change brings new secrets; otherwise the stored flag
// stays.
const QByteArray changeChannel =
    "UPDATE vistrel.alert_channels c SET name = $3, kind = $4, matrix_room = $5, rooms = $6, words = $7, hosts = $8, "
    "kinds = $9, clears = $10::boolean, one_per_outage = $11::boolean, after_minutes = $12::integer, enabled = "
    "$13::boolean, has_token = CASE WHEN $14::boolean THEN $15::boolean ELSE c.has_token END FROM vistrel.sites s "
    "WHERE s.id = c.site AND s.name = $1 AND c.id = $2 RETURNING c.id";
const QByteArray removeChannel =
    "DELETE FROM vistrel.alert_channels c USING vistrel.sites s WHERE s.id = c.site AND s.name = $1 AND c.id = $2";
// The pollers of the site that told their key, and whether each has a copy of the channel.
const QByteArray pollerKeys =
    "SELECT p.id, p.name, encode(p.public_key, 'base64'), EXISTS (SELECT 1 FROM vistrel.alert_secrets x WHERE "
    "x.channel = $2 AND x.poller = p.id) FROM vistrel.pollers p JOIN vistrel.sites s ON s.id = p.site WHERE s.name = "
    "$1 AND p.public_key IS NOT NULL ORDER BY p.id";
const QByteArray dropCopies = "DELETE FROM vistrel.alert_secrets WHERE channel = $1";
// A copy already present for that poller stays, and affected() then reads 0, which sealForOthers
// counts as no copy made.
const QByteArray addCopy = "INSERT INTO vistrel.alert_secrets (site, channel, poller, sealed) SELECT c.site, c.id, "
                           "$2::integer, decode($3, 'base64') FROM vistrel.alert_channels c WHERE c.id = $1 ON "
                           "CONFLICT DO NOTHING";
const QByteArray myRow = "INSERT INTO vistrel.pollers (site, name) SELECT s.id, $2 FROM vistrel.sites s WHERE s.name = "
                         "$1 ON CONFLICT DO NOTHING";
// IS DISTINCT FROM limits the update to a row whose key differs, so affected() above 0 means this
// poller's key is new. The update reaches only the row whose login is the session's.
const QByteArray myKey = "UPDATE vistrel.pollers p SET public_key = decode($3, 'base64') FROM vistrel.sites s WHERE "
                         "s.id = p.site AND s.name = $1 AND p.name = $2 AND p.login = session_user AND "
                         "p.public_key IS DISTINCT FROM decode($3, 'base64')";
const QByteArray dropMine = "DELETE FROM vistrel.alert_secrets x USING vistrel.pollers p, vistrel.sites s WHERE "
                            "p.id = x.poller AND s.id = p.site AND s.name = $1 AND p.name = $2 AND p.login = "
                            "session_user";
const QByteArray mayChangeSql = "SELECT session_user, EXISTS (SELECT 1 FROM vistrel.sites s WHERE s.name = $1 AND "
                                "s.id IN (SELECT vistrel.my_sites_as('operator')))";

// A console's ask; no row when the channel is not the site's (removed meanwhile).
const QByteArray askTestSql = "INSERT INTO vistrel.alert_tests (site, channel) SELECT c.site, c.id FROM "
                              "vistrel.alert_channels c JOIN vistrel.sites s ON s.id = c.site WHERE s.name = $1 AND "
                              "c.id = $2 RETURNING id";
// The console's asks as they stand (testOf's row).
const QByteArray readTests = "SELECT t.id, p.name, t.code, t.answer, t.tries, t.answered IS NOT NULL FROM "
                             "vistrel.alert_tests t LEFT JOIN vistrel.pollers p ON p.id = t.poller WHERE t.id = "
                             "ANY($1::bigint[]) ORDER BY t.id LIMIT 100";
// A poller takes the site's recent asks of the channels it can open, each once: a row
// another poller holds or took is skipped, and the database lets it take only the asks of a
// channel it has a copy of.
const QByteArray takeTestsSql =
    "UPDATE vistrel.alert_tests t SET poller = me.id FROM (SELECT p.id, p.site FROM vistrel.pollers p JOIN "
    "vistrel.sites s ON s.id = p.site WHERE s.name = $1 AND p.name = $2 AND p.login = session_user) me WHERE t.id IN "
    "(SELECT w.id FROM vistrel.alert_tests w WHERE w.site = me.site AND w.poller IS NULL AND w.asked > now() - $3 * "
    "interval '1 second' AND w.channel = ANY($4::bigint[]) ORDER BY w.id LIMIT 20 FOR UPDATE OF w SKIP LOCKED) AND "
    "t.poller IS NULL RETURNING t.id, t.channel, t.asked_by";
const QByteArray answerTestSql =
    "UPDATE vistrel.alert_tests t SET code = $3::integer, answer = $4, tries = $5::integer FROM vistrel.pollers p "
    "JOIN vistrel.sites s ON s.id = p.site WHERE s.name = $1 AND p.name = $6 AND p.login = session_user AND t.id = "
    "$2 AND t.poller = p.id";

// Numbers as an SQL array's text.
QByteArray arrayOf(const QList<qint64>& ids)
{
    // For the ids 4, 9 and 12 this gives {4,9,12}, and for no ids it gives {}.
    QByteArray out = "{";
    for (const qint64 id : ids) out += (out.size() > 1 ? "," : "") + QByteArray::number(id);
    return out + '}';
}

QByteArray flag(bool b) { return b ? QByteArray("true") : QByteArray("false"); }

// The channel's fields in the order addChannel takes them from $2 (changeChannel from $3).
std::vector<pgConnection::param> fieldsOf(const alertChannel& c)
{
    // The order matches the $ numbers the statements expect, so a field added here needs the same
    // place in addChannel and changeChannel.
    return {c.name.toUtf8(),
            QByteArray(kindRow(c.kind).name),
            c.matrixRoom.toUtf8(),
            c.rooms == maintenanceWindow::choice::hosts ? QByteArray("hosts") : QByteArray("words"),
            c.words.toUtf8(),
            c.hosts.join('\n').toUtf8(),
            c.kinds.join('\n').toUtf8(),
            flag(c.clears),
            flag(c.grouping),
            QByteArray::number(c.afterMinutes),
            flag(c.enabled)};
}

} // namespace

// The worker is shared by pointer with each task posted to the work thread, and its methods run in
// those tasks. Whatever the owner needs goes back through thread->answer.
struct pgAlertChannels::worker {
    settings s;
    platform::workThread* thread = nullptr;
    pgAlertChannels* owner = nullptr;
    pgConnection work;
    pgTeamNews news;
    // Made on the work thread so the retry timers that use it as context fire there. Resetting it
    // at shutdown drops a pending retry.
    std::unique_ptr<QObject> context;
    // Set while a reconnect is scheduled, so a further loss during the pause reports itself
    // without scheduling a second one.
    bool retrying = false;
    QList<qint64> sendable; // a poller's: the channels whose copy opened here
    QList<qint64> asks;     // a console's: its asks not answered yet

    bool stopping() const { return thread->stopping(); }
    bool isPoller() const { return !s.poller.isEmpty(); }

    void tellReach(bool ok, const QString& why)
    {
        pgAlertChannels* o = owner;
        thread->answer(o, [o, ok, why] { o->reached(ok, why); });
    }

    void closeAll()
    {
        news.close();
        work.close();
    }

    QString open()
    {
        // Every try starts from closed connections, so nothing left half open by a failed try is
        // reused.
        closeAll();
        pgConnectionFile where;
        if (QString why = where.read(s.connectionFile); !why.isEmpty()) return why;
        const auto stop = [this] { return stopping(); };
        QString why;
        if (!work.open(where.keywords, connectMs, stop, why)) return why;
        // A database whose schema version is refused stops the open before anything is read or
        // written.
        if (why = pgHistorySchema::refusedVersion(work); !why.isEmpty()) return why;
        work.setAnswerDeadline(answerMs);
        if (!work.exec("SET statement_timeout = " + QByteArray::number(statementMs), why)) return why;
        why = news.open(
            where.keywords, connectMs, stop, s.site, [this](const QSet<QString>& what) { heard(what); },
            [this](const QString& why) { lost(why); });
        if (!why.isEmpty()) return why;
        const auto me = work.query(mayChangeSql, {s.site.toUtf8()}, why);
        if (!me) return why;
        // "t" is PostgreSQL's text for true. The flag is stored on the owner's thread, where
        // m_mayChange is read.
        const bool may = me->value(0, 1) == "t";
        pgAlertChannels* o = owner;
        thread->answer(o, [o, may] { o->m_mayChange = may; });
        // A poller tells the site the key its copies are sealed to.
        if (isPoller()) {
            const std::vector<pgConnection::param> key{s.site.toUtf8(), s.poller.toUtf8(), s.publicKey.toBase64()};
            // The row is made first if it is missing, so the key update has a row to change; the
            // update matches only a row whose login is the session's.
            if (!work.query(myRow, {key[0], key[1]}, why)) return why;
            const auto told = work.query(myKey, key, why);
            // The returned result's affected() decides below whether this poller's old copies are
            // dropped and the other pollers are notified.
            if (!told) return why;
            // A new key: the copies sealed to the old one go, and the other pollers seal
            // this one those it lacks.
            if (told->affected() > 0 &&
                (!work.query(dropMine, {key[0], key[1]}, why) ||
                 !work.query("SELECT pg_notify('vistrel_team', $1::text || ' alerts')", {key[0]}, why)))
                return why;
        }
        return QString();
    }

    void connect()
    {
        // Cleared first because this call is the scheduled retry itself, so a failure now must be
        // free to schedule the next one.
        retrying = false;
        if (stopping()) return;
        QString why = open();
        if (why.isEmpty()) why = read();
        if (why.isEmpty()) why = tests();
        if (!why.isEmpty()) return lost(why);
        news.succeeded();
        tellReach(true, QString());
    }

    void lost(const QString& why)
    {
        closeAll();
        tellReach(false, why);
        // Each loss is told to the owner, but at most one retry waits at a time, and none once the
        // thread is stopping.
        if (retrying || stopping()) return;
        retrying = true;
        const int pause = news.nextPauseMs(s.retryMs, s.maxRetryMs);
        QTimer::singleShot(pause, context.get(), [this] { connect(); });
    }

    void heard(const QSet<QString>& what)
    {
        QString why;
        // A notice naming alerts rereads the channels and one naming alerttests reads the tests; a
        // failure of either is handled as a loss of the connection.
        if (what.contains(QStringLiteral("alerts"))) why = read();
        if (why.isEmpty() && what.contains(QStringLiteral("alerttests"))) why = tests();
        if (!why.isEmpty()) lost(why);
    }

    // A poller takes the asks waiting for it; a console looks at its own; "" or why.
    QString tests() { return isPoller() ? takeTests() : lookAtTests(asks, 0); }

    QString takeTests()
    {
        // A poller with no channel it can open takes no asks, since the statement takes only asks
        // of the channels in sendable.
        if (sendable.isEmpty()) return QString();
        QString why;
        const auto r = work.query(
            takeTestsSql,
            {s.site.toUtf8(), s.poller.toUtf8(), QByteArray::number(pgAlertChannels::takeSeconds), arrayOf(sendable)},
            why);
        if (!r) return why;
        pgAlertChannels* o = owner;
        for (int i = 0; i < r->rows(); ++i) {
            const qint64 ask = r->value(i, 0).toLongLong(), channel = r->value(i, 1).toLongLong();
            // The asker's name is cut to 64 bytes before it is decoded and sent on with testAsked.
            const QString by = QString::fromUtf8(r->value(i, 2).left(64));
            thread->answer(o, [o, ask, channel, by] { emit o->testAsked(ask, channel, by); });
        }
        return QString();
    }

    // The asks' rows as they stand, to the console (deadline: the ask whose time is up, or 0);
    // "" or why.
    QString lookAtTests(const QList<qint64>& ids, qint64 deadline)
    {
        if (ids.isEmpty()) return QString();
        QString why;
        // With the connection closed nothing is queried, yet the owner is still told, with read
        // false, so a due ask can end with "cannot be reached".
        const auto r = work.isOpen() ? work.query(readTests, {arrayOf(ids)}, why) : std::optional<pgResult>();
        std::vector<teamAlertAsk> out;
        std::vector<pgCopyText::field> row;
        for (int i = 0; r && i < r->rows(); ++i) {
            row.clear();
            for (int c = 0; c < 6; ++c)
                row.push_back(r->isNull(i, c) ? pgCopyText::field() : pgCopyText::field(r->value(i, c)));
            teamAlertAsk t;
            QString bad;
            if (!pgAlertRows::testOf(row, t, bad)) continue; // left to its deadline
            // An answered ask leaves the list, so later alerttests notices no longer read its row.
            if (t.answered) asks.removeAll(t.ask);
            out.push_back(std::move(t));
        }
        pgAlertChannels* o = owner;
        const bool read = r.has_value();
        thread->answer(o, [o, out = std::move(out), deadline, read] { o->tested(out, deadline, read); });
        // An error is returned only for a query that failed on an open connection; an empty list
        // or a closed connection gives "".
        return r || !work.isOpen() ? QString() : why;
    }

    // "" and the ask's number, or why it was not taken.
    QString ask(qint64 channel, qint64& id)
    {
        if (!work.isOpen()) return QStringLiteral("the team's database cannot be reached now");
        QString why;
        const auto r = work.query(askTestSql, {s.site.toUtf8(), QByteArray::number(channel)}, why);
        // One row means the channel is the site's; none means it was removed, since askTestSql
        // inserts only for a channel of the site.
        if (r && r->rows() != 1)
            return QStringLiteral("the alert channel is not in the team's database (removed meanwhile?)");
        if (!r) {
            // Only a broken connection leads to a reconnect; a refusal such as missing rights
            // leaves the connection open and is explained to the operator.
            if (work.isBroken()) lost(why);
            return explained(why);
        }
        id = r->value(0, 0).toLongLong();
        // The new ask joins asks, so each alerttests notice reads its row until it is answered or
        // ended.
        asks.append(id);
        return QString();
    }

    void answer(qint64 ask, int code, const QString& text, int tries)
    {
        QString why;
        // A failed answer is not reported. Only a broken connection leads to a reconnect, and the
        // text is cut to maxAnswerChars characters before it is encoded.
        if (!work.isOpen() ||
            !work.query(answerTestSql,
                        {s.site.toUtf8(), QByteArray::number(ask), QByteArray::number(code),
                         text.left(pgAlertRows::maxAnswerChars).toUtf8(), QByteArray::number(tries), s.poller.toUtf8()},
                        why))
            if (work.isBroken()) lost(why);
    }

    // The site's channels as they stand, this poller's copies opened; "" or why.
    QString read()
    {
        QString why;
        const auto r = work.query(
            readChannels,
            {s.site.toUtf8(), s.poller.toUtf8(), QByteArray::number(s.maxChannels), QByteArray::number(s.maxListBytes)},
            why);
        if (!r) return why;
        std::vector<teamAlertChannel> out;
        std::vector<pgCopyText::field> row;
        std::vector<std::pair<qint64, QByteArray>> opened; // channel -> its secrets, to seal for others
        QList<qint64> ids;
        for (int i = 0; i < r->rows(); ++i) {
            row.clear();
            for (int c = 0; c < 16; ++c)
                row.push_back(r->isNull(i, c) ? pgCopyText::field() : pgCopyText::field(r->value(i, c)));
            teamAlertChannel t;
            // A row out of bounds is skipped. read still returns "" once the query succeeded, and
            // a failure while sealing for others does not end the connection either.
            if (!pgAlertRows::channelOf(row, t, why)) continue; // a row out of bounds is left out
            // A poller opens its copy first, and only a channel whose copy opened and passed the
            // check is then sealed for others and made sendable.
            if (isPoller() && t.sealedProblem.isEmpty()) openCopy(t, r->isNull(i, 16) ? QByteArray() : r->value(i, 16));
            if (isPoller() && t.sealedProblem.isEmpty()) opened.emplace_back(t.channel.id, secretsOf(t));
            if (isPoller() && t.sealedProblem.isEmpty()) ids.append(t.channel.id);
            out.push_back(std::move(t));
        }
        // sendable is replaced, not extended, so a channel removed or no longer opening stops
        // being taken for tests.
        sendable = ids;
        pgAlertChannels* o = owner;
        // m_channels is set on the owner's thread before channelsRead is emitted, so a slot that
        // reads the owner sees the new list.
        thread->answer(o, [o, out = std::move(out)] {
            o->m_channels = out;
            emit o->channelsRead(o->m_channels);
        });
        int sealed = 0;
        for (auto& [id, plain] : opened) {
            sealed += sealForOthers(id, plain, why);
            // Each opened plain copy is wiped once sealed, whether or not any copy was made.
            OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        }
        // resealed is emitted only when at least one new copy was written.
        if (sealed > 0) thread->answer(o, [o, sealed] { emit o->resealed(sealed); });
        return QString();
    }

    static QByteArray secretsOf(const teamAlertChannel& t)
    {
        return pgAlertRows::secretsOf(t.channel.target, t.channel.token);
    }

    void openCopy(teamAlertChannel& t, const QByteArray& base64)
    {
        // Cleared before opening, so only what the sealed copy holds can fill the target and
        // token.
        t.channel.target.clear();
        t.channel.token.clear();
        if (base64.isEmpty()) {
            t.sealedProblem = QStringLiteral("no copy of its address is sealed to this poller yet");
            return;
        }
        // The server's base64 breaks its lines.
        const auto box = QByteArray::fromBase64Encoding(QByteArray(base64).replace('\n', ""),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        QByteArray plain;
        // The size cap is checked before s.open sees the box. The context is built from the same
        // site, channel and poller name that the sealing side passes for this poller.
        if (!box || box.decoded.size() > maxSealedBytes || !s.open ||
            !s.open(pgAlertRows::contextOf(s.site, t.channel.id, s.poller), box.decoded, plain) ||
            !pgAlertRows::secretsFrom(plain, t.channel.target, t.channel.token))
            t.sealedProblem = QStringLiteral("its copy sealed to this poller does not open");
        // The plain copy is wiped on every path, whether or not it opened.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        // A copy that opens but fails alertChannels::check is also a problem, and its secrets are
        // cleared below like those of a copy that did not open.
        if (t.sealedProblem.isEmpty() && !alertChannels::check(t.channel).isEmpty())
            t.sealedProblem = alertChannels::check(t.channel);
        if (!t.sealedProblem.isEmpty()) {
            t.channel.target.clear();
            t.channel.token.clear();
        }
    }

    // Seals the channel's secrets for each poller of the site with a key and no copy; the
    // copies made.
    int sealForOthers(qint64 channel, const QByteArray& plain, QString& why)
    {
        if (!s.seal) return 0;
        const auto keys = work.query(pollerKeys, {s.site.toUtf8(), QByteArray::number(channel)}, why);
        if (!keys) return 0;
        int made = 0;
        for (int i = 0; i < keys->rows(); ++i) {
            const QString name = QString::fromUtf8(keys->value(i, 1));
            // "t" from the EXISTS column means the poller already holds a copy; this poller is
            // skipped too, since its own copy opened.
            if (keys->value(i, 3) == "t" || name == s.poller) continue;
            const QByteArray key = QByteArray::fromBase64(keys->value(i, 2));
            const QByteArray box = s.seal(key, pgAlertRows::contextOf(s.site, channel, name), plain, why);
            // A seal that fails for one poller skips only that poller, and the others are still
            // sealed.
            if (box.isEmpty()) continue;
            const auto r = work.query(addCopy, {QByteArray::number(channel), keys->value(i, 0), box.toBase64()}, why);
            // A copy another poller wrote meanwhile leaves affected() at 0 and is not counted.
            if (r && r->affected() > 0) ++made;
        }
        return made;
    }

    // Seals the secrets for every poller of the site with a key; "" or why.
    QString sealForAll(qint64 channel, const alertChannel& c)
    {
        QString why;
        const auto keys = work.query(pollerKeys, {s.site.toUtf8(), QByteArray::number(channel)}, why);
        if (!keys) return why;
        // A channel that no poller can open could never be sent, so the change is refused rather
        // than kept without copies.
        if (keys->rows() == 0)
            return QStringLiteral("no poller of the site has told the team's database its key yet, so the address "
                                  "cannot be sealed to any (start a poller with the database first)");
        // The old copies go first, inside the caller's transaction, so copies of an old address
        // cannot outlive new secrets.
        if (!work.query(dropCopies, {QByteArray::number(channel)}, why)) return why;
        QByteArray plain = pgAlertRows::secretsOf(c.target, c.token);
        // The loop stops at the first failure, and keep then rolls back, so no partial set of
        // copies is committed.
        for (int i = 0; i < keys->rows() && why.isEmpty(); ++i) {
            const QByteArray key = QByteArray::fromBase64(keys->value(i, 2));
            const QByteArray box =
                s.seal ? s.seal(key, pgAlertRows::contextOf(s.site, channel, QString::fromUtf8(keys->value(i, 1))),
                                plain, why)
                       : QByteArray();
            if (box.isEmpty()) {
                if (why.isEmpty()) why = QStringLiteral("the address could not be sealed");
                break;
            }
            if (!work.query(addCopy, {QByteArray::number(channel), keys->value(i, 0), box.toBase64()}, why)) break;
        }
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return why;
    }

    // One transaction: the row and its copies, or nothing; "" or why.
    QString keep(const alertChannel& c, bool newSecrets)
    {
        if (!work.isOpen()) return QStringLiteral("the team's database cannot be reached now");
        QString why;
        const QByteArray site = s.site.toUtf8();
        // BEGIN makes the row and its copies one transaction, so a failed seal leaves neither.
        bool ok = work.exec("BEGIN", why);
        std::optional<pgResult> r;
        if (ok && c.id == 0) {
            std::vector<pgConnection::param> values{site};
            for (auto& v : fieldsOf(c)) values.push_back(std::move(v));
            // $13 tells addChannel whether the new channel has a token.
            values.push_back(flag(!c.token.isEmpty()));
            r = work.query(addChannel, values, why);
        } else if (ok) {
            std::vector<pgConnection::param> values{site, QByteArray::number(c.id)};
            for (auto& v : fieldsOf(c)) values.push_back(std::move(v));
            // $14 says whether the secrets are replaced, and $15 whether the new token is
            // non-empty; with $14 false changeChannel keeps the stored has_token.
            values.push_back(flag(newSecrets));
            values.push_back(flag(!c.token.isEmpty()));
            r = work.query(changeChannel, values, why);
        }
        ok = r.has_value();
        if (ok && r->rows() != 1) {
            ok = false;
            why = QStringLiteral("the alert channel is not in the team's database (removed meanwhile?)");
        }
        const qint64 id = ok ? r->value(0, 0).toLongLong() : 0;
        // A new channel gets copies in every case, a changed one only when its secrets are new.
        if (ok && (newSecrets || c.id == 0)) {
            why = sealForAll(id, c);
            ok = why.isEmpty();
        }
        if (ok && work.exec("COMMIT", why)) return QString();
        QString ignored;
        // A rollback is tried only on a connection that still works; a broken one is closed by
        // lost, which also schedules the reconnect.
        if (work.isOpen() && !work.isBroken()) work.exec("ROLLBACK", ignored);
        if (work.isBroken()) lost(why);
        return explained(why);
    }

    QString remove(qint64 id)
    {
        if (!work.isOpen()) return QStringLiteral("the team's database cannot be reached now");
        QString why;
        const auto r = work.query(removeChannel, {s.site.toUtf8(), QByteArray::number(id)}, why);
        if (r && r->affected() == 0)
            return QStringLiteral("the alert channel is not in the team's database (removed meanwhile?)");
        if (r) return QString();
        if (work.isBroken()) lost(why);
        return explained(why);
    }

    // The server's words name a table; the operator is told what they mean.
    static QString explained(const QString& why)
    {
        // Both server messages mean the login lacks the operator's rights on the channel tables,
        // so the operator is told which login may change them.
        if (why.contains(QLatin1String("permission denied")) || why.contains(QLatin1String("row-level security")))
            return QStringLiteral("this console's login to the team's database may only read the alert channels (an "
                                  "operator's login of the site changes them)");
        return why;
    }
};

pgAlertChannels::pgAlertChannels(settings s, QObject* parent) : QObject(parent), m_settings(std::move(s)) {}

pgAlertChannels::~pgAlertChannels()
{
    if (!m_thread) return;
    auto w = m_worker;
    // The copied shared pointer keeps the worker alive until the posted task has closed the
    // connections and dropped the timer context, before the thread is stopped.
    m_thread->post([w] {
        w->closeAll();
        w->context.reset();
    });
    m_thread->stop();
}

void pgAlertChannels::start()
{
    // A second start does nothing; the worker and thread are made once.
    if (m_thread) return;
    m_thread = std::make_unique<platform::workThread>(QStringLiteral("alertChannels"));
    m_worker = std::make_shared<worker>();
    m_worker->s = m_settings;
    m_worker->thread = m_thread.get();
    m_worker->owner = this;
    auto w = m_worker;
    // The first task makes the timer context on the work thread, so later retry timers fire there,
    // and then connects.
    m_thread->post([w] {
        w->context = std::make_unique<QObject>();
        w->connect();
    });
}

void pgAlertChannels::keep(const alertChannel& c, bool newSecrets, const QString& auditAction,
                           const QString& auditOutcome)
{
    if (!m_thread) return;
    auto w = m_worker;
    // The outcome returns to the owner's thread as kept or refused, carrying the audit words
    // unchanged.
    m_thread->post([w, c, newSecrets, auditAction, auditOutcome, this] {
        const QString why = w->keep(c, newSecrets);
        w->thread->answer(this, [this, why, auditAction, auditOutcome] {
            if (why.isEmpty()) emit kept(auditAction, auditOutcome);
            else emit refused(auditAction, why);
        });
    });
}

void pgAlertChannels::remove(qint64 id, const QString& auditAction, const QString& auditOutcome)
{
    if (!m_thread) return;
    auto w = m_worker;
    m_thread->post([w, id, auditAction, auditOutcome, this] {
        const QString why = w->remove(id);
        w->thread->answer(this, [this, why, auditAction, auditOutcome] {
            if (why.isEmpty()) emit kept(auditAction, auditOutcome);
            else emit refused(auditAction, why);
        });
    });
}

void pgAlertChannels::askTest(qint64 channel, std::function<void(const teamAlertAsk&)> answered)
{
    // Before start the callback is called at once, inside askTest, with the problem set.
    if (!m_thread) {
        teamAlertAsk t;
        t.problem = QStringLiteral("the team's database cannot be reached now");
        return answered(t);
    }
    auto w = m_worker;
    // The callback is held by a shared pointer so both posted lambdas can carry it without copying
    // the function.
    auto done = std::make_shared<std::function<void(const teamAlertAsk&)>>(std::move(answered));
    m_thread->post([w, channel, done, this] {
        qint64 ask = 0;
        const QString why = w->ask(channel, ask);
        w->thread->answer(this, [this, why, ask, done] {
            if (!why.isEmpty()) {
                teamAlertAsk t;
                t.problem = why;
                return (*done)(t);
            }
            m_tests[ask] = pendingTest{*done, QString(), false};
            // The first look comes takeSeconds plus one second after the ask. By then no poller
            // can take it, because takeTestsSql takes only asks younger than takeSeconds.
            lookAtTest(ask, takeSeconds * 1000 + 1000);
        });
    });
}

void pgAlertChannels::answerTest(qint64 ask, int code, const QString& answer, int tries)
{
    if (!m_thread) return;
    auto w = m_worker;
    m_thread->post([w, ask, code, answer, tries] { w->answer(ask, code, answer, tries); });
}

// At the ask's deadline its row is read once more: an answer may have come with a notice
// that was lost.
void pgAlertChannels::lookAtTest(qint64 ask, int inMs)
{
    QTimer::singleShot(inMs, this, [this, ask] {
        // An ask already ended, for instance answered on a notice, is not read again.
        if (!m_tests.count(ask)) return;
        auto w = m_worker;
        m_thread->post([w, ask] {
            // The ask's own id is passed as the deadline, so tested knows which ask has come due.
            if (const QString why = w->lookAtTests({ask}, ask); !why.isEmpty() && w->work.isBroken()) w->lost(why);
        });
    });
}

void pgAlertChannels::tested(const std::vector<teamAlertAsk>& rows, qint64 deadline, bool read)
{
    const teamAlertAsk* due = nullptr;
    for (const teamAlertAsk& t : rows) {
        const auto it = m_tests.find(t.ask);
        if (it == m_tests.end()) continue;
        // Answered rows end their test at once; the others record which poller holds them, if any.
        if (t.answered) endTest(t.ask, t);
        else it->second.poller = t.poller;
        if (t.ask == deadline) due = &t;
    }
    const auto it = m_tests.find(deadline);
    if (it == m_tests.end()) return;
    // A taken ask gets one more look answerMs later. At that second look answerDue is already set,
    // so the ask ends with the "wrote no answer" problem.
    if (due && !due->poller.isEmpty() && !it->second.answerDue) {
        // Taken: the poller is given its time to send.
        it->second.answerDue = true;
        return lookAtTest(deadline, answerMs);
    }
    teamAlertAsk none;
    none.ask = deadline;
    none.poller = it->second.poller;
    // The problem is chosen in order: the row could not be read, then the row is gone, then no
    // poller took the ask, then the poller that took it wrote no answer.
    if (!due && !read) none.problem = QStringLiteral("the team's database cannot be reached now");
    else if (!due) none.problem = QStringLiteral("the alert channel was removed meanwhile");
    else if (due->poller.isEmpty())
        none.problem = QStringLiteral("no poller of the site took the test within %1 s (a poller that holds a sealed "
                                      "copy of the channel sends it: it must be running and reach the team's "
                                      "database)")
                           .arg(takeSeconds);
    else
        none.problem = QStringLiteral("the poller %1 took the test and wrote no answer within %2 s")
                           .arg(due->poller)
                           .arg(answerMs / 1000);
    endTest(deadline, none);
}

void pgAlertChannels::endTest(qint64 ask, const teamAlertAsk& t)
{
    const auto it = m_tests.find(ask);
    if (it == m_tests.end()) return;
    // The callback is moved out and the entry erased before it is called, so a callback that
    // starts a new test finds m_tests already without this ask.
    auto answered = std::move(it->second.answered);
    m_tests.erase(it);
    auto w = m_worker;
    // The worker's own list is cleared on its thread too, so later notices stop reading the ended
    // ask.
    m_thread->post([w, ask] { w->asks.removeAll(ask); });
    answered(t);
}

void pgAlertChannels::reached(bool ok, const QString& why)
{
    // Only a change is emitted, plus the first report after start, whichever way it goes.
    if (m_told && ok == m_reachable) return;
    m_told = true;
    m_reachable = ok;
    emit reachChanged(ok, why);
}
