// Alert channels at scale, against real receivers on loopback (one per kind):
//   - latency, event opened -> message received by a webhook, p50/p99 over single events
//     (the gathering window set to 0; the program's own adds its 5 s), beside the same
//     body posted straight to the receiver with libcurl (the baseline);
//   - a storm of 10,000 rooms opening at once, with five channels: messages received per
//     channel, the time from the first event to the last message, and the window thread's
//     CPU time per event beside the same storm without channels (the baseline).
//   alerts_bench [rooms] [samples]     (default 10000 rooms, 300 samples)
// Receivers on 127.23.254.x, port 8080: run as root in a network namespace of its own.
#include "events/alertDispatcher.h"
#include "events/alertSender.h"
#include "events/eventCenter.h"
#include "tests/support/alertReceiver.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"

#include "bench/support/cpuTime.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using testsupport::alertReceiver;
using testsupport::waitUntil;

namespace {

alertChannel channelTo(qint64 id, channelKind kind, const QString& address)
{
    alertChannel c;
    c.id = id;
    c.name = QString::fromLatin1(kindRow(kind).name);
    c.kind = kind;
    c.target = "http://" + address.toLatin1() + ":8080/" + (kind == channelKind::ntfy ? "topic" : "hook");
    if (kind == channelKind::webhook) c.token = "whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw";
    if (kind == channelKind::matrix) {
        c.token = "token";
        c.matrixRoom = "!r:example.org";
    }
    return c;
}

eventRecord down(int i)
{
    eventRecord e;
    e.host = QString("r%1.rooms.example").arg(i);
    e.roomName = QString("Building %1-%2").arg(QChar('A' + i % 20)).arg(i);
    e.kind = QStringLiteral("Networking error");
    e.detail = QStringLiteral("(111) connection refused");
    e.opened = QDateTime::currentDateTimeUtc();
    return e;
}

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double pct(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rooms = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int samples = argc > 2 ? std::max(5, atoi(argv[2])) : 300;
    testsupport::tempUserDirs dirs;

    // Latency of single events, and the baseline of a direct post.
    {
        alertReceiver hook("127.23.254.1", 8080);
        if (!hook.listening()) {
            std::fprintf(stderr, "alerts_bench: no receiver on 127.23.254.1:8080 (run as root)\n");
            return 1;
        }
        eventCenter center;
        alertDispatcher alerts(center);
        alerts.setQueueFolder(dirs.dataHome() + "/alerts");
        alerts.setGatherMs(0);
        const alertChannel c = channelTo(1, channelKind::webhook, "127.23.254.1");
        alerts.setChannels({c});
        std::vector<double> viaChannel, direct;
        for (int i = 0; i < samples; ++i) {
            const qsizetype before = hook.requests().size();
            const qint64 at = nowUs();
            center.openProgramEvent(QString("Kind %1").arg(i), "detail");
            if (!waitUntil([&] { return hook.requests().size() > before; }, 10000)) return 2;
            viaChannel.push_back(double(hook.requests().back().atUs - at) / 1e3);
            // The channel's own rate (10 a burst, then one each 100 ms) is not what is measured.
            waitUntil([] { return false; }, 110);
        }
        platform::workThread thread(QStringLiteral("bench"));
        queuedAlert m;
        m.body = alertMessage::build(c, {alertChange{alertChange::opened, down(1)}}, nullptr,
                                     QDateTime::currentDateTimeUtc())
                     .body;
        for (int i = 0; i < samples; ++i) {
            m.id = alertSender::newId();
            const qsizetype before = hook.requests().size();
            const alertRequest r = alertSender::request(c, m, QDateTime::currentDateTimeUtc());
            const qint64 at = nowUs();
            thread.post([r] { alertSender::sendNow(r, QString()); });
            if (!waitUntil([&] { return hook.requests().size() > before; }, 10000)) return 2;
            direct.push_back(double(hook.requests().back().atUs - at) / 1e3);
        }
        std::printf("latency p50 (ms): %.2f, baseline %.2f, ratio %.2f\n", pct(viaChannel, 0.5), pct(direct, 0.5),
                    pct(viaChannel, 0.5) / pct(direct, 0.5));
        std::printf("latency p99 (ms): %.2f, baseline %.2f, ratio %.2f\n", pct(viaChannel, 0.99), pct(direct, 0.99),
                    pct(viaChannel, 0.99) / pct(direct, 0.99));
    }

    // The storm, with five channels and without any.
    const channelKind kinds[] = {channelKind::webhook, channelKind::slack, channelKind::teams, channelKind::matrix,
                                 channelKind::ntfy};
    std::vector<std::unique_ptr<alertReceiver>> receivers;
    std::vector<alertChannel> channels;
    for (int i = 0; i < 5; ++i) {
        const QString address = QString("127.23.254.%1").arg(10 + i);
        receivers.push_back(std::make_unique<alertReceiver>(address, 8080));
        channels.push_back(channelTo(i + 1, kinds[i], address));
    }
    double cpuPerEvent[2] = {};
    double lastMs = 0;
    for (int withChannels = 0; withChannels < 2; ++withChannels) {
        eventCenter center;
        alertSettings s = center.settings();
        s.groupBy = outageGrouping::name;
        s.groupSeparator = "-";
        center.applySettings(s);
        alertDispatcher alerts(center);
        alerts.setQueueFolder(dirs.dataHome() + QString("/storm%1").arg(withChannels));
        alerts.setGatherMs(1000);
        if (withChannels) alerts.setChannels(channels);
        QElapsedTimer t;
        t.start();
        const double cpu0 = benchsupport::threadCpuMs();
        for (int i = 0; i < rooms; ++i) center.takeEvent("east", i + 1, down(i));
        if (!withChannels) {
            waitUntil([] { return false; }, 1500); // as long as the gathering, for the same work of the loop
            cpuPerEvent[0] = (benchsupport::threadCpuMs() - cpu0) / rooms;
            continue;
        }
        const bool all = waitUntil(
            [&] {
                for (auto& r : receivers)
                    if (r->requests().isEmpty()) return false;
                return true;
            },
            60000);
        lastMs = double(t.nsecsElapsed()) / 1e6;
        cpuPerEvent[1] = (benchsupport::threadCpuMs() - cpu0) / rooms;
        waitUntil([] { return false; }, 1500);
        int total = 0;
        for (auto& r : receivers) total += int(r->requests().size());
        std::printf("storm of %d rooms: %s, %d messages over 5 channels, last received after %.0f ms (1000 ms of it "
                    "gathering)\n",
                    rooms, all ? "every channel told" : "NOT every channel told", total, lastMs);
        std::printf("storm throughput (events/s to the last message): %.0f\n", rooms / (lastMs / 1000));
    }
    std::printf("storm window-thread CPU per event (us): %.2f, baseline %.2f, ratio %.2f\n", cpuPerEvent[1] * 1000,
                cpuPerEvent[0] * 1000, cpuPerEvent[1] / cpuPerEvent[0]);
    return 0;
}
