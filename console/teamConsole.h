#pragma once
// Console mode: the window's rooms come from a team's broker instead of being polled here.
// The console subscribes to the site's pollers' presence, rosters, room states and events
// and to the outcomes of its user's commands; each room is a copy in the window's one room list that never polls (no worker
// connection is made for it) and takes its properties from the poller's state, so the grid,
// the filter, the events, the alerts and the usage report work as they do for polled rooms.
// The actions on its rooms go to the broker as commands (iActionSink), each on the command
// topic of the poller that serves the room and of this console's user.
//
// Who published a message is what its topic names (the broker lets each user write only
// under its own name), never what the payload says. A room's state is taken only from the
// poller whose retained roster names the room and that the operator accepted for it
// (console/roomAssignments.h): a poller of the site that names the room too, or that names it
// once its own poller gave it up, is held back and refused, so that no login of the site can
// take over another poller's rooms, their commands or their new passwords on a console.
//
// The messages go from the broker link's network thread straight to two readers, threads of
// their own, which take them a few dozen at a time as they come: each topic is checked there,
// and room states (up to the decoder's 4 MiB each) and rosters are decoded there. The window's
// thread hears of what was read a batch at a time, and takes the messages in the order they
// came, a slice at a time on the event loop's turns (platform/slicedJob.h; a message waits for
// those before it to be read), the rooms added through the room list's bulk add, so that a
// site's retained states fill the grid at the broker's pace without holding the window up.
// Closed-events answers (up to teamMessages::maxClosedEventsAnswerBytes) are decoded on a
// reader too, without holding up the messages behind them.
//
// A room's new password goes to its poller sealed to the key the poller publishes with its
// presence; a console that knows no key for the room's poller sends nothing.
//
// In a team with the database, once the site's pollers beat there, the site's assignment says
// which poller serves each room instead of the pins (console/teamAssignment.h, the console's
// side in teamAssignment.cpp): a room it moves keeps its row, its commands in flight to the
// poller it left end "not carried out", and a lost poller's rooms taken over are told in one
// event.
#include "console/roomAssignments.h"
#include "console/teamAssignment.h"
#include "console/teamSettings.h"
#include "roomlist/roomListFile.h"
#include "roomlist/vistrelObj.h"
#include "platform/slicedJob.h"
#include "platform/workThread.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class eventCenter;
class mqttLink;
class roomObj;
namespace platform {
class iNotesEditor;
}

class teamConsole : public QObject, public iActionSink {
    Q_OBJECT
public:
    // events: where the pollers' events go (nullptr: nowhere).
    teamConsole(vistrelObj& list, eventCenter* events, QObject* parent = nullptr);
    // Leaves the broker; the rooms stay in the list until the window empties it.
    ~teamConsole() override;

    // Connects with these settings; "" when under way, else why not (nothing started).
    QString start(const teamSettings& s);
    const teamSettings& settings() const { return m_settings; }
    QString consoleId() const { return m_consoleId; }

    // Whether this user may send commands: unknown (false) until the broker answered the
    // probe.
    bool mayOperate() const { return m_mayOperate; }
    bool rightKnown() const { return m_rightKnown; }
    // "operator" or "viewer" once the broker answered the probe, "" before.
    QString role() const;
    bool linkUp() const { return m_linkUp; }

    // How long a poller may be away before the console tells it as an outage (one event
    // naming it): a poller back within it (restarted, or reconnecting after a broker
    // restart) was not out. Counted from when its offline presence came, or, after this
    // console's own link came back, from when the pollers have had their longest back-off
    // to come back too. Tests may shorten it.
    static constexpr qint32 defaultOutageGraceMs = 10000;
    static constexpr qint32 pollerBackOffMs = 30000;
    void setOutageGraceMs(qint32 graceMs, qint32 settleMs);
    // The pollers' outages told as events so far (each one event), and the pollers away now.
    qint64 outagesTold() const { return m_outagesTold; }
    qint32 pollersAway() const { return qint32(m_offline.size()); }
    // The console's own event while its link is down, and a poller's outage event.
    static QString brokerUnreachableKind();
    static QString pollerOfflineKind(const QString& poller);

