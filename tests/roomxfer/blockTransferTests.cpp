/*
 * Tests block transfers to a panel through the fixture's fake panel. An image is cut into 64-byte
 * blocks, and each block is written to its address and then read back. Each image kind has its own
 * first address, and firmware ends with a completion block. Sizes are checked before anything is
 * sent. Mismatches and refused writes are retried up to six times, and a 401 marks the room as
 * needing a password. Panel firmware goes as 68-byte records through a loader command instead.
 * Controllers are refused, and a reset ends a running transfer.
 */
#include "roomFixture.h"

#include <gtest/gtest.h>

using namespace roomxfertest;

namespace {
// Deterministic bytes (i*7+seed) mod 256, so a block or record found at the wrong place or with
// wrong content is noticed.
QByteArray image(int size, int seed = 1)
{
    QByteArray d;
    for (int i = 0; i < size; ++i) d += char((i * 7 + seed) & 0xFF);
    return d;
}
} // namespace

TEST(blockTransfer, firmwareOfWholeBlocksThenTheCompletionBlock)
{
    roomFixture f(false);
    ASSERT_EQ(f.room->productType(), ptOstrikPanel);
    // 2048 bytes are 32 blocks, written at addresses 8 to 39. The completion block goes last at 7,
    // which makes 33 writes and 33 read-backs.
    const QByteArray fw = image(2048);
    f.run(evStartDownloadFirmware, fw);
    EXPECT_EQ(f.panel.starts, 1);
    EXPECT_EQ(f.panel.writeOrder.size(), 33);
    EXPECT_EQ(f.panel.writeOrder.first(), 8);
    EXPECT_EQ(f.panel.writeOrder[31], 39);
    EXPECT_EQ(f.panel.writeOrder.last(), 7);
    // The completion block is 61 zero bytes followed by three fixed bytes.
    EXPECT_EQ(f.panel.blocks[7], QByteArray(61, '\0') + QByteArray("\xFF\x01\x12", 3));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(f.panel.blocks[8 + i], fw.mid(i * 64, 64));
    EXPECT_EQ(f.requests("GET", "/x.txt?zC=R").size(), 33);
    EXPECT_EQ(f.panel.restarts, 1);
    EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
    EXPECT_FALSE(f.room->downloadError);
    EXPECT_EQ(f.room->downloadProgressMsg(), "downloading 100%");
    EXPECT_TRUE(f.log().contains("downloadSuccess"));
}

TEST(blockTransfer, webPagesGoToTheirOwnAddressesAndATailIsPaddedNotLost)
{
    roomFixture f(false);
    // 1034 bytes are 16 whole blocks at 512 to 527 plus a 10-byte tail at 528. No completion block
    // follows web pages.
    const QByteArray pages = image(1024 + 10);
    f.run(evStartDownloadWebrom, pages);
    ASSERT_EQ(f.panel.writeOrder.size(), 17); // 16 whole blocks and the padded tail
    EXPECT_EQ(f.panel.writeOrder.first(), 512);
    EXPECT_EQ(f.panel.writeOrder.last(), 528);
    // The tail is filled up to 64 bytes with 54 bytes of 0xFF.
    EXPECT_EQ(f.panel.blocks[528], pages.mid(1024) + QByteArray(54, '\xFF'));
    // The ninth write goes to address 520, which is 0x0208, sent as two bytes high first.
    EXPECT_TRUE(pathOf(f.requests("GET", "/x.txt?zC=W")[8].url).startsWith("/x.txt?zC=W&zB=%02%08&zD="));
    EXPECT_FALSE(f.room->downloadError);
}

TEST(blockTransfer, imagesThatCannotBeRealOrDoNotFitAreRefusedBeforeAnythingIsSent)
{
    struct row {
        qint32 ev;
        int size;
        const char* message;
    };
    // Upper limits are 512 blocks (32768 bytes) for web pages and 504 blocks (32256 bytes) for
    // firmware. Panel firmware needs at least one whole 68-byte record; 700 is 10 records plus 20
    // bytes.
    const row rows[] = {
        {evStartDownloadWebrom, 32, "Error image too small (32 bytes)"},
        {evStartDownloadWebrom, 0, "Error image too small (0 bytes)"},
        {evStartDownloadWebrom, 512 * 64 + 1, "Error image too large for the device (32769 bytes, at most 32768)"},
        {evStartDownloadFirmware, 504 * 64 + 1, "Error image too large for the device (32257 bytes, at most 32256)"},
        {evStartDownloadPanlFW, 67, "Error image too small (67 bytes)"},
        // Ten records and part of an eleventh: the part is neither made whole nor dropped.
        {evStartDownloadPanlFW, 700, "Error image is not a whole number of 68-byte records (700 bytes)"},
    };
    for (const auto& r : rows) {
        roomFixture f(false);
        f.run(r.ev, image(r.size));
        // Neither the start request nor any block write may go out for a refused image.
        EXPECT_TRUE(f.requests("GET", "/x.txt?zC=S").isEmpty()) << r.message;
        EXPECT_TRUE(f.requests("GET", "/x.txt?zC=W").isEmpty()) << r.message;
        EXPECT_EQ(f.room->downloadFailureMsg(), QByteArray(r.message));
        EXPECT_TRUE(f.room->downloadError) << r.message;
        EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
        EXPECT_TRUE(f.log().contains(QByteArray("  ERROR ") + r.message)) << r.message;
        EXPECT_TRUE(f.log().contains("downloadFailed!!!"));
        // Nothing stopped the interface, so nothing restarts it or switches its polling on.
        EXPECT_TRUE(f.requests("GET", "/x.txt?zC=X").isEmpty()) << r.message;
    }
    // The largest images that fit are taken.
    roomFixture f(false);
    // 504 blocks land at 8 to 511, so the 504th write is at 511. The completion block makes 505
    // writes.
    f.run(evStartDownloadFirmware, image(504 * 64));
    EXPECT_FALSE(f.room->downloadError);
    EXPECT_EQ(f.panel.writeOrder.size(), 505);
    EXPECT_EQ(f.panel.writeOrder[503], 511);
}

