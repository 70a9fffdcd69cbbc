/*
 * Tests that drive a room through package updates against a recording fake controller, and check
 * which requests reach the device, the failure message and the final state. Most tests build a zip
 * in the fixture's temporary folder with makePackage, run it with runPackage, and then read the
 * model's `written`, `deleted`, `upgrades` and `files` together with the recorded requests.
 * Failing packages are expected to stop before any DELETE, PUT or upgrade goes out. The last tests
 * measure cost instead of results: thread CPU time, the kernel's count of bytes read, and inotify
 * open events on the room's log.
 */
#include "roomFixture.h"
#include "tests/support/fakeDesktopShell.h"
#include "tests/support/replacement.h"
#include "tests/support/zipMaker.h"

#include "room/clsIfConfig.h"
#include "room/iIpAddrDialog.h"
#include "platform/unzipCtrl.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

using namespace roomxfertest;
using testsupport::fakeDesktopShell;
using testsupport::writeZip;
using testsupport::zipMember;

namespace {

// Shared date for the standard members; the first PUT is expected to carry it as "Tue, 05 May 2009
// 14:03:08 GMT" in its date field.
const QDateTime memberDate(QDate(2009, 5, 5), QTime(14, 3, 8));

// A failed write is only a non-fatal expectation here and the path is still returned, so the
// room's own handling of the file is what the test sees next.
QString makePackage(const roomFixture& f, const QString& name, const QList<zipMember>& members)
{
    const QString path = f.dirs.root() + "/" + name;
    EXPECT_TRUE(writeZip(path, members));
    return path;
}

// Holds a folder entry, a page that differs from the device copy, a page equal to the device copy,
// two images and a nested script ending in CR LF.
QList<zipMember> standardMembers()
{
    return {{"web/", {}, memberDate},
            {"index.htm", "<html>new</html>", memberDate},
            {"same.txt", "unchanged", memberDate},
            {"old.fw", "firmware one", memberDate},
            {"web/app.js", "var x = 1;\r\n", memberDate},
            {"main.fw", "firmware two", memberDate}};
}

} // namespace

// The device starts with an old index.htm, an identical same.txt, a surplus STALE.HTM and
// TQX_CFG.ZIP; only STALE.HTM may go, and neither same.txt nor the folder entry is written.
TEST(packageUpdate, standardPackageWritesWhatDiffersDeletesSurplusAndUpgrades)
{
    roomFixture f(true);
    // The product type was learnt by the first poll in the fixture's constructor.
    ASSERT_EQ(f.room->productType(), ptTQX);
    f.tqx.put("index.htm", "<html>old</html>");
    f.tqx.put("same.txt", "unchanged");
    f.tqx.put("STALE.HTM", "gone soon");
    f.tqx.put("TQX_CFG.ZIP", "kept");
    // A lower-case name still counts as a standard package: deletions happen here, and the next
    // test shows that "WV08ABCD.ZIP" does too.
    const QString pkg = makePackage(f, "wv08abcd.zip", standardMembers());
    f.runPackage(pkg);

    EXPECT_EQ(f.tqx.deleted, QList<QByteArray>{"STALE.HTM"});
    EXPECT_EQ(f.tqx.written, (QList<QByteArray>{"index.htm", "old.fw", "web/app.js", "main.fw"}));
    // The model's files are looked up under the upper-cased name, and the written content keeps
    // its CR LF byte for byte.
    EXPECT_EQ(f.tqx.files["WEB/APP.JS"], "var x = 1;\r\n");
    EXPECT_TRUE(f.tqx.files.contains("TQX_CFG.ZIP"));
    EXPECT_EQ(f.tqx.upgrades, QList<QByteArray>{"main.fw"}); // the last image in the package
    const auto puts = f.requests("PUT", "/");
    ASSERT_FALSE(puts.isEmpty());
    EXPECT_EQ(puts[0].date, "Tue, 05 May 2009 14:03:08 GMT");
    // Each PUT keeps the connection open with a 60000 timeout, while the DELETE below closes it
    // and the listing keeps it.
    EXPECT_TRUE(puts[0].keepAlive);
    EXPECT_EQ(puts[0].timeout, 60000);
    EXPECT_FALSE(f.requests("DELETE", "/")[0].keepAlive);
    EXPECT_TRUE(f.requests("GET", "/listddir")[0].keepAlive);
    EXPECT_FALSE(f.room->downloadError);
    EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
    EXPECT_TRUE(f.log().contains("going to delete STALE.HTM"));
    EXPECT_TRUE(f.log().contains("telling TQX to upgrade image=main.fw"));
    EXPECT_TRUE(f.log().contains("downloadSuccess"));
}

