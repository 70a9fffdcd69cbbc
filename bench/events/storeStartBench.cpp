// The main window's start with a large events store: a store of 2,000,000 cleared events
// (about 360 MB, the history of years of a large site) against an empty one. Figures, each
// beside the empty store's:
//   - the window's start (startup and show returning), in ms;
//   - the longest the window's event loop was late (a 10 ms probe timer) from the start
//     until the store is in use;
//   - the time until the store is in use (opened, checked and read on its own thread).
//   events_store_bench [events]     (default 2000000)
#include "app/window/frmVistrel.h"
#include "app/events/vistrelEvents.h"
#include "events/eventCenter.h"
#include "events/eventStore.h"
#include "platform/messageBox.h"
#include "platform/settingsStore.h"
#include "tests/support/tempUserDirs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

struct quietBoxes final : platform::iMessageBox {
    int show(QWidget*, const QString& text, const QString&, int) override
    {
        std::fprintf(stderr, "events_store_bench: message: %s\n", qPrintable(text));
        return platform::mbrOK;
    }
};

struct figures {
    double startMs = 0, worstLateMs = 0, inUseMs = 0;
};

figures startWindow()
{
    figures f;
    QElapsedTimer clock;
    clock.start();
    frmVistrel w;
    if (!w.startup(cmdLineInfo{})) return f;
    w.show();
    f.startMs = double(clock.nsecsElapsed()) / 1e6;
    eventCenter& center = vistrelEvents::of(w)->center();
    bool inUse = false;
    QObject::connect(&center, &eventCenter::storeInUse, [&] {
        inUse = true;
        f.inUseMs = double(clock.nsecsElapsed()) / 1e6;
    });
    // The probe: a 10 ms timer, and how late each of its turns came.
    QElapsedTimer since;
    since.start();
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        f.worstLateMs = std::max(f.worstLateMs, double(since.nsecsElapsed()) / 1e6 - 10.0);
        since.restart();
    });
    probe.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (inUse || clock.elapsed() > 120000) loop.quit();
    });
    check.start(5);
    loop.exec();
    return f;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

} // namespace

int main(int argc, char** argv)
{
    testsupport::tempUserDirs home;
    QApplication app(argc, argv);
    const int events = argc > 1 ? QByteArray(argv[1]).toInt() : 2000000;
    quietBoxes boxes;
    platform::setMessageBox(&boxes);
    QDir().mkpath(home.root() + "/logs");
    platform::saveSetting("Vistrel", "General", "LogPath", home.root() + "/logs");

    const figures empty = startWindow();

    {
        eventStore s;
        if (!s.open(eventStore::defaultPath())) {
            std::fprintf(stderr, "events_store_bench: %s\n", qPrintable(s.lastError()));
            return 1;
        }
        // Cleared in the last days (nothing is pruned), in batches of 100,000.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        std::vector<storeOp> ops;
        for (int i = 0; i < events; ++i) {
            eventRecord e;
            e.id = i + 1;
            e.host = QString("10.%1.%2.%3").arg(i / 65536 % 256).arg(i / 256 % 256).arg(i % 256);
            e.roomName = "Lecture Hall " + QString::number(i % 5000);
            e.kind = i % 2 ? "Networking error" : "HTTP Timout";
            e.detail = "(10061) The device refused the connection.";
            e.opened = now.addSecs(-86400 * 30 + i);
            e.cleared = e.opened.addSecs(300);
            ops.push_back({storeOp::insert, e});
            if (ops.size() == 100000 || i == events - 1) {
                if (!s.write(ops)) {
                    std::fprintf(stderr, "events_store_bench: %s\n", qPrintable(s.lastError()));
                    return 1;
                }
                ops.clear();
            }
        }
    }
    const double mb = double(QFileInfo(eventStore::defaultPath()).size()) / 1e6;
    const figures large = startWindow();

    std::printf("window start with a store of %d cleared events (%.0f MB), beside an empty store\n", events, mb);
    std::printf("  start (startup and show) (ms)        %9.1f  empty store %9.1f  ratio %.2f\n", large.startMs,
                empty.startMs, ratio(large.startMs, empty.startMs));
    std::printf("  event loop late at most (ms)         %9.1f  empty store %9.1f  ratio %.2f  (until in use)\n",
                large.worstLateMs, empty.worstLateMs, ratio(large.worstLateMs, empty.worstLateMs));
    std::printf("  store in use after (ms)              %9.1f  empty store %9.1f  ratio %.2f  (its own thread)\n",
                large.inUseMs, empty.inUseMs, ratio(large.inUseMs, empty.inUseMs));
    return 0;
}
