// Events and alerts at scale: the main window with 10,000 simulated rooms at a 1 s refresh,
// 10% of them going silent at once (their devices refuse connections), first with the
// events switched off (the rooms' watcher removed: the program of the baseline), then with
// them on. Figures, each beside the run without events:
//   - every event open within N polls plus 1 s: per room, the time from the poll that made
//     the N-th faulty one in a row to the event's opening (max), and from the fault to the
//     last event;
//   - user-interface lateness of a 10 ms probe timer, p50/p99/max, over the whole burst;
//   - the store's writes: CPU time of its thread as a share of one core;
//   - e-mails: one digest for the burst (a real aiosmtpd with STARTTLS and AUTH).
//   events_bench [rooms] [seconds]     (default 10000 rooms, 20 s a run)
// Rooms on 127.23.0.0/16, port 80, SMTP on 127.23.255.250:2525: run as root.
#include "app/window/frmVistrel.h"
#include "app/events/vistrelEvents.h"
#include "events/alertSettings.h"
#include "events/eventCenter.h"
#include "events/eventKinds.h"
#include "platform/messageBox.h"
#include "platform/settingsStore.h"
#include "room/roomObj.h"
#include "room/roomServices.h"
#include "roomlist/vistrelObj.h"
#include "tests/support/smtpServer.h"
#include "tests/support/tempUserDirs.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/support/openFiles.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct quietBoxes final : platform::iMessageBox {
    int show(QWidget*, const QString& text, const QString&, int) override
    {
        std::fprintf(stderr, "events_bench: message: %s\n", qPrintable(text));
        return platform::mbrOK;
    }
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString addressAt(int i) { return QHostAddress(QHostAddress("127.23.0.1").toIPv4Address() + quint32(i)).toString(); }

// How late the user-interface thread gets to a 10 ms timer while it runs.
class latenessProbe {
public:
    latenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0) m_late.push_back(std::max(0.0, double(now - m_last) / 1e6 - 10.0));
            m_last = now;
        });
    }
    void start()
    {
        m_late.clear();
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double percentile(double p)
    {
        if (m_late.empty()) return 0;
        std::vector<double> v = m_late;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_late;
};

class simulator {
public:
    ~simulator()
    {
        if (m_proc.state() == QProcess::Running) {
            m_proc.write("quit\n");
            m_proc.closeWriteChannel();
            if (!m_proc.waitForFinished(10000)) m_proc.kill();
        }
    }
    bool start(int n)
    {
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(QCoreApplication::applicationDirPath() + "/roomsim",
                     {"--range", QString("%1,%2,mixed").arg(addressAt(0)).arg(n), "--warmup", "2000", "--log-limit",
                      "0", "--commands", "--exit-with-parent"});
        connect();
        return m_proc.waitForStarted(5000) && answers(120000, "ready");
    }
    // Sends one command per room; the answers are left to arrive (waiting for them would
    // stall the very thread whose lateness is measured).
    void each(const QString& command, const std::vector<int>& rooms)
    {
        QByteArray text;
        for (int i : rooms) text += command.arg(addressAt(i)).toLatin1() + '\n';
        m_proc.write(text);
    }

private:
    void connect()
    {
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput,
                         [this] { m_out += m_proc.readAllStandardOutput(); });
    }
    bool answers(int ms, const char* word)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            m_proc.waitForReadyRead(50);
            m_out += m_proc.readAllStandardOutput();
            if (m_out.contains(word)) return true;
            if (m_proc.state() != QProcess::Running) return false;
        }
        return false;
    }
    QProcess m_proc;
    QByteArray m_out;
};

