// roomsim: serves simulated room devices until it is stopped (SIGINT/SIGTERM, or "quit" /
// end of input with --commands). Prints "ready" once every room listens.
#include "tools/roomsim/roomSimulator.h"
#include "tools/roomsim/roomsimParts.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

using namespace roomsim;

namespace {

// Printed to standard output for --help and to standard error after every argument error, which
// then ends the program with status 2.
const char* usageText =
    "usage: roomsim [options]\n"
    "  --room ADDR,KIND[,AUTH,USER,PASSWORD]     one room; KIND panel|controller, AUTH none|basic|digest\n"
    "  --range FIRST,COUNT,KIND[,AUTH,USER,PASSWORD]\n"
    "                                            COUNT rooms from address FIRST on; KIND may be mixed\n"
    "  --config FILE                             rooms from a file: one room or \"range ...\" per line,\n"
    "                                            '#' starts a comment (keeps passwords off the command line)\n"
    "  --port N                                  listen on port N instead of 80\n"
    "  --log-limit N                             requests kept per room (default 0 here)\n"
    "  --warmup MS, --cooldown MS                power phase lengths of every room\n"
    "  --commands                                read commands from standard input (see README.md)\n"
    "  --exit-with-parent                        stop when the process that started it ends\n"
    "  --open-files N                            descriptors one process may hold (default and at most\n"
    "                                            the hard open-file limit); more rooms than that allows\n"
    "                                            are served by several processes\n"
    "  --part FIRST,COUNT                        (used between its own processes) serve only these rooms\n";

// Defaults for a plain run: -1 in warmUpMs or coolDownMs keeps each room's own phase length,
// openFiles 0 means no wish below the hard limit, and partFirst -1 means this process is not a
// part.
struct options {
    quint16 port = 80;
    int logLimit = 0;
    int warmUpMs = -1, coolDownMs = -1;
    bool commands = false;
    bool exitWithParent = false;
    long openFiles = 0;
    int partFirst = -1, partCount = 0;
};

// A single room takes ADDR,KIND (2 fields) or ADDR,KIND,AUTH,USER,PASSWORD (5), and a range takes
// one more field for COUNT (3 or 6). Every check runs before anything is appended, so a rejected
// spec leaves `out` as it was.
bool parseRoomSpec(const QByteArray& text, bool range, const options& opt, QList<roomConfig>& out, QString& error)
{
    QList<QByteArray> f = text.split(',');
    for (auto& p : f) p = p.trimmed();
    int base = range ? 3 : 2;
    if (f.size() < base || (f.size() != base && f.size() != base + 3)) {
        error = QStringLiteral("bad room: %1").arg(QString::fromLatin1(text));
        return false;
    }
    roomConfig cfg;
    cfg.port = opt.port;
    // "none" leaves cfg.auth as roomConfig sets it, but the user and password are stored all the
    // same.
    if (f.size() == base + 3) {
        QByteArray a = f[base].toLower();
        if (a == "basic") cfg.auth = authKind::basic;
        else if (a == "digest") cfg.auth = authKind::digest;
        else if (a != "none") {
            error = QStringLiteral("bad authentication: %1").arg(QString::fromLatin1(f[base]));
            return false;
        }
        cfg.user = f[base + 1];
        cfg.password = f[base + 2];
    }
    QByteArray kind = f[range ? 2 : 1].toLower();
    // "mixed" is accepted only for ranges, so a single room must name its kind.
    if (kind != "panel" && kind != "controller" && !(range && kind == "mixed")) {
        error = QStringLiteral("bad kind: %1").arg(QString::fromLatin1(kind));
        return false;
    }
    in_addr first{};
    if (inet_pton(AF_INET, f[0].constData(), &first) != 1) {
        error = QStringLiteral("bad address: %1").arg(QString::fromLatin1(f[0]));
        return false;
    }
    bool ok = true;
    // A single room always counts as 1. A range count must be a number from 1 to 60000.
    int count = range ? f[1].toInt(&ok) : 1;
    if (!ok || count < 1 || count > 60000) {
        error = QStringLiteral("bad count: %1").arg(QString::fromLatin1(f[1]));
        return false;
    }
    quint32 a0 = ntohl(first.s_addr);
    for (int i = 0; i < count; ++i) {
        in_addr a{};
        a.s_addr = htonl(a0 + quint32(i));
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        cfg.address = QString::fromLatin1(text);
        // In a mixed range, even offsets are panels and odd ones are controllers. For example,
        // COUNT 3 gives panel, controller, panel.
        cfg.kind = kind == "controller" || (kind == "mixed" && i % 2 == 1) ? deviceKind::controller : deviceKind::panel;
        out.push_back(cfg);
    }
    return true;
}

// Lines are read in file order. Everything from '#' on is dropped, and blank lines are skipped.
// The first bad line stops the read, but rooms from earlier lines stay in `out`.
bool readConfig(const QString& path, const options& opt, QList<roomConfig>& out, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        int hash = line.indexOf('#');
        if (hash >= 0) line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty()) continue;
        // "range" must be followed by a space. The rest of the line is then parsed as a range
        // spec.
        bool range = line.startsWith("range ");
        if (range) line = line.mid(6).trimmed();
        if (!parseRoomSpec(line, range, opt, out, error)) return false;
    }
    return true;
}