    // iActionSink: the actions on the selected rooms become commands.
    void action(roomObj& room, qint32 code, const QString& data) override;
    QString credentials(roomObj& room, const QString& uid, const QString& pwd) override;
    // The file the next transfer action carries (its name without folder, its bytes).
    void stageFile(const QString& name, const QByteArray& bytes);
    void unstageFile() { m_staged.reset(); }

    // The work done, for the tests to bound: messages taken, turns of the event loop that
    // took some, rooms added.
    qint64 messagesTaken() const { return m_taken; }
    qint64 slicesRun() const { return m_inbox.slicesRun(); }
    qint64 roomsMade() const { return m_roomsMade; }
    qint64 decodedOffThread() const { return m_decodedOffThread; }
    // The most messages one slice took.
    qint64 mostTakenInASlice() const { return m_mostInASlice; }
    // A slice takes at most this many messages (and stops sooner once platform::sliceMs
    // passed): the window's turns come after a bounded piece of work however the clock goes.
    static constexpr qint64 messagesPerSlice = 256;
    // A closed-events answer (years of events) goes into the event list this many events a
    // turn of the event loop at most, each turn's events added in one piece.
    static constexpr qint64 closedEventsPerSlice = 500;
    // A reader takes up to messagesPerRead messages at a time, and a message this large
    // alone, and tells the window of them once read, so that the window takes them while the
    // readers read on.
    static constexpr qsizetype largeMessageBytes = 256 * 1024;
    static constexpr qsizetype messagesPerRead = 64;
    static constexpr qsizetype readers = 2;
    // The rooms that came are told to the rest of the program (the list's roomsChanged) this
    // many at most at a time, so that what each telling sets off stays short however fast
    // the rooms come.
    static constexpr qint64 roomsToldAtOnce = 1024;

    // What each poller whose roster came names, against what the operator accepted here.
    struct pollerClaim {
        QString poller;
        bool online = true;
        bool takesNewRooms = false; // accepted in the settings for rooms no poller serves here
        qint32 serves = 0;          // rooms it names that are pinned to it
        qint32 unassigned = 0;      // rooms it names that no poller serves here
        qint32 ofOthers = 0;        // rooms it names that are pinned to another poller
    };
    QList<pollerClaim> pollerClaims() const;
    // The operator's acceptance: every room the poller names is pinned to it, those another
    // poller served too, and its states taken. The rooms moved.
    qint32 acceptPoller(const QString& poller);

    // The site's shared list, as the team's database gave it (console/teamRoomList.cpp).
    // Once it holds a room it is the console's rows: each listed room shows at once and takes
    // its state from its poller, a room it loses leaves the console, and a state of a room it
    // does not hold waits aside (a bounded number) until it does. A site whose list is
    // empty keeps its list files: its rooms come from its pollers' rosters, as before.
    void useSharedList(const QList<roomListEntry>& rooms);
    bool sharedListInForce() const { return m_listed.has_value(); }
    bool listsRoom(const QString& host) const { return m_listed && m_listed->contains(host); }
    // Where a room's new user ID and password go while the shared list is in force (sealed in
    // the team's database for every poller of the site) instead of a command to its poller:
    // "" when under way, else why not.
    using secretsSink = std::function<QString(const QString& host, const QString& uid, const QString& pwd)>;
    void setSecretsSink(secretsSink sink) { m_secretsSink = std::move(sink); }

    // A room of the console, not polled: its connection object talks to no worker.
    static std::unique_ptr<roomObj> makeRoom();

