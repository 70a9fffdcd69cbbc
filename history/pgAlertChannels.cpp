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

constexpr int connectMs = 10000;
constexpr int statementMs = 15000, answerMs = 30000;
// The most bytes of a sealed copy taken (a copy holds an address and a token).
constexpr qsizetype maxSealedBytes = 8192;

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
const QByteArray addCopy = "INSERT INTO vistrel.alert_secrets (site, channel, poller, sealed) SELECT c.site, c.id, "
                           "$2::integer, decode($3, 'base64') FROM vistrel.alert_channels c WHERE c.id = $1 ON "
                           "CONFLICT DO NOTHING";
const QByteArray myRow = "INSERT INTO vistrel.pollers (site, name) SELECT s.id, $2 FROM vistrel.sites s WHERE s.name = "
                         "$1 ON CONFLICT DO NOTHING";
const QByteArray myKey = "UPDATE vistrel.pollers p SET public_key = decode($3, 'base64') FROM vistrel.sites s WHERE "
                         "s.id = p.site AND s.name = $1 AND p.name = $2 AND p.login = session_user AND "
                         "p.public_key IS DISTINCT FROM decode($3, 'base64')";
const QByteArray dropMine = "DELETE FROM vistrel.alert_secrets x USING vistrel.pollers p, vistrel.sites s WHERE "
                            "p.id = x.poller AND s.id = p.site AND s.name = $1 AND p.name = $2 AND p.login = "
                            "session_user";
const QByteArray mayChangeSql = "SELECT session_user, EXISTS (SELECT 1 FROM vistrel.sites s WHERE s.name = $1 AND "
                                "s.id IN (SELECT vistrel.my_sites_as('operator')))";

QByteArray flag(bool b) { return b ? QByteArray("true") : QByteArray("false"); }

