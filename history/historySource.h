#pragma once
// Where the history windows read: a room's history and the fleet's figures, asked on the
// window's thread and answered there later, never read on it. Two stores answer: the
// desktop's own SQLite store (recorderHistorySource, over its eventRecorder) and the
// team's PostgreSQL database, every poller's rooms (teamHistorySource). A window knows
// only this interface.
#include "events/availabilityStore.h"
#include "historystore/historyRecord.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class eventRecorder;

class historySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The history's time (milliseconds since the epoch): a window's ranges end at it.
    virtual qint64 historyNow() const = 0;
    // done is called on the source's thread after the question was read elsewhere, not at
    // all once receiver is gone. While the store cannot be used the answer says so
    // (available false, error why).
    virtual void queryRoom(const QString& host, qint64 fromMs, qint64 toMs, QObject* receiver,
                           std::function<void(const roomHistory&)> done) = 0;
    virtual void queryFleet(const fleetQuery& q, QObject* receiver, std::function<void(const fleetCharts&)> done) = 0;
    // The availability report (Reports > Availability...) counted from this history.
    virtual void queryAvailability(const availabilityQuery& q, QObject* receiver,
                                   std::function<void(const availabilityAnswer&)> done) = 0;
    // Whether the fleet's figures can leave maintenance out (fleetQuery::leaveOut): "" when
    // they can, else why not, in the operator's words.
    virtual QString whyMaintenanceStays() const
    {
        return QStringLiteral("This history counts every minute as recorded.");
    }

signals:
    // These rooms' history changed: a question asked now reads the change.
    void historyWritten(const QSet<QString>& hosts);
    // The store works (again) after it could not be used: what was said about it is old.
    void inUse();
};

// The desktop's history: what its own recorder keeps. The recorder stays the owner's; once
// it is gone the answers say the history is not available.
class recorderHistorySource : public historySource {
    Q_OBJECT
public:
    explicit recorderHistorySource(eventRecorder& recorder, QObject* parent = nullptr);

    qint64 historyNow() const override;
    void queryRoom(const QString& host, qint64 fromMs, qint64 toMs, QObject* receiver,
                   std::function<void(const roomHistory&)> done) override;
    void queryFleet(const fleetQuery& q, QObject* receiver, std::function<void(const fleetCharts&)> done) override;
    void queryAvailability(const availabilityQuery& q, QObject* receiver,
                           std::function<void(const availabilityAnswer&)> done) override;
    QString whyMaintenanceStays() const override { return {}; }

private:
    // Asks the recorder through read(recorder, then), or, once it is gone, answers later
    // that the history is not available (unavailable, its error set).
    template <class Answer>
    void ask(QObject* receiver, Answer unavailable,
             const std::function<void(eventRecorder&, std::function<void(const Answer&)>)>& read,
             std::function<void(const Answer&)> done);
    // The store failed, or an answer said the history was not available: the recorder's
    // next word that it works is told on. Its word after an open that nothing was refused
    // before is not: a window that asked meanwhile has its answer from the open store, and
    // asking again would read the fleet's figures twice.
    bool m_down = false;
    QPointer<eventRecorder> m_recorder;
};