TEST(packageUpdate, onlyStandardPackagesDeleteAndOnlyPlainListedNames)
{
    // Names that are one letter longer, unrelated, or carry an extra suffix do not count as
    // standard packages: nothing is deleted and the update still succeeds.
    for (const char* name : {"wv08abcde.zip", "update.zip", "WV08ABCD.ZIP.bak"}) {
        roomFixture f(true);
        f.tqx.put("STALE.HTM", "stays");
        f.runPackage(makePackage(f, name, standardMembers()));
        EXPECT_TRUE(f.tqx.deleted.isEmpty()) << name;
        EXPECT_FALSE(f.room->downloadError) << name;
    }
    roomFixture f(true);
    // Each listing line is a name followed by a size. Of these, only the name with "?" and the one
    // with a blank are deleted; "..", the folder entry "SUB/" and the name holding a control byte
    // are not.
    f.tqx.extraListing = {"ODD?NAME.HT 12", "A B.HTM     3", "..          0", "SUB/        0", "X\x01Y        1"};
    f.runPackage(makePackage(f, "WV08ABCD.ZIP", standardMembers()));
    // Printable names are deleted, encoded in the request line; a name that could leave
    // the folder or break the line never is.
    EXPECT_EQ(f.tqx.deleted, (QList<QByteArray>{"ODD?NAME.HT", "A B.HTM"}));
    ASSERT_EQ(f.requests("DELETE", "/").size(), 2);
    // The "?" in the device name goes out as %3F, so it cannot start a query.
    EXPECT_EQ(pathOf(f.requests("DELETE", "/")[0].url), "/ODD%3FNAME.HT");
    EXPECT_TRUE(f.log().contains("not deleting unsafe device file name .."));
    // The control byte shows in the log percent-encoded as %01.
    EXPECT_TRUE(f.log().contains("not deleting unsafe device file name X%01Y"));
    EXPECT_FALSE(f.room->downloadError);
}

// Each row pairs a member name with the request path it must produce. The E9 byte goes out as %E9
// unchanged, and "...htm" stays as it is.
TEST(packageUpdate, printableMemberNamesGoOutEncoded)
{
    // Blanks, "%", "#", "?" and letters of the package's code page are names like any other;
    // the request line carries them percent-encoded, byte for byte.
    const struct {
        QByteArray name, path;
    } rows[] = {
        {"a b.htm", "/a%20b.htm"},       {"50%.htm", "/50%25.htm"},
        {"frag#1.htm", "/frag%231.htm"}, {"x.htm?del=1", "/x.htm%3Fdel%3D1"},
        {"caf\xE9.htm", "/caf%E9.htm"},  {"web/my page.js", "/web/my%20page.js"},
        {"...htm", "/...htm"},
    };
    for (const auto& r : rows) {
        roomFixture f(true);
        // An empty date is accepted for members that need none.
        f.runPackage(makePackage(f, "update.zip", {{r.name, "content", {}}}));
        EXPECT_FALSE(f.room->downloadError) << r.name.constData() << " " << f.room->downloadFailureMsg().constData();
        ASSERT_EQ(f.requests("PUT", "/").size(), 1) << r.name.constData();
        EXPECT_EQ(pathOf(f.requests("PUT", "/")[0].url), r.path);
        EXPECT_EQ(f.tqx.written, QList<QByteArray>{r.name});
        // After each write the room reads the file back under the same encoded path to verify it.
        EXPECT_EQ(f.requests("GET", r.path).size(), 1) << r.name.constData(); // read back under the same path
    }
    roomFixture f(true);
    // In the upgrade command, the file parameter percent-encodes the blank and the "#": "new
    // #2.fw" becomes "new%20%232.fw".
    f.runPackage(makePackage(f, "update.zip", {{"new #2.fw", "image", {}}}));
    EXPECT_EQ(f.requests("GET", "/tqxMain").size(), 1);
    EXPECT_EQ(pathOf(f.requests("GET", "/tqxMain")[0].url), "/tqxMain?action=update?file=new%20%232.fw");
}