// A power state set from outside stays as it is until a command moves it on.
bool setPower(roomState& s, const QByteArray& name)
{
    // Compares `name` with each state's powerStateName. When one matches, the power is set and
    // powerPhaseEndsMs is set to 0. When none matches, the state is left untouched and false is
    // returned.
    for (powerState p :
         {powerState::off, powerState::warming1, powerState::warming2, powerState::on, powerState::cooling}) {
        if (name != powerStateName(p)) continue;
        s.power = p;
        s.powerPhaseEndsMs = 0;
        return true;
    }
    return false;
}

// Builds one line of space-separated key=value pairs. Alerts are written in hex, the same base
// that "set ... alerts" reads.
QByteArray stateLine(const roomState& s)
{
    return QByteArray("power=") + powerStateName(s.power) + " input=" + QByteArray::number(s.input) +
           " volume=" + QByteArray::number(s.volume) + " locked=" + (s.locked ? "1" : "0") +
           " alerts=" + QByteArray::number(s.alerts, 16) + " requests=" + QByteArray::number(s.requestCount) +
           " polls=" + QByteArray::number(s.pollCount) + " online=" + (s.online ? "1" : "0") +
           " lampHours=" + QByteArray::number(s.lampHours) + " lampMax=" + QByteArray::number(s.lampMaxHours);
}

