// The installer offer: which names carry a version, and the signature check with a key
// made for the test in a throwaway GnuPG home; on the real window, the installer started is
// the copy whose bytes were verified.
#include "app/window/installerOffer.h"
#include "tests/app/windowFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

TEST(installerOffer, versionTextsTable)
{
    // Each of the three numbers becomes two uppercase hex digits: 1, 10, 255 gives 01, 0A, FF.
    EXPECT_EQ(programVersionText(1, 5, 0), "010500");
    EXPECT_EQ(programVersionText(1, 10, 255), "010AFF");
    struct row {
        const char* installer;
        const char* program;
        bool newer;
    };
    // Newer only when the installer's text is a six-digit hex version above the program's: 010A00
    // beats 010500 as 0A (10) exceeds 05, and 020000 beats 01FFFF.
    const row rows[] = {
        {"010A00", "010500", true},
        {"010400", "010500", false},
        {"000000", "010500", false},
        {"010500", "010500", false},
        {"020000", "01FFFF", true},
        // Names in the installer class that are no version: never offered.
        {"ZZZZZZ", "010500", false},
        {"SETUP1", "010500", false},
        {"0105", "010500", false},
        {"0105000", "010500", false},
        {"01050g", "010500", false},
        {"", "010500", false},
    };
    for (const row& r : rows) EXPECT_EQ(installerIsNewer(r.installer, r.program), r.newer) << r.installer;
}

namespace {
// Each gpgHome is its own GnuPG home in a temporary folder, so a key made in one is unknown to the
// other; GNUPGHOME is set only for the gpg process started.
struct gpgHome {
    QTemporaryDir home;
    bool run(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GNUPGHOME", home.path());
        p.setProcessEnvironment(env);
        // Batch mode, loopback pinentry and an empty passphrase keep gpg from prompting; closing
        // stdin ends its input, and success needs exit code 0 within 60 s.
        p.start("gpg", QStringList{"--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", ""} + args);
        p.write(input);
        p.closeWriteChannel();
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
    bool makeKey(const QString& uid) { return run({"--quick-gen-key", uid, "ed25519", "sign", "never"}); }
    bool exportKeys(const QString& to) { return run({"--output", to, "--export"}); }
    // The detached signature lands beside the file as file + ".sig", which --yes lets a later
    // signing overwrite.
    bool sign(const QString& file) { return run({"--output", file + ".sig", "--detach-sign", file}); }
};
void put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}
} // namespace

TEST(installerOffer, onlyAnInstallerSignedByTheInstalledKeyringIsAccepted)
{
    // Only maker's public key goes into the keyring; stranger's key stays in its own home.
    gpgHome maker, stranger;
    ASSERT_TRUE(maker.makeKey("Vistrel Installers <installers@example.invalid>"));
    ASSERT_TRUE(stranger.makeKey("Someone Else <else@example.invalid>"));
    QTemporaryDir dir;
    const QString keyring = dir.filePath("installer-keyring.gpg");
    ASSERT_TRUE(maker.exportKeys(keyring));

    const QString installer = dir.filePath("VR010A00.exe");
    put(installer, "#!/bin/sh\necho installing\n");
    EXPECT_FALSE(verifyInstallerSignature(installer, keyring).accepted); // no signature yet
    ASSERT_TRUE(maker.sign(installer));
    EXPECT_TRUE(verifyInstallerSignature(installer, keyring).accepted);
    EXPECT_FALSE(verifyInstallerSignature(installer, dir.filePath("missing.gpg")).accepted);

    // Changed after signing.
    put(installer, "#!/bin/sh\necho something else\n");
    const signatureCheck changed = verifyInstallerSignature(installer, keyring);
    EXPECT_FALSE(changed.accepted);
    EXPECT_FALSE(changed.reason.isEmpty());

    // Signed, but by a key the program does not trust.
    ASSERT_TRUE(stranger.sign(installer));
    EXPECT_FALSE(verifyInstallerSignature(installer, keyring).accepted);
}

TEST(installerOffer, theWindowStartsTheVerifiedCopyWhateverIsPutUnderTheInstallersNameAfterTheCheck)
{
    gpgHome maker;
    ASSERT_TRUE(maker.makeKey("Vistrel Installers <installers@example.invalid>"));
    apptest::windowFixture f;
    // The keyring installed beside the program, where the window looks for it.
    const QString keyring = QCoreApplication::applicationDirPath() + "/installer-keyring.gpg";
    QFile::remove(keyring);
    ASSERT_TRUE(maker.exportKeys(keyring));
    struct removeAfter {
        QString path;
        ~removeAfter() { QFile::remove(path); }
    } keyringGoes{keyring};

    const QString root = f.dirs.root() + "/maker";
    platform::saveSetting("Vistrel", "Startup", "DefaultDirectory", root);
    QDir().mkpath(root + "/appfiles");
    const QString installer = root + "/appfiles/VRFF0000.exe";
    const QByteArray signedBytes = "#!/bin/sh\necho the maker's installer\n";
    const QByteArray unsignedBytes = "#!/bin/sh\necho someone else's program\n";
    put(installer, signedBytes);
    ASSERT_TRUE(maker.sign(installer));
    put(root + "/swap", unsignedBytes);

    // gpgv as the program finds it: the real one, after which another program renames its
    // own file over the installer's name.
    const QString realGpgv = QStandardPaths::findExecutable("gpgv");
    ASSERT_FALSE(realGpgv.isEmpty());
    QTemporaryDir bin;
    put(bin.filePath("gpgv"), "#!/bin/sh\n\"" + QFile::encodeName(realGpgv) + "\" \"$@\"\nrc=$?\nmv -f '" +
                                  QFile::encodeName(root + "/swap") + "' '" + QFile::encodeName(installer) +
                                  "'\nexit $rc\n");
    ASSERT_TRUE(QFile::setPermissions(bin.filePath("gpgv"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);

    // The yes answer takes the offer, so startup starts the installer.
    f.boxes.answers << platform::mbrYes;
    frmVistrel w;
    const bool goesOn = w.startup(cmdLineInfo{});
    // PATH is restored right after startup, before any assertion can end the test.
    qputenv("PATH", oldPath);
    EXPECT_FALSE(goesOn); // the installer started: the program ends
    ASSERT_EQ(f.shell.started.size(), 1);
    const QString started = f.shell.started[0].program;
    // The file under the installer's name now holds the unsigned bytes while the started program
    // holds the signed ones, from another folder.
    EXPECT_EQ(apptest::readAll(installer), unsignedBytes); // the swap happened after the check
    EXPECT_EQ(apptest::readAll(started), signedBytes);
    EXPECT_NE(QFileInfo(started).absolutePath(), QFileInfo(installer).absolutePath());
    struct stat sb {};
    // lstat, not stat, so a symbolic link in the copy's folder's place would fail S_ISDIR; the
    // folder must be owner-only (0700) and belong to the effective user.
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(started).absolutePath()).constData(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 07777, mode_t(0700));
    EXPECT_EQ(sb.st_uid, ::geteuid());
    QDir(QFileInfo(started).absolutePath()).removeRecursively();
}
