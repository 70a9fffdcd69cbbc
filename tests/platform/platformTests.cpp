#include "platform/messageBox.h"
#include "platform/settingsStore.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"

#include <QFile>
#include <gtest/gtest.h>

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
