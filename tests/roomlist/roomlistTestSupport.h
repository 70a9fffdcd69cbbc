#pragma once
// A room list over a grid without a window, with rooms on recording connections whose
// status the tests set directly; every test gets its own settings folder.
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/room/roomTestSupport.h"
#include "tests/support/tempUserDirs.h"

#include <gtest/gtest.h>

namespace rltest {

// A panel room with valid data whose panel answers and is polled.
inline void makeLivePanel(roomObj& r)
{
    r.setProductType(ptOstrikPanel);
    r.dataIsValid = true;
    r.setPanlResponding(true);
    r.setWevloIsPolling(true);
}

// The room list the rooms report to for the test's length, as the main window points
// them at its own.
struct reportingTo {
    explicit reportingTo(iRoomList& list) { roomServices::setRoomList(&list); }
    ~reportingTo() { roomServices::setRoomList(nullptr); }
    reportingTo(const reportingTo&) = delete;
    reportingTo& operator=(const reportingTo&) = delete;
};

class listFixture : public ::testing::Test {
protected:
    testsupport::tempUserDirs dirs;
    gridAdapter grid;
    vistrelObj list;
    reportingTo reporting{list};

    void SetUp() override
    {
        list.setAppDir(dirs.dataHome());
        list.setRoomMaker([] { return std::make_unique<roomObj>(std::make_unique<roomtest::fakeConn>()); });
        grid.setTwipsPerPixel(15);
        grid.setWidth(15 * 1000);
        list.initObject(&grid);
    }
    // Adds rooms named by hosts; returns the last one.
    roomObj& add(const QString& host)
    {
        list.roomAdd(host, 2);
        return *list.room(list.roomCount());
    }
    // Rooms whose Name cells show these names (valid data).
    void roomsNamed(const QStringList& names)
    {
        int n = 0;
        for (const QString& name : names) {
            roomObj& r = add(QString("h%1").arg(++n));
            r.dataIsValid = true;
            r.setRoomName(name.toLatin1());
        }
        list.populateGrid();
    }
    void select(int row, int rowSel)
    {
        grid.setRow(row);
        grid.setRowSel(rowSel);
    }
    // Position of the column with this name.
    qint16 pos(const QString& name)
    {
        for (qint16 i = 1; i <= list.colCount(); ++i)
            if (list.ColumnName(i) == name) return i;
        return 0;
    }
    QString cellText(int row, const QString& colName) { return grid.TextMatrix(row, pos(colName) - 1); }
    QStringList hosts()
    {
        QStringList h;
        for (int r = 1; r <= list.roomCount(); ++r) h << list.room(r)->roomFQDN();
        return h;
    }
};

} // namespace rltest

// Readable failures for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
