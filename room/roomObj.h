#pragma once
// One monitored room: its device connection, its state machine, the status read from
// the device's status page, its actions, transfers, log, notes and credentials.
//
// Everything that happens to a room enters through roomFSM (refresh ticks, replies,
// operator actions, dialog results). The machine is guarded against re-entry and keeps
// at most one pending action while it waits for a reply; the room signals an action's
// progress and end itself (actionProgress, actionEnded). Device text stays bytes.
//
// The members are defined across several sources:
//   roomObj.cpp            life cycle, worker event handlers (the reply path), log, notes
//   roomObjProperties.cpp  status properties: their table, the derived ones, debug names
//   roomObjFsm.cpp         the state machine frame, polling/command/reset states, senders
//   roomObjParse.cpp       status page dispatch and both status formats
//   roomObjTransfer.cpp    block transfers to a network interface and its panel
//   roomObjPackage.cpp     room-controller package update and the address step
//   roomObjAuth.cpp        credentials and the device's web page
//   roomObjRules.cpp       the action rules
//   roomObjState.cpp       the room's state for a console (stateProps, applyStateProps)
// The codes are in roomCodes.h; what each action asks and sends is the table of roomActions.h.
#include "room/iIpAddrDialog.h"
#include "room/roomCodes.h"
#include "room/roomServices.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class httpClientCls2;
class clsIfConfig;
class unzipCtrl;

class roomObj : public QObject {
    Q_OBJECT
public:
    // A room with its own connection to the worker process.
    explicit roomObj(QObject* parent = nullptr);
    // A room on a given connection object (tests hand in a double); takes ownership.
    explicit roomObj(std::unique_ptr<httpClientCls2> cli, QObject* parent = nullptr);
    // A room that never polls: its connection object talks to no worker, and none is
    // started for it. A console's copy of a room takes its state from the poller serving it.
    static std::unique_ptr<roomObj> unpolled(QObject* parent = nullptr);
    ~roomObj() override;
    roomObj(const roomObj&) = delete;
    roomObj& operator=(const roomObj&) = delete;

    // ---- public variables (plain fields, read and written by the room list) ----
    bool downloadError = false;
    bool dataIsValid = false;
    qint32 responseCnt = 0;
    QString logPath;
    QString connStatMoreInfo;
    qint16 TCPRetCode = 0;
    qint16 HTTPRetCode = 0;
    QByteArray lastStateChgTime;
    QByteArray roomData;
    QByteArray timeServerData;
    bool passwordNeeded = false;
    QString ctlUserID;
    QString ctlPassword;
    QList<QByteArray> alertMsgs; // each "title;detail"
    QString notes;
    // The schedule table text of the last page that held a valid one. Only a tooltip reads
    // it, so it is made from that page when first read, not on every page.
    const QByteArray& schedInfo() const;
    // A console's copy whose poller left the broker (the Info column says so).
    bool pollerOffline = false;
    // A console's copy: the poller that serves it, when that poller made the state shown,
    // and whether the console's own link to the broker is down (the row may be old).
    QString teamPoller;
    qint32 teamOrder = 0; // its place in the poller's list, from 1 (0: not told)
    QDateTime teamStateTime;
    bool teamStale = false;

    // ---- derived and special properties ----
    bool isNotesAUrl() const;
    QByteArray roomState() const;
    static QByteArray humanERoomEvent(qint32 ev);
    static QByteArray humanState(qint32 state);
    qint16 maxInput() const;
    qint32 LoggingLvl() const { return m_loggingLvl; }
    void setLoggingLvl(qint32 lvl);
    bool tcpOpen() const { return m_tcpOpen; }
    void setTcpOpen(bool v);
    bool inImmediateCMD() const;
    qint16 downloadProgressIcon() const { return m_downloadProgressIcon; }
    void setDownloadProgressIcon(qint16 v) { m_downloadProgressIcon = qint16(v & 3); }
    QByteArray downloadProgressMsg() const { return m_downloadProgressMsg; }
    void setDownloadProgressMsg(const QByteArray& v);
    QByteArray downloadFailureMsg() const { return m_downloadFailureMsg; }
    void setDownloadFailureMsg(const QByteArray& v);
    bool gotLegends() const;
    bool inDownload() const;
    qint16 timeoutInterval() const { return m_timeoutInterval; }
    void setTimeoutInterval(qint16 s) { m_timeoutInterval = s; }
    qint32 productType() const { return m_productType; }
    void setProductType(qint32 v) { m_productType = v; }
    qint16 refreshInterval() const { return m_refreshInterval; }
    void setRefreshInterval(qint16 s);

