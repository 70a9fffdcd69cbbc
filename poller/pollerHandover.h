#pragma once
// A poller's side of handing a room's open events over with the room (history/
// pgEventHandover): a room the assignment gives this poller has its open events of another
// poller taken up from the team's database, and such an event that clears here is closed
// there. On a work thread of its own with a connection of its own: a database that does not
// answer never holds the poller's thread. What could not be done (the database away) is
// tried again every retryMs, in order, until it is done or the room has left the poller.
#include "history/pgEventHandover.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace platform {
class workThread;
}

class pollerHandover : public QObject {
    Q_OBJECT
public:
    static constexpr int retryMs = 5000;
    pollerHandover(const QString& connectionFile, const QString& site, QObject* parent = nullptr);
    ~pollerHandover() override; // ends the work thread within its bound

    // Rooms this poller was given: their events are taken up (handed, room by room).
    void take(const QStringList& hosts);
    // Rooms it no longer serves: what was still to be taken of them is not.
    void drop(const QStringList& hosts);
    // An event handed here that cleared (its opener, its number there, its opening and
    // clearing): closed in the team's database.
    void close(const pgEventHandover::handed& h);

signals:
    void handed(const QString& host, const QList<pgEventHandover::handed>& events);
    // Told once until it works again.
    void failed(const QString& why);

private:
    struct worker;
    void post(std::function<void(worker&)> job);
    std::shared_ptr<worker> m_worker;
    std::unique_ptr<platform::workThread> m_thread;
    QTimer m_retry;
};
