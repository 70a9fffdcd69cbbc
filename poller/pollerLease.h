#pragma once
// A poller's hold on its rooms when the site's list is in the team's database: it beats
// (vistrel.poller_beat) every failover delay / 3 and is given its rooms by the beat's
// round; the site's rooms as the list holds them are read at every connection and after
// each "SITE rooms" notice on the channel vistrel_team, and an "SITE assignment" notice is
// answered with a beat at once, so that a room added, removed or moved reaches the poller
// within a round trip, not a beat interval. The poller's own sealed copies of the rooms'
// credentials are read with the list and after each "SITE secrets" notice, and at every beat
// it seals, from its own copies, those a poller of the site lacks (one that joined, or whose
// key changed). All of it runs on a work thread of its own
// (two connections: one beats and reads, one listens); what it finds goes to the poller's
// thread as signals.
//
// A poller's beats in its first beat interval do not claim: rooms without a live poller
// wait for a round that does, by which time the pollers started with it (a cold start) have
// all beaten and share them evenly. A clean stop leaves the site (vistrel.poller_leave):
// its rooms go to the live pollers at once, rather than when its lease runs out.
//
// The lease is counted on the poller's own clock from the moment a beat that went through
// was sent: the server counts the same beat from when it ran it, which is later, so the
// poller's lease always ends first. The clock is CLOCK_BOOTTIME, which goes on while the
// process is stopped and while the machine sleeps.
#include "history/pgRoomSecrets.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace platform {
class workThread;
}

class pollerLease : public QObject {
    Q_OBJECT
public:
    struct settings {
        QString connectionFile; // pgConnectionFile
        QString site;
        QByteArray publicKey; // the poller's sealing key, kept with its lease
        // Its private key, which opens its own copies to seal them for another poller (wiped
        // when the lease goes).
        QByteArray privateKey;
    };
    // A room of the site's list as the poller polls it, and what its row says (any change of
    // it makes the room anew with the new settings).
    struct listedRoom {
        QString host;
        qint32 level = 0;
        QByteArray row; // a digest of what the row says of its polling
    };
    // The most rooms a site's list or a beat's answer is taken with (the roster's bound).
    static constexpr int maxRooms = 100000;
    // The site's delay until the first beat says it (the schema's default), in seconds.
    static constexpr int defaultDelaySeconds = 30;

    explicit pollerLease(settings s, QObject* parent = nullptr);
    ~pollerLease() override; // ends the work thread within its bound

    void start();
    // Whether the poller reaches the broker: the next beat says so, or a beat at once when it
    // has just been reached (a poller that cannot publish serves no console, and the round
    // gives its rooms to one that can).
    void setBrokerUp(bool up);
    // The poller stops: no beat any more, and its rooms handed over now (left). The end
    // waits for the answer, at most leaveMs from here.
    void leave();
    static constexpr int leaveMs = 1000;

    // Now on the clock leases are counted with, in nanoseconds.
    static qint64 clockNs();
    // Beats made (tests, the bench).
    int beats() const { return m_beats; }

signals:
    // A beat went through: it was sent at sentNs (clockNs), the site's delay is delaySeconds,
    // and these are the poller's rooms now.
    void beaten(qint64 sentNs, qint32 delaySeconds, const QStringList& rooms);
    // The site's list as it stands.
    void listRead(const QList<pollerLease::listedRoom>& rooms);
    // This poller's copies of the site's rooms' credentials, as they stand (still sealed).
    void secretsRead(const std::vector<pgRoomSecrets::copy>& copies);
    // Copies sealed for other pollers at a beat, and what could not be (said without a secret).
    void resealed(int copies, const QString& passed);
    // A beat did not go through (the database unreachable, the login refused); told at
    // every one that fails.
    void beatFailed(const QString& why);
    // The site was left: the poller's rooms handed to the live pollers, or given up with
    // nobody live; or why not (its lease then runs out as after a kill).
    void left(qint32 rooms, bool handed, const QString& why);

private:
    struct worker;
    settings m_settings;
    int m_beats = 0;
    QDeadlineTimer m_leaveBy{QDeadlineTimer::Forever}; // set once the leave is asked
    std::shared_ptr<worker> m_worker;                  // used on m_thread only, but for its leaveDone
    std::unique_ptr<platform::workThread> m_thread;
};