TEST(blockTransfer, readBackMismatchesAreRetriedSixTimesAtMost)
{
    {
        roomFixture f(false);
        // Five bad read-backs of block 8 mean six writes of it in all, and the sixth is verified.
        f.panel.corruptReads = 5;
        f.run(evStartDownloadFirmware, image(64));
        EXPECT_FALSE(f.room->downloadError);
        EXPECT_EQ(f.panel.writeOrder.count(8), 6);
        EXPECT_TRUE(f.log().contains("retryingVerifyBlockMismatch=8-5 attempts"));
    }
    {
        roomFixture f(false);
        // Six bad read-backs use up every attempt, and the transfer fails on block 8.
        f.panel.corruptReads = 6;
        f.run(evStartDownloadFirmware, image(64));
        EXPECT_TRUE(f.room->downloadError);
        EXPECT_EQ(f.room->downloadFailureMsg(), "Error mismatch in block# 8");
        EXPECT_FALSE(f.panel.writeOrder.contains(7)); // the image is never marked complete
        EXPECT_EQ(f.panel.restarts, 1);               // the interface resumes polling
    }
}

TEST(blockTransfer, a401NeverCountsAsAWrittenBlock)
{
    roomFixture f(false);
    // More 401 answers than any retry count: block 8 is written six times, never read back, and
    // the room is left needing a password.
    f.panel.answer401 = 100;
    f.run(evStartDownloadFirmware, image(128));
    EXPECT_TRUE(f.requests("GET", "/x.txt?zC=R").isEmpty());
    EXPECT_TRUE(f.room->downloadError);
    EXPECT_EQ(f.room->downloadFailureMsg(), "Error writing block# 8");
    EXPECT_TRUE(f.room->passwordNeeded);
    EXPECT_EQ(f.requests("GET", "/x.txt?zC=W").size(), 6);
}

TEST(blockTransfer, panelFirmwareLoaderRecordsAndAnswers)
{
    {
        roomFixture f(false);
        // 680 bytes are 10 records of 68, and the tenth record starts at 9*68 = 612.
        const QByteArray fw = image(680);
        f.panel.loaderAnswer = ""; // an empty answer to the loader command is taken
        f.run(evStartDownloadPanlFW, fw);
        EXPECT_EQ(f.panel.loaderStarts, 1);
        ASSERT_EQ(f.panel.records.size(), 10);
        EXPECT_EQ(f.panel.records[9], fw.mid(612, 68));
        EXPECT_FALSE(f.room->downloadError);
        EXPECT_EQ(f.room->downloadProgressMsg(), "downloading 110%");
        EXPECT_TRUE(pathOf(f.requests("GET", "/x.txt?zC=P")[0].url) == "/x.txt?zC=P&zT=%0A&zE=%06&zD=%50%4C%0D");
    }
    // Whole records only, from files as the window sends them (NUL-padded to a multiple of
    // 64): the padding never goes out as a record of its own, also where it is more than
    // half a record long (one record: 68 bytes read as 128).
    for (const int records : {1, 2, 7, 8, 10, 16}) {
        roomFixture f(false);
        const QByteArray fw = image(records * 68, records);
        QByteArray padded = fw;
        // Pads up to the next multiple of 64. For example, 68 bytes become 128 with 60 NULs, while
        // 16 records (1088 bytes) need none.
        padded.append((64 - padded.size() % 64) % 64, '\0');
        f.run(evStartDownloadPanlFW, padded);
        EXPECT_FALSE(f.room->downloadError) << records << " " << f.room->downloadFailureMsg().constData();
        QByteArray received;
        for (const QByteArray& r : f.panel.records) received += r;
        EXPECT_EQ(f.panel.records.size(), records) << padded.size() << " bytes";
        EXPECT_EQ(received, fw) << records;
    }
    {
        roomFixture f(false);
        // Record 1 is refused six times, which exhausts its attempts.
        f.panel.refuseRecords = 6;
        f.run(evStartDownloadPanlFW, image(136));
        EXPECT_TRUE(f.room->downloadError);
        EXPECT_EQ(f.room->downloadFailureMsg(), "Error writing block# 1");
        EXPECT_TRUE(f.log().contains("retryingWriteBlockBadResp=\"<R>NG\"1-6 attempts"));
    }
}

TEST(blockTransfer, refusedForAControllerAndResetEndsARunningTransfer)
{
    {
        // A controller gets no block request at all, and the room stays at rest.
        roomFixture f(true);
        f.run(evStartDownloadFirmware, image(640));
        EXPECT_TRUE(f.requests("GET", "/x.txt").isEmpty());
        EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
    }
    roomFixture f(false);
    f.room->roomFSM(evStartDownloadWebrom, image(640));
    // Pumping only six requests leaves the transfer running when the reset arrives.
    f.cli->pump(6); // start and a few blocks
    EXPECT_TRUE(f.room->inDownload());
    EXPECT_FALSE(f.room->ruleCanUpgradeOstrik());
    EXPECT_TRUE(f.room->ruleCanReset());
    // The reset ends the transfer without counting as a failure, and the interface is restarted
    // once.
    f.room->roomFSM(evActionReset);
    f.cli->pump();
    EXPECT_FALSE(f.room->inDownload());
    EXPECT_FALSE(f.room->downloadError);
    EXPECT_EQ(f.panel.restarts, 1);
}
