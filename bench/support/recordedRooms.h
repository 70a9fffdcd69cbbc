#pragma once
// Rooms without network for the benchmarks: status pages recorded once from the device
// simulator, and a connection object with nothing behind it that raises the events the
// worker would, so that a room parses and draws as it does in the program.
#include "tools/roomsim/roomSimulator.h"
#include "worker/httpClientCls2.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace benchsupport {

class replayConn : public httpClientCls2 {
public:
    replayConn() : httpClientCls2(noWorker{}) {}
    void debugOn(bool) override {}
    void startTimer(qint32) override {}
    void stopTimer() override {}
    void sendImmediateCmd(const QByteArray&, const QByteArray&, qint32, bool, bool) override {}
    void putFileCmd(const QByteArray&, const QByteArray&, qint32, const QByteArray&, const QByteArray&, bool) override
    {}
    void deleteFileCmd(const QByteArray&, const QByteArray&, qint32, bool) override {}
    // One poll: the refresh tick, then the reply.
    void deliver(const QByteArray& header, const QByteArray& page)
    {
        emit timerExpiry();
        emit httpReturn(200, 0, header, page, true);
    }
};

struct recordedPage {
    QByteArray header, a, b; // two states of one device, so that every reply changes something
};

// 32 devices of both kinds with names and lamp hours of their own.
inline std::vector<recordedPage> recordPages()
{
    roomsim::roomSimulator sim;
    const char* names[] = {"Lecture Hall", "annex", "Board Room", "lab 3", "Studio", "Atrium", "chapel", "Gym"};
    for (int i = 0; i < 32; ++i)
        sim.addRoom({QString("127.0.0.%1").arg(i + 2), 80,
                     i % 3 == 2 ? roomsim::deviceKind::controller : roomsim::deviceKind::panel});
    std::vector<recordedPage> pages;
    for (int i = 0; i < sim.roomCount(); ++i) {
        sim.update(i, [&](roomsim::roomState& s) {
            s.roomName = QByteArray(names[i % 8]) + ' ' + QByteArray::number(i * 7 % 31);
            s.lampHours = 100 + i * 97 % 2900;
            s.fixedClock = "12:00:00";
        });
        recordedPage p;
        p.header = sim.config(i).kind == roomsim::deviceKind::controller ? "HTTP/1.1 200 OK\r\nServer: TQX/3.2\r\n"
                                                                         : "HTTP/1.1 200 OK\r\nServer: OstrikNet\r\n";
        p.a = sim.statusPage(i);
        sim.update(i, [](roomsim::roomState& s) {
            s.volume = (s.volume + 3) % 8;
            s.lampHours += 1;
        });
        p.b = sim.statusPage(i);
        pages.push_back(p);
    }
    return pages;
}

} // namespace benchsupport