    void startMonitoring(const QString& roomFQDN, qint16 refreshInt, qint16 timeoutInt, const QString& lPath,
                         qint32 loglvl);
    QString roomFQDN() const { return m_host; }

    qint16 inputStatPct(int index) const;
    bool setInputStatPct(int index, qint32 v); // false: index out of range, nothing stored
    QByteArray secLoopStatus() const { return m_secLoopStatus; }
    void setSecLoopStatus(const QByteArray& v);
    bool secCodeEntry() const { return m_secCodeEntry; }
    void setSecCodeEntry(bool v);
    std::optional<qint32> tqxAlertsFlags() const { return m_tqxAlertsFlags; } // empty: no mask
    void setTqxAlertsFlags(std::optional<qint32> v);
    qint16 weeklyOnHrs() const { return qint16(m_weeklyOnHrs); }
    void setWeeklyOnHrs(qint16 v);
    qint16 dailyOnHrs() const { return qint16(m_dailyOnHrs); }
    void setDailyOnHrs(qint16 v);
    QByteArray hrsSinceLastReset() const { return QByteArray::number(m_hrsSinceLastReset); }
    bool setHrsSinceLastReset(const QByteArray& v);                        // false: not a decimal number
    qint32 hrsSinceLastResetNumber() const { return m_hrsSinceLastReset; } // the same, as a number
    qint16 inputLegendCnt() const;
    QByteArray RawLegend(int index) const;
    QByteArray inputLegend(int index) const;
    bool setInputLegend(int index, const QByteArray& v); // false: index above 8
    qint16 projectorHours() const { return qint16(m_projectorHours); }
    void setProjectorHours(qint16 v);
    qint32 roomHttpStatus() const { return m_roomHttpStatus; }
    void setRoomHttpStatus(qint32 v);
    qint32 roomTCPStatus() const { return m_roomTCPStatus; }
    void setRoomTCPStatus(qint32 v);
    bool projIsPolling() const { return m_projIsPolling; }
    void setProjIsPolling(bool v);
    bool wevloIsPolling() const { return m_wevloIsPolling; }
    void setWevloIsPolling(bool v);
    bool panelLocked() const { return m_panelLocked; }
    void setPanelLocked(bool v);
    bool AFVPPresent() const { return m_AFVPPresent; }
    void setAFVPPresent(bool v);
    bool volIsRelative() const { return m_volIsRelative; }
    void setVolIsRelative(bool v);
    QByteArray roomName() const { return m_roomName; }
    void setRoomName(const QByteArray& v);
    bool trackLampHours() const { return m_trackLampHours; }
    void setTrackLampHours(bool v);
    bool projResponding() const { return m_projResponding; }
    void setProjResponding(bool v);
    bool projCableConnected() const { return m_projCableConnected; }
    void setProjCableConnected(bool v);
    bool panlResponding() const { return m_panlResponding; }
    void setPanlResponding(bool v);
    bool timeResponding() const { return m_timeResponding; }
    void setTimeResponding(bool v);
    qint16 currentSelection() const { return m_currentSelection; }
    void setCurrentSelection(qint16 v);
    qint16 volumeLevel() const { return m_volumeLevel; }
    void setVolumeLevel(qint16 v);
    qint16 projectorMaxHrs() const { return qint16(m_projectorMaxHrs); }
    void setProjectorMaxHrs(qint16 v);
    qint32 projectorPower() const { return m_projectorPower; }
    void setProjectorPower(qint32 v);
    QByteArray panelFWver() const { return m_panelFWver; }
    void setPanelFWver(const QByteArray& v);
    QByteArray ostrikFWVer() const { return m_ostrikFWVer; }
    void setOstrikFWVer(const QByteArray& v);
    QByteArray TQXFWVer() const { return m_TQXFWVer; }
    void setTQXFWVer(const QByteArray& v);
    QByteArray ostrikWRVer() const { return m_ostrikWRVer; }
    void setOstrikWRVer(const QByteArray& v);
    QByteArray panelConfigTimestamp() const { return m_panelConfigTimestamp; }
    void setPanelConfigTimestamp(const QByteArray& v);
    bool schedActive() const { return m_schedActive; }
    void setSchedActive(bool v);
    QByteArray projDriver() const { return m_projDriver; }
    void setProjDriver(const QByteArray& v);
    QByteArray lastStatsReset() const { return m_lastStatsReset; }
    void setLastStatsReset(const QByteArray& v);
    bool auxAudioActive() const { return m_auxAudioActive; }
    void setAuxAudioActive(bool v);
    bool HiddenFunctActive() const { return m_HiddenFunctActive; }
    void setHiddenFunctActive(bool v);
    QByteArray statusBits() const { return m_statusBits; }
    void setStatusBits(const QByteArray& v) { m_statusBits = v; }

