// Pure helpers of the file database and the update dialog: tables of cases.
#include "filedb/depotrinHelpers.h"
#include "filedb/fileDatabaseCls.h"
#include "filedb/updateIndexPage.h"
#include "filedb/updateProgressText.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include "filedbPrint.h"
#include <ctime>
#include <gtest/gtest.h>

using namespace depotrin;

TEST(depotrinHelpers, hexAndLabels)
{
    struct {
        const char* text;
        int value;
    } hex[] = {{"0A", 10}, {"ff", 255}, {"4G", 4}, {"", 0}, {"G1", 0}, {"FFFF", 65535}};
    for (const auto& c : hex) EXPECT_EQ(hexToInt(QString::fromLatin1(c.text)), c.value) << c.text;

    struct {
        int n;
        const char* text;
    } h2[] = {{0, "00"}, {10, "0A"}, {255, "FF"}, {4096, "1000"}};
    for (const auto& c : h2) EXPECT_EQ(hex2(c.n), QString::fromLatin1(c.text));

    EXPECT_EQ(addTrailingSlash(""), "/");
    EXPECT_EQ(addTrailingSlash("/a"), "/a/");
    EXPECT_EQ(addTrailingSlash("/a/"), "/a/");

    const QString s32(32, QLatin1Char('x'));
    EXPECT_EQ(shortenLabel(s32), s32);
    EXPECT_EQ(shortenLabel("abcdefghijklmnopqrstuvwxyz0123456789"), "abc...klmnopqrstuvwxyz0123456789");
    EXPECT_EQ(shortenLabel("abcdefghijklmnopqrstuvwxyz0123456789").size(), 32);
}

TEST(updateIndexPage, linkAndSize)
{
    struct {
        const char* line;
        const char* href;
        int kb;
    } rows[] = {
        {"<a href=\"FW01010A.fw\">FW01010A.fw</a>  14-Dec-2026 09:00  37K", "FW01010A.fw", 37},
        {"<A HREF=\"FW01010B.fw\">x</A> 14-Dec-2026 09:00 1.5M", "FW01010B.fw", 1536},
        {"<a href=\"a.gif\">a.gif</a> 14-Dec-2026 845", "a.gif", 845},
        {"<a href=\"a.gif\">a.gif</a> 12K   ", "a.gif", 12},
        {"<a href=\"a.gif\">a.gif</a>", "a.gif", 0}, // no size word
        {"<a href='a.gif'>a.gif</a> 3K", "", 3},     // single quotes are no link
        {"<a href=a.gif>a.gif</a> 3K", "", 3},       // nor is a bare value
        {"<a href=\"a.gif>a.gif</a> 3K", "", 3},     // no closing quote
        {"no link at all", "", 0},
        {"17", "", 17},
        // Beyond the count: the largest count, never a negative size.
        {"<a href=\"big.zip\">b</a> 3000000M", "big.zip", 2147483647},
        {"<a href=\"big.zip\">b</a> 99999999999999999999999999K", "big.zip", 2147483647},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(stripHref(r.line), QByteArray(r.href)) << r.line;
        EXPECT_EQ(stripSize(r.line), r.kb) << r.line;
    }
}

TEST(updateIndexPage, mostBytesASizeWordAllows)
{
    struct {
        const char* line;
        qint64 bytes;
    } rows[] = {
        {"<a href=\"a.gif\">a</a> 37K", 38 * 1024},
        {"<a href=\"a.gif\">a</a> 1.5M", 1677722}, // 1.6 MB, rounded up to a byte
        {"<a href=\"a.gif\">a</a> 845", 846 * 1024},
        {"<a href=\"a.gif\">a</a> 0K", 1024},
        {"<a href=\"a.gif\">a</a> 1.25K", 1291}, // 1.26 KB, rounded up
        {"<a href=\"a.gif\">a</a>", 0},          // no size word: no limit from the page
        {"<a href=\"a.gif\">a</a> -", 0},
        {"<a href=\"big.zip\">b</a> 99999999999999999999999999K", qint64(1) << 50},
    };
    for (const auto& r : rows) EXPECT_EQ(stripSizeLimit(r.line), r.bytes) << r.line;
}