struct runFigures {
    double p50 = 0, p99 = 0, max = 0;
    double storeCpuShare = 0;
    int opened = 0;
    double worstFromFirstPoll = 0; // s, from a room's first faulty poll to its event
    double lastOpenAfterFault = 0; // s
    int mails = 0;
    int notifications = 0;
    int transactions = 0;
};

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings, data and logs of the run in a folder of its own, gone afterwards.
    testsupport::tempUserDirs home;
    const QString runtime = home.root() + "/run";
    QDir().mkpath(runtime);
    QDir().mkpath(home.root() + "/logs");
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    // No desktop bus: the notifications take the fall-back, which costs the same here.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime + "/no-bus").toLocal8Bit());
    QApplication app(argc, argv);
    const int rooms = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int seconds = argc > 2 ? QByteArray(argv[2]).toInt() : 20;

    benchsupport::raiseOpenFileLimit();
    quietBoxes boxes;
    platform::setMessageBox(&boxes);
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "5");
    platform::saveSetting("Vistrel", "General", "LogPath", home.root() + "/logs");

    testsupport::smtpServer smtp("127.23.255.250", 2525, "alerts", "bench-password");
    if (!smtp.start()) {
        std::fprintf(stderr, "events_bench: no SMTP server: %s\n", qPrintable(smtp.errorText()));
        return 1;
    }
    alertSettings mail;
    mail.mailOn = true;
    mail.server = "127.23.255.250";
    mail.port = 2525;
    mail.caFile = smtp.certificatePath();
    mail.user = "alerts";
    mail.password = "bench-password";
    mail.from = "vistrel@rooms.example";
    mail.recipients = {"duty@example.org"};
    mail.save();

    simulator sim;
    if (!sim.start(rooms)) {
        std::fprintf(stderr, "events_bench: the simulator did not start\n");
        return 1;
    }
    QByteArray list;
    for (int i = 0; i < rooms; ++i) list += addressAt(i).toLatin1() + ";0\r\n";
    QFile f(home.root() + "/rooms.mrl");
    f.open(QIODevice::WriteOnly);
    f.write(list);
    f.close();

    frmVistrel w;
    if (!w.startup(cmdLineInfo{})) return 1;
    w.resize(1300, 800);
    w.show();
    vistrelEvents* ev = vistrelEvents::of(w);
    eventCenter& center = ev->center();
    w.findChild<QAction*>("mnuViewEvents")->trigger(); // the list is open, as an operator watching would have it
    w.openRoomList(f.fileName());
    runFor(6000);

    std::vector<int> faulty;
    for (int i = 0; i < rooms; i += 10) faulty.push_back(i);
    const int polls = center.settings().polls;

    // Per room: when its first faulty poll came.
    QHash<QString, qint64> firstFaultyAt;
    QElapsedTimer clock;

    auto run = [&](bool events) {
        runFigures r;
        firstFaultyAt.clear();
        // The first faulty poll is heard here before the centre hears it.
        center.watchRooms(nullptr);
        const auto faultWatch = QObject::connect(w.roomList(), &vistrelObj::polled, [&](roomObj& room, roomNews news) {
            if (news == roomNews::replyHandled && !firstFaultyAt.contains(room.roomFQDN()) &&
                !eventKinds::conditionsOf(room, 90).empty())
                firstFaultyAt.insert(room.roomFQDN(), clock.nsecsElapsed());
        });
        center.watchRooms(events ? w.roomList() : nullptr);
        QHash<QString, qint64> openedAt;
        auto conn = QObject::connect(&center, &eventCenter::eventAdded, [&](int i) {
            const eventRecord& e = center.events()[size_t(i)];
            if (!e.isProgramEvent()) openedAt.insert(e.host, clock.nsecsElapsed());
        });
        const int mails0 = center.mailsSent(), notes0 = center.notifier().sent(),
                  tx0 = center.recorder().transactions();
        const double cpu0 = center.recorder().cpuSeconds();
        center.setDigestIntervalMs(events ? seconds * 1000 - 2000 : 0);
        latenessProbe probe;
        clock.start();
        probe.start();
        runFor(1000);
        const qint64 faultAt = clock.nsecsElapsed();
        sim.each("offline %1", faulty);
        runFor(seconds * 1000 - 1000);
        probe.stop();
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        r.p50 = probe.percentile(0.50);
        r.p99 = probe.percentile(0.99);
        r.max = probe.percentile(1.0);
        r.storeCpuShare = (center.recorder().cpuSeconds() - cpu0) / wall;
        r.opened = int(openedAt.size());
        for (auto it = openedAt.begin(); it != openedAt.end(); ++it) {
            r.worstFromFirstPoll =
                std::max(r.worstFromFirstPoll, double(it.value() - firstFaultyAt.value(it.key(), it.value())) / 1e9);
            r.lastOpenAfterFault = std::max(r.lastOpenAfterFault, double(it.value() - faultAt) / 1e9);
        }
        QObject::disconnect(conn);
        // Back to health before the next run; the events close.
        sim.each("online %1", faulty);
        runFor(8000);
        center.recorder().flush();
        r.mails = center.mailsSent() - mails0;
        r.notifications = center.notifier().sent() - notes0;
        r.transactions = center.recorder().transactions() - tx0;
        QObject::disconnect(faultWatch);
        return r;
    };

    const runFigures off = run(false);
    const runFigures on = run(true);
    // The digest of the burst has gone out by the end of the run's interval.
    runFor(2000);
    const int mailsReceived = int(smtp.messages().size());

    std::printf("%d rooms, 1 s refresh, %zu (10%%) going silent at once, %d s a run, events open after %d polls\n",
                rooms, faulty.size(), seconds, polls);
    std::printf("  events opened                    %8d  without events %8d  (of %zu)\n", on.opened, off.opened,
                faulty.size());
    // A poll of a silent room is the 1 s refresh (a refused connection answers at once).
    std::printf("  first faulty poll to event (s)   %8.3f  N polls + 1 s  %8.3f  ratio %.2f  (worst room)\n",
                on.worstFromFirstPoll, polls * 1.0 + 1.0, ratio(on.worstFromFirstPoll, polls * 1.0 + 1.0));
    std::printf("  fault command to last event (s)  %8.3f  (the simulator applies 1,000 commands meanwhile)\n",
                on.lastOpenAfterFault);
    std::printf("  lateness p50 (ms)                %8.2f  without events %8.2f  ratio %.2f\n", on.p50, off.p50,
                ratio(on.p50, off.p50));
    std::printf("  lateness p99 (ms)                %8.2f  without events %8.2f  ratio %.2f  (target below 16)\n",
                on.p99, off.p99, ratio(on.p99, off.p99));
    std::printf("  lateness max (ms)                %8.2f  without events %8.2f  ratio %.2f\n", on.max, off.max,
                ratio(on.max, off.max));
    std::printf("  store writes, share of a core (%%) %7.3f  target     5.000  ratio %.4f  (%d transactions)\n",
                100 * on.storeCpuShare, 100 * on.storeCpuShare / 5.0, on.transactions);
    std::printf("  e-mails for the burst            %8d  received %8d  target 1\n", on.mails, mailsReceived);
    std::printf("  desktop notifications            %8d  without events %8d\n", on.notifications, off.notifications);
    std::fflush(stdout);
    w.roomList()->roomDeleteAll();
    runFor(500);
    platform::setMessageBox(nullptr);
    return 0;
}
