/*
 * Tests two platform helpers. The first group seals and opens a secret bound to a host name,
 * checks that the key file and its folder are private to the user, and checks that altered, clear,
 * foreign-key or wrong-host values are refused. The second group drives unzipCtrl: set the file,
 * set an action (count, info, extract), then read errorCode and the member fields. The index must
 * be set before info, and the block size before extract.
 */
#include "platform/protectedStore.h"
#include "platform/unzipCtrl.h"

#include "tests/support/tempUserDirs.h"
#include "tests/support/zipMaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using testsupport::writeZip;
using testsupport::zipMember;

TEST(protectedStore, sealsOpensAndRefusesWhatWasAltered)
{
    testsupport::tempUserDirs dirs;
    const QByteArray token = "dXNlcjpzZWNyZXQ=";
    // The second argument binds the seal to that host; the value is opened with the same host
    // further down.
    const auto sealed = platform::protectSecret(token, "10.0.5.1");
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(platform::isProtectedForm(*sealed));
    EXPECT_FALSE(sealed->contains(QString::fromLatin1(token)));
    EXPECT_NE(*platform::protectSecret(token, "10.0.5.1"), *sealed); // a fresh nonce each time
    EXPECT_EQ(platform::unprotectSecret(*sealed, "10.0.5.1"), token);

    // Only the user can read the key.
    const QFileInfo key(platform::protectKeyPath());
    EXPECT_TRUE(key.filePath().startsWith(dirs.dataHome()));
    // Every bit except read and write for the owner is masked out; any bit left makes the check
    // fail.
    EXPECT_EQ(QFile::permissions(key.filePath()) &
                  ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());

    // The key's folder may be neither listed nor entered by group or others.
    EXPECT_EQ(QFile::permissions(key.absolutePath()) &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());

    EXPECT_FALSE(platform::unprotectSecret(*sealed, "10.0.5.2")); // bound to its host
    QString altered = *sealed;
    // Changing one character of the sealed text, to a different letter, must make it fail to open.
    altered[10] = altered[10] == u'A' ? u'B' : u'A';
    EXPECT_FALSE(platform::unprotectSecret(altered, "10.0.5.1"));
    EXPECT_FALSE(platform::unprotectSecret(token, "10.0.5.1")); // a clear value is not sealed
    // The prefix alone, or followed by text that is not valid, is refused.
    EXPECT_FALSE(platform::unprotectSecret("vp1:", "10.0.5.1"));
    EXPECT_FALSE(platform::unprotectSecret("vp1:!!!", "10.0.5.1"));

    // Another user's key (here: a new key) does not open it.
    QFile::remove(platform::protectKeyPath());
    ASSERT_TRUE(platform::protectSecret("x", "y"));
    EXPECT_FALSE(platform::unprotectSecret(*sealed, "10.0.5.1"));
    EXPECT_EQ(platform::unprotectSecret(*platform::protectSecret("", "h"), "h"), QByteArray(""));
}

TEST(unzipCtrl, listsAndExtractsMembersAsBytes)
{
    testsupport::tempUserDirs dirs;
    const QString path = dirs.root() + "/WV08ABCD.ZIP";
    const QDateTime when(QDate(2009, 5, 5), QTime(14, 3, 8));
    QByteArray binary;
    // Holds every byte value from 0 to 255 once.
    for (int i = 0; i < 256; ++i) binary += char(i);
    ASSERT_TRUE(
        writeZip(path, {{"web/", {}, when}, {"web/index.htm", "<html>\r\n", when}, {"img\xE9.bin", binary, when}}));
    unzipCtrl z;
    z.setZipFile(path);
    z.setActionDZ(unzipCtrl::actCount);
    ASSERT_EQ(z.errorCode(), 0);
    // The folder entry counts as a member.
    EXPECT_EQ(z.returnCount(), 3);

    z.setUnZIPIndex(0);
    z.setActionDZ(unzipCtrl::actInfo);
    EXPECT_EQ(z.errorCode(), 0);
    EXPECT_EQ(z.zi_FileName(), "web/");

    z.setUnZIPIndex(2);
    z.setActionDZ(unzipCtrl::actInfo);
    // The name comes back as raw bytes, E9 included.
    EXPECT_EQ(z.zi_FileName(), QByteArray("img\xE9.bin"));
    EXPECT_EQ(z.zi_oSize(), 256);
    EXPECT_EQ(z.zi_DateTime(), when); // the member's own date (zip keeps two-second steps)
    // The block size is set to the member's original size before extracting.
    z.setMemoryBlockSize(z.zi_oSize());
    z.setStartingOffset(0);
    z.setActionDZ(unzipCtrl::actExtract);
    EXPECT_EQ(z.errorCode(), 0);
    EXPECT_EQ(z.memoryBlock(), binary);

    z.setMemoryBlockSize(10); // a buffer too small is refused, not overrun
    z.setActionDZ(unzipCtrl::actExtract);
    EXPECT_NE(z.errorCode(), 0);
    // Index 3 is one past the last of the three members.
    z.setUnZIPIndex(3);
    z.setActionDZ(unzipCtrl::actInfo);
    EXPECT_NE(z.errorCode(), 0);
}

TEST(unzipCtrl, brokenPackagesGiveErrorCodes)
{
    testsupport::tempUserDirs dirs;
    unzipCtrl z;
    z.setZipFile(dirs.root() + "/missing.zip");
    z.setActionDZ(unzipCtrl::actCount);
    EXPECT_NE(z.errorCode(), 0);

    const QString junk = dirs.root() + "/junk.zip";
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file starts like a zip but has nothing valid after that, so counting fails.
    f.write("PK\x03\x04 this is not a zip file at all");
    f.close();
    z.setZipFile(junk);
    z.setActionDZ(unzipCtrl::actCount);
    EXPECT_NE(z.errorCode(), 0);

    // A member whose stored data was damaged fails its checksum on extraction.
    const QString path = dirs.root() + "/damaged.zip";
    QByteArray content;
    quint32 seed = 12345;
    // A linear congruential sequence keeps the top byte of each step, giving the same 4000 bytes
    // on every run.
    for (int i = 0; i < 4000; ++i) content += char((seed = seed * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(writeZip(path, {{"a.txt", content, {}}}));
    QFile d(path);
    ASSERT_TRUE(d.open(QIODevice::ReadWrite));
    QByteArray all = d.readAll();
    const qsizetype at = all.indexOf("a.txt") + 200; // well inside the stored data
    // XOR with 0x55 is sure to change the byte.
    all[at] = char(all[at] ^ 0x55);
    d.seek(0);
    d.write(all);
    d.close();
    z.setZipFile(path);
    z.setActionDZ(unzipCtrl::actCount);
    ASSERT_EQ(z.errorCode(), 0);
    z.setUnZIPIndex(0);
    z.setActionDZ(unzipCtrl::actInfo);
    z.setMemoryBlockSize(z.zi_oSize());
    z.setActionDZ(unzipCtrl::actExtract);
    EXPECT_NE(z.errorCode(), 0);
    // A failed extraction hands back no partial data.
    EXPECT_TRUE(z.memoryBlock().isEmpty());
}
