#pragma once
// The room device simulator: any number of simulated room devices, each listening on its own
// loopback address (port 80 by default), served by one event-loop thread of its own. A test
// (or benchmark) starts it, lets the program poll and command the rooms, and reads back what
// reached each device, or changes a device's state and faults while it runs.
//
// Two kinds of device:
//  - panel: a wall panel behind a network interface. Status page format "1.0" on GET
//    "/var.txt", the "?x=" and "?eA=" commands on "/var.txt", and the interface's own
//    "/x.txt" commands (polling start/stop, block write and read-back, panel records) whose
//    answers come back in the "_q6" line of the reply.
//  - controller: a room controller. "Server: TQX/..." on every reply, status page format
//    "2.0", the "?ev=" commands, and a small file store: "/listddir", file GET, PUT (answered
//    "100" and then 204), DELETE (200), "cfg/if.cfg" and "/tqxMain?action=update?file=".
//
// Every public member may be called from any thread; the device states are guarded by one
// lock, held only briefly by the loop for each request.
#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace roomsim {

enum class deviceKind { panel, controller };
enum class authKind { none, basic, digest };

struct roomConfig {
    QString address{}; // IPv4 address to listen on, e.g. "127.0.6.2"
    quint16 port = 80;
    deviceKind kind = deviceKind::panel;
    authKind auth = authKind::none; // Basic compares the password; Digest uses the devices'
    QByteArray user{};              // HA1 = MD5(user ":" realm ":" lower-hex MD5(password))
    QByteArray password{};
    QByteArray realm = "TQX";
};

// What a room does wrong on purpose. A fault applies to requests whose target (path with
// query) starts with pathPrefix (empty: every request), for `count` requests (-1: until it
// is cleared). Faults that replace the answer (noReply, brokenPage, incompletePage,
// unauthorized, noWebPages, httpStatus) leave the device state untouched.
enum class faultKind {
    none,
    slowReply,      // answer after delayMs
    noReply,        // read the request, never answer, keep the socket open (a stall)
    closeMidBody,   // full header and Content-Length, half the body, then close
    brokenPage,     // 200 with a body that is no status page at all
    incompletePage, // 200 with a status page cut after its first lines
    unauthorized,   // 401 with a challenge whatever the credentials, for ever
    noWebPages,     // "HTTP/1.1 200 No Web pages!" and that text as the body
    httpStatus,     // answer `status` (403, 404, 500, ...) with a short body
    badReadBack,    // interface block read-back answers with one byte changed
    badPanelReply,  // the panel refuses records ("<R>NG")
};

struct faultSpec {
    faultKind kind = faultKind::none;
    int delayMs = 0;
    int status = 500;
    int count = -1;
    QByteArray pathPrefix;

    faultSpec() = default;
    explicit faultSpec(faultKind k, int n = -1, QByteArray prefix = {})
        : kind(k), count(n), pathPrefix(std::move(prefix))
    {}
    static faultSpec slow(int ms, int n = -1, QByteArray prefix = {})
    {
        faultSpec f(faultKind::slowReply, n, std::move(prefix));
        f.delayMs = ms;
        return f;
    }
    static faultSpec answer(int httpStatus, int n = -1, QByteArray prefix = {})
    {
        faultSpec f(faultKind::httpStatus, n, std::move(prefix));
        f.status = httpStatus;
        return f;
    }
};

struct requestRecord {
    QByteArray method;
    QByteArray target;       // path with query, as received
    int status = 0;          // final status answered; 0 when none was (stall, close)
    bool authorized = false; // the request carried acceptable credentials (or none were needed)
    bool keepAlive = false;  // the request asked for "Connection: keep-alive"
    qint64 bodyLength = 0;
};

enum class powerState { off, warming1, warming2, on, cooling };

struct deviceFile {
    QByteArray name; // as first written, e.g. "index.htm" or "cfg/if.cfg"
    QByteArray data;
    QByteArray modified; // the If-Modified-Since text of the PUT that wrote it
};

// One device's state. Tests read a copy with roomSimulator::state and change it with
// roomSimulator::update; commands from the network change it the same way.
struct roomState {
    // --- both kinds ---
    QByteArray roomName = "Room"; // "Room " and the address unless set
    powerState power = powerState::off;
    qint64 powerPhaseEndsMs = 0; // steady_clock ms at which warming/cooling moves on; 0 = stable
    int warmUpMs = 2000;         // both warming phases together
    int coolDownMs = 1000;
    int restartDowntimeMs = 0;      // a reboot, upgrade or interface restart refuses connections this long
    int input = 1;                  // 1-based
    int volume = 3;                 // 0..7
    bool volumeRelative = false;    // panel: status byte 4 bit 5 clear; controller: "abv=0"
    bool ignoreVolumeSteps = false; // volume up/down commands are accepted but do nothing
    bool locked = false;
    bool auxAudio = false;
    bool hiddenFunction = false;
    bool securityCodeEntry = false; // controller only
    int lampHours = 1200;
    int lampMaxHours = 3000;
    int dailyHours = 3;   // panel "T"
    int weeklyHours = 15; // panel "U"
    double hoursSinceReset = 120.5;
    std::array<double, 8> inputHours{{60, 30, 20, 10.5, 0, 0, 0, 0}};
    QByteArray lastStatsReset = "2026-11-14 08:00:00";
    int statsResets = 0;
    QByteArray driver = "Projector Driver 1.2";
    QByteArray configTimestamp = "2026-11-01 09:30:00";
    std::array<QByteArray, 8> legends{
        {"PC", "Laptop", "VCR|Deck", "Document Camera", "DVD", "Aux", "Input 7", "Input 8"}};
    bool timeServerOk = true;   // false: the clock line is empty
    qint64 clockOffsetSecs = 0; // added to the host's clock
    QByteArray fixedClock;      // when set, the clock line shows this text as it is
    bool projectorPolling = true;
    bool projectorResponding = true; // panel "4"
    bool scheduleActive = true;      // panel "f"