    // The operator's new notes: shown in the row and written to the notes file, as the
    // notes editor hands them in.
    void setNotes(const QString& text);

    // ---- the room's state for a console (roomObjState.cpp) ----
    // Every property that the grid row, its tooltips, the filter, the usage report and the
    // event kinds read from the room, as JSON. Credentials never: only whether there are.
    // Device texts are bytes: each travels as a string of the characters U+0000-U+00FF, one
    // per byte, so that any byte sequence comes back as it was.
    QJsonObject stateProps();
    // The same values as the room holds them, but for the time of the last event, kept by
    // whoever publishes the state (a poller) to tell at the next poll whether a console
    // would see a change. Taking them copies no text: the room's texts are shared with them,
    // and sameState reads the bytes of a text only when the room set it since they were
    // taken (a text still shared is the same text). So a poll that changed nothing costs a
    // look at each value's place, no copy, no allocation. bytesRead, when given, counts the
    // bytes of text compared.
    struct stateTaken;
    std::shared_ptr<const stateTaken> takeState();
    bool sameState(const stateTaken& taken, qint64* bytesRead = nullptr);
    // Sets those properties, the host among them, on a room that does not poll (a console's
    // copy), so that it renders, filters, reports, shows events and allows actions as the
    // room it was read from; its credentials are stand-ins that say only whether the
    // original has some. "" when taken; otherwise why not, and nothing was set.
    QString applyStateProps(const QJsonObject& props);
    // What applyStateProps would answer, without setting anything.
    static QString checkStateProps(const QJsonObject& props);
    // applyStateProps in two steps, so that the reading and checking, which cost most, run
    // on any thread (a console's decoder) and the room is only set on its own: the props
    // read, or nullptr with why not; then set on the room.
    struct stateValues;
    static std::shared_ptr<const stateValues> readState(const QJsonObject& props, QString& why);
    void applyState(const stateValues& values);
    // Status properties of the table that the state leaves out (none, or a new property
    // was not given a name in the state).
    static QStringList statePropertiesLeftOut();

private:
    using statusMember = std::variant<bool roomObj::*, qint16 roomObj::*, qint32 roomObj::*, QByteArray roomObj::*,
                                      std::optional<qint32> roomObj::*>;
    static std::vector<statusMember> statusMembers(); // the table's, in its order (roomObjProperties.cpp)
    struct stateKey;
    static const std::vector<stateKey>& stateKeys();
    static QString readStateProps(const QJsonObject& props, stateValues& out);

public:
    // ---- credentials and web page ----
    bool credentialsPresent();
    // "" when the credentials were taken (and saved as the "SavePass" switch asks);
    // otherwise the text to show the operator: one of the three below.
    QString setUidPass(const QString& uid, const QString& pwd);
    static const QString credentialsNotLatin1Text;  // refused, nothing changed
    static const QString credentialsNotStoredText;  // in use for this run, not saved
    static const QString credentialsNotClearedText; // cleared for this run, still saved
    void openBrowser();

