#pragma once
// The headless poller: the room engine, the event detection and the event store exactly
// as the desktop program runs them (a room list without a window, its rooms on the real
// worker, the event centre with its store in the data folder), joined to a broker.
//
// What it publishes (topics of team/teamTopics.h), all under its own id, which is its
// broker user (the broker lets it write nowhere else):
//  - each room's state, retained, whenever what a console would see of it changed: the
//    state of every room polled in one turn of the event loop is made at the end of that
//    turn and compared with the last one published, so a poll that changes nothing
//    publishes nothing however many rooms are polled;
//  - its roster, retained: the hosts it serves (a console takes a room's state only from
//    the poller whose roster names the room);
//  - every event opened and cleared, and the room's open events inside its state;
//  - its presence, online while it runs, offline by the broker's will (or at a clean stop);
//  - an empty retained state for a room it published earlier that is no longer in its
//    list, so that the room leaves every console;
//  - the closed events of the last days, to the user that asks.
// What it carries out: the commands on its own command topics, each id once (kept across
// restarts, in its one form), checked as the desktop checks the same action on the same
// room, with the outcome to the command's author. The author is the user the command's
// topic names, which the broker authenticated; every command received and each answer
// given to it goes into the command ledger (commandLedger) and the log, and its end (done,
// failed, refused, duplicate; under way when the poller stops) into the audit trail of the
// events' store, in the author's name, one line a command. A command
// published retained is never carried out: it would wait on the broker for every later
// reader; the poller refuses it and clears it.
//
// Without a list file it serves the rooms the team's database assigns it of its site's list
// (pollerLease), only while its lease holds: at the lease's end it serves nothing (its rooms'
// retained states cleared, a command refused) unless no poller of the site reaches the
// database, when it keeps them and says "assignment frozen". A publish or a command found
// after the lease's end (the process was stopped, the machine slept) ends the serving first.
#include "history/pgEventHandover.h"
#include "poller/pollerLease.h"
#include "poller/pollerLedger.h"
#include "poller/pollerOptions.h"
#include "poller/pollerStates.h"
#include "platform/workThread.h"
#include "room/roomServices.h"
#include "team/sealedBox.h"
#include "team/teamMessages.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class eventCenter;
class gridAdapter;
class mqttLink;
class pgHistoryShipper;
class pollerAlerts;
class pollerHandover;
class pollerSchedules;
class roomObj;
class vistrelObj;
struct eventRecord;
struct roomListEntry;

class pollerService : public QObject {
    Q_OBJECT
public:
    explicit pollerService(pollerOptions options, QObject* parent = nullptr);
    ~pollerService() override;

    // Prepares the data folder, reads the room list, starts the rooms, the events and the
    // broker link. False with why when the poller cannot run.
    bool start(QString& why);
    // Commands at least this large are decoded off the main thread (a file's 64 MiB takes
    // most of a second to read).
    static constexpr qsizetype largeCommandBytes = 256 * 1024;

    // A stop ends within stopMs of its asking, the program's own end included: the broker's
    // link has linkStopMs of it, the rest is the end's (the rooms, the event store).
    static constexpr qint32 stopMs = 2000;
    static constexpr qint32 linkStopMs = 1500;
    // Publishes offline and disconnects cleanly once the broker took it, or when half of
    // linkStopMs has passed; stopped follows within linkStopMs (at once when not
    // connected). The rooms' states stay as they were on the broker.
    void stop();
    // Reads the room list and the data folder's settings again (SIGHUP), the broker session
    // kept: the rooms that left the list leave the broker as at a start, new ones are polled
    // and published, the roster and presence follow. A list that cannot be used changes
    // nothing. reloaded tells the outcome.
    void reload();

    // Where the data folder keeps its parts.
    static QString publishedFile(const QString& dataDir);
    static QString commandsFile(const QString& dataDir);
    static QString ledgerFile(const QString& dataDir);
    static QString epochFile(const QString& dataDir);
    // This start's epoch (its states' and presence's "epoch").
    qint64 epoch() const { return m_epoch; }
    // The public key secrets for this poller are sealed to (after start).
    QByteArray publicKey() const { return m_key.publicKey; }
    // The rooms are the site's in the team's database (no list file).
    bool databaseMode() const { return m_opt.listFile.isEmpty(); }

signals:
    // Told once the broker took the online presence (tests and the service log).
    void online();
    // Told once, when the list is open and the link to the broker has tried once (connected
    // or not): what a service manager waits for.
    void ready(const QString& status);
    // A reload has ended: what it did, or why it changed nothing.
    void reloaded(const QString& outcome);
    // The stop has ended: the link is down, nothing more is published.
    void stopped();

public:
    // The closed-events answers a user is given in a minute at most.
    static constexpr qint64 closedEventsAnswersPerWindow = 6;
    static constexpr qint64 closedEventsWindowMs = 60000;

private:
    struct pendingCommand; // a command under way on a room
    // Who asked what of which room: the author and host from the command's topic; when it
    // came, and what the audit trail calls it.
    struct commandFrom {
        QString id, author, host, action;
        QDateTime at;
        QString auditAction;
    };

