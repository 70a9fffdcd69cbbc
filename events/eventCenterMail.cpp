// The e-mail digest: what opened and cleared since the last one, sent at each interval's
// end, tried again after a failure with a growing pause, and what it told no longer kept
// for one.
#include "events/digestBuilder.h"
#include "events/eventCenter.h"
#include "events/outageGroups.h"

#include <algorithm>

namespace {
const QString mailFailedKind = QStringLiteral("E-mail could not be sent");
} // namespace

void eventCenter::setDigestIntervalMs(int ms)
{
    m_digestMs = ms;
    if (!m_settings.mailOn) {
        m_digestTimer.stop();
        settleMail(m_pendingOpened, eventRecord::mailOpening);
        settleMail(m_pendingCleared, eventRecord::mailClearing);
        m_pendingOpened.clear();
        m_pendingCleared.clear();
        return;
    }
    const int interval = ms > 0 ? ms : m_settings.digestMinutes * 60000;
    if (!m_digestTimer.isActive() || m_digestTimer.interval() != interval) m_digestTimer.start(interval);
}

// What a digest told, or what no digest is to tell (mail turned off), is no longer kept for one.
void eventCenter::settleMail(const std::vector<qint64>& ids, int what)
{
    for (qint64 id : ids) {
        const int i = indexOf(id);
        if (i < 0) continue;
        eventRecord& e = m_events[size_t(i)];
        if (!(e.unmailed & what)) continue;
        e.unmailed &= ~what;
        m_recorder.record({storeOp::mailState, e});
    }
}

void eventCenter::mailTick()
{
    ++m_digestsDue;
    if (!m_settings.mailOn || m_mailer.busy() || m_retryTimer.isActive()) return;
    m_sendingOpened.insert(m_sendingOpened.end(), m_pendingOpened.begin(), m_pendingOpened.end());
    m_sendingCleared.insert(m_sendingCleared.end(), m_pendingCleared.begin(), m_pendingCleared.end());
    m_pendingOpened.clear();
    m_pendingCleared.clear();
    if (m_sendingOpened.empty() && m_sendingCleared.empty()) return;
    auto records = [this](const std::vector<qint64>& ids) {
        std::vector<eventRecord> out;
        for (qint64 id : ids)
            if (const int i = indexOf(id); i >= 0) out.push_back(m_events[size_t(i)]);
        return out;
    };
    // A failure to mail ends with the send that reaches the team: it is not open for them.
    const int openNow = m_openCount - (m_programOpen.contains(mailFailedKind) ? 1 : 0);
    const outageRule outages = outageRule::of(m_settings);
    const QByteArray msg =
        digestBuilder::message(m_settings.from, m_settings.recipients, records(m_sendingOpened),
                               records(m_sendingCleared), openNow, QDateTime::currentDateTime(), &outages);
    ++m_digestsBegun;
    m_mailer.send(m_settings, msg);
}

int eventCenter::retryPauseMs(int failures)
{
    const qint64 pause = qint64(30000) << std::clamp(failures - 1, 0, 10);
    return int(std::min<qint64>(pause, 3600000));
}

void eventCenter::mailDone(const QString& error, bool refused)
{
    emit mailFinished(error);
    if (error.isEmpty()) {
        ++m_mailsSent;
        m_failures = 0;
        settleMail(m_sendingOpened, eventRecord::mailOpening);
        settleMail(m_sendingCleared, eventRecord::mailClearing);
        m_sendingOpened.clear();
        m_sendingCleared.clear();
        closeProgramEvent(mailFailedKind);
        return;
    }
    if (refused) {
        // The server works but will never take this digest: sent again, it would hold back
        // every later one. Its events stay in the list; the team hears of the refusal.
        m_failures = 0;
        settleMail(m_sendingOpened, eventRecord::mailOpening); // let go: not kept for a later digest either
        settleMail(m_sendingCleared, eventRecord::mailClearing);
        m_sendingOpened.clear();
        m_sendingCleared.clear();
        openProgramEvent(mailFailedKind, error);
        return;
    }
    ++m_failures;
    openProgramEvent(mailFailedKind, error);
    m_retryTimer.start(retryPauseMs(m_failures));
}