    // The team's database will tell the site's assignment: no message is taken until its first
    // read, or until its reader says it cannot reach it (then the pins hold meanwhile); those
    // that came wait, read, in their order.
    void awaitAssignment() { m_awaitingAssignment = true; }
    void assignmentUnreachable();
    // The site's assignment as the team's database holds it (history/pgTeamAssignment), each
    // time it is read.
    void takeAssignment(std::shared_ptr<const siteAssignment> a);
    // Whether the assignment, not the pins, says who serves each room.
    bool followsAssignment() const { return m_assignment.active(); }
    // The site's pollers as the database last told (none without it).
    QList<siteAssignment::poller> sitePollers() const;
    // States dropped because the assignment names another poller for their room.
    qint64 doubleServes() const { return m_assignment.doubleServes(); }

signals:
    // What the status bar tells of the link and of the commands' outcomes.
    void statusText(const QString& text);
    // mayOperate changed.
    void rightChanged(bool mayOperate);
    // The link's state as the status bar keeps showing it ("Team: connected ...",
    // "Team: broker unreachable since ...").
    void linkState(const QString& text);
    // The site's assignment or its pollers' leases were read again.
    void assignmentChanged();

private:
    // A message, and what a reader made of it.
    struct incoming {
        QString topic; // let go of once read
        QByteArray payload;
        bool read = false;     // the readers are done with it
        bool retained = false; // kept by the broker from before this console subscribed
        teamTopics::parsed t;
        bool parsed = false; // t holds the topic's parts
        // A room state (not empty) or a roster: decoded, ok, else why not.
        bool decoded = false;
        bool ok = true;
        QString why;
        teamMessages::roomStateMsg state; // without its props, read into its values
        QSet<QString> rosterHosts;
    };
    // The messages come, are read and are taken, shared with the link's network thread and
    // the readers.
    struct intake;
    void arrive(QString topic, QByteArray payload, bool retained); // on the link's network thread
    void readMessages(qsizetype reader);                           // on that reader's thread
    static void read(incoming& m);                                 // on a reader's thread
    void readIn();                                                 // the messages read so far, in order, into the inbox
    bool intakeBusy() const; // messages come or are read that the inbox has yet to hear of
    // Before and after a slice of messages (done: none is left).
    void sliceBegins();
    void sliceEnded(bool done);
    void apply(incoming& m);
    void applyRoster(const QString& poller, const QSet<QString>& now);
    void applyState(const QString& poller, const QString& host, const QByteArray& payload,
                    const teamMessages::roomStateMsg* decoded = nullptr, bool retained = false);
    void removeRoom(const QString& host);
    void adoptRoom(const QString& host); // a room whose poller gave it up: the one it is pinned to, if any
    bool serves(const QString& poller, const QString& host) const;
    // A state of a room the shared list does not hold, kept aside: true when it was.
    bool heldUnlisted(const QString& poller, const QString& host, const QByteArray& payload);
    void applyPresence(const QString& poller, const QByteArray& payload);
    void applyOutcome(const QString& poller, const QString& host, const QByteArray& payload);
    void applyEvent(const QString& poller, const QByteArray& payload);
    void decodeClosedEvents(const QString& poller, const QByteArray& payload);
    void setPollerOffline(const QString& poller, bool offline);
    void onConnected();
    void onLost(const QString& why);
    void markAllStale(bool stale);
    void placeRooms();
    void judgePollers();
    void publishPresence();
    void onPublished(qint32 mid, qint32 reason);
    void sendCommand(roomObj& room, const QByteArray& payload, const QString& what);
    QString newId() const;
    void editNotes(roomObj& room);
    // Following the database's assignment (teamAssignment.cpp).
    void followAssignment(const siteAssignment& a, bool everyRoom);
    void moveRoom(const QString& host, const QString& to);
    void tellTakeover(const QString& poller, const QHash<QString, qint32>& takers);
    // The commands in flight to the poller (for the room; "" every room) end, why said.
    void endCommands(const QString& poller, const QString& host, const QString& why);
    // A state the assignment gives another poller: held, counted; false when no room is left to hold it.
    bool holdDoubleServe(const QString& poller, const QString& host, const QByteArray& payload, bool retained);
    void tellRefused(const QString& why);

    vistrelObj& m_list;
    eventCenter* m_events;
    std::unique_ptr<mqttLink> m_link;
    teamSettings m_settings;
    QString m_consoleId;
    bool m_mayOperate = false;
    bool m_rightKnown = false;
    qint32 m_probeMid = -1;

    // Messages are taken a slice at a time; a state not yet decoded holds those behind it.
    platform::slicedJob<incoming> m_inbox;
    // Closed events read from an answer, taken into the event list a slice at a time; those
    // of a slice wait in m_closedSlice (all of one poller) until its end.
    struct closedEvent {
        QString poller;
        eventRecord event;
    };
    void takeClosedSlice();
    platform::slicedJob<closedEvent> m_closedEvents;
    QString m_closedSlicePoller;
    QList<eventRecord> m_closedSlice;
    bool m_heldDrawing = false; // the grid's drawing, held for the slice under way
    std::optional<vistrelObj::addingRooms> m_adding;
    QElapsedTimer m_addingFor;

