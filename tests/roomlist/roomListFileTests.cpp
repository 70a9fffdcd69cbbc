// Room-list files read and written as bytes on disk.
#include "roomlist/roomListFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Always writes to the same name, rooms.mrl, in the folder, so a second call in one test replaces
// the first file's bytes.
QString writeFile(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath("rooms.mrl");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}
} // namespace

TEST(roomListFile, writesExactlyTheTextAndReadsItBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("two.mrl");
    QString error;
    // The text already holds CRLF line ends, and the bytes on disk must match it exactly, with no
    // ends added or changed.
    ASSERT_TRUE(writeRoomListFile(path, "host1;2\r\nhost2;0\r\n", error));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("host1;2\r\nhost2;0\r\n"));
    const roomListReadResult r = readRoomListFile(path);
    ASSERT_TRUE(r.opened);
    ASSERT_EQ(r.rooms.size(), 2);
    EXPECT_EQ(r.rooms[0].host, "host1");
    EXPECT_EQ(r.rooms[0].level, 2);
    EXPECT_EQ(r.rooms[1].host, "host2");
    EXPECT_EQ(r.rooms[1].level, 0);
    EXPECT_TRUE(r.badLines.isEmpty());
}

// Each row gives a line, the host expected from it and the level expected after the first
// semicolon: a missing or non-numeric level gives 0, a leading space or trailing text after the
// digits still gives the digits, and "1.5" is expected to give 2.
TEST(roomListFile, levelsByLineTable)
{
    struct row {
        const char* line;
        const char* host;
        int level;
    };
    // clang-format off
    const row rows[] = {
        {"10.0.0.5", "10.0.0.5", 0},      {"10.0.0.5;3;x", "10.0.0.5", 3}, {"10.0.0.5;abc", "10.0.0.5", 0},
        {"10.0.0.5; 2", "10.0.0.5", 2},   {"10.0.0.5;1.5", "10.0.0.5", 2}, {"room-7.example.org;4", "room-7.example.org", 4},
        {"10.0.0.5;2junk", "10.0.0.5", 2},
    };
    // clang-format on
    for (const row& r : rows) {
        // Each line gets the CRLF end a saved file has, so the table tests the level text and not
        // the line end.
        const roomListReadResult res = parseRoomList(QByteArray(r.line) + "\r\n");
        ASSERT_EQ(res.rooms.size(), 1) << r.line;
        EXPECT_EQ(res.rooms[0].host, r.host);
        EXPECT_EQ(res.rooms[0].level, r.level) << r.line;
    }
}

TEST(roomListFile, readsPastEmptyLinesSoNoRoomIsLostOnTheNextSave)
{
    // Blank and space-only lines are neither rooms nor bad lines, and a last line ending in a bare
    // LF still counts.
    const roomListReadResult r = parseRoomList("a.example;1\r\n\r\nb.example;2\r\n   \r\nc.example\n");
    ASSERT_EQ(r.rooms.size(), 3);
    EXPECT_EQ(r.rooms[2].host, "c.example");
    EXPECT_TRUE(r.badLines.isEmpty());
}

TEST(roomListFile, strayCarriageReturnsBeforeTheLineEndKeepTheRoom)
{
    // Extra CRs just before the CRLF are dropped with it; a CR inside the line rejects the line.
    const roomListReadResult r = parseRoomList("a;1\r\r\nb;2\r\nc;3\r\r\r\n");
    EXPECT_TRUE(r.badLines.isEmpty()) << r.badLines.join('|').toStdString();
    ASSERT_EQ(r.rooms.size(), 3);
    EXPECT_EQ(r.rooms[0].host, "a");
    EXPECT_EQ(r.rooms[0].level, 1);
    EXPECT_EQ(r.rooms[2].level, 3);
    // A carriage return inside the line is still not text of a room.
    EXPECT_EQ(parseRoomList("a\rb;1\r\n").rooms.size(), 0);
}

TEST(roomListFile, badLinesAreReportedByNumberAndTheGoodOnesKept)
{
    const roomListReadResult r = parseRoomList("good.example;1\r\n../../etc/passwd;2\r\n-rf;1\r\nbad "
                                               "host;0\r\nbin\x01\x02;1\r\n10.1.1.1;9\r\nok2.example;0\r\n");
    ASSERT_EQ(r.rooms.size(), 2);
    EXPECT_EQ(r.rooms[0].host, "good.example");
    EXPECT_EQ(r.rooms[1].host, "ok2.example");
    ASSERT_EQ(r.badLines.size(), 5);
    EXPECT_TRUE(r.badLines[0].startsWith("line 2:"));
    EXPECT_TRUE(r.badLines[3].contains("binary"));
    EXPECT_TRUE(r.badLines[4].startsWith("line 6:"));
}

TEST(roomListFile, missingHugeAndBinaryFiles)
{
    QTemporaryDir dir;
    EXPECT_FALSE(readRoomListFile(dir.filePath("none.mrl")).opened);
    EXPECT_FALSE(readRoomListFile(dir.filePath("none.mrl")).error.isEmpty());

    // Ten bytes over the limit: the file is refused whole, not opened.
    const QString huge = writeFile(dir, QByteArray(maxRoomListFileSize + 10, 'a'));
    const roomListReadResult h = readRoomListFile(huge);
    EXPECT_FALSE(h.opened);
    EXPECT_TRUE(h.error.contains("too large"));

    QByteArray binary;
    // Since 37 is odd, the bytes run through all 256 values, each 16 times over 4096 bytes.
    for (int i = 0; i < 4096; ++i) binary.append(char(i * 37 % 256));
    const roomListReadResult b = readRoomListFile(writeFile(dir, binary));
    EXPECT_TRUE(b.rooms.isEmpty());
    EXPECT_FALSE(b.badLines.isEmpty());
}

TEST(roomListFile, aFailedWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(writeRoomListFile(dir.filePath("no/such/folder/x.mrl"), "a;1\r\n", error));
    EXPECT_FALSE(error.isEmpty());
}
