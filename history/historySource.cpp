#include "history/historySource.h"

#include "events/eventRecorder.h"

#include <QDateTime>
#include <QTimer>

#include <utility>

namespace {
const QString recorderGone = QStringLiteral("The history is not available now");
}

recorderHistorySource::recorderHistorySource(eventRecorder& recorder, QObject* parent)
    : historySource(parent), m_recorder(&recorder)
{
    connect(&recorder, &eventRecorder::historyWritten, this, &historySource::historyWritten);
    connect(&recorder, &eventRecorder::failed, this, [this] { m_down = true; });
    connect(&recorder, &eventRecorder::inUse, this, [this] {
        if (std::exchange(m_down, false)) emit inUse();
    });
}

qint64 recorderHistorySource::historyNow() const
{
    return m_recorder ? m_recorder->historyNow() : QDateTime::currentMSecsSinceEpoch();
}

void recorderHistorySource::queryRoom(const QString& host, qint64 fromMs, qint64 toMs, QObject* receiver,
                                      std::function<void(const roomHistory&)> done)
{
    if (m_recorder)
        return m_recorder->queryRoom(host, fromMs, toMs, receiver,
                                     [self = QPointer(this), done = std::move(done)](const roomHistory& h) {
                                         if (self && !h.available) self->m_down = true;
                                         done(h);
                                     });
    // Answered later all the same: an asker never gets its answer inside its question.
    QTimer::singleShot(0, receiver, [host, done = std::move(done)] {
        roomHistory h;
        h.available = false;
        h.error = recorderGone;
        h.host = host;
        done(h);
    });
}

void recorderHistorySource::queryFleet(const fleetQuery& q, QObject* receiver,
                                       std::function<void(const fleetCharts&)> done)
{
    if (m_recorder)
        return m_recorder->queryFleet(q, receiver,
                                      [self = QPointer(this), done = std::move(done)](const fleetCharts& f) {
                                          if (self && !f.available) self->m_down = true;
                                          done(f);
                                      });
    QTimer::singleShot(0, receiver, [done = std::move(done)] {
        fleetCharts f;
        f.available = false;
        f.error = recorderGone;
        done(f);
    });
}