// One command a line: fault ADDR KIND [ARG [COUNT]], clear ADDR, offline ADDR, online ADDR,
// state ADDR, set ADDR FIELD VALUE, quit.
QByteArray runCommand(roomSimulator& sim, const QByteArray& line, bool& quit)
{
    // simplified() collapses runs of whitespace, so splitting on single spaces yields the words. A
    // blank line gives an empty answer, which the caller does not print.
    QList<QByteArray> w = line.simplified().split(' ');
    if (w.isEmpty() || w[0].isEmpty()) return {};
    if (w[0] == "quit") {
        quit = true;
        return "ok";
    }
    // The address is checked before the command name. So an unknown command for an unknown address
    // reports the unknown room.
    if (w.size() < 2) return "error: missing address";
    int room = sim.roomIndex(QString::fromLatin1(w[1]));
    if (room < 0) return "error: unknown room " + w[1];
    // For httpStatus, ARG is the status; for every other fault kind it is the delay in ms. COUNT
    // is optional. Non-numeric text reads as 0. "fault" with fewer than 3 words falls through to
    // "unknown command".
    if (w[0] == "fault" && w.size() >= 3) {
        faultSpec f;
        if (!faultKindFromName(w[2], &f.kind)) return "error: unknown fault " + w[2];
        if (w.size() >= 4) {
            if (f.kind == faultKind::httpStatus) f.status = w[3].toInt();
            else f.delayMs = w[3].toInt();
        }
        if (w.size() >= 5) f.count = w[4].toInt();
        sim.setFault(room, f);
        return "ok";
    }
    if (w[0] == "clear") {
        sim.clearFault(room);
        return "ok";
    }
    if (w[0] == "offline" || w[0] == "online")
        return sim.setOnline(room, w[0] == "online") ? "ok" : "error: cannot listen";
    if (w[0] == "state") return stateLine(sim.state(room));
    // Only exactly four words are accepted, so a value can't hold spaces. Boolean fields are true
    // only for "1".
    if (w[0] == "set" && w.size() == 4) {
        const QByteArray& field = w[2];
        const QByteArray& v = w[3];
        bool known = true;
        sim.update(room, [&](roomState& s) {
            if (field == "alerts") s.alerts = quint16(v.toUInt(nullptr, 16));
            else if (field == "volume") s.volume = v.toInt();
            else if (field == "input") s.input = v.toInt();
            else if (field == "locked") s.locked = v == "1";
            else if (field == "cable") s.cableConnected = v == "1";
            else if (field == "securityLoop") s.securityLoop = v;
            else if (field == "timeServer") s.timeServerOk = v == "1";
            else if (field == "panelResponding") s.panelResponding = v == "1";
            else if (field == "warmup") s.warmUpMs = v.toInt();
            else if (field == "cooldown") s.coolDownMs = v.toInt();
            else if (field == "lampHours") s.lampHours = v.toInt();
            else if (field == "lampMax") s.lampMaxHours = v.toInt();
            else if (field == "totalHours") s.hoursSinceReset = v.toDouble();
            else if (field == "power") known = setPower(s, v);
            else known = false;
        });
        return known ? "ok" : "error: unknown field " + field;
    }
    return "error: unknown command";
}

} // namespace

