/*
 * Delivers one channel's alerts from a queue kept on disk, one at a time. enqueue() stores an
 * alert and schedules; on the single-shot timer, next() checks busy, enabled, the not-before time
 * and a token bucket, counts the try, then sends on the worker thread. The answer returns to
 * done() on this object's thread, which logs it and then pops the alert, gives up on it or sets a
 * back-off pause. A channel that keeps failing opens one program event through the hooks, and its
 * next delivery closes it.
 */
#include "events/alertDelivery.h"

#include <algorithm>

alertDelivery::alertDelivery(const alertChannel& c, hooks h, const QString& folder, QObject* parent)
    : QObject(parent), m_channel(c), m_hooks(std::move(h)), m_queue(folder), m_thread(QStringLiteral("alertDelivery"))
{
    if (!m_hooks.now) m_hooks.now = [] { return QDateTime::currentDateTimeUtc(); };
    // The bucket starts full, so a burst may go at once.
    m_tokens = kindRow(c.kind).burst;
    m_tokensAtMs = nowMs();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &alertDelivery::next);
    if (!m_queue.error().isEmpty() && m_hooks.audit)
        m_hooks.audit(QStringLiteral("Alert channel queue"), m_queue.error());
    for (const deliveryLogEntry& e : m_queue.readLog(qsizetype(logLines))) m_log.push_back(e);
    // What waited since the last run goes first.
    schedule(0);
}

// Only raises the flag; the worker's send reads its own copy of it to stop.
alertDelivery::~alertDelivery() { m_cancel->store(true); }

void alertDelivery::setChannel(const alertChannel& c)
{
    // A new name changes failingKind(), so an event open under the old name is closed first.
    if (c.name != m_channel.name && m_failingTold && m_hooks.closeEvent) {
        m_hooks.closeEvent(m_channel.failingKind());
        m_failingTold = false;
    }
    m_channel = c;
    m_notBeforeMs = 0; // new settings are tried at once
    schedule(0);
}

qint64 alertDelivery::pauseMs(int tries)
{
    // Doubles firstPauseMs with each try after the first (try 1: firstPauseMs, try 3: four times
    // it), at most 20 doublings, capped at maxPauseMs.
    return std::min<qint64>(maxPauseMs, firstPauseMs << std::clamp(tries - 1, 0, 20));
}

bool alertDelivery::enqueue(const QString& what, const QByteArray& body, const QByteArray& id)
{
    queuedAlert a;
    a.id = id.isEmpty() ? alertSender::newId() : id;
    a.createdMs = nowMs();
    a.what = what;
    a.body = body;
    if (!m_queue.push(std::move(a))) {
        if (m_hooks.audit) m_hooks.audit("Alert channel " + m_channel.name, "not kept: " + m_queue.error());
        return false;
    }
    schedule(0);
    return true;
}

void alertDelivery::forget()
{
    m_cancel->store(true);
    m_queue.removeAll();
    m_timer.stop();
}

void alertDelivery::schedule(qint64 inMs)
{
    if (m_busy) return;
    // The wait is held between 0 and m_checkMs, and a running timer due sooner is kept, so an
    // earlier wake-up is never put off; while busy, done() schedules instead.
    const int wait = int(std::clamp<qint64>(inMs, 0, m_checkMs));
    if (m_timer.isActive() && m_timer.remainingTime() <= wait) return;
    m_timer.start(wait);
}

void alertDelivery::next()
{
    if (m_busy || m_queue.empty() || !m_channel.enabled) return;
    const qint64 now = nowMs();
    if (now < m_notBeforeMs) return schedule(m_notBeforeMs - now);
    // The bucket fills by one each gap, up to the burst.
    const channelKindRow& row = kindRow(m_channel.kind);
    // With burst 1, gapMs 1000 and 0.2 tokens, 500 ms later there are 0.7, so the next try waits
    // 0.3 × 1000 + 1 = 301 ms.
    m_tokens = std::min<double>(row.burst, m_tokens + double(std::max<qint64>(0, now - m_tokensAtMs)) / row.gapMs);
    m_tokensAtMs = now;
    if (m_tokens < 1) return schedule(qint64((1 - m_tokens) * row.gapMs) + 1);
    m_tokens -= 1;

    queuedAlert& m = m_queue.front();
    ++m.tries;
    // The try is written before the send, so a restart mid-send still counts it.
    m_queue.update(); // a restart counts this try too
    m_busy = true;
    const alertRequest r = alertSender::request(m_channel, m, m_hooks.now());
    const QString ca = m_hooks.caFile ? m_hooks.caFile() : QString();
    auto cancel = m_cancel;
    m_thread.post([this, r, ca, cancel] {
        const alertAnswer a = alertSender::sendNow(r, ca, [this, cancel] { return m_thread.stopping() || *cancel; });
        // The answer is handed back so done() runs on this object's thread.
        m_thread.answer(this, [this, a] { done(a); });
    });
}

void alertDelivery::note(const deliveryLogEntry& e)
{
    m_log.push_back(e);
    if (m_log.size() > logLines) m_log.pop_front();
    QList<QByteArray> lines;
    for (const deliveryLogEntry& l : m_log) lines << alertQueue::encodeLog(l);
    m_queue.writeLog(lines);
    emit logged(e);
}

void alertDelivery::done(const alertAnswer& a)
{
    m_busy = false;
    // forget() may have emptied the queue during the send; the answer is then dropped.
    if (m_queue.empty()) return;
    queuedAlert& m = m_queue.front();
    note(deliveryLogEntry{m_hooks.now(), m.what, a.code, m.tries, a.shown()});
    switch (a.judge()) {
    case alertAnswer::delivered:
        m_queue.pop();
        m_failingSince = QDateTime();
        if (m_failingTold && m_hooks.closeEvent) m_hooks.closeEvent(m_channel.failingKind());
        m_failingTold = false;
        break;
    case alertAnswer::refused: giveUp("refused: " + a.shown()); break;
    case alertAnswer::retry: {
        if (!m_failingSince.isValid()) m_failingSince = m_hooks.now();
        // An alert older than giveUpMs is given up even when the answer says retry.
        if (nowMs() - m.createdMs >= giveUpMs) {
            giveUp("no delivery within " + QString::number(giveUpMs / 60000) + " minutes, " + QString::number(m.tries) +
                   " tries: " + a.shown());
            break;
        }
        // The pause is the larger of the back-off and Retry-After; with no Retry-After (-1) the
        // back-off stands.
        m_notBeforeMs = nowMs() + std::max(pauseMs(m.tries), a.retryAfterMs);
        break;
    }
    }
    schedule(0);
}

void alertDelivery::giveUp(const QString& why)
{
    if (!m_failingSince.isValid()) m_failingSince = m_hooks.now();
    const queuedAlert& m = m_queue.front();
    if (m_hooks.audit) m_hooks.audit("Alert channel " + m_channel.name, "gave up \"" + m.what + "\": " + why);
    m_queue.pop();
    // The failing event opens only once, dated from the first failure, until a delivery or a
    // rename closes it.
    if (!m_failingTold && m_hooks.openEvent) {
        m_failingTold = true;
        m_hooks.openEvent(m_channel.failingKind(),
                          m_channel.failingKind() + " since " +
                              m_failingSince.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")) + ": " + why);
    }
}
