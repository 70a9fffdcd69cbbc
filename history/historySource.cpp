/*
 * Answers the history windows from the desktop's eventRecorder. The constructor passes on the
 * recorder's historyWritten signal and keeps m_down set from a failure until the recorder works
 * again. Each query goes through ask(): while the recorder exists the question goes to it, and an
 * answer that reports the history unavailable also sets m_down. Once the recorder is destroyed,
 * ask() answers "not available" on a later turn of the event loop.
 */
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
        // std::exchange reads and clears the flag at once, so inUse is emitted once after each
        // fall and not for every inUse the recorder sends while already up.
        if (std::exchange(m_down, false)) emit inUse();
    });
}

qint64 recorderHistorySource::historyNow() const
{
    // Once the recorder is destroyed the QPointer reads null, and the wall clock gives the
    // history's time instead.
    return m_recorder ? m_recorder->historyNow() : QDateTime::currentMSecsSinceEpoch();
}

template <class Answer>
void recorderHistorySource::ask(QObject* receiver, Answer unavailable,
                                const std::function<void(eventRecorder&, std::function<void(const Answer&)>)>& read,
                                std::function<void(const Answer&)> done)
{
    if (m_recorder)
        return read(*m_recorder, [self = QPointer(this), done = std::move(done)](const Answer& a) {
            // The QPointer lets an answer arrive after this source is destroyed without touching
            // it; done is still called.
            if (self && !a.available) self->m_down = true;
            done(a);
        });
    // Answered later all the same: an asker never gets its answer inside its question.
    unavailable.available = false;
    unavailable.error = recorderGone;
    // Using receiver as the context drops the call when the receiver is destroyed first.
    QTimer::singleShot(0, receiver, [a = std::move(unavailable), done = std::move(done)] { done(a); });
}

void recorderHistorySource::queryRoom(const QString& host, qint64 fromMs, qint64 toMs, QObject* receiver,
                                      std::function<void(const roomHistory&)> done)
{
    roomHistory blank;
    blank.host = host;
    ask<roomHistory>(
        receiver, std::move(blank),
        [&](eventRecorder& r, std::function<void(const roomHistory&)> then) {
            // The by-reference captures hold because ask calls this lambda at once, before
            // queryRoom returns.
            r.queryRoom(host, fromMs, toMs, receiver, std::move(then));
        },
        std::move(done));
}

void recorderHistorySource::queryFleet(const fleetQuery& q, QObject* receiver,
                                       std::function<void(const fleetCharts&)> done)
{
    ask<fleetCharts>(
        receiver, fleetCharts{},
        [&](eventRecorder& r, std::function<void(const fleetCharts&)> then) {
            r.queryFleet(q, receiver, std::move(then));
        },
        std::move(done));
}

void recorderHistorySource::queryAvailability(const availabilityQuery& q, QObject* receiver,
                                              std::function<void(const availabilityAnswer&)> done)
{
    ask<availabilityAnswer>(
        receiver, availabilityAnswer{},
        [&](eventRecorder& r, std::function<void(const availabilityAnswer&)> then) {
            r.queryAvailability(q, receiver, std::move(then));
        },
        std::move(done));
}
