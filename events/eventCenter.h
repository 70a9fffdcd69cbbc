#pragma once
// The events of the whole program: it hears every room's polls, keeps the detector, the
// list of events (open ones and recent history) and the store, tells the desktop about
// new problems and mails the digests. Events of the program itself (the connection
// worker lost, an e-mail that could not be sent, the store unusable) are events too.
// It records the rooms' history too (changes of power, input, lamp, reachability and
// alerts), kept by the same store. Widget-free: the event list dock and the Alerts dialog sit on top of it.
//
// Its files, a concern each:
//   eventCenter.cpp             polls to events, the list and its numbers, the store's events
//                               taken up at the start, the rooms that leave the list, the
//                               program's own events, the settings, the audit trail
//   eventCenterAcks.cpp         acknowledgements made here, their lapse, which rooms are handled
//   eventCenterTeamAcks.cpp     a team's acknowledgements (ackSink.h)
//   eventCenterTaken.cpp        events made elsewhere (a team's pollers)
//   eventCenterMaintenance.cpp  maintenance windows: those in force, the rooms they hold, the
//                               events held back, the desktop's own changes of them
//   eventCenterMail.cpp         the e-mail digest and its retries
// Beside it, each a class of its own: outageGroups (one alert per outage, in the
// notifications and the digest), eventDetector (a room's conditions to events),
// eventRecorder and eventStore (the store, on a thread of its own), historyRecorder (the
// rooms' history), desktopNotifier, digestBuilder and smtpMailer.
#include "events/ackSink.h"
#include "events/alertSettings.h"
#include "events/desktopNotifier.h"
#include "events/eventDetector.h"
#include "events/eventRecorder.h"
#include "records/eventRecord.h"
#include "events/historyRecorder.h"
#include "events/maintenanceWindow.h"
#include "events/smtpMailer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

#include <vector>

class roomObj;
class vistrelObj;

class eventCenter : public QObject {
    Q_OBJECT
public:
    explicit eventCenter(QObject* parent = nullptr);
    ~eventCenter() override;

    // Applies the stored settings and has the store (the user's data folder by default)
    // opened off this thread; returns at once. The events that were open when the
    // program last ended, and those the digests had yet to tell, join the list once read
    // (storeInUse).
    void start(const QString& storePath = QString());

    const alertSettings& settings() const { return m_settings; }
    // A center with no desktop of its own (a team's poller): it tells no desktop about
    // problems, whatever the settings say; the consoles that show its events do.
    void setNoDesktop()
    {
        m_noDesktop = true;
        m_notifier.setEnabled(false);
    }
    // New settings (the Alerts dialog saved them already).
    void applySettings(const alertSettings& s);

    // Hears the rooms of this list from now on, until destroyed or given another list
    // (nullptr: none): their polls, and which rooms come and go. The open events of a room
    // that is not in the list close, now or when it leaves, and nothing more is counted
    // for it; so do those of the last run read later.
    void watchRooms(vistrelObj* list);
    // What the rooms tell.
    void roomPolled(roomObj& room);
    void workerLost(roomObj& room);

    // Events made elsewhere (a team's pollers), told apart by where they were made (source)
    // and their number there: the same event again changes the one in the list (it
    // clears), never adds a second. One that comes open is told as a new problem is; one
    // that comes cleared joins the list quietly. Their rooms' polls here detect nothing.
    void takeEvent(const QString& source, qint64 sourceId, const eventRecord& e);
    // Closed events of the days before, from elsewhere: the list takes those it lacks, in
    // the order they opened, without telling them as news.
    void takeClosedEvents(const QString& source, const QList<eventRecord>& events);
    // Of the events a source opened for a host, those not among open (their numbers there)
    // have cleared meanwhile.
    void keepOpenOnly(const QString& source, const QString& host, const QSet<qint64>& open);
    // An open event of a room another poller of the team opened, handed to this one with the
    // room (e.opener, e.openerId: that poller and its number there): it goes on here as that
    // event, its team acknowledgement shown, told to nobody again (its opening was told), and
    // the detector closes it once the room is without its kind. Kept by the team's database,
    // not the store. False when it is here already or the room has an open event of its kind.
    bool takeUpHanded(const eventRecord& e);
    // Whether the event of that source and number is in the list.
    bool hasTaken(const QString& source, qint64 sourceId) const
    {
        return m_taken.contains(teamAck::keyOf(source, sourceId));
    }

