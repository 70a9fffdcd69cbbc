// vistrel-history-demo: days of history for the demo's rooms, so that a team's windows
// show something the first time they open. The days are recorded into a local store of
// their own (as a poller's recorder stores what its polls find) and taken to the team's
// history database by the poller's shipper, under a poller name of their own: the path
// every poller's rows take. Only days before today are made; the demo's live poller
// records today's.
//   vistrel-history-demo CONNECTION-FILE SITE POLLER DAYS HOST...
// Weekdays the projectors are on from the morning to the afternoon (through both warm-up
// steps, some off over lunch), inputs change while on, lamp and total hours count each
// hour on; weekends they stay off. The second room answers slowly now and then (each
// time an event), the fifth's help button is pressed most days (an alert and its event).
#include "events/eventStore.h"
#include "history/pgHistoryShipper.h"
#include "room/roomCodes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr char usage[] = "usage: vistrel-history-demo CONNECTION-FILE SITE POLLER DAYS HOST...\n";
constexpr qint64 minuteMs = 60000, hourMs = 60 * minuteMs, dayMs = 24 * hourMs;

int fail(const QString& why)
{
    std::fprintf(stderr, "vistrel-history-demo: %s\n", qPrintable(why));
    return 1;
}

struct pastDays {
    std::vector<historyChange> rows;
    std::vector<storeOp> events;
};

pastDays makeDays(const QStringList& hosts, int days, qint64 todayMs)
{
    pastDays out;
    std::mt19937 rng(20261215);
    const qint64 first = todayMs - days * dayMs;
    qint64 eventId = 0;
    auto minute = [&](int from, int to) { return qint64(from + int(rng() % unsigned(to - from))) * minuteMs; };
    auto event = [&](qint64 opened, qint64 cleared, const QString& host, const QString& kind) {
        eventRecord e;
        e.id = ++eventId;
        e.host = host;
        e.roomName = host;
        e.kind = kind;
        e.opened = QDateTime::fromMSecsSinceEpoch(opened, Qt::UTC);
        e.cleared = QDateTime::fromMSecsSinceEpoch(cleared, Qt::UTC);
        out.events.push_back({storeOp::insert, e});
    };
    for (qsizetype r = 0; r < hosts.size(); ++r) {
        const QString& host = hosts[r];
        auto add = [&](qint64 at, historySeries s, qint64 v, const QString& text = {}) {
            out.rows.push_back({at, host, s, v, text});
        };
        qint64 lamp = 800 + qint64(rng() % 1500), total = lamp + qint64(rng() % 400);
        add(first, historySeries::reach, qint64(historyReach::answering));
        add(first, historySeries::power, eLampState::Off);
        add(first, historySeries::input, 1, QStringLiteral("HDMI 1"));
        add(first, historySeries::lampHours, lamp);
        add(first, historySeries::lampMax, 3000);
        add(first, historySeries::totalHours, total);
        for (int d = 0; d < days; ++d) {
            const qint64 day = first + d * dayMs;
            const int weekday = QDateTime::fromMSecsSinceEpoch(day, Qt::UTC).date().dayOfWeek();
            if (weekday < 6) {
                std::vector<std::pair<qint64, qint64>> on{{minute(7 * 60, 9 * 60), minute(15 * 60, 18 * 60)}};
                if (rng() % 3 == 0) {
                    const qint64 lunch = minute(12 * 60, 12 * 60 + 30);
                    on = {{on[0].first, lunch}, {lunch + hourMs, on[0].second}};
                }
                for (const auto& [from, to] : on) {
                    add(day + from, historySeries::power, eLampState::Warm1NoControl);
                    add(day + from + 30000, historySeries::power, eLampState::Warm2);
                    add(day + from + 60000, historySeries::power, eLampState::On);
                    add(day + to, historySeries::power, eLampState::Off);
                    for (qint64 t = from + hourMs; t < to; t += hourMs) {
                        add(day + t, historySeries::lampHours, ++lamp);
                        add(day + t + 1000, historySeries::totalHours, ++total);
                    }
                    for (int k = 0; k < 2; ++k)
                        add(day + from + 120000 + qint64(rng() % unsigned(to - from - 120000)), historySeries::input,
                            1 + rng() % 3, k ? QStringLiteral("Laptop") : QStringLiteral("Document camera"));
                }
            }
            if (r == 1) {
                for (int k = 0; k < 3; ++k) {
                    const qint64 t = day + minute(0, 23 * 60);
                    add(t, historySeries::reach, qint64(historyReach::timeout));
                    add(t + 4 * minuteMs, historySeries::reach, qint64(historyReach::answering));
                    event(t + 3000, t + 4 * minuteMs, host, QStringLiteral("HTTP Timout"));
                }
            }
            if (r == 4 && weekday < 6) {
                const qint64 t = day + minute(9 * 60, 16 * 60);
                add(t, historySeries::alert, 1, QStringLiteral("Help Button Pressed!"));
                add(t + 5 * minuteMs, historySeries::alert, 0, QStringLiteral("Help Button Pressed!"));
                event(t + 3000, t + 5 * minuteMs, host, QStringLiteral("Help Button Pressed!"));
            }
        }
    }
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const historyChange& a, const historyChange& b) { return a.atMs < b.atMs; });
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    bool daysOk = false;
    const int days = args.value(3).toInt(&daysOk);
    if (args.size() < 5 || !daysOk || days < 1 || days > 400) return std::fputs(usage, stderr), 2;
    const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    if (!name.match(args[1]).hasMatch() || !name.match(args[2]).hasMatch())
        return fail(QStringLiteral("a site and a poller are 1-64 of A-Z a-z 0-9 . _ -"));
    const QStringList hosts = args.mid(4);

    QTemporaryDir dir;
    eventStore store;
    if (!dir.isValid() || !store.open(dir.path() + "/events.sqlite")) return fail(store.lastError());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const pastDays past = makeDays(hosts, days, now - now % dayMs);
    // Recorded as the store's thread writes a poller's rounds: a thousand rows at a time.
    for (size_t i = 0; i < past.rows.size(); i += 1000) {
        const std::vector<historyChange> part(past.rows.begin() + qsizetype(i),
                                              past.rows.begin() + qsizetype(std::min(past.rows.size(), i + 1000)));
        if (!store.write(i == 0 ? past.events : std::vector<storeOp>{}, part)) return fail(store.lastError());
    }
    const qint64 rows = qint64(past.rows.size());
    store.close();

    pgHistoryShipper::settings s;
    s.connectionFile = args[0];
    s.localFile = dir.path() + "/events.sqlite";
    s.site = args[1];
    s.poller = args[2];
    pgHistoryShipper shipper(s);
    bool done = false;
    QString error;
    QObject::connect(&shipper, &pgHistoryShipper::roundDone, [&](const pgHistoryShipper::progress& p) {
        error = p.error;
        done = p.error.isEmpty() && p.caughtUp && p.changesDone >= rows;
    });
    shipper.start();
    QDeadlineTimer deadline(120000);
    while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    shipper.stop();
    if (!done) return fail(error.isEmpty() ? QStringLiteral("the database did not take the days in time") : error);
    std::printf("%d days of %lld rooms' history written (%lld change rows, %lld events)\n", days,
                static_cast<long long>(hosts.size()), static_cast<long long>(rows),
                static_cast<long long>(past.events.size()));
    return 0;
}