    // ---- transfers ----
    static qint16 MSBof(qint32 n);
    static qint16 LSBof(qint32 n);
    QByteArray zipFileToMem(qint32 zipIdx);
    // A room controller's package update from the package at path (event 5). The path
    // stays a path: it is never turned into bytes on its way to the file open.
    void startPackageUpdate(const QString& path);
    // The package's members are being checked, away from the user-interface thread; the
    // update goes on once the check has answered.
    bool packageCheckRunning() const;
    // Bounds of what a room controller can hold: files it lists and a package's members,
    // and the bytes a package may unpack to.
    static constexpr qint32 maxDeviceFiles = 4096;
    static constexpr qint64 maxPackageBytes = 64ll * 1024 * 1024;

    // The state machine's one entry: an event id and its argument.
    void roomFSM(qint32 eventID, QByteArray evData = QByteArray());
    // "ddd, dd MMM yyyy HH:mm:ss GMT" in English, of the time as given (not converted).
    static QByteArray inetDateFmt(const QDateTime& d);

    // ---- action rules ----
    bool ruleCanPowerOff() const;
    bool ruleCanPowerOn() const;
    bool ruleCanChangeInput() const;
    bool ruleCanChangeVolume() const;
    bool ruleCanLock() const;
    bool ruleCanUnlock() const;
    bool ruleCanResetStats() const;
    bool ruleCanStopMonitor() const;
    bool ruleCanStartMonitor() const;
    bool ruleCanReset() const;
    bool ruleCanResetFlags() const;
    bool ruleCanUpgradeOstrik() const;
    bool ruleCanUpgradeTQX() const;

    // The host passed the check that lets it name files and reach other programs.
    bool hostAccepted() const { return m_hostAccepted; }
    qint32 fsmStateNow() const { return fsmState; }
    // Set by the room list while it adds many rooms: the names of the notes files its log
    // folder holds, read once for all of them; a room whose file is not among them starts
    // with empty notes without trying to read it.
    const QSet<QString>* notesFilesPresent = nullptr;
    // Where the history's recorder keeps what it last recorded of this room: a number it
    // hands out at the room's first poll and checks at each later one, so that a poll finds
    // the room's last values without looking its host up among every room's.
    qint32 historySlot = -1;

    // ---- news of an action ----
    // The room follows one action or transfer at a time: the first it takes while it follows
    // none (an action taken meanwhile ends with it, since the end is the machine's rest).
    enum class actionEnd : quint8 {
        done,       // an action went out; a transfer went through
        failed,     // a transfer began and failed (failure: why, when the room knows)
        notStarted, // a transfer the room never began (its rule or its state refused it)
    };
    Q_ENUM(actionEnd)

signals:
    // A transfer under way changed the text that tells how far it got (the Info column's).
    void actionProgress(qint32 code, const QByteArray& text);
    // The action or transfer with this code came to its end: the machine waits for nothing
    // more. Told once, at the end of the event that brought it there.
    void actionEnded(qint32 code, roomObj::actionEnd end, const QByteArray& failure);

private slots:
    void oHTTPcli_httpReturn(int httpRet, int tcpRet, const QByteArray& retHdr, const QByteArray& retData,
                             bool connClosed);
    void oHTTPcli_timerExpiry();
    void oHTTPcli_httpDebug(const QByteArray& txt);
    void oHTTPcli_workerLost(int errNumber, const QByteArray& errText);

private:
    friend class roomObjTestAccess;