    // Acknowledges the open events of these numbers (those closed or unknown are passed
    // over) in the name of the store's user, with a comment, until each clears (hours 0)
    // or for that many hours; an acknowledged event notifies no more and its room counts
    // as handled once every open event of it is. The number acknowledged; each makes a
    // line of the audit trail.
    int acknowledge(const std::vector<qint64>& ids, const QString& comment, int hours);
    // Takes the acknowledgements of these events back: they count as unhandled again.
    int removeAcknowledgement(const std::vector<qint64>& ids);
    // Whether a room has open events and every one is acknowledged.
    bool isHandled(const QString& host) const;
    // Who acts here (the store's authenticated user, or the team's).
    QString author() const { return m_ackSink ? m_ackSink->author() : m_recorder.author(); }
    // The acknowledgements of events from elsewhere, and the maintenance windows, kept by a
    // team (nullptr: here, in the store): made and taken back through the sink and shown once the team tells them
    // (takeTeamAcks, every one it holds as it stands). ackNote: what the Acknowledge dialog
    // says of where they are kept ("" nothing).
    void setAckSink(ackSink* sink);
    // The audit trail's outcome of a change handed to the team's keeping.
    static constexpr QLatin1StringView askedOfTheTeam{"asked of the team's database"};
    void takeTeamAcks(const std::vector<teamAck>& acks);
    void setAckNote(const QString& note) { m_ackNote = note; }
    QString ackNote() const { return m_ackNote; }
    // The name a team knows this center's own events by (a poller's id): the team's
    // acknowledgements naming it are of those events, by their numbers here.
    void setOwnSource(const QString& name) { m_ownSource = name; }
    // A line of the audit trail in the name of author(), now; toSink: to the sink too (a
    // team's database: not a command, whose line is the poller's that carries it out).
    void audit(const QString& action, const QStringList& hosts, const QString& outcome, bool toSink = true);
    // Where the lines go besides the store (a team's database); empty: nowhere.
    void setAuditSink(std::function<void(const auditEntry&)> sink) { m_auditSink = std::move(sink); }
    // The time acknowledgements are made and lapse by (UTC; tests set it), and how often
    // the lapses are looked for.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock(); }
    void setLapseCheckMs(int ms);
    // Times the lapses were looked for.
    int lapseChecks() const { return m_lapseChecks; }

    // Maintenance windows. The one entry for the windows in force here (the desktop's store
    // gives its own at the start, a team's database its shared ones): which rooms are in
    // maintenance is decided now and when a window begins or ends, once per room, and for
    // a room when it joins the list. A room's events still open and close there, marked
    // with the window's name, but notify nobody and are left out of the digests; a window
    // that ends with a problem still open tells it then.
    void setMaintenanceWindows(std::vector<maintenanceWindow> windows);
    // The windows in force come from a team's database from now on (a poller's): the
    // store's, read or read again later, no longer replace them.
    void takeWindowsFromTeam() { m_windowsChangedHere = true; }
    const std::vector<maintenanceWindow>& maintenanceWindows() const { return m_windows; }
    // The desktop's own change of a window (Tools > Maintenance...): id 0 adds it under a
    // new number, another changes the window of that number. Made in the name of author(),
    // now; kept in the store, a line of the audit trail, in force through
    // setMaintenanceWindows. "" when kept, else why not (maintenance::check).
    QString keepMaintenanceWindow(maintenanceWindow w);
    bool removeMaintenanceWindow(qint64 id);
    // Whether windows may be changed here: always in the store, in a team as it lets this
    // console (told again with maintenanceWindowsChanged).
    bool mayChangeWindows() const { return !m_ackSink || m_ackSink->mayChangeWindows(); }
    // A window's times in words, for the audit trail and the dialog's list.
    static QString describeWhen(const maintenanceWindow& w);
    // The window in force that holds the room, nullptr when none.
    const maintenanceWindow* maintenanceOf(const QString& host) const;
    // What the room's row says of it: "In maintenance: NAME until TIME" ("" when none).
    QString maintenanceNote(const QString& host) const;
    // How often the windows' beginnings and ends are looked for at the latest (the clock of
    // setClock may jump; tests set it short).
    void setMaintenanceCheckMs(int ms);

