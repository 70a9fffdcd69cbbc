#pragma once
// A console's shared records in the team's database: the acknowledgements of the pollers'
// events (vistrel.acks) and the site's maintenance windows (vistrel.maintenance), read and
// written off the window's thread. Every change reaches the consoles through PostgreSQL's
// LISTEN/NOTIFY: a change commits with its notification, the
// author is the login the server authenticated (its trigger names session_user, whatever
// the client sent), and a console that comes back reads the rows as they stand, so nothing
// but the table has to be kept in step. A connection of its own listens on the channel
// vistrel_team (its socket watched on the work thread); on news of the console's site, and
// after every (re)connection, what changed is read again whole: the site's
// acknowledgements, at most maxAcks of them, the newest first; its windows, at most
// maxWindows, the oldest first, as many as their hosts fit in maxWindowHostsBytes. A link
// lost is opened again after a pause that grows from retryMs to maxRetryMs.
#include "events/ackSink.h"
#include "events/maintenanceWindow.h"
#include "history/pgRoomList.h"
#include "history/pgRoomSecrets.h"
#include "platform/workThread.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class eventCenter;

class pgTeamRecords : public QObject, public ackSink {
    Q_OBJECT
public:
    struct settings {
        QString connectionFile; // pgConnectionFile
        QString site;
        int maxAcks = 20000;
        int maxWindows = 1000;
        qint64 maxWindowHostsBytes = 16 * 1024 * 1024; // the windows' hosts in all
        int retryMs = 1000, maxRetryMs = 30000;
        // The site's shared room list too: read with the rest and on its news ("SITE rooms").
        bool roomList = false;
    };

    explicit pgTeamRecords(settings s, QObject* parent = nullptr);
    ~pgTeamRecords() override; // ends the work thread within its bound

    // Connects and reads, then listens; returns at once.
    void start();
    // Hands the center's acknowledgements of the pollers' events and its maintenance
    // windows here and tells it those the team holds, until this object goes (it leaves
    // the center as it found it).
    void serve(eventCenter& center);
    // Only tells the center those the team holds (a poller's: its own events'
    // acknowledgements, and the site's windows, in force there as the team's).
    void listen(eventCenter& center);

    // ackSink: the database's login (the connection file's user until connected).
    QString author() const override { return m_author; }
    void acknowledge(const std::vector<teamAck>& acks, int hours) override;
    void removeAcknowledgements(const std::vector<teamAck>& acks) override;

    // A window kept (id 0: added) or removed in the name of the database's login; the
    // change comes back through windowsRead, a refusal through refused.
    void keepWindow(const maintenanceWindow& w) override;
    void removeWindow(qint64 id) override;
    // Whether the database lets this login change the site's windows (an operator's does, a
    // viewer's does not), as it said at the last connection; false until then.
    bool mayChangeWindows() const override { return m_mayChangeWindows; }

    // The site's shared room list (settings.roomList), changed in the name of the database's
    // login; a change taken is told by roomsWritten (and comes back through roomsRead), a
    // refusal by refused.
    void addRooms(std::vector<sharedRoom> rooms);
    void changeRooms(std::vector<sharedRoom> rooms);
    void removeRooms(QStringList hosts);
    void importRooms(pgRoomList::importPlan plan, QString file);
    // Replaces the room's sealed copies of its user ID and password, one for each poller of
    // the site with a key, each box made by seal (which holds the secret, on the work thread).
    void sealSecrets(const QString& host, pgRoomSecrets::sealer seal);
    // Whether the database lets this login change the list, as it said at the last
    // connection; false until then.
    bool mayChangeRooms() const { return m_mayChangeRooms; }
    bool readsRoomList() const { return m_settings.roomList; }
    // The list as last read, and whether it was read.
    const std::vector<sharedRoom>& rooms() const { return m_rooms; }
    bool roomsKnown() const { return m_roomsKnown; }
    // Why the list could not be read (too large, a site this login does not see), "" else.
    QString roomsProblem() const { return m_roomsProblem; }

    bool isReachable() const { return m_reachable; }
    // Reads of the whole set made (tests, the bench).
    int reads() const { return m_reads; }
    int windowReads() const { return m_windowReads; }

signals:
    // Every acknowledgement of the site as it stands, after each read.
    void acksRead(const std::vector<teamAck>& acks);
    // Every maintenance window of the site as it stands (those maintenance::check takes).
    void windowsRead(const std::vector<maintenanceWindow>& windows);
    // The database refused or could not take a change asked for here.
    void refused(const QString& why);
    // Every room of the site's shared list as it stands, after each read.
    void roomsRead(const std::vector<sharedRoom>& rooms);
    // A change of the shared list (or of a room's sealed secrets) the database took: an
    // audit line's action, rooms and outcome.
    void roomsWritten(const QString& action, const QStringList& hosts, const QString& outcome);
    // The database came into reach or went out of it (why), told once per change.
    void reachChanged(bool reachable, const QString& why);

private:
    struct worker;
    void write(std::vector<teamAck> acks, int hours, bool remove);
    void writeWindow(const maintenanceWindow& w, bool remove);
    void reached(bool ok, const QString& why);
    // Runs a change of the shared list on the work thread; what it returns ("" or why) is
    // told as roomsWritten with the action and the outcome it set, or as refused.
    struct roomsChange {
        QString action, outcome;
        QStringList hosts;
    };
    void changeList(std::function<QString(pgConnection&, roomsChange&)> change);

    settings m_settings;
    QString m_author;
    bool m_mayChangeWindows = false;
    bool m_mayChangeRooms = false;
    bool m_roomsKnown = false;
    QString m_roomsProblem;
    std::vector<sharedRoom> m_rooms;
    bool m_reachable = false, m_told = false;
    int m_reads = 0, m_windowReads = 0;
    QPointer<eventCenter> m_center;
    std::shared_ptr<worker> m_worker; // used on m_thread only
    std::unique_ptr<platform::workThread> m_thread;
};