// Parses options, builds the full room list, and then does one of three things. As a part, it
// serves only its slice. With more rooms than one process can hold, it becomes the parent of
// parts. Otherwise it serves every room itself.
int main(int argc, char** argv)
{
    options opt;
    QList<QByteArray> roomSpecs, rangeSpecs, configs;
    for (int i = 1; i < argc; ++i) {
        QByteArray a = argv[i];
        // Takes the argument that follows the option. If it is missing, the program exits with
        // status 2.
        auto next = [&]() -> QByteArray {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "roomsim: %s needs a value\n%s", argv[i], usageText);
                std::exit(2);
            }
            return argv[++i];
        };
        // Room specs are only collected here and parsed after the loop. So options such as --port
        // apply to every room, wherever they stand on the command line.
        if (a == "--room") roomSpecs << next();
        else if (a == "--range") rangeSpecs << next();
        else if (a == "--config") configs << next();
        else if (a == "--port") opt.port = quint16(next().toUInt());
        else if (a == "--log-limit") opt.logLimit = next().toInt();
        else if (a == "--warmup") opt.warmUpMs = next().toInt();
        else if (a == "--cooldown") opt.coolDownMs = next().toInt();
        else if (a == "--commands") opt.commands = true;
        else if (a == "--exit-with-parent") opt.exitWithParent = true;
        else if (a == "--open-files") opt.openFiles = std::max(1LL, next().toLongLong());
        else if (a == "--part") {
            // A missing or non-numeric field becomes 0. A count of 0 is then rejected below.
            QList<QByteArray> f = next().split(',');
            opt.partFirst = f.value(0).toInt();
            opt.partCount = f.value(1).toInt();
        } else if (a == "--help" || a == "-h") {
            std::fputs(usageText, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "roomsim: unknown option %s\n%s", argv[i], usageText);
            return 2;
        }
    }
    QList<roomConfig> rooms;
    QString error;
    bool ok = true;
    // Config files come first, then --room, then --range, whatever the command-line order. This
    // fixed order gives every process that gets the same arguments the same room indices, which
    // --part relies on. The && stops parsing at the first error and keeps its message.
    for (const auto& c : configs) ok = ok && readConfig(QString::fromLocal8Bit(c), opt, rooms, error);
    for (const auto& r : roomSpecs) ok = ok && parseRoomSpec(r, false, opt, rooms, error);
    for (const auto& r : rangeSpecs) ok = ok && parseRoomSpec(r, true, opt, rooms, error);
    if (!ok || rooms.isEmpty()) {
        std::fprintf(stderr, "roomsim: %s\n%s", ok ? "no rooms given" : qPrintable(error), usageText);
        return 2;
    }
    // The hard open-file limit, or --open-files where that is lower.
    const long openFiles = partOpenFileLimit(opt.openFiles);
    // A part gets its parent's arguments and so rebuilds the same full list, then keeps only its
    // slice. The slice must lie wholly inside the list.
    if (opt.partFirst >= 0) {
        if (opt.partCount < 1 || opt.partFirst + opt.partCount > rooms.size()) {
            std::fprintf(stderr, "roomsim: bad part %d,%d of %d rooms\n", opt.partFirst, opt.partCount,
                         int(rooms.size()));
            return 2;
        }
        rooms = rooms.mid(opt.partFirst, opt.partCount);
    } else if (rooms.size() > roomsPerProcess(openFiles)) {
        QList<QString> addresses;
        addresses.reserve(rooms.size());
        for (const auto& r : rooms) addresses.push_back(r.address);
        rooms = {};
        return runParts(argc, argv, addresses, splitRooms(int(addresses.size()), roomsPerProcess(openFiles)),
                        opt.commands, opt.exitWithParent);
    }
    if (opt.openFiles > 0) {
        // A lower limit asked for holds for good, so that this process meets it as its peers would.
        rlimit rl{};
        // The limit is only ever lowered: that happens when the hard limit is unlimited or above
        // the wish. The setrlimit result is not checked.
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && (rl.rlim_max == RLIM_INFINITY || rlim_t(openFiles) < rl.rlim_max)) {
            rl.rlim_cur = rl.rlim_max = rlim_t(openFiles);
            ::setrlimit(RLIMIT_NOFILE, &rl);
        }
    }

    // Block the stop signals before the loop thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // With --commands the signals keep their default action and end the process at once. Otherwise
    // they stay pending for the sigwait below, so that sim.stop() runs.
    if (!opt.commands) pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A benchmark that dies must not leave thousands of addresses taken.
    if (opt.exitWithParent) {
        // The parent's death sends this process SIGTERM. If the parent is already gone (the parent
        // is now pid 1), it exits at once with status 1.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1) return 1;
    }

    roomSimulator sim;
    sim.setRequestLogLimit(opt.logLimit);
    for (const auto& r : rooms) {
        // Rooms are added in list order. A phase override is applied only when the option was
        // given.
        int idx = sim.addRoom(r);
        if (opt.warmUpMs >= 0 || opt.coolDownMs >= 0)
            sim.update(idx, [&](roomState& s) {
                if (opt.warmUpMs >= 0) s.warmUpMs = opt.warmUpMs;
                if (opt.coolDownMs >= 0) s.coolDownMs = opt.coolDownMs;
            });
    }
    // A room that cannot listen ends the program with status 1, before "ready" is printed.
    if (!sim.start(&error)) {
        std::fprintf(stderr, "roomsim: %s\n", qPrintable(error));
        return 1;
    }
    // The flush matters when standard output is a pipe: a parent process waits for this line
    // before it reports ready itself.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    if (opt.commands) {
        std::string line;
        bool quit = false;
        // Each answer is flushed as soon as it exists, one line per command. The loop ends at
        // "quit" or at the end of input, and both lead to sim.stop().
        while (!quit && std::getline(std::cin, line)) {
            QByteArray answer = runCommand(sim, QByteArray::fromStdString(line), quit);
            if (!answer.isEmpty()) {
                std::fputs(answer.constData(), stdout);
                std::fputc('\n', stdout);
                std::fflush(stdout);
            }
        }
    } else {
        int sig = 0;
        // Returns once SIGINT or SIGTERM is pending, since both are blocked.
        sigwait(&stopSignals, &sig);
    }
    sim.stop();
    return 0;
}