    // Events of the program itself: one open event per kind.
    void openProgramEvent(const QString& kind, const QString& detail);
    void closeProgramEvent(const QString& kind);

    // Every event known in this run, oldest first; indexes stay valid until listReset.
    const std::vector<eventRecord>& events() const { return m_events; }
    int openCount() const { return m_openCount; }
    int indexOf(qint64 id) const { return m_index.value(id, -1); }

    // The digest is sent at the end of each interval (settings; tests may shorten it).
    void setDigestIntervalMs(int ms);
    int mailsSent() const { return m_mailsSent; }
    // Times a digest was due (an interval's end, a retry) and digests begun: a test waits for
    // the next one due rather than for a time.
    int digestsDue() const { return m_digestsDue; }
    int digestsBegun() const { return m_digestsBegun; }

    eventRecorder& recorder() { return m_recorder; }
    // The history's time, for its change points and its pruning (tests drive it).
    void setHistoryClock(const historyRecorder::clock& c);
    desktopNotifier& notifier() { return m_notifier; }
    smtpMailer& mailer() { return m_mailer; }

    // The retry pause after the k-th failure in a row (grows, capped at an hour).
    static int retryPauseMs(int failures);

    // Events looked at to close those of rooms that left the list (the tests hold it to
    // what the rooms that left had, however long the list of events is).
    qint64 eventsLookedAt() const { return m_eventsLookedAt; }
    // Polls whose room the history had to look up by its host (historyRecorder::hostLookups).
    qint64 historyHostLookups() const { return m_history.hostLookups(); }

signals:
    void eventAdded(int index);
    void eventChanged(int index);
    void listReset();
    void openCountChanged(int open);
    // The store failed: shown once to the operator (also an event of the program).
    void storeFailed(const QString& why);
    // The store is in use (again), the events it held taken up.
    void storeInUse();
    // Whether the room counts as handled (isHandled) changed; handledReset: for any room.
    void handledChanged(const QString& host);
    void handledReset();
    // These rooms went into maintenance or out of it (maintenanceOf).
    void maintenanceChanged(const QStringList& hosts);
    // The windows were set (setMaintenanceWindows).
    void maintenanceWindowsChanged();
    // A digest went out (error "") or failed.
    void mailFinished(const QString& error);
    // A problem is told as news now, as the desktop notification tells it: opened outside
    // maintenance, held back until its window ended, or unhandled again after its
    // acknowledgement lapsed (the alert channels hear it).
    void problemTold(int index);

private:
    // eventCenter.cpp
    qint64 addEvent(eventRecord e);
    void clearEvent(qint64 id);
    void clearAt(size_t i, const QDateTime& when);
    void roomsChanged(const QStringList& added, const QStringList& removed);
    void closeRoomsGone(bool tell);
    void closeRoomsGoneAfterOpen();
    void storeOpened(const eventRecorder::loaded& got);
    void takeUpStored(const eventRecorder::loaded& got);
    void shiftIds(qint64 by);
    void trimHistory();
    // eventCenterAcks.cpp
    void setAck(size_t i, const QString& by, const QDateTime& until, const QString& comment,
                const QDateTime& at = QDateTime());
    void dropAck(size_t i);
    void lookForLapses();
    void countHandled();
    // eventCenterTeamAcks.cpp: the keys of those of ids taken from elsewhere, and a team's
    // acknowledgement shown on its event.
    QHash<qint64, QString> takenKeysOf(const std::vector<qint64>& ids) const;
    void showTeamAck(const teamAck& a);
    int teamIndexOf(const QString& poller, qint64 event) const;
    // eventCenterTaken.cpp
    void clearTaken(const QString& key, const QDateTime& when);
    // eventCenterMaintenance.cpp; rooms: decide every room again even when the same windows
    // are in force.
    void lookForMaintenance(bool rooms);
    const maintenanceWindow* chooseWindow(const QString& host, const QString& rowKey) const;
    void decideRoom(const QString& host, QStringList& changed);
    void releaseHeld();
    // eventCenterMail.cpp
    void settleMail(const std::vector<qint64>& ids, int what);
    void mailTick();
    void mailDone(const QString& error, bool refused);

