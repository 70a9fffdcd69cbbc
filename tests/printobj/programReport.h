#pragma once
// The program's own usage report of a room list: panel rooms with valid data, put on a
// printer as Reports > Usage Report puts them (vistrelObj::zPrintReport), with no room
// polled.
#include "print/engine/zcPrinter.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/room/roomTestSupport.h"
#include "tests/support/tempUserDirs.h"

#include <QString>

#include <memory>

namespace printobjtest {

class programReport {
public:
    programReport()
    {
        roomServices::setRoomList(&list);
        list.setAppDir(dirs.dataHome());
        list.setRoomMaker([] { return std::make_unique<roomObj>(std::make_unique<roomtest::fakeConn>()); });
        grid.setTwipsPerPixel(15);
        grid.setWidth(15 * 1000);
        list.initObject(&grid);
    }
    ~programReport() { roomServices::setRoomList(nullptr); }
    programReport(const programReport&) = delete;
    programReport& operator=(const programReport&) = delete;

    // The room named "Room N" on host 10.0.0.N with `inputs` inputs.
    roomObj& addRoom(int n, int inputs = 4)
    {
        list.roomAdd(QStringLiteral("10.0.%1.%2").arg(n / 256).arg(n % 256), 2);
        roomObj& r = *list.room(list.roomCount());
        r.setProductType(ptOstrikPanel);
        r.dataIsValid = true;
        r.setRoomName(QStringLiteral("Room %1").arg(n).toLatin1());
        r.setProjDriver(QStringLiteral("Projector XJ-%1").arg(n % 7).toLatin1());
        r.setLastStatsReset("2026-12-01 08:00:00");
        r.setProjectorMaxHrs(3000);
        r.setProjectorHours(qint16(1000 + n));
        r.setDailyOnHrs(qint16(n % 9));
        r.setWeeklyOnHrs(qint16(n % 40));
        r.setHrsSinceLastReset("120");
        for (int i = 1; i <= inputs; ++i) {
            r.setInputLegend(i, QStringLiteral("R%1 input %2").arg(n).arg(i).toLatin1());
            r.setInputStatPct(i, 100 / inputs);
        }
        return r;
    }
    void addRooms(int rooms, int inputs = 4)
    {
        for (int n = 1; n <= rooms; ++n) addRoom(n, inputs);
    }
    // Onto the printer as the menu puts it: landscape, the list's name in the header.
    void print(zcPrinter& printer, const QString& listName) { list.zPrintReport(printer, listName); }

    testsupport::tempUserDirs dirs;
    gridAdapter grid;
    vistrelObj list;
};

} // namespace printobjtest