TEST(packageUpdate, unsafeMemberNamesStopTheUpdateBeforeTheDeviceChanges)
{
    // Names that carry CR LF, climb to a parent, start at the root, use backslashes, tabs or
    // blank-padded dots, have an empty or "." segment, or hold a DEL byte.
    const QByteArray bad[] = {"a\r\nX-Evil: 1", "../up.htm",       "/abs.htm",   "web/../../up.htm", "web\\..\\up.htm",
                              "tab\there.htm",  "web/ .. /up.htm", "web//x.htm", "./x.htm",          "del\x7F.htm"};
    for (const QByteArray& name : bad) {
        roomFixture f(true);
        f.tqx.put("STALE.HTM", "stays");
        // The bad name follows a good member, so the check has to cover every member before the
        // first request that changes the device.
        f.runPackage(makePackage(f, "WV08ABCD.ZIP", {{"index.htm", "x", {}}, {name, "y", {}}}));
        EXPECT_TRUE(f.requests("DELETE", "/").isEmpty()) << name.constData();
        EXPECT_TRUE(f.requests("PUT", "/").isEmpty()) << name.constData();
        EXPECT_TRUE(f.room->downloadError) << name.constData();
        EXPECT_TRUE(f.room->downloadFailureMsg().startsWith("Error unsafe file name in zip file ")) << name.constData();
        // No recorded URL may hold a raw CR, LF or blank, whatever the rejected name contained.
        for (const auto& r : f.cli->all) {
            EXPECT_FALSE(r.url.contains('\r') || r.url.contains('\n') || r.url.contains(' ')) << r.url.constData();
        }
    }
    // Nested paths with digits, underscores, hyphens and dots are accepted.
    for (const QByteArray& good :
         {QByteArray("index.htm"), QByteArray("web/img/logo_1-2.gif"), QByteArray("cfg/if.cfg")})
        EXPECT_TRUE(roomObj::isSafeDeviceName(good)) << good.constData();
}

TEST(packageUpdate, everyMemberIsCheckedBeforeTheDeviceChanges)
{
    // A damaged member: its stored bytes are changed after the package was written, so
    // its checksum no longer matches.
    auto damaged = [](const roomFixture& f) {
        const QString pkg = makePackage(f, "WV08ABCD.ZIP", {{"index.htm", "fine", {}}, {"b.htm", "Zq7#kW2!xP", {}}});
        QFile file(pkg);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const qsizetype at = bytes.indexOf("Zq7#kW2!xP");
        EXPECT_GE(at, 0);
        bytes[at + 3] = 'X';
        file.seek(0);
        file.write(bytes);
        file.close();
        return pkg;
    };
    struct row {
        const char* what;
        std::function<QString(const roomFixture&)> package;
        const char* message;
    };
    const row rows[] = {
        {"damaged", damaged, "Error unpacking zip member b.htm"},
        {"too large",
         [](const roomFixture& f) {
             return makePackage(
                 f, "WV08ABCD.ZIP",
                 {{"index.htm", "fine", {}}, {"huge.fw", QByteArray(unzipCtrl::memoryLimit + 1, '\0'), {}}});
         },
         "Error unpacking zip idx 1"},
        {"only folders",
         [](const roomFixture& f) {
             // Folder entries alone give "no files", so the update fails before any listing.
             return makePackage(f, "WV08ABCD.ZIP", {{"web/", {}, {}}, {"cfg/", {}, {}}});
         },
         "Error no files in zip file "},
    };
    for (const row& r : rows) {
        roomFixture f(true);
        f.tqx.put("STALE.HTM", "stays");
        const QString pkg = r.package(f);
        f.runPackage(pkg);
        // The extra tick and pump let any event the room scheduled after the verdict run, so the
        // absence checks below also cover late requests.
        f.cli->tick();
        f.cli->pump();
        EXPECT_TRUE(f.room->downloadError) << r.what;
        EXPECT_TRUE(f.room->downloadFailureMsg().startsWith(r.message))
            << r.what << ": " << f.room->downloadFailureMsg().constData();
        // Nothing on the device changed: no deletion, no write, no upgrade or reboot.
        EXPECT_TRUE(f.requests("DELETE", "/").isEmpty()) << r.what;
        EXPECT_TRUE(f.requests("PUT", "/").isEmpty()) << r.what;
        // The upgrade command; the next line is the request the room sends for the reboot, as
        // awaited in the timeout test.
        EXPECT_TRUE(f.requests("GET", "/tqxMain").isEmpty()) << r.what;
        EXPECT_TRUE(f.requests("GET", "/var.txt?ev=239").isEmpty()) << r.what;
        EXPECT_TRUE(f.tqx.files.contains("STALE.HTM")) << r.what;
        EXPECT_TRUE(f.log().contains("downloadFailed!!!")) << r.what;
        EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
    }
}

