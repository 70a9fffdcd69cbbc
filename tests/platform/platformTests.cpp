#include "platform/messageBox.h"
#include "platform/settingsStore.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"
#include "tests/platform/appearanceWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

TEST(settingsStore, writesReadsAndDeletesUnderTheUsersConfigFolder)
{
    testsupport::tempUserDirs dirs;
    EXPECT_EQ(getSetting("Vistrel", "General", "LogPath", "none"), "none");
    saveSetting("Vistrel", "General", "LogPath", "/tmp/logs");
    saveSetting("Vistrel", "General", "SavePass", boolSetting(true));
    saveSetting("Vistrel", "roomAuth", "10.0.0.1", "abc");
    EXPECT_EQ(getSetting("Vistrel", "General", "LogPath"), "/tmp/logs");
    EXPECT_TRUE(settingIsTrue(getSetting("Vistrel", "General", "SavePass")));
    EXPECT_TRUE(settingsFilePath("Vistrel").startsWith(dirs.configHome()));
    // The store may hold protected credentials: only the user may read it.
    EXPECT_EQ(QFile::permissions(settingsFilePath("Vistrel")) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    deleteSetting("Vistrel", "roomAuth", "10.0.0.1");
    EXPECT_EQ(getSetting("Vistrel", "roomAuth", "10.0.0.1", "gone"), "gone");
    deleteSetting("Vistrel", "General");
    EXPECT_TRUE(getSettingKeys("Vistrel", "General").isEmpty());
}

TEST(settingsStore, theFileIsPrivateFromTheMomentItExists)
{
    // Each time the file appears under its name it must already be private; making it
    // so afterwards leaves a moment in which others can read the credentials in it.
    const mode_t wide = ::umask(022);
    testsupport::tempUserDirs dirs;
    appearanceWatch::watch("/Vistrel.ini");
    EXPECT_TRUE(saveSetting("Vistrel", "roomAuth", "10.0.0.1", "vp1:sealed"));
    EXPECT_TRUE(saveSetting("Vistrel", "General", "SavePass", "True"));
    EXPECT_TRUE(deleteSetting("Vistrel", "General", "SavePass"));
    const QList<mode_t> seen = appearanceWatch::modesSeen();
    appearanceWatch::stop();
    ::umask(wide);
    ASSERT_FALSE(seen.isEmpty()); // the watch saw the writes
    for (mode_t m : seen) EXPECT_EQ(m, mode_t(0600)) << std::oct << m;
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(settingsFilePath("Vistrel")) & others, QFileDevice::Permissions());

    // A file an earlier version left readable is made private before anything is written to it.
    testsupport::tempUserDirs other;
    QDir().mkpath(QFileInfo(settingsFilePath("Vistrel")).absolutePath());
    QFile old(settingsFilePath("Vistrel"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[Startup]\nUpdateURL=updates.example.org\n");
    old.close();
    old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    appearanceWatch::watch("/Vistrel.ini");
    EXPECT_TRUE(saveSetting("Vistrel", "roomAuth", "10.0.0.2", "vp1:sealed"));
    const QList<mode_t> later = appearanceWatch::modesSeen();
    appearanceWatch::stop();
    for (mode_t m : later) EXPECT_EQ(m, mode_t(0600)) << std::oct << m;
    EXPECT_EQ(getSetting("Vistrel", "Startup", "UpdateURL"), "updates.example.org");
    EXPECT_EQ(QFile::permissions(settingsFilePath("Vistrel")) & others, QFileDevice::Permissions());
}

TEST(settingsStore, aWriteThatFailsIsReported)
{
    testsupport::tempUserDirs dirs;
    EXPECT_TRUE(saveSetting("Vistrel", "General", "LogPath", "/tmp/logs"));
    // Something that is no file stands where the store should be written.
    const QString path = settingsFilePath("Vistrel");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_FALSE(saveSetting("Vistrel", "General", "LogPath", "/elsewhere"));
    EXPECT_FALSE(deleteSetting("Vistrel", "General", "LogPath"));
}

TEST(messageBox, aTestBoxAnswersWithoutShowing)
{
    testsupport::fakeMessageBox fake;
    fake.answers = {mbrNo};
    EXPECT_EQ(messageBox().show(nullptr, "Sure?", "Vistrel", mbYesNo | mbQuestion), mbrNo);
    EXPECT_EQ(messageBox().show(nullptr, "Done", "Vistrel", mbOKOnly), mbrOK);
    ASSERT_EQ(fake.boxes.size(), 2);
    EXPECT_EQ(fake.boxes[0].caption, "Vistrel");
}

#include "tests/support/webServer.h"

#include <QDir>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {
QByteArray fetch(const QString& addr, const QByteArray& path)
{
    QTcpSocket s;
    s.connectToHost(addr, 80);
    if (!s.waitForConnected(2000)) return {};
    s.write("GET " + path + " HTTP/1.0\r\nHost: x\r\n\r\n");
    QByteArray all;
    while (s.waitForReadyRead(2000)) all += s.readAll();
    return all;
}
} // namespace

TEST(webServer, lighttpdAndNginxServeAFolderOnTheirOwnLoopbackAddress)
{
    QTemporaryDir root;
    QFile f(root.path() + "/var.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
    f.close();
    auto l = testsupport::webServer::lighttpd("127.0.8.2", root.path());
    ASSERT_TRUE(l->running()) << l->errorText().toStdString();
    auto n = testsupport::webServer::nginx("127.0.8.3", root.path());
    ASSERT_TRUE(n->running()) << n->errorText().toStdString();
    EXPECT_TRUE(fetch("127.0.8.2", "/var.txt").endsWith("\r\n\r\nhello"));
    EXPECT_TRUE(fetch("127.0.8.3", "/var.txt").endsWith("\r\n\r\nhello"));
}

TEST(settingsStore, eachTestsFoldersAreItsOwnEvenAfterAnEarlierStoreWasOpened)
{
    QString first;
    {
        testsupport::tempUserDirs a;
        saveSetting("Vistrel", "General", "Mark", "a");
        first = settingsFilePath("Vistrel");
    }
    testsupport::tempUserDirs b;
    EXPECT_NE(settingsFilePath("Vistrel"), first);
    EXPECT_TRUE(settingsFilePath("Vistrel").startsWith(b.configHome()));
    EXPECT_EQ(getSetting("Vistrel", "General", "Mark", "none"), "none");
}