    // What one pass of a state handler asks of the frame.
    struct fsmPass {
        bool rerun = false;  // run another pass (with evRerunFSM)
        bool redraw = false; // the grid row must be re-rendered
    };

    void init();
    // Tells the followed action's progress or end, as the machine now stands.
    void followAction();

    // Frame-owned state handlers (roomObjFsm.cpp).
    void fsmQuiescent(qint32 eventID, QByteArray& evData, fsmPass& p);
    void fsmExpectReply(qint32 eventID, QByteArray& evData, fsmPass& p);
    void fsmVolRamp(qint32 eventID, fsmPass& p);
    void fsmFinish(qint32 eventID, fsmPass& p);
    void fsmRestartPolling(fsmPass& p);
    // Block transfers (roomObjTransfer.cpp): the common start of events 2-5, then 5-10.
    void fsmTransferStart(qint32 eventID, QByteArray& evData, fsmPass& p);
    void fsmBlockTransfer(qint32 eventID, QByteArray& evData, fsmPass& p);
    // Package update (roomObjPackage.cpp): start of event 5, then states 16-28.
    void fsmPackageStart(fsmPass& p);
    void startPackageCheck();
    bool takePackageCheck(fsmPass& p); // false while the check still runs
    void retirePackageCheck();
    void fsmPackage(qint32 eventID, QByteArray& evData, fsmPass& p);
    void showIpAddrDialog();
    void gfrmIpAddr_ipAddrCfgEvent(const clsIfConfig* cfg);

    // Device requests (roomObjFsm.cpp).
    bool sendActionCmd(qint32 eventID);
    void sendDeviceUrl(const QByteArray& url, bool ignoreResp, bool keepAlive);
    void putDeviceFile(const QByteArray& base, const QByteArray& file, const QByteArray& data,
                       const QByteArray& modDate, bool keepAlive);
    void deleteDeviceFile(const QByteArray& url, bool keepAlive);
    QByteArray deviceUrl(QByteArrayView path) const; // "http://" & host & path
    void markRequestSent(qint64 timeoutMs, bool ignored);
    bool refuseUnsafeHost();

    // Life cycle (roomObj.cpp).
    void connectClient();
    void reconnectWorker();
    void resetPolling();
    void flushAddressCache();

    // Status pages (roomObjParse.cpp).
    bool parseRoomData(const QByteArray& page);
    void parseRoomDataPanel();
    void parseRoomDataTQXv1_0();
    void takeClock(const QByteArray& clock);
    static QByteArray blankKeyLine(const QByteArray& key, const QByteArray& text);
    static bool sameApartFromLine(const QByteArray& key, const QByteArray& a, const QByteArray& b);
    static QByteArray humanLampState(qint32 state);
    static QByteArray humanDayMask(QByteArrayView hexText);
    static void appendDayMask(QByteArray& out, QByteArrayView hexText);
    static QByteArray humanDeviceEvent(QByteArrayView hexText);
    static const char* deviceEventName(QByteArrayView hexText); // "" for an unknown event
    static QByteArray humanRoomHttpStatus(qint32 v, qint32 httpRetCode);
    static QByteArray humanRoomTcpStatus(qint32 v, qint32 tcpRetCode);

    // Status properties as a table (roomObjProperties.cpp): one row per property says where
    // its value is kept, the line a change writes and whether the change marks the data.
    struct propertyRow;
    enum class shownAs : quint8;
    static const propertyRow propertyRows[];
    template <auto member>
    static consteval propertyRow rowOf();
    template <auto member, typename V>
    bool store(const V& v); // false: the value was already kept
    template <typename T>
    void keepChange(T& kept, const T& v);