// With a 404 reply, for example, the message is "Error upgrading main.fw (404)", and the run ends
// in the failure log line instead of downloadSuccess.
TEST(packageUpdate, theUpgradeCommandsReplyIsLookedAt)
{
    struct row {
        int reply;
        bool fails;
    };
    // The device reboots into the new image: silence or a close is no failure, a refusal is.
    const row rows[] = {{200, false}, {eHttpRetTimeout, false}, {eHttpRetSocketError, false}, {401, true}, {404, true},
                        {500, true}};
    for (const row& r : rows) {
        roomFixture f(true);
        // statusFor is keyed by method and path; a 200 row leaves the model's normal answer in
        // place.
        if (r.reply != 200) f.tqx.statusFor["GET /tqxMain?action=update?file=main.fw"] = r.reply;
        f.runPackage(makePackage(f, "update.zip", {{"index.htm", "new", {}}, {"main.fw", "fw", {}}}));
        EXPECT_EQ(f.requests("GET", "/tqxMain").size(), 1) << r.reply;
        EXPECT_EQ(f.room->downloadError, r.fails) << r.reply;
        if (r.fails) {
            EXPECT_EQ(f.room->downloadFailureMsg(), "Error upgrading main.fw (" + QByteArray::number(r.reply) + ")");
            EXPECT_TRUE(f.log().contains("downloadFailed!!!"));
        } else {
            EXPECT_TRUE(f.log().contains("downloadSuccess")) << r.reply;
        }
        EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
    }
}

// The number in parentheses comes from the status: 403 and 401 give (2), 500 gives (3).
TEST(packageUpdate, refusalsEndTheUpdateAndNothingIsTakenForWritten)
{
    struct row {
        const char* key;
        int status;
        const char* message;
    };
    const row rows[] = {
        {"GET /index.htm", 403, "Error verifying index.htm (2)"},
        {"GET /listddir", 401, "Error getting TQX directory (2)"},
        {"PUT /index.htm", 401, "Error downloading index.htm (2)"},
        {"PUT /index.htm", 500, "Error downloading index.htm (3)"},
    };
    for (const auto& r : rows) {
        roomFixture f(true);
        f.tqx.put("STALE.HTM", "stays?");
        f.tqx.statusFor[r.key] = r.status;
        f.runPackage(makePackage(f, "update.zip", {{"index.htm", "new", {}}, {"b.fw", "fw", {}}}));
        EXPECT_TRUE(f.room->downloadError) << r.key;
        EXPECT_EQ(f.room->downloadFailureMsg(), QByteArray(r.message)) << r.key;
        EXPECT_TRUE(f.tqx.upgrades.isEmpty()) << r.key;
        // b.fw is never read back, so the update stops at the first refusal instead of moving on
        // to the next member.
        EXPECT_TRUE(f.requests("GET", "/b.fw").isEmpty()) << r.key;
        EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
    }
}