TEST(updateIndexPage, escapesAndSafeNames)
{
    struct {
        const char* in;
        QByteArray out;
    } dec[] = {
        {"FW01%20010A.fw", "FW01 010A.fw"},       {"%41%42", "AB"},   {"abc%4", "abc"}, {"abc%", "abc"},
        {"%4G.gif", QByteArray("\x04") + ".gif"}, {"plain", "plain"},
    };
    for (const auto& d : dec) EXPECT_EQ(decodeUrlEscapes(d.in), d.out) << d.in;

    for (const char* ok : {"FW01010A.fw", "Legend #1 (50%).gif", "a-b_c+d~e.gif"})
        EXPECT_TRUE(isSafeFileName(ok)) << ok;
    for (QByteArray bad :
         {QByteArray(""), QByteArray(".."), QByteArray("../x.gif"), QByteArray("a/b.gif"), QByteArray("a\\b.gif"),
          QByteArray("a\nb.gif"), QByteArray(".hidden.gif"), QByteArray("C:x.gif"), QByteArray("a\x7f.gif"),
          QByteArray("caf\xe9.gif"), QByteArray("x.gif\0y", 7), QByteArray(300, 'a')})
        EXPECT_FALSE(isSafeFileName(bad)) << bad.toStdString();

    EXPECT_EQ(encodeUrlName("Legend #1 (50%).gif"), "Legend%20%231%20%2850%25%29.gif");
    EXPECT_EQ(encodeUrlName("FW01010A.fw"), "FW01010A.fw");
}

TEST(updateProgressText, timeLeftSizeAndRate)
{
    struct {
        long long s;
        const char* text;
    } times[] = {{45, "45 Sec"},      {330, "5 Min 30 Sec"}, {3600, "60 Min 0 Sec"},
                 {3720, "1Hrs 2Min"}, {7500, "2Hrs 5Min"},   {0, "0 Sec"}};
    for (const auto& t : times) EXPECT_EQ(formatTimeLeft(t.s), QString::fromLatin1(t.text)) << t.s;

    struct {
        double kb;
        const char* text;
    } sizes[] = {{1500, "1.5MB"}, {845, "845KB"}, {1000, "1000KB"}, {0.4, "0KB"}, {204800, "204.8MB"}};
    for (const auto& s : sizes) EXPECT_EQ(formatKB(s.kb), QString::fromLatin1(s.text)) << s.kb;

    EXPECT_EQ(transferRateText(12.34), "Transfer Rate:          12.3KB/sec");
    EXPECT_EQ(progressText(500, 1500, 100), "Estimated Time Left: 10 Sec remaining (500KB of 1.5MB)");
    // Below 1 KB/s the estimate divides by 1.
    EXPECT_EQ(progressText(500, 1500, 0.5), "Estimated Time Left: 16 Min 40 Sec remaining (500KB of 1.5MB)");
    // Nothing known about the total: no estimate, no division.
    EXPECT_EQ(progressText(12, 0, 0), "Estimated Time Left: unknown (12KB received)");
}

namespace {
fileLocationCls location(qint32 id, bool newest, const QString& prefix, QStringList ext, bool pdf, const QString& dir)
{
    fileLocationCls l;
    l.locationID = id;
    l.webDirectory = "/w/";
    l.extension = ext;
    l.syncOnlyMostRecent = newest;
    l.filenamePrefix = prefix;
    l.canHavePDF = pdf;
    l.setLocalDirectoryOnly(dir);
    return l;
}
QByteArray line(const char* name, const char* size)
{
    return QByteArray("<a href=\"") + name + "\">x</a> 1-Jan-2026 " + size + "\n";
}
QStringList names(const QList<fileDownloadCls>& q)
{
    QStringList n;
    for (const auto& f : q) n << f.filName + ":" + QString::number(f.filSize);
    return n;
}
} // namespace