    // Log, notes and row (roomObj.cpp).
    void writeRoomLog(QByteArrayView msg, qint32 level);
    // Whether a line of this level is written; a change line takes the change time even
    // when it is not. Text that costs work to make is made only when it is.
    bool logWillWrite(qint32 level);
    void writeLogLine(QByteArrayView msg, qint32 level);
    static const QByteArray& logClockText();
    void appendHost(QByteArray& out) const;
    int openRoomLog() const; // a descriptor, or logFailed
    static void writeWhole(int fd, const QByteArray& bytes);
    void refreshGridRow();
    void gNoteEditor_txtChanged(const QString& text);
    QString roomLogFile() const;
    QString roomNotesFile() const;
    void readNotesFile();
    void writeNotesFile() const;

    // Credentials (roomObjAuth.cpp).
    QByteArray getCredential();
    bool saveCredential(const QByteArray& token); // false: the store was not written

    // ---- components ----
    std::unique_ptr<httpClientCls2> oHTTPcli;
    std::unique_ptr<unzipCtrl> unzipCtl; // through unzip()
    unzipCtrl& unzip();
    std::unique_ptr<iIpAddrDialog> gfrmIpAddr;
    std::unique_ptr<iNotesEditor> gNoteEditor;

    // ---- the machine's own fields ----
    qint32 fsmState = cStateQuiescent;
    qint32 lastEv = 0;
    QDateTime lastEvTime;
    qint32 shownHttpStatus = 0;
    bool shownPasswordNeeded = false; // passwordNeeded as the grid row last drew it
    QByteArray ifCfgText;
    bool dataChanged = false;
    QByteArray prevRoomData;
    // Where schedInfo is to be made from, until it is: the page and its format.
    enum class schedFormat : quint8 { none, panel, tqx };
    mutable QByteArray m_schedPage;
    mutable schedFormat m_schedFormat = schedFormat::none;
    mutable QByteArray m_schedInfo;

    bool sAsyncSemaphore = false;
    // The action being followed (0: none), whether its transfer was seen under way, and
    // the progress text told last.
    qint32 m_followed = 0;
    bool m_followedRan = false;
    QByteArray m_progressTold;
    qint32 sPendingEv = 0;
    QByteArray sPendingArg;
    qint16 sVolTarget = 0;
    qint32 sBlockIdx = 0;
    qint32 sBlockCount = 0;
    QByteArray sXferData;
    qint32 sXferKind = 0;
    qint16 sRetries = 0;
    QByteArray sBlockData;
    qint32 sBlockAddr = 0;
    QByteArray sCurFile;
    QByteArray sFwImage;
    QList<QByteArray> sZipFiles;
    QList<QByteArray> sDeleteList;
    bool sCleanDevice = false;
    QString sZipPath;
    // The package the operator chose, taken as sZipPath when event 5 is handled (it may
    // wait in the pending slot first).
    QString sZipPathAsked;
    // The member check of the package being started (roomObjPackage.cpp).
    struct packageCheckRun;
    std::shared_ptr<packageCheckRun> sPackageCheck;
    // A request was handed to the worker and its end has not been seen yet (a reply, or
    // the refresh tick the worker only raises when no request runs). While set, nothing
    // else is sent: a second request would overwrite the running one in the worker.
    bool sReqInFlight = false;
    // When the request in flight was handed over: a tick that the worker raised before the
    // request reached it arrives late, and must not be taken for a lost reply.
    QElapsedTimer sReqSince;
    qint64 sReqPatienceMs = 0; // how long its reply may take, late ticks included
    bool sReqIgnored = false;  // sent with ignore-response: only a tick tells that it ended
    // The worker died; a new connection object is made when the next tick was due.
    bool sWorkerLost = false;
    // Volume steps sent in the current ramp; a device that ignores them stops the ramp.
    qint16 sVolSteps = 0;

    // A change line was logged in the status parse under way: once the page's clock is
    // read, the change takes that clock (changes read before it would take the last page's).
    bool m_changeInParse = false;
    // Change lines of the status properties made so far: with logging off, none.
    qint64 m_changeLinesMade = 0;
    // The log file kept open for one run of the state machine (roomObj.cpp): opened at
    // the run's first line, closed when the run ends.
    static constexpr int logNotOpen = -1;
    static constexpr int logFailed = -2;
    bool m_inRun = false;
    int m_logFd = logNotOpen;
    struct logRunScope {
        explicit logRunScope(roomObj& r);
        ~logRunScope();
        logRunScope(const logRunScope&) = delete;
        logRunScope& operator=(const logRunScope&) = delete;
        roomObj& room;
        bool owner = false;
    };

