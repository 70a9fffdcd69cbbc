/*
 * Links the alert-channel rows of the team's database to an alertDispatcher fed by the event
 * centre. start() builds a pgAlertChannels reader with this poller's keys and closures that open
 * and seal boxes. Its channelsRead signal goes to take(), which disables each channel whose sealed
 * copy did not open and hands the list to the dispatcher. Its testAsked signal goes to sendTest(),
 * which sends through the dispatcher and writes the answer back through the rows. The private key
 * stays in m_settings until the destructor overwrites it.
 */
#include "poller/pollerAlerts.h"

#include "events/alertDispatcher.h"
#include "history/pgAlertChannels.h"
#include "poller/serviceNotify.h"

#include <QPointer>

#include <openssl/crypto.h>
#include <syslog.h>

// The queue folder and the poller name are set before start() can hand the dispatcher any channel.
pollerAlerts::pollerAlerts(eventCenter& center, settings s, QObject* parent)
    : QObject(parent), m_settings(std::move(s)), m_dispatcher(std::make_unique<alertDispatcher>(center))
{
    m_dispatcher->setQueueFolder(queueFolder(m_settings.dataDir));
    m_dispatcher->setPollerName(m_settings.poller);
}

pollerAlerts::~pollerAlerts()
{
    // Overwrites the private key's bytes in place before the member itself is destroyed.
    OPENSSL_cleanse(m_settings.key.privateKey.data(), size_t(m_settings.key.privateKey.size()));
}

// For example, a dataDir of /srv/p gives /srv/p/alerts.
QString pollerAlerts::queueFolder(const QString& dataDir) { return dataDir + QStringLiteral("/alerts"); }

void pollerAlerts::start()
{
    pgAlertChannels::settings s;
    s.connectionFile = m_settings.connectionFile;
    s.site = m_settings.site;
    s.poller = m_settings.poller;
    s.publicKey = m_settings.key.publicKey;
    // Used on the rows' work thread, with a copy of the key of their own.
    s.open = [key = m_settings.key.privateKey](const QByteArray& context, const QByteArray& box, QByteArray& plain) {
        QString why;
        return sealedBox::open(key, context, box, plain, why);
    };
    s.seal = [](const QByteArray& publicKey, const QByteArray& context, const QByteArray& plain, QString& why) {
        QByteArray box;
        return sealedBox::seal(publicKey, context, plain, box, why) ? box : QByteArray();
    };
    // Owned through Qt's parent. It is made only in start(), so take and sendTest, reached only
    // through its signals, always find m_rows set.
    m_rows = new pgAlertChannels(s, this);
    connect(m_rows, &pgAlertChannels::channelsRead, this, &pollerAlerts::take);
    connect(m_rows, &pgAlertChannels::resealed, this, [](int n) {
        serviceLog(QStringLiteral("alert channels: sealed %1 copies for pollers of the site that lacked them").arg(n),
                   LOG_INFO);
    });
    connect(m_rows, &pgAlertChannels::reachChanged, this, [](bool ok, const QString& why) {
        if (!ok) serviceLog("alert channels: the team's database cannot be read now: " + why, LOG_WARNING);
    });
    connect(m_rows, &pgAlertChannels::testAsked, this, &pollerAlerts::sendTest);
    m_rows->start();
}

void pollerAlerts::sendTest(qint64 ask, qint64 channel, const QString& askedBy)
{
    const alertChannel* c = nullptr;
    // The channel is looked up by id among those the dispatcher holds now; one with an empty
    // target counts as absent, and the last match wins.
    for (const alertChannel& one : m_dispatcher->channels())
        if (one.id == channel && !one.target.isEmpty()) c = &one;
    if (!c) {
        // Changed since it was taken: the console is told rather than left waiting.
        m_rows->answerTest(ask, 0, QStringLiteral("network: the channel's copy does not open on this poller now"), 0);
        return;
    }
    const QString name = c->name;
    const QString what = "test asked by " + askedBy;
    // The answer may come after this object is gone; the QPointer then turns into null and the
    // callback does nothing.
    QPointer<pollerAlerts> self(this);
    m_dispatcher->sendTest(*c, [self, ask, channel, name, what](const alertAnswer& a) {
        if (!self) return;
        // The receiver's answer is cut to the rows' limit once, so the console, the delivery log
        // and the service log all get the same text.
        const QString shown = a.shown().left(pgAlertRows::maxAnswerChars);
        self->m_rows->answerTest(ask, a.code, shown, 1);
        // The entry counts one attempt; if the channel has left the dispatcher by the time the
        // answer comes, nothing is noted.
        if (alertDelivery* d = self->m_dispatcher->delivery(channel))
            d->note(deliveryLogEntry{QDateTime::currentDateTimeUtc(), what, a.code, 1, shown});
        serviceLog("alert channel " + name + ": " + what + ": " + shown, LOG_INFO);
    });
}

void pollerAlerts::take(const std::vector<teamAlertChannel>& channels)
{
    std::vector<alertChannel> use;
    QStringList problems;
    int sending = 0;
    for (const teamAlertChannel& t : channels) {
        alertChannel c = t.channel;
        if (!t.sealedProblem.isEmpty()) {
            c.enabled = false;
            problems << "alert channel " + c.name + ": " + t.sealedProblem;
        }
        // Only a channel that was enabled and whose sealed copy opened counts as sending; a
        // disabled one is still handed to the dispatcher.
        if (c.enabled) ++sending;
        use.push_back(std::move(c));
    }
    m_dispatcher->setChannels(use);
    serviceLog(QStringLiteral("alert channels from the team's database: %1 (%2 sending from this poller)")
                   .arg(channels.size())
                   .arg(sending),
               LOG_INFO);
    // The problems are logged only when the list differs from the last one logged: two reads with
    // the same unopened channel log it once, and an empty list resets the memory.
    if (problems == m_told) return;
    m_told = problems;
    for (const QString& p : problems) serviceLog(p, LOG_WARNING);
}