    void prepareDataDir();
    // The list changed to rooms (a reload, the assignment): those that left it leave the
    // broker (a command under way on one ends failed with leftText), new ones are polled,
    // those in renewed are made anew with their new settings.
    struct listChange {
        qint32 added = 0, removed = 0;
    };
    listChange changeRooms(const QList<roomListEntry>& rooms, const QSet<QString>& renewed, const QString& leftText);

    // The database's list and assignment
    void startLease();
    void beaten(qint64 sentNs, qint32 delaySeconds, const QStringList& rooms);
    void listRead(const QList<pollerLease::listedRoom>& rooms);
    void beatFailed(const QString& why);
    void secretsRead(const std::vector<pgRoomSecrets::copy>& copies);
    // The credentials of the database's copy to the served rooms whose copy is new to them.
    void applySecrets();
    // Its lease holds, or the assignment is frozen (always, with a list file).
    bool serving() const;
    // Past the lease's end: frozen when it reaches the broker and no other poller of the site
    // says it reaches the database, else serving nothing. Before it: the next look armed.
    void leaseCheck();
    void setFrozen(bool frozen);
    // The rooms of the assignment that the list holds, or none when not serving.
    void serveAssigned();
    // A room's open events handed over with it (pollerHandover): those of the rooms given
    // this poller taken up, and a cleared one of them closed in the team's database; true
    // when the event cleared because its room moved to another poller, which goes on with
    // it: this poller tells nothing of it.
    void startHandover();
    void takeUpHanded(const QString& host, const QList<pgEventHandover::handed>& events);
    bool handedOn(const eventRecord& e);
    void presenceHeard(const QString& poller, const QByteArray& payload);
    // The list file's rooms, every host one a topic can carry; false with why when it cannot be used.
    bool readList(QList<roomListEntry>& rooms, QString& why) const;
    void tellReady();
    bool takeEpoch(QString& why);
    void linkLost(const QString& reason);
    bool plaintext() const; // the broker's URL is mqtt:// (allowed by the options)
    QString plaintextWarning() const;
    bool startHistoryShipper(QString& why);
    // The rest of the start, once every room of the list is in; false when stopped meanwhile.
    bool listOpened();
    void linkConnected();
    void linkMessage(const QString& topic, const QByteArray& payload, bool retained);
    void linkPublished(qint32 mid, qint32 reasonCode);
    void linkSubscribed(const QString& pattern, qint32 reasonCode);
    void finishStop();

    // What a message in flight was: a retained one the broker refuses is sent again (see
    // refused), any other is told.
    enum class sent { state, presence, roster, other };
    struct inFlight {
        sent kind;
        QString topic; // other's, for the log
        QString host;  // state's
    };
    // Publishes at QoS 1; the link's id, or -1 (told for other, refused for the rest).
    qint32 send(const QString& topic, const QByteArray& payload, bool retain, sent kind, const QString& host = {});
    // told: what did not go and who stopped it (mqttLink::refusalText), the broker or the link.
    void refused(sent kind, const QString& host, const QString& told);
    void sendRefusedAgain();
    static QString refusedWhat(sent kind);
    static QString sentWhat(sent kind, const QString& host);
    void publishPresence(bool online);
    void publishRoster();
    void clearRoomsGone();

    // States
    void roomChanged(const QString& host);
    void roomChanged(qint32 order);
    // A change of the room's events: its state is made again with them.
    void eventsOfRoomChanged(const QString& host);
    void indexRooms();
    void publishChangedStates();
    QList<eventRecord> openEventsOf(const QString& host) const;
    // An event as the team knows it: one taken over with its room under its opener's number.
    static eventRecord toldAs(const eventRecord& e);

    // Events
    void eventAdded(int index);
    void eventChanged(int index);
    void eventsReset();
    void publishEvent(const eventRecord& e);
    void answerClosedEvents(const QString& user, const QByteArray& payload);

    // Commands
    // A command as it came, taken in its turn; a large one is decoded off the main thread
    // first, the commands behind it waiting.
    struct commandIn {
        QString author, host;
        QByteArray payload;
        bool retained = false;
        QDateTime at; // when it came
        // Set once it is decoded (off the main thread for a large one).
        struct decoded {
            bool done = false, read = false;
            teamMessages::commandMsg cmd;
            QString why;
        };
        std::shared_ptr<decoded> d = std::make_shared<decoded>();
    };
    void queueCommand(const QString& author, const QString& host, const QByteArray& payload, bool retained);
    void takeCommandsIn();
    void takeCommand(const commandIn& in);
    void refuseRetained(const QString& topic, const commandFrom& from);
    void carryOut(const commandFrom& from, const teamMessages::commandMsg& cmd);
    // The room's news of the command under way on it, until its end.
    void follow(roomObj& room, const std::shared_ptr<pendingCommand>& p);
    // The command under way on the room ends failed with text; its room's news of it is not heard.
    void endPending(const QString& host, const QString& text);
    // Tells the author and, but for progress, writes the ledger.
    void outcome(const commandFrom& from, teamMessages::outcomeState state, const QString& text, int percent = 0);
    void record(const commandFrom& from, const QString& outcome, const QString& text);
    // A line of the local audit trail for the command's end (the history database takes it
    // from there with --history-db).
    void audit(const commandFrom& from, const QString& outcome);
    void tellUnfinishedCommands();
    bool writeTransferFile(const QString& id, const QByteArray& bytes, QString& path, QString& why);

