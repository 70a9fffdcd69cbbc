#include "worker/netvoyRestarter.h"

#include "worker/httpClientCls2.h"
#include "worker/netvoyChannel.h"

#include <QMutex>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {
QMutex restartersLock;
std::vector<netvoyRestarter*> restarters; // by slot; each lives as long as the program
} // namespace

netvoyRestarter& netvoyRestarter::forWorker(int slot)
{
    QMutexLocker l(&restartersLock);
    if (int(restarters.size()) <= slot) restarters.resize(size_t(slot) + 1, nullptr);
    netvoyRestarter*& one = restarters[size_t(slot)];
    if (!one) one = new netvoyRestarter(slot);
    return *one;
}

bool netvoyRestarter::outage(int slot)
{
    QMutexLocker l(&restartersLock);
    const netvoyRestarter* r = slot < int(restarters.size()) ? restarters[size_t(slot)] : nullptr;
    return r && r->m_outage.load();
}

netvoyRestarter::netvoyRestarter(int slot) : m_slot(slot)
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &netvoyRestarter::attempt);
    m_answerGuard = new QTimer(this);
    m_answerGuard->setSingleShot(true);
    m_answerGuard->setInterval(answerWithinMs);
    connect(m_answerGuard, &QTimer::timeout, this, [this] { attemptEnded(false); });
}

int netvoyRestarter::nextDelayMs() const
{
    if (m_failStreak <= 0) return 0;
    return m_failStreak > 7 ? longestDelayMs : std::min(longestDelayMs, firstDelayMs << (m_failStreak - 1));
}

void netvoyRestarter::whenWorkerBack(QObject* who, std::function<void()> back)
{
    if (!m_outage.exchange(true)) {
        // A new outage. A worker that came up through us and was lost again soon after
        // did not really start: the pause keeps growing.
        if (m_sinceUp.isValid() && m_sinceUp.elapsed() < stableAfterMs) ++m_failStreak;
        else m_failStreak = 0;
    }
    waiter& w = m_waiting[who];
    if (!w.who) {
        w.who = who;
        w.gone = connect(who, &QObject::destroyed, this, [this, who] {
            m_waiting.remove(who);
            // Nobody waits any more: objects made from now on start a worker as usual.
            if (m_waiting.isEmpty() && !m_probe) {
                m_timer->stop();
                m_outage = false;
            }
        });
    }
    w.back = std::move(back);
    schedule();
}

void netvoyRestarter::schedule()
{
    if (m_probe || m_timer->isActive() || m_waiting.isEmpty()) return;
    m_timer->start(nextDelayMs());
}

void netvoyRestarter::attempt()
{
    if (m_waiting.isEmpty()) {
        m_outage = false;
        return;
    }
    ++m_attempts;
    // Ours is the one start the outage allows (see netvoyChannel::acquire).
    m_probe = new httpClientCls2(httpClientCls2::restartProbe{m_slot});
    connect(m_probe, &httpClientCls2::debugStatus, this, [this] { attemptEnded(true); });
    connect(m_probe, &httpClientCls2::workerLost, this, [this] { attemptEnded(false); });
    m_answerGuard->start();
    m_probe->debugOn(false);
}

void netvoyRestarter::attemptEnded(bool ok)
{
    m_answerGuard->stop();
    if (!m_probe) return;
    // The probe raised this very event: it goes once the event is over. On success the
    // rooms attach to its worker first, so the worker outlives it.
    disconnect(m_probe, nullptr, this, nullptr);
    if (!ok) {
        m_probe->deleteLater();
        m_probe = nullptr;
        ++m_failStreak;
        ++m_failuresTotal;
        schedule();
        return;
    }
    m_probe->installWorker();
    // The probe stays until the rooms are back on its worker, so the worker outlives it.
    if (m_holding) m_holding->deleteLater();
    m_holding = m_probe;
    m_probe = nullptr;
    m_sinceUp.start();
    m_outage = false;
    std::vector<waiter> back;
    back.reserve(size_t(m_waiting.size()));
    for (waiter& w : m_waiting) {
        disconnect(w.gone);
        back.push_back(std::move(w));
    }
    m_waiting.clear();
    // A comeback while the last one's rooms are still coming back joins them behind.
    m_back.append(back);
    if (!m_callBackPosted) callBack();
}

void netvoyRestarter::callBack()
{
    m_callBackPosted = false;
    // The rooms come back to this slot's new worker, not to whichever has the most room.
    const netvoyChannel::preferSlot here(m_slot);
    // Thousands of rooms coming back give the thread's other work (the other workers'
    // rooms polling on, drawing) its turn: the rest follow on the next pass of its loop.
    const bool more = m_back.runSlice(platform::sliceMs, [](waiter& w) {
        if (w.who) w.back();
    });
    if (more) {
        if (!m_callBackPosted) {
            m_callBackPosted = true;
            QMetaObject::invokeMethod(this, &netvoyRestarter::callBack, Qt::QueuedConnection);
        }
        return;
    }
    if (m_holding) m_holding->deleteLater();
}

int netvoyRestarter::waitersHeld() const { return int(m_waiting.size()) + int(m_back.size()); }