// Seven timeouts on the verify read still succeed, because the eighth try is answered. Eight
// timeouts on the listing fail with "repeated HTTP timeouts". An item therefore gets eight tries
// in all.
TEST(packageUpdate, timeOutsRepeatTheItemEightTimesAtMost)
{
    {
        roomFixture f(true);
        f.tqx.timeoutOn = "GET /index.htm";
        f.tqx.timeoutsLeft = 7;
        f.runPackage(makePackage(f, "update.zip", {{"index.htm", "new", {}}}));
        EXPECT_FALSE(f.room->downloadError);
        EXPECT_EQ(f.tqx.written, QList<QByteArray>{"index.htm"});
        EXPECT_TRUE(f.log().contains("retrying cStateTQXVerifyExpResp7 attempts"));
        f.cli->pump();
        f.cli->tick(); // nothing of the image: the reboot goes out on the next event
        f.cli->pump();
        EXPECT_GE(f.requests("GET", "/var.txt?ev=239").size(), 1);
    }
    roomFixture f(true);
    f.tqx.timeoutOn = "GET /listddir";
    f.tqx.timeoutsLeft = 8;
    f.runPackage(makePackage(f, "update.zip", {{"index.htm", "new", {}}}));
    EXPECT_TRUE(f.room->downloadError);
    EXPECT_EQ(f.room->downloadFailureMsg(), "Error getting TQX directory repeated HTTP timeouts");
}

TEST(packageUpdate, brokenPackagesFailClearly)
{
    roomFixture f(true);
    // No package is written, so unpacking fails first; the message carries the encoded path and no
    // listing is asked for.
    f.runPackage(f.dirs.root() + "/missing.zip");
    f.cli->tick();
    f.cli->pump();
    EXPECT_TRUE(f.room->downloadError);
    EXPECT_EQ(f.room->downloadFailureMsg(),
              "Error unpacking zip file " + QFile::encodeName(f.dirs.root() + "/missing.zip"));
    EXPECT_TRUE(f.requests("GET", "/listddir").isEmpty());
}

namespace {
// The room's address dialog in manufacturing mode: remembers being shown; the test answers.
class fakeIpDialog final : public iIpAddrDialog {
public:
    void showModeless(QWidget*) override
    {
        // A broken dialog throws, so the room's handling of a dialog that cannot be shown can be
        // tested.
        if (broken) throw std::runtime_error("cannot show");
        ++shown;
    }
    int shown = 0;
    bool broken = false;
};
} // namespace

TEST(packageUpdate, manufacturingAddressStepWritesTheConfigurationLast)
{
    fakeIpDialog* dialog = nullptr;
    // The maker is called while the fixture is built, as the ASSERT after construction checks; the
    // kept pointer lets the test answer the dialog for the room.
    setIpAddrDialogMaker([&] {
        auto d = std::make_unique<fakeIpDialog>();
        dialog = d.get();
        return std::unique_ptr<iIpAddrDialog>(std::move(d));
    });
    fakeDesktopShell shell; // polling resets in this mode reset the address cache
    testsupport::replacement mode(&platform::setTestMode, true);
    {
        roomFixture f(true);
        ASSERT_NE(dialog, nullptr);
        const QString pkg = makePackage(f, "update.zip", {{"index.htm", "new", {}}, {"main.fw", "fw", {}}});
        f.runPackage(pkg);
        // The room stops once it has found the device and waits for an address; nothing has been
        // listed yet.
        EXPECT_EQ(dialog->shown, 1);
        EXPECT_EQ(f.room->fsmStateNow(), cWaitingForMfgIpAddr);
        EXPECT_EQ(f.room->downloadProgressMsg(), "found TQX");
        EXPECT_TRUE(f.requests("GET", "/listddir").isEmpty());

        clsIfConfig cfg;
        cfg.ipaddr()->parseDottedQuad("192.168.1.50");
        cfg.netmask()->parseDottedQuad("255.255.255.0");
        cfg.gwAddr()->parseDottedQuad("192.168.1.1");
        // A filled configuration resumes the update. It is later written as three
        // newline-terminated lines: address, netmask and gateway.
        dialog->onIpAddrCfg(&cfg);
        f.waitForPackageCheck();
        f.cli->pump();
        EXPECT_EQ(f.tqx.written, (QList<QByteArray>{"index.htm", "main.fw"}));
        f.cli->tick(); // the configuration goes out on the next event
        f.cli->pump();
        const auto cfgPut = f.requests("PUT", "/cfg/if.cfg");
        ASSERT_EQ(cfgPut.size(), 1);
        EXPECT_EQ(cfgPut[0].data, "192.168.1.50\n255.255.255.0\n192.168.1.1\n");
        EXPECT_FALSE(cfgPut[0].keepAlive);
        // The configuration is written after every member, and the upgrade still names the
        // package's image.
        EXPECT_EQ(f.tqx.written.last(), "cfg/if.cfg");
        EXPECT_EQ(f.tqx.upgrades, QList<QByteArray>{"main.fw"});
        EXPECT_FALSE(f.room->downloadError);

        // Started again: cancelling the dialog returns the room to polling, nothing written.
        f.tqx.written.clear();
        f.runPackage(pkg);
        EXPECT_EQ(dialog->shown, 2);
        // A null configuration stands for Cancel.
        dialog->onIpAddrCfg(nullptr);
        f.cli->pump();
        EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
        EXPECT_TRUE(f.tqx.written.isEmpty());
        EXPECT_FALSE(f.room->downloadError);

        // A dialog that cannot be shown ends the update instead of leaving the room waiting.
        dialog->broken = true;
        f.runPackage(pkg);
        EXPECT_EQ(f.room->downloadProgressMsg(), "can't open IP dialog");
        EXPECT_TRUE(f.room->downloadError);
        EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
        // Of the three runs, only the confirmed first one reached the listing.
        EXPECT_TRUE(f.requests("GET", "/listddir").size() == 1); // only the first, confirmed run listed
        EXPECT_TRUE(f.tqx.written.isEmpty());
    }
    // Cleared so that rooms built later get the default dialog maker again.
    setIpAddrDialogMaker(nullptr);
}