    pollerOptions m_opt;
    std::unique_ptr<gridAdapter> m_grid;
    std::unique_ptr<vistrelObj> m_list;
    eventCenter* m_events = nullptr;
    mqttLink* m_link = nullptr;
    pgHistoryShipper* m_historyShipper = nullptr; // with --history-db
    pollerAlerts* m_alerts = nullptr;             // with --history-db: the site's alert channels
    pollerHandover* m_handover = nullptr;         // database mode: rooms' open events handed over
    pollerSchedules* m_schedules = nullptr;       // with --history-db: the site's schedules
    commandIdLedger m_commandIds;
    commandLedger m_ledger;
    sealedBox::keyPair m_key; // secrets consoles seal to this poller open with it

    // Each host of the list by its order, so that a poll finds its room's state without a
    // look-up by host.
    struct roomSlot {
        roomObj* room = nullptr;  // the list's first room of the host
        qint64 eventsVersion = 0; // moves on with every change of the room's events
        bool queued = false;      // in m_changed
    };
    std::vector<roomSlot> m_slots;               // by order - 1
    qint64 m_eventsChanges = 0;                  // the last events version given
    QHash<const roomObj*, qint32> m_orderOf;     // every room of the list: its host's order
    std::vector<qint32> m_changed, m_publishing; // orders whose state is to be made at the end of this turn
    QTimer m_publishTurn;                        // zero-interval: the end of the turn
    pollerStates m_states;                       // the last published of each room
    QHash<QString, qint32> m_order;              // by host: its place in the list, from 1; every host of the list
    // Every host the list held since the start, by its order, kept when a reload takes it
    // out: a host's order (and the numbers of its states) never changes while the poller runs.
    QHash<QString, qint32> m_orderGiven;
    bool m_readyTold = false;
    qint64 m_epoch = 0;
    QString m_lastLinkProblem;                 // told once until it changes or the link is back
    QHash<QString, QSet<qint64>> m_openEvents; // by host: ids of the open events
    QSet<qint64> m_openIds;                    // every event told open and not yet told cleared

    QStringList m_roomsGone;                 // published earlier, not in the list now
    QHash<qint32, QString> m_clearsInFlight; // message id -> host of an empty state not yet acknowledged
    QDateTime m_since;
    enum class stage { running, stopping, stopped };
    stage m_stage = stage::running;
    QDeadlineTimer m_stopBy;
    QTimer m_stopTimer;
    qint32 m_offlineMid = -1;

    QHash<qint32, inFlight> m_inFlight; // message id -> what it was, until the broker answers
    QHash<QString, qint32> m_stateMid;  // by host: its newest state in flight
    QSet<QString> m_refusedStates;      // hosts whose newest state the broker refused
    bool m_presenceRefused = false, m_rosterRefused = false;
    std::array<bool, 3> m_refusalTold{}; // by sent (but other): told once until taken again
    QTimer m_againTimer;                 // sends what was refused again

    QHash<QString, std::shared_ptr<pendingCommand>> m_pending; // by host
    // By host: commands that came before the room's first reply (a poller just started, a
    // command the broker kept for it), checked once the room has answered.
    QHash<QString, QList<std::pair<commandFrom, teamMessages::commandMsg>>> m_beforeFirstReply;
    std::deque<commandIn> m_commandsIn;
    platform::workThread m_commandDecoder{QStringLiteral("command decoder")};
    QHash<QString, std::deque<qint64>> m_answeredAt; // user -> when its closed-events answers went, in the last minute
    QHash<QString, bool> m_answersRefusedTold;

    // Database mode
    pollerLease* m_lease = nullptr;
    qint64 m_leaseEndNs = 0; // pollerLease::clockNs
    qint32 m_delaySeconds = pollerLease::defaultDelaySeconds;
    QTimer m_leaseTimer;
    bool m_frozen = false;
    std::optional<bool> m_dbReached; // the last beat went through; unknown before the first
    QString m_lastBeatProblem;
    bool m_assignedKnown = false, m_listKnown = false;
    QStringList m_assigned;                           // the hosts of the last beat
    QHash<QString, pollerLease::listedRoom> m_listed; // the site's list, by host
    QHash<QString, QByteArray> m_servedRow;           // by host: the row a served room was made with
    QSet<QString> m_badHostsTold;                     // hosts of the list no topic takes, told once
    QSet<QString> m_othersOnDatabase;                 // other pollers of the site that say they reach it
    QHash<QString, QByteArray> m_secretCopies;        // by host: this poller's sealed copy
    QHash<QString, QByteArray> m_secretApplied;       // by host: the copy a served room holds
};