    // ---- stored property values ----
    QString m_host;
    bool m_hostAccepted = false;
    qint32 m_loggingLvl = 0;
    // What the connection object was last asked: a new one has its traces off and
    // nobody hears its status line yet.
    bool m_clientDebug = false;
    bool m_clientStatusHeard = false;
    bool m_tcpOpen = false;
    qint16 m_downloadProgressIcon = 0;
    QByteArray m_downloadProgressMsg;
    QByteArray m_downloadFailureMsg;
    qint16 m_timeoutInterval = 0;
    qint32 m_productType = ptUnknown;
    qint16 m_refreshInterval = 0;
    std::array<QByteArray, 9> m_legends;
    std::array<qint32, 12> m_inputStatPct{};
    QByteArray m_secLoopStatus;
    bool m_secCodeEntry = false;
    std::optional<qint32> m_tqxAlertsFlags;
    qint32 m_weeklyOnHrs = 0;
    qint32 m_dailyOnHrs = 0;
    qint32 m_hrsSinceLastReset = 0;
    qint32 m_projectorHours = 0;
    qint32 m_roomHttpStatus = 0;
    qint32 m_roomTCPStatus = 0;
    bool m_projIsPolling = false;
    bool m_wevloIsPolling = false;
    bool m_panelLocked = false;
    bool m_AFVPPresent = false;
    bool m_volIsRelative = false;
    QByteArray m_roomName;
    bool m_trackLampHours = false;
    bool m_projResponding = false;
    bool m_projCableConnected = false;
    bool m_panlResponding = false;
    bool m_timeResponding = false;
    qint16 m_currentSelection = 0;
    qint16 m_volumeLevel = 0;
    qint32 m_projectorMaxHrs = 0;
    qint32 m_projectorPower = 0;
    QByteArray m_panelFWver;
    QByteArray m_ostrikFWVer;
    QByteArray m_TQXFWVer;
    QByteArray m_ostrikWRVer;
    QByteArray m_panelConfigTimestamp;
    bool m_schedActive = false;
    QByteArray m_projDriver;
    QByteArray m_lastStatsReset;
    bool m_auxAudioActive = false;
    bool m_HiddenFunctActive = false;
    QByteArray m_statusBits;

    // Credential token cache: unread until the first request.
    bool m_credRead = false;
    QByteArray m_credToken;
    // Counts changes of the credentials; the request in flight went out with those of
    // sReqCredentials: a refusal of credentials replaced since says nothing of the new ones.
    quint32 m_credChanges = 0;
    quint32 sReqCredentials = 0;

    // ---- transfers and credentials (roomObjTransfer.cpp, roomObjPackage.cpp, roomObjAuth.cpp) ----
public:
    // A package member or device file name that may go into a request line.
    static bool isSafeDeviceName(const QByteArray& name);
    // "/" and the name, percent-encoded with its folder separators kept.
    static QByteArray deviceFilePath(const QByteArray& name);

private:
    void showBlockProgress(fsmPass& p);
    void blockFailed(const QByteArray& logText, const QByteArray& failureText, qint32 retryState, fsmPass& p);
    void packageTimeout(const QByteArray& stateName, const QByteArray& failureText, qint32 retryState, fsmPass& p);
    void packageFailed(const QByteArray& failureText, fsmPass& p);
    QByteArray checkPackageMembers();
    // The transfer start told the network interface to stop polling its panel: only then
    // does the end of the transfer restart it.
    bool sIfaceStopped = false;
    // Modification date sent with the file being written.
    QDateTime sCurFileDate;
    // ---- end of transfers and credentials ----
};