namespace {
// What a process or thread has read through read() and its kin, as the kernel counts it.
qint64 bytesRead(const char* ioFile)
{
    // Reads a /proc io file; -1 means the file could not be opened or has no "rchar:" line.
    QFile f(QString::fromLatin1(ioFile));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// CPU time of the calling thread only, in milliseconds: tv_sec 2 and tv_nsec 500000000 give 2500.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A device listing of the given number of surplus names, after the device's own files.
QByteArray bigListing(int names)
{
    // Each line is "F" with a seven-digit number, ".HTM" and a size of 12, under 26 bytes, so the
    // reservation covers the whole listing.
    QByteArray listing = "(directory)\r\n";
    listing.reserve(names * 26);
    for (int i = 0; i < names; ++i) listing += "F" + QByteArray::number(i).rightJustified(7, '0') + ".HTM       12\r\n";
    return listing;
}

// The device answers its listing with these lines, everything else as the model does.
void serveListing(roomFixture& f, const QByteArray& listing)
{
    // The previous device callback is captured by value, so every request other than the listing
    // still reaches the model.
    f.cli->device = [model = f.cli->device, listing](const fakeRequest& r) {
        if (pathOf(r.url) == "/listddir") return fakeReply{200, listing, "HTTP/1.1 200 OK\r\nServer: TQX/2.10\r\n"};
        return model(r);
    };
}

// Opens of one file counted by the kernel while a piece of the test runs (closes are
// watched too: the kernel folds an event into an identical one still unread).
class openCounter {
public:
    // If inotify cannot be set up, m_fd stays -1, reads fail and opens() returns 0, which the
    // test's EXPECT_GT then reports.
    explicit openCounter(const QString& path)
    {
        m_fd = inotify_init1(IN_NONBLOCK);
        if (m_fd >= 0) inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE);
    }
    ~openCounter()
    {
        if (m_fd >= 0) close(m_fd);
    }
    int opens()
    {
        int n = 0;
        // Aligned so the casts land on event headers; each event is a header followed by `len`
        // bytes of name.
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            // The descriptor is non-blocking, so the loop ends once the queued events are drained.
            const ssize_t got = read(m_fd, buf, sizeof buf);
            if (got <= 0) break;
            for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ++n;
        }
        return n;
    }

private:
    int m_fd = -1;
};
} // namespace

