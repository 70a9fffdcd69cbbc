// The installer offer: which names carry a version, and the signature check with a key
// made for the test in a throwaway GnuPG home.
#include "app/installerOffer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(installerOffer, versionTextsTable)
{
    EXPECT_EQ(programVersionText(1, 5, 0), "010500");
    EXPECT_EQ(programVersionText(1, 10, 255), "010AFF");
    struct row { const char* installer; const char* program; bool newer; };
    const row rows[] = {
        {"010A00", "010500", true}, {"010400", "010500", false}, {"000000", "010500", false},
        {"010500", "010500", false}, {"020000", "01FFFF", true},
        // Names in the installer class that are no version: never offered.
        {"ZZZZZZ", "010500", false}, {"SETUP1", "010500", false}, {"0105", "010500", false},
        {"0105000", "010500", false}, {"01050g", "010500", false}, {"", "010500", false},
    };
    for (const row& r : rows) EXPECT_EQ(installerIsNewer(r.installer, r.program), r.newer) << r.installer;
}

namespace {
struct gpgHome {
    QTemporaryDir home;
    bool run(const QStringList& args, const QByteArray& input = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GNUPGHOME", home.path());
        p.setProcessEnvironment(env);
        p.start("gpg", QStringList{"--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", ""} + args);
        p.write(input);
        p.closeWriteChannel();
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
    bool makeKey(const QString& uid) { return run({"--quick-gen-key", uid, "ed25519", "sign", "never"}); }
    bool exportKeys(const QString& to) { return run({"--output", to, "--export"}); }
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