    QHash<QString, roomObj*> m_rooms;        // host -> its copy in the list
    QHash<QString, QSet<QString>> m_rosters; // poller -> the hosts its roster names
    QHash<QString, QString> m_pollerOf;      // host -> poller that serves it (the one it is pinned to)
    std::optional<roomAssignments> m_assign; // set by start
    teamAssignment m_assignment;             // the database's, once it holds
    bool m_awaitingAssignment = false;       // messages wait for its first read
    std::vector<incoming> m_waiting;         // ... these, at most maxHeldStates
    void waitForAssignment();
    void releaseWaiting();
    // poller -> host -> its newest state not taken (yet): no roster from it so far, or
    // another poller serves the room. Bounded by maxHeldStates in all.
    QHash<QString, QHash<QString, QByteArray>> m_held;
    qint64 m_heldCount = 0;
    QHash<QString, QSet<QString>> m_roomsOf;           // poller -> hosts
    QHash<QString, std::pair<qint64, qint64>> m_order; // host -> last state's epoch and number
    QHash<QString, qint64> m_pollerEpoch;              // poller -> the latest start it told online
    QSet<QString> m_offline;                           // pollers known to be offline
    QHash<QString, QByteArray> m_pollerKeys;           // poller -> public key its presence gave
    QHash<QString, qint64> m_offlineSince;             // poller -> when seen offline, not yet judged
    QHash<QString, qint32> m_outages;                  // poller -> rooms it had, its outage told
    QTimer m_judgeTimer;
    qint32 m_graceMs = defaultOutageGraceMs;
    qint32 m_settleMs = pollerBackOffMs;
    qint64 m_connectedAt = 0; // when this console's link last came back (ms; 0: first connection)
    bool m_everUp = false;
    bool m_linkUp = false;
    QDateTime m_downSince; // invalid while up (or before the first connection)
    QString m_lastLinkProblem;
    qint64 m_outagesTold = 0;
    bool m_placeWanted = false; // rooms came or moved to another poller or place
    QTimer m_placeTimer;
    QHash<qint32, QString> m_commandMids;                   // publish id -> host, until the broker answered
    QHash<QString, std::pair<QString, QString>> m_commands; // command id -> poller, host, until its last outcome
    // Commands ended as not carried out (their poller lost), the newest maxEndedCommands: an
    // outcome that comes after all is still shown.
    static constexpr qsizetype maxEndedCommands = 1024;
    QHash<QString, std::pair<QString, QString>> m_endedCommands;
    std::deque<QString> m_endedOrder;
    // States held back for pollers whose roster has not come (or that do not serve the room):
    // beyond this many in all, more are dropped (a poller that published them publishes again
    // with its next change, and its roster brings none of these back).
    static constexpr qint64 maxHeldStates = 200000;
    std::optional<std::pair<QString, QByteArray>> m_staged;
    QHash<QString, std::shared_ptr<platform::iNotesEditor>> m_notesEditors;
    QHash<QString, QString> m_notesWaiting; // host -> text not yet sent
    QTimer m_notesTimer;
    qint64 m_lastRefusalTold = 0;
    std::optional<QHash<QString, quint32>> m_listed;           // host -> its place in the list, while in force
    QHash<QString, std::pair<QString, QByteArray>> m_unlisted; // host -> poller and its state, aside
    secretsSink m_secretsSink;

    std::shared_ptr<intake> m_intake;
    std::vector<incoming> m_readBatch; // kept for its room
    std::vector<incoming> m_spent;     // taken in the slice under way
    // The messages' readers; the last one decodes the closed-events answers too.
    std::array<std::unique_ptr<platform::workThread>, readers> m_readers;
    qsizetype m_namedRooms = 0; // the hosts the pollers' rosters name, in all

    qint64 m_taken = 0;
    qint64 m_roomsMade = 0;
    qint64 m_roomsUntold = 0; // made since the rooms were last told
    qint64 m_decodedOffThread = 0;
    qint64 m_takenBeforeSlice = 0;
    qint64 m_mostInASlice = 0;
};