TEST(packageUpdate, aListingOfMoreFilesThanADeviceHoldsChangesNothing)
{
    // At the bound every surplus file goes; one name more and nothing is deleted or written.
    for (const int names : {roomObj::maxDeviceFiles, roomObj::maxDeviceFiles + 1}) {
        roomFixture f(true);
        const QByteArray listing = bigListing(names);
        serveListing(f, listing);
        f.runPackage(makePackage(f, "WV08ABCD.ZIP", {{"index.htm", "new", {}}}));
        const bool over = names > roomObj::maxDeviceFiles;
        EXPECT_EQ(f.room->downloadError, over) << names;
        if (over) {
            EXPECT_EQ(f.room->downloadFailureMsg(), "Error getting TQX directory (more than 4096 files)");
            EXPECT_TRUE(f.requests("DELETE", "/").isEmpty());
            EXPECT_TRUE(f.requests("PUT", "/").isEmpty());
            EXPECT_TRUE(f.requests("GET", "/tqxMain").isEmpty());
            EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
        } else {
            // The listing holds only the generated names, so every one of them is surplus and gets
            // a DELETE.
            EXPECT_EQ(f.requests("DELETE", "/").size(), names);
            EXPECT_EQ(f.tqx.written, QList<QByteArray>{"index.htm"});
        }
    }
}

TEST(packageUpdate, aListingFarPastTheBoundCostsNoMoreThanOneJustPastIt)
{
    // Logging at debug level (the fixture's), where every planned deletion was a log line.
    // Each timing adds up three runs, so that even the smaller one is well above what the
    // clock and the scheduler blur (>= 50 ms); the best of three timings counts.
    auto cost = [](int names) {
        // Each attempt adds three runs, and the smallest of three attempts is kept.
        double best = 1e18;
        for (int attempt = 0; attempt < 3; ++attempt) {
            double spent = 0;
            for (int run = 0; run < 3; ++run) {
                roomFixture f(true);
                const QByteArray listing = bigListing(names);
                serveListing(f, listing);
                const QString pkg = makePackage(f, "WV08ABCD.ZIP", {{"index.htm", "new", {}}});
                const double start = threadCpuMs();
                f.runPackage(pkg);
                spent += threadCpuMs() - start;
                EXPECT_TRUE(f.room->downloadError);
            }
            best = std::min(best, spent);
        }
        return best;
    };
    const double small = cost(25000), large = cost(100000);
    // Four times as many names must cost less than twice the CPU, so the work after the bound is
    // crossed does not grow with the listing.
    EXPECT_LT(large, 2 * small) << "CPU ms for 25,000 names: " << small << ", for 100,000: " << large;
}

TEST(packageUpdate, theLogStaysOpenAcrossOneRunOfTheMachine)
{
    roomFixture f(true); // logging at debug level: one line per planned deletion
    const int names = 2000;
    const QByteArray listing = bigListing(names);
    serveListing(f, listing);
    // The first deletion is refused, which ends the update after all deletions have been planned.
    f.tqx.statusFor["DELETE /F0000000.HTM"] = 403; // the first deletion ends the update
    const QString pkg = makePackage(f, "WV08ABCD.ZIP", {{"index.htm", "new", {}}});
    // Built after the fixture, so the opens of the first poll are not counted.
    openCounter counter(f.dirs.root() + "/" + f.room->roomFQDN() + ".log");
    f.runPackage(pkg);
    EXPECT_EQ(f.room->downloadFailureMsg(), "Error deleting F0000000.HTM (2)");
    // All 2000 planned deletions are logged before the first DELETE goes out.
    EXPECT_EQ(f.log().count("going to delete F"), names);
    // A handful of runs (start, verdict, listing, deletion, the end): one open each.
    const int opens = counter.opens();
    EXPECT_LT(opens, 20);
    EXPECT_GT(opens, 0);
}