    alertSettings m_settings;
    eventDetector m_detector;
    eventRecorder m_recorder;
    historyRecorder m_history;
    std::vector<historyChange> m_historyRows; // what a poll changed, on its way to the store
    desktopNotifier m_notifier;
    smtpMailer m_mailer;

    std::vector<eventRecord> m_events;
    QHash<qint64, int> m_index;
    QHash<QString, qint64> m_programOpen; // kind -> id
    QString m_pollName;                   // name of the room whose poll is being looked at
    QHash<QString, int> m_listedRows;     // rows of each host in the watched list
    QMetaObject::Connection m_polledLink, m_roomsLink, m_openedLink;
    bool m_keepingRooms = false;  // a list is watched: m_listedRows holds its rooms
    bool m_goneAfterOpen = false; // the rooms gone are looked for once the list's open ends
    qint64 m_eventsLookedAt = 0;
    // Events from elsewhere: "source/number" -> id here, and the keys of each host.
    QHash<QString, qint64> m_taken;
    QHash<QString, QStringList> m_takenOfHost;
    bool m_storeFailed = false; // since the store was last in use
    qint64 m_nextId = 1;
    // Open and acknowledged open events of each room, and the events whose
    // acknowledgement lapses at a time.
    QHash<QString, int> m_openOfHost, m_ackedOfHost;
    QSet<qint64> m_timedAcks;
    // A team's acknowledgements as last told, by their events' keys ("source/number").
    ackSink* m_ackSink = nullptr;
    QHash<QString, teamAck> m_teamAcks;
    bool m_teamAcksRead = false;
    QString m_ackNote, m_ownSource;
    std::vector<maintenanceWindow> m_ownWindows; // the store's, while a team's are in force
    QTimer m_lapseTimer;
    int m_lapseChecks = 0;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    std::function<void(const auditEntry&)> m_auditSink;
    int m_openCount = 0;
    bool m_noDesktop = false;

    // Maintenance: every window, the choice of each in force now (index into m_windows),
    // the window each listed room is in (by host), the open events held back by one.
    std::vector<maintenanceWindow> m_windows;
    std::vector<std::pair<int, maintenance::chooser>> m_windowsInForce;
    QHash<QString, int> m_roomWindow;
    QHash<int, QString> m_windowNotes; // of each window in force
    QSet<QString> m_decidedWithData;   // rooms decided since their cells showed what they polled
    QSet<qint64> m_held;
    QPointer<vistrelObj> m_list;
    QTimer m_maintenanceTimer;
    bool m_windowsChangedHere = false; // before the store's were read: these hold
    int m_maintenanceCheckMs = 3600 * 1000;

    // Digest: what happened since the last mail, and what is out with the mail under way.
    std::vector<qint64> m_pendingOpened, m_pendingCleared;
    std::vector<qint64> m_sendingOpened, m_sendingCleared;
    QTimer m_digestTimer;
    QTimer m_retryTimer;
    int m_digestMs = 0; // 0: from the settings
    int m_digestsDue = 0;
    int m_digestsBegun = 0;
    int m_failures = 0;
    int m_mailsSent = 0;
};
