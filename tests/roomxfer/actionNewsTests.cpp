// What a room tells of an action or transfer it follows: its progress while under way and
// its end once, when the machine is at rest again, without anyone looking in between.
#include "roomFixture.h"
#include "tests/support/zipMaker.h"

#include <gtest/gtest.h>

using namespace roomxfertest;

namespace {

struct heard {
    QList<QByteArray> progress;
    QList<std::tuple<qint32, roomObj::actionEnd, QByteArray>> ends;
    qint32 stateAtEnd = -1;

    explicit heard(roomObj& room)
    {
        QObject::connect(&room, &roomObj::actionProgress, &room, [this](qint32, const QByteArray& text) {
            EXPECT_TRUE(ends.isEmpty());
            progress << text;
        });
        QObject::connect(&room, &roomObj::actionEnded, &room,
                         [this, &room](qint32 code, roomObj::actionEnd end, const QByteArray& failure) {
                             stateAtEnd = room.fsmStateNow();
                             ends.append({code, end, failure});
                         });
    }
};

QByteArray image(int size)
{
    QByteArray d;
    for (int i = 0; i < size; ++i) d += char(i * 7 + 1);
    return d;
}

} // namespace

TEST(actionNews, aTransferTellsItsProgressAndItsEndOnce)
{
    using E = roomObj::actionEnd;
    struct row {
        const char* what;
        bool controller;
        std::function<void(roomFixture&)> run;
        qint32 code;
        E end;
        QByteArray failure;
        bool progress; // told at least once
    };
    const auto package = [](const QList<testsupport::zipMember>& members, const QByteArray& refusedKey = {}) {
        return [members, refusedKey](roomFixture& f) {
            if (!refusedKey.isEmpty()) f.tqx.statusFor[refusedKey] = 401;
            const QString path = f.dirs.root() + "/update.zip";
            ASSERT_TRUE(testsupport::writeZip(path, members));
            f.runPackage(path);
        };
    };
    const row rows[] = {
        {"panel firmware",
         false,
         [](roomFixture& f) { f.run(evStartDownloadFirmware, image(2048)); },
         evStartDownloadFirmware,
         E::done,
         {},
         true},
        {"an image too small", false, [](roomFixture& f) { f.run(evStartDownloadWebrom, image(32)); },
         evStartDownloadWebrom, E::failed, "Error image too small (32 bytes)", false},
        {"panel firmware for a controller",
         true,
         [](roomFixture& f) { f.run(evStartDownloadFirmware, image(2048)); },
         evStartDownloadFirmware,
         E::notStarted,
         {},
         false},
        {"a package", true, package({{"index.htm", "new", {}}}), evStartDownloadTQXpages, E::done, {}, true},
        {"a package the device refuses", true, package({{"index.htm", "new", {}}}, "GET /listddir"),
         evStartDownloadTQXpages, E::failed, "Error getting TQX directory (2)", true},
    };
    for (const row& r : rows) {
        roomFixture f(r.controller);
        const heard h(*f.room);
        r.run(f);
        // Polling goes on after the end: nothing more is told.
        f.cli->tick();
        f.cli->pump();
        ASSERT_EQ(h.ends.size(), 1) << r.what;
        EXPECT_EQ(std::get<0>(h.ends[0]), r.code) << r.what;
        EXPECT_EQ(std::get<1>(h.ends[0]), r.end) << r.what;
        EXPECT_EQ(std::get<2>(h.ends[0]), r.failure) << r.what;
        EXPECT_EQ(h.stateAtEnd, cStateQuiescent) << r.what;
        EXPECT_EQ(!h.progress.isEmpty(), r.progress) << r.what;
        // Each text once, as it changed; the last one is what the room shows.
        for (qsizetype i = 1; i < h.progress.size(); ++i) EXPECT_NE(h.progress[i], h.progress[i - 1]) << r.what;
        if (r.progress) {
            EXPECT_EQ(h.progress.last(), f.room->downloadProgressMsg()) << r.what;
        }
    }
}

TEST(actionNews, aBlockTransferIsToldBlockByBlockAndEndsOnceTheInterfaceIsRestarted)
{
    roomFixture f(false);
    const heard h(*f.room);
    f.room->roomFSM(evStartDownloadFirmware, image(2048));
    // One request at a time: the transfer runs while the device answers.
    for (int i = 0; i < 1000 && h.ends.isEmpty(); ++i) f.cli->pump(1);
    ASSERT_EQ(h.ends.size(), 1);
    EXPECT_EQ(f.requests("GET", "/x.txt?zC=X").size(), 1);
    EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
    EXPECT_GE(h.progress.size(), 10);
    EXPECT_EQ(h.progress.last(), "downloading 100%");
}