TEST(packageUpdate, aPackageBeyondWhatADeviceHoldsIsRefusedBeforeTheDeviceChanges)
{
    // Two halves plus the one-byte "x" unpack to one byte past maxPackageBytes.
    const QByteArray half(roomObj::maxPackageBytes / 2, '\0');
    QList<zipMember> many;
    // The loop runs to maxDeviceFiles inclusive, so the package holds maxDeviceFiles + 1 members.
    for (int i = 0; i <= roomObj::maxDeviceFiles; ++i) many.append({"f" + QByteArray::number(i) + ".htm", "x", {}});
    struct row {
        const char* what;
        QList<zipMember> members;
        QByteArray message;
    };
    const row rows[] = {
        {"unpacks too far",
         {{"a.fw", half, {}}, {"b.fw", half, {}}, {"c.htm", "x", {}}},
         "Error zip file too large for the device (more than 67108864 bytes unpacked)"},
        {"too many members", many, "Error too many files in zip file "},
    };
    for (const row& r : rows) {
        roomFixture f(true);
        f.tqx.put("STALE.HTM", "stays");
        const QString pkg = makePackage(f, "WV08ABCD.ZIP", r.members);
        f.runPackage(pkg);
        f.cli->tick();
        f.cli->pump();
        EXPECT_TRUE(f.room->downloadError) << r.what;
        EXPECT_TRUE(f.room->downloadFailureMsg().startsWith(r.message))
            << r.what << ": " << f.room->downloadFailureMsg().constData();
        EXPECT_TRUE(f.requests("DELETE", "/").isEmpty()) << r.what;
        EXPECT_TRUE(f.requests("PUT", "/").isEmpty()) << r.what;
        // Both refusals come before the listing, so the device is not even asked.
        EXPECT_TRUE(f.requests("GET", "/listddir").isEmpty()) << r.what;
        EXPECT_TRUE(f.tqx.files.contains("STALE.HTM")) << r.what;
        EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent) << r.what;
    }
}

TEST(packageUpdate, theMemberCheckDoesNotHoldTheUserInterface)
{
    // The members are read through on a thread of their own: starting an update reads next
    // to nothing of the package on the user-interface thread, however much its members hold
    // (counted in bytes read, which a busy machine does not change).
    roomFixture f(true);
    // 32 << 20 is 33,554,432 bytes.
    QByteArray member(32 << 20, Qt::Uninitialized); // stored as it is: it does not compress
    // A fixed seed makes the content the same on every run; size / 4 words fill the buffer
    // exactly.
    QRandomGenerator(59).fillRange(reinterpret_cast<quint32*>(member.data()), member.size() / 4);
    const QString pkg = makePackage(f, "update.zip", {{"a.fw", member, {}}, {"b.htm", "x", {}}});
    const qint64 allBefore = bytesRead("/proc/self/io"), ownBefore = bytesRead("/proc/thread-self/io");
    f.room->startPackageUpdate(pkg);
    // Only this thread's reads during startPackageUpdate are counted.
    const qint64 own = bytesRead("/proc/thread-self/io") - ownBefore;
    f.waitForPackageCheck();
    f.cli->pump();
    EXPECT_FALSE(f.room->downloadError) << f.room->downloadFailureMsg().constData();
    // The check did read the member through, elsewhere.
    EXPECT_GE(bytesRead("/proc/self/io") - allBefore, member.size());
    // Under 1 MiB, while the package holds 32 MiB.
    EXPECT_LT(own, 1 << 20) << "bytes read on the user-interface thread as the update started";
}

TEST(packageUpdate, aResetWhileTheMembersAreCheckedEndsTheUpdateAndTheCheckIsDropped)
{
    roomFixture f(true);
    f.tqx.put("STALE.HTM", "stays");
    // A large member keeps the check busy; the ASSERT below confirms it is still running when the
    // reset arrives.
    const QString pkg = makePackage(f, "WV08ABCD.ZIP", {{"a.fw", QByteArray(32 << 20, '\0'), {}}});
    f.room->startPackageUpdate(pkg);
    ASSERT_TRUE(f.room->packageCheckRunning());
    // A reset while the check runs must end the update; its verdict is then dropped without any
    // listing or write.
    f.run(evActionReset);
    f.waitForPackageCheck();
    f.cli->tick();
    f.cli->pump();
    EXPECT_FALSE(f.room->packageCheckRunning());
    EXPECT_TRUE(f.requests("GET", "/listddir").isEmpty());
    EXPECT_TRUE(f.requests("PUT", "/").isEmpty());
    EXPECT_TRUE(f.tqx.files.contains("STALE.HTM"));
    EXPECT_EQ(f.room->fsmStateNow(), cStateQuiescent);
}