    // --- panel behind a network interface ---
    QByteArray networkDeviceId = "2";
    QByteArray productId = "1";
    bool panelResponding = true;
    bool trackLampHours = true;
    bool afvpPresent = false;
    QByteArray interfaceFwVersion = "01.42"; // versions as the devices write them: "nn.nn"
    QByteArray interfaceWebVersion = "01.17";
    QByteArray panelFwVersion = "01.03";
    std::array<QByteArray, 28> panelSchedule{}; // j01..j28: unlock, on, off, lock rows Mon..Sun
    bool interfacePolling = true;               // "/x.txt?zP=": the interface polls the panel ("q1")
    bool interfaceLogging = true;               // "/x.txt?zL="
    int interfaceRestarts = 0;                  // "zC=X"
    int transferStarts = 0;                     // "zC=S"
    int blockWrites = 0;
    int blockReads = 0;
    std::map<int, QByteArray> blocks;     // block address -> 64 bytes written
    int panelLoaderStarts = 0;            // "PL" CR records
    std::vector<QByteArray> panelRecords; // records since the last loader command

    // --- room controller ---
    QByteArray firmwareVersion = "02.10";
    QByteArray securityLoop = "1"; // "sec": "-" none, "0" open, else closed
    bool cableConnected = true;
    quint16 alerts = 0; // "Al" bit mask
    QByteArray alertButtonName = "Help";
    // "E0".. entries: day mask, first and last date, time, "-", event ids each ended by ",".
    std::vector<QByteArray> schedule{"3E,09/01/26,06/30/27,07:30-c8,e7,", "3E,09/01/26,06/30/27,18:00-c9,e6,"};
    std::map<QByteArray, deviceFile> files; // key: upper-case name
    QByteArray ifConfigText;                // last "cfg/if.cfg" written
    int reboots = 0;                        // "?ev=239"
    int upgrades = 0;
    QByteArray lastUpgradeImage;

    // --- both: what arrived ---
    quint64 requestCount = 0;
    quint64 pollCount = 0;                 // plain GET "/var.txt"
    std::vector<requestRecord> requestLog; // newest last, at most the simulator's log limit
    faultSpec fault;
    bool online = true;
};

class roomSimulator {
public:
    roomSimulator();
    ~roomSimulator();
    roomSimulator(const roomSimulator&) = delete;
    roomSimulator& operator=(const roomSimulator&) = delete;

    // Before start: add rooms; returns the room's index (-1 while running).
    int addRoom(const roomConfig& config);
    // Requests kept per room in roomState::requestLog (default 1000; 0 keeps none).
    void setRequestLogLimit(int limit);
    // Binds every room and starts the loop thread; false (and a reason) when any address
    // cannot listen. Raises the open-file limit as far as the rooms need.
    bool start(QString* error = nullptr);
    void stop();
    bool isRunning() const;

    int roomCount() const;
    int roomIndex(const QString& address) const; // -1 when unknown
    roomConfig config(int room) const;

    roomState state(int room) const; // a copy, warm-up and cool-down brought up to date
    // Runs `change` on the room's state under the simulator's lock: it must not call back
    // into the simulator. `online` is left as it was (use setOnline).
    void update(int room, const std::function<void(roomState&)>& change);
    void setFault(int room, const faultSpec& fault);
    void clearFault(int room) { setFault(room, faultSpec{}); }
    // Offline: the room's listener and connections are closed, so connects are refused;
    // online again listens anew. Returns when done.
    bool setOnline(int room, bool online);
    void clearRequestLog(int room);
    quint64 totalRequests() const;

    // Blocks until pred holds for the room's state (checked after every request and on
    // entry), or timeoutMs passes. For tests whose own thread need not run an event loop.
    bool waitFor(int room, const std::function<bool(const roomState&)>& pred, int timeoutMs);

    // Raises RLIMIT_NOFILE to at least `wanted` (up to the hard limit); returns the new soft limit.
    static long raiseOpenFileLimit(long wanted);

    // The status page the room would serve now (format "1.0" or "2.0").
    QByteArray statusPage(int room) const;

    class impl;

private:
    std::unique_ptr<impl> d;
};

const char* powerStateName(powerState p);
const char* faultKindName(faultKind k);
bool faultKindFromName(const QByteArray& name, faultKind* kind);

} // namespace roomsim