TEST(updateIndexPage, choosingFiles)
{
    QTemporaryDir local;
    const QString dir = local.path() + "/";

    // Newest only: one candidate per extension, greater than the registered version.
    fileLocationCls fw = location(fcPanelFW, true, "FW01", {".fw"}, true, dir);
    const QByteArray page = line("FW010109.fw", "30K") + line("FW01010A.fw", "37K") + line("FW010000.fw", "9K") +
                            line("FW010109.pdf", "5K") + line("FW01010A.pdf", "1.5M") + line("fw01010F.fw", "1K") +
                            line("FW01010B.bin", "1K") + "<a href=\"FW01010C.fw\">x</a> 40K"; // last line has no LF
    QList<fileDownloadCls> q;
    QStringList refused;
    parseIndexPage(fw, page, q, refused);
    EXPECT_EQ(names(q), QStringList({"FW01010A.fw:37", "FW01010A.pdf:1536"}));
    EXPECT_EQ(q.value(0).filUrl, "/w/");
    EXPECT_EQ(q.value(0).filDirectory, dir);

    // Already here: not queued again; a registered newer version hides older ones.
    QFile(dir + "FW01010A.fw").open(QIODevice::WriteOnly);
    q.clear();
    parseIndexPage(fw, page, q, refused);
    EXPECT_EQ(names(q), QStringList({"FW01010A.pdf:1536"}));
    fw.currentMajor = 1;
    fw.currentMinor = 0x0A;
    q.clear();
    parseIndexPage(fw, page, q, refused);
    EXPECT_TRUE(q.isEmpty());

    // Every missing file, CR LF pages too; unsafe names refused and noted.
    fileLocationCls gifs = location(fcLegendGIFs, false, "", {".gif"}, false, dir);
    QFile(dir + "b.gif").open(QIODevice::WriteOnly);
    // A server's own listing links its parent folder and its sort orders: no files of the
    // class, so passed over without a note.
    const QByteArray page2 =
        "<a href=\"?C=N;O=D\">Name</a>\n<a href=\"/products/kelvora/\">Parent Directory</a>\n"
        "<a href=\"../\">../</a>\n"
        "<a href=\"a.gif\">a</a> 2K\r\n<a href=\"b.gif\">b</a> 2K\r\n<a href=\"..%2Fc.gif\">c</a> 2K\n"
        "<a href=\"d%0A.gif\">d</a>\n<a href=\"e.GIF\">e</a> 1M\n<a href=\".gif\">x</a> 1K\n"
        "<a href=\".x.gif\">x</a> 1K\n";
    q.clear();
    refused.clear();
    parseIndexPage(gifs, page2, q, refused);
    EXPECT_EQ(names(q), QStringList({"a.gif:2", "e.GIF:1024"}));
    EXPECT_EQ(refused, QStringList({"../c.gif", "d?.gif", ".x.gif"}));
    parseIndexPage(gifs, page2, q, refused); // a second class on the same page
    EXPECT_EQ(refused, QStringList({"../c.gif", "d?.gif", ".x.gif"}));
}

TEST(updateIndexPage, readInSlicesUpToTheQueueLimit)
{
    QTemporaryDir local;
    const fileLocationCls gifs = location(fcLegendGIFs, false, "", {".gif"}, false, local.path() + "/");
    QByteArray page;
    for (int i = 0; i < 25; ++i) page += line(("f" + std::to_string(i) + ".gif").c_str(), "2K");
    // A line at a time gives what one call gives.
    QList<fileDownloadCls> whole, sliced;
    QStringList refused;
    parseIndexPage(gifs, page, whole, refused);
    indexPageReader reader(gifs, page, sliced, refused);
    int steps = 1;
    while (!reader.step(1)) ++steps;
    EXPECT_EQ(steps, 26); // each line, then the end of the page
    EXPECT_EQ(names(sliced), names(whole));
    EXPECT_FALSE(reader.queueFull());
    EXPECT_EQ(sliced.value(3).filMaxBytes, 3 * 1024);

    // The queue stops at its limit, with files queued before (by other classes) counted.
    QList<fileDownloadCls> bounded = whole.mid(0, 5);
    indexPageReader limited(gifs, page, bounded, refused, 20);
    EXPECT_TRUE(limited.step(1000));
    EXPECT_TRUE(limited.queueFull());
    EXPECT_EQ(bounded.size(), 20);
}

TEST(updateIndexPage, aPageFullOfUnsafeNamesIsReadAtOnce)
{
    // Distinct refused names, as a hostile server may send them up to the page limit; each
    // is noted once. Four times the names may cost about four times as much, where a search
    // of the notes so far for every name costs sixteen: compared in the thread's own CPU
    // time, best of three, so that other work on the machine does not count. Each timing
    // reads the page several times over, so that even the smaller one is well above what
    // the clock and the scheduler blur (>= 50 ms).
    QTemporaryDir local;
    const fileLocationCls gifs = location(fcLegendGIFs, false, "", {".gif"}, false, local.path() + "/");
    auto read = [&](int lines, QStringList& refused) {
        QByteArray page;
        for (int i = 0; i < lines; ++i) page += "<a href=\"..%2F" + QByteArray::number(i) + ".gif\">x</a>\n";
        page += "<a href=\"..%2F7.gif\">x</a>\n";
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            QList<fileDownloadCls> q;
            timespec a{}, b{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            for (int again = 0; again < 8; ++again) {
                refused.clear();
                parseIndexPage(gifs, page, q, refused);
            }
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            EXPECT_TRUE(q.isEmpty());
            best = std::min(best, double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9);
        }
        return std::max(best, 1e-4);
    };
    QStringList refused;
    const double small = read(20000, refused);
    const double large = read(80000, refused);
    EXPECT_LT(large / small, 9.0) << "CPU s for 20,000 names: " << small << ", for 80,000: " << large;
    ASSERT_EQ(refused.size(), 80000);
    EXPECT_EQ(refused.last(), "../79999.gif");
}