// The channel's fields in the order addChannel takes them from $2 (changeChannel from $3).
std::vector<pgConnection::param> fieldsOf(const alertChannel& c)
{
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

struct pgAlertChannels::worker {
    settings s;
    platform::workThread* thread = nullptr;
    pgAlertChannels* owner = nullptr;
    pgConnection work;
    pgTeamNews news;
    std::unique_ptr<QObject> context;
    bool retrying = false;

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
        closeAll();
        pgConnectionFile where;
        if (QString why = where.read(s.connectionFile); !why.isEmpty()) return why;
        const auto stop = [this] { return stopping(); };
        QString why;
        if (!work.open(where.keywords, connectMs, stop, why)) return why;
        if (why = pgHistorySchema::refusedVersion(work); !why.isEmpty()) return why;
        work.setAnswerDeadline(answerMs);
        if (!work.exec("SET statement_timeout = " + QByteArray::number(statementMs), why)) return why;
        why = news.open(
            where.keywords, connectMs, stop, s.site, [this](const QSet<QString>& what) { heard(what); },
            [this](const QString& why) { lost(why); });
        if (!why.isEmpty()) return why;
        const auto me = work.query(mayChangeSql, {s.site.toUtf8()}, why);
        if (!me) return why;
        const bool may = me->value(0, 1) == "t";
        pgAlertChannels* o = owner;
        thread->answer(o, [o, may] { o->m_mayChange = may; });
        // A poller tells the site the key its copies are sealed to.
        if (isPoller()) {
            const std::vector<pgConnection::param> key{s.site.toUtf8(), s.poller.toUtf8(), s.publicKey.toBase64()};
            if (!work.query(myRow, {key[0], key[1]}, why)) return why;
            const auto told = work.query(myKey, key, why);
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
        retrying = false;
        if (stopping()) return;
        QString why = open();
        if (why.isEmpty()) why = read();
        if (!why.isEmpty()) return lost(why);
        news.succeeded();
        tellReach(true, QString());
    }

    void lost(const QString& why)
    {
        closeAll();
        tellReach(false, why);
        if (retrying || stopping()) return;
        retrying = true;
        const int pause = news.nextPauseMs(s.retryMs, s.maxRetryMs);
        QTimer::singleShot(pause, context.get(), [this] { connect(); });
    }

    void heard(const QSet<QString>& what)
    {
        if (!what.contains(QStringLiteral("alerts"))) return;
        if (const QString why = read(); !why.isEmpty()) lost(why);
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
        for (int i = 0; i < r->rows(); ++i) {
            row.clear();
            for (int c = 0; c < 16; ++c)
                row.push_back(r->isNull(i, c) ? pgCopyText::field() : pgCopyText::field(r->value(i, c)));
            teamAlertChannel t;
            if (!pgAlertRows::channelOf(row, t, why)) continue; // a row out of bounds is left out
            if (isPoller() && t.sealedProblem.isEmpty()) openCopy(t, r->isNull(i, 16) ? QByteArray() : r->value(i, 16));
            if (isPoller() && t.sealedProblem.isEmpty()) opened.emplace_back(t.channel.id, secretsOf(t));
            out.push_back(std::move(t));
        }
        pgAlertChannels* o = owner;
        thread->answer(o, [o, out = std::move(out)] {
            o->m_channels = out;
            emit o->channelsRead(o->m_channels);
        });
        int sealed = 0;
        for (auto& [id, plain] : opened) {
            sealed += sealForOthers(id, plain, why);
            OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        }
        if (sealed > 0) thread->answer(o, [o, sealed] { emit o->resealed(sealed); });
        return QString();
    }

    static QByteArray secretsOf(const teamAlertChannel& t)
    {
        return pgAlertRows::secretsOf(t.channel.target, t.channel.token);
    }

    void openCopy(teamAlertChannel& t, const QByteArray& base64)
    {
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
        if (!box || box.decoded.size() > maxSealedBytes || !s.open ||
            !s.open(pgAlertRows::contextOf(s.site, t.channel.id, s.poller), box.decoded, plain) ||
            !pgAlertRows::secretsFrom(plain, t.channel.target, t.channel.token))
            t.sealedProblem = QStringLiteral("its copy sealed to this poller does not open");
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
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
            if (keys->value(i, 3) == "t" || name == s.poller) continue;
            const QByteArray key = QByteArray::fromBase64(keys->value(i, 2));
            const QByteArray box = s.seal(key, pgAlertRows::contextOf(s.site, channel, name), plain, why);
            if (box.isEmpty()) continue;
            const auto r = work.query(addCopy, {QByteArray::number(channel), keys->value(i, 0), box.toBase64()}, why);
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
        if (keys->rows() == 0)
            return QStringLiteral("no poller of the site has told the team's database its key yet, so the address "
                                  "cannot be sealed to any (start a poller with the database first)");
        if (!work.query(dropCopies, {QByteArray::number(channel)}, why)) return why;
        QByteArray plain = pgAlertRows::secretsOf(c.target, c.token);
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
        bool ok = work.exec("BEGIN", why);
        std::optional<pgResult> r;
        if (ok && c.id == 0) {
            std::vector<pgConnection::param> values{site};
            for (auto& v : fieldsOf(c)) values.push_back(std::move(v));
            values.push_back(flag(!c.token.isEmpty()));
            r = work.query(addChannel, values, why);
        } else if (ok) {
            std::vector<pgConnection::param> values{site, QByteArray::number(c.id)};
            for (auto& v : fieldsOf(c)) values.push_back(std::move(v));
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
        if (ok && (newSecrets || c.id == 0)) {
            why = sealForAll(id, c);
            ok = why.isEmpty();
        }
        if (ok && work.exec("COMMIT", why)) return QString();
        QString ignored;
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
    m_thread->post([w] {
        w->closeAll();
        w->context.reset();
    });
    m_thread->stop();
}

void pgAlertChannels::start()
{
    if (m_thread) return;
    m_thread = std::make_unique<platform::workThread>(QStringLiteral("alertChannels"));
    m_worker = std::make_shared<worker>();
    m_worker->s = m_settings;
    m_worker->thread = m_thread.get();
    m_worker->owner = this;
    auto w = m_worker;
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

void pgAlertChannels::reached(bool ok, const QString& why)
{
    if (m_told && ok == m_reachable) return;
    m_told = true;
    m_reachable = ok;
    emit reachChanged(ok, why);
}
