// An action for one room (what a poller carries out for a team's command): judged by the
// Actions menu's rules for that room alone, sent to it alone, the grid's selection left as
// the operator made it, and its end told by the room without anyone looking in between.
#include "roomlist/actionMenuRules.h"

#include "room/roomActions.h"
#include "tests/roomlist/roomlistTestSupport.h"

namespace {

class oneRoom : public rltest::listFixture {
protected:
    std::vector<roomtest::fakeConn*> conns;

    void SetUp() override
    {
        listFixture::SetUp();
        list.setRoomMaker([this] {
            auto c = std::make_unique<roomtest::fakeConn>();
            conns.push_back(c.get());
            return std::make_unique<roomObj>(std::move(c));
        });
    }
    // A room past its first poll, in the state the case gives it.
    roomObj& room(const QString& host, bool tqx, qint32 lamp, bool locked, bool polling, bool valid)
    {
        roomObj& r = add(host);
        conns.back()->reply(200, (tqx ? roomtest::tqxPage() : roomtest::panelPage()).text(),
                            tqx ? roomtest::tqxHeader() : roomtest::panelHeader());
        r.setProjectorPower(lamp);
        r.setPanelLocked(locked);
        r.setWevloIsPolling(polling);
        r.dataIsValid = valid;
        return r;
    }
};

} // namespace

TEST_F(oneRoom, anActionIsSentExactlyWhenTheMenuWouldOfferItForTheRoomAloneAndTheSelectionStays)
{
    struct roomCase {
        const char* name;
        bool tqx;
        qint32 lamp;
        bool locked, polling, valid;
    };
    const roomCase cases[] = {
        {"panel on", false, eLampState::On, false, true, true},
        {"panel off", false, eLampState::Off, false, true, true},
        {"panel locked", false, eLampState::Off, true, true, true},
        {"interface not polling", false, eLampState::Off, false, false, true},
        {"panel without valid data", false, eLampState::On, false, true, false},
        {"controller on", true, eLampState::On, false, true, true},
        {"controller off", true, eLampState::Off, false, true, true},
    };
    // The operator's selection: the first room, which no action below reaches.
    room("10.9.0.1", false, eLampState::On, false, true, true);
    roomtest::fakeConn& bystander = *conns.back();
    int n = 0, sent = 0;
    for (const roomCase& c : cases) {
        for (qint32 code = evActionPowerOff; code <= evActionStopMonitor; ++code) {
            roomObj& r =
                room(QString("10.1.%1.%2").arg(n / 200).arg(n % 200 + 1), c.tqx, c.lamp, c.locked, c.polling, c.valid);
            ++n;
            roomtest::fakeConn& conn = *conns.back();
            // What the menu offers with this room's row alone selected.
            select(list.roomCount(), list.roomCount());
            const bool offered = actionCodeAllowed(roomListSelection(list, grid), code);
            select(1, 1);
            sent += offered;
            const size_t before = conn.sent.size(), bystanderBefore = bystander.sent.size();
            EXPECT_EQ(sendRoomAction(list, r, code, ""), offered) << c.name << ", code " << code;
            const bool acted = conn.sent.size() > before || roomObjTestAccess::state(r) != cStateQuiescent;
            EXPECT_EQ(acted, offered) << c.name << ", code " << code;
            EXPECT_EQ(bystander.sent.size(), bystanderBefore);
            EXPECT_EQ(grid.Row(), 1);
            EXPECT_EQ(grid.RowSel(), 1);
        }
    }
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, n);
}

TEST_F(oneRoom, theRoomTellsTheEndOfTheActionWhenTheDeviceAnsweredItAndOnlyThen)
{
    room("10.9.0.1", false, eLampState::Off, false, true, true);
    roomObj& r = room("10.9.0.2", false, eLampState::Off, false, true, true);
    roomtest::fakeConn& conn = *conns.back();
    QList<qint32> ended;
    QObject::connect(&r, &roomObj::actionEnded, &r, [&](qint32 code, roomObj::actionEnd end, const QByteArray& why) {
        EXPECT_EQ(end, roomObj::actionEnd::done);
        EXPECT_TRUE(why.isEmpty());
        ended << code;
    });
    select(1, 1);
    ASSERT_TRUE(sendRoomAction(list, r, evActionPowerOn, ""));
    EXPECT_TRUE(conn.lastUrl().endsWith("/var.txt?x=5")) << conn.lastUrl().constData();
    EXPECT_TRUE(ended.isEmpty()); // the device has not answered
    conn.reply(200, roomtest::panelPage().text(), roomtest::panelHeader());
    EXPECT_EQ(ended, QList<qint32>({evActionPowerOn}));
    conn.tick();
    conn.reply(200, roomtest::panelPage().text(), roomtest::panelHeader());
    EXPECT_EQ(ended.size(), 1); // polling goes on; the end was told once
    EXPECT_EQ(grid.Row(), 1);
}
