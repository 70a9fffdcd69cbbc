// The file database on a real folder tree: creation, registration, newest file per class.
#include "filedb/fileDatabaseCls.h"
#include "platform/settingsStore.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include "filedbPrint.h"
#include <gtest/gtest.h>

namespace {

// Each test gets its own temporary user folders and a fake message box whose recorded boxes the
// tests inspect; root is the expected tree folder, with its trailing slash.
class fileDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt keeps the settings folder it saw first for the whole process: point it at
        // this test's own folder.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dirs.configHome());
        // The saved setting has no trailing slash while root has one, so the tests expect the
        // database to add it.
        root = dirs.root() + "/tree/";
        platform::saveSetting("Vistrel", "Startup", "DefaultDirectory", dirs.root() + "/tree");
    }
    // Creates an empty file or truncates an existing one; a failed ASSERT here only ends this
    // helper, not the test that called it.
    static void touch(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    }
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    QString root;
};

} // namespace

TEST_F(fileDatabase, creationBuildsTheTree)
{
    // Constructing the database is expected to create the folder of every class under the
    // configured root.
    fileDatabaseCls db;
    EXPECT_EQ(db.rootDirectory(), root);
    EXPECT_EQ(db.updateHostName(), QString::fromLatin1(fileDatabaseCls::defaultUpdateHost));
    // Each class paired with its folder relative to root; several classes share one folder, such
    // as the two Ostrik classes or the four appfiles classes.
    struct {
        fileClassesEnum fc;
        const char* folder;
    } rows[] = {{fcPanelDrivers, "kelvora/drivers/"},
                {fcPanelFW, "kelvora/firmware/"},
                {fcPanelRoomFiles, "kelvora/userrooms/"},
                {fcOstrikFW, "ostriknet/firmware/"},
                {fcOstrikWebrom, "ostriknet/firmware/"},
                {fcLegendGIFs, "kelvora/legends/"},
                {fcKQAppFiles, "appfiles/"},
                {fcKQAppHelp, "appfiles/"},
                {fcVRAppFiles, "appfiles/"},
                {fcVRAppHelp, "appfiles/"},
                {fcTQXFW, "tqx/firmware/"}};
    for (const auto& r : rows) {
        EXPECT_EQ(db.getPath(r.fc), root + r.folder) << r.fc;
        EXPECT_TRUE(QFileInfo(root + r.folder).isDir()) << r.folder;
    }
    // fcVRGHVFiles has no location, so its path is the empty string.
    EXPECT_EQ(db.getPath(fcVRGHVFiles), "");
    // The shared table is expected to hold exactly the eleven classes above, with fcTQXFW first.
    EXPECT_EQ(fileDatabaseCls::locationTable().size(), 11u);
    EXPECT_EQ(fileDatabaseCls::locationTable().front()->locationID, fcTQXFW);
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(fileDatabase, settingsAndDefaults)
{
    // UpdateURL overrides the default update host, and with DefaultDirectory gone the root falls
    // back to an Orvane folder under the home folder.
    platform::saveSetting("Vistrel", "Startup", "UpdateURL", "127.0.4.99");
    platform::deleteSetting("Vistrel", "Startup", "DefaultDirectory");
    fileDatabaseCls db;
    EXPECT_EQ(db.updateHostName(), "127.0.4.99");
    EXPECT_TRUE(db.rootDirectory().endsWith("/Orvane/"));
    EXPECT_TRUE(db.rootDirectory().startsWith(dirs.home())) << db.rootDirectory().toStdString();
    EXPECT_TRUE(QFileInfo(db.rootDirectory() + "tqx/firmware").isDir());

    // An empty root is the file-system root, where nothing is created.
    platform::saveSetting("Vistrel", "Startup", "DefaultDirectory", "");
    // Records beforehand whether /kelvora existed, so the last check shows the constructor made
    // nothing at "/" whatever the machine already holds.
    const bool hadKelvora = QFileInfo::exists("/kelvora");
    fileDatabaseCls atRoot;
    EXPECT_EQ(atRoot.rootDirectory(), "/");
    EXPECT_EQ(atRoot.getPath(fcPanelFW), "/kelvora/firmware/");
    EXPECT_EQ(QFileInfo::exists("/kelvora"), hadKelvora);
}

TEST_F(fileDatabase, folderThatCannotBeMade)
{
    // The root must exist first so that a plain file can take the place where the kelvora folder
    // belongs, making its subfolders impossible to create.
    QDir().mkpath(root);
    touch(root + "kelvora"); // a file where the folder belongs
    fileDatabaseCls db;
    ASSERT_FALSE(boxes.boxes.isEmpty());
    EXPECT_TRUE(boxes.boxes.first().text.startsWith("File error - "));
    EXPECT_EQ(boxes.boxes.first().caption, "Depotrin");
    EXPECT_EQ(boxes.boxes.first().style, platform::mbCritical);
    // A class whose folder could not be made keeps no path, while classes in other folders, such
    // as tqx, are unaffected.
    EXPECT_EQ(db.getPath(fcPanelFW), ""); // not stored
    EXPECT_EQ(db.getPath(fcTQXFW), root + "tqx/firmware/");
    // Without its folder a class has no files, whatever lies in the working folder.
    const QString cwd = QDir::currentPath();
    // The working folder now holds matching files, so an empty result shows the lookup does not
    // fall back to relative names when a class has no path.
    ASSERT_TRUE(QDir::setCurrent(dirs.root()));
    touch("FW01010A.fw");
    touch("FW01010A.pdf");
    QString majMin;
    EXPECT_EQ(db.getLatestVersion(fcPanelFW, majMin), "");
    // With no file found, the version text is written as zeros.
    EXPECT_EQ(majMin, "0000");
    EXPECT_EQ(db.getAssociatedPDF(fcPanelFW, "FW01010A.fw"), "");
    // Restores the working folder so later tests' relative paths are unaffected.
    QDir::setCurrent(cwd);
}

TEST_F(fileDatabase, registration)
{
    fileDatabaseCls db;
    // A class without a location cannot be registered, and 99 is no class at all.
    EXPECT_FALSE(db.registerInterest(fcVRGHVFiles, 1, 2, 3));
    EXPECT_FALSE(db.registerInterest(99));
    EXPECT_EQ(db.getCurrentMajor(fcVRGHVFiles), 0);
    EXPECT_TRUE(db.registerInterest(fcVRAppFiles, 1, 5, 0));
    EXPECT_TRUE(db.registerInterest(fcPanelFW, 1, 2, 3));
    EXPECT_TRUE(db.registerInterest(fcPanelFW, 4, 5, 6)); // the last call wins
    EXPECT_EQ(db.getCurrentMajor(fcPanelFW), 4);
    EXPECT_EQ(db.getCurrentMinor(fcPanelFW), 5);
    EXPECT_EQ(db.getCurrentRev(fcPanelFW), 6);
    // Interest is recorded on the shared table entry, which findLocation returns.
    EXPECT_TRUE(fileDatabaseCls::findLocation(fcPanelFW)->interested);
    EXPECT_FALSE(fileDatabaseCls::findLocation(fcTQXFW)->interested);
    // A new object rebuilds the shared table.
    fileDatabaseCls again;
    EXPECT_EQ(again.getCurrentMajor(fcPanelFW), 0);
    EXPECT_FALSE(fileDatabaseCls::findLocation(fcPanelFW)->interested);
}

TEST_F(fileDatabase, newestFilePerClass)
{
    // One case: the files created, the newest file expected ("" for none) and the version text
    // expected back.
    struct row {
        const char* what;
        fileClassesEnum fc;
        QStringList files;
        const char* newest; // "" = none
        const char* majMin;
    };
    // clang-format off
    const row rows[] = {
        {"firmware by version", fcPanelFW, {"FW010109.fw", "FW01010A.fw", "FW01020A.bin", "FW02030A.fw"}, "FW01010A.fw", "010A"},
        {"lower case counts as upper", fcPanelFW, {"fw01010b.fw", "FW01010A.fw"}, "fw01010b.fw", "010B"},
        {"none", fcPanelFW, {}, "", "0000"},
        {"installer", fcVRAppFiles, {"VR010401.exe", "VR010500.exe", "KQ020000.exe"}, "VR010500.exe", "010500"},
        {"no installer", fcVRAppFiles, {"VR01050.exe"}, "", "000000"},
        {"help of the registered program", fcVRAppHelp, {"VR010501.chm", "VR010502.chm", "VR010601.chm"}, "VR010502.chm", "0502"},
        {"no help", fcVRAppHelp, {"VR010601.chm"}, "", "010500"},
        {"web pages of the firmware's major", fcOstrikWebrom, {"FW020210.wrom", "FW020280.wrom", "FW0202FF.wrom", "FW020310.wrom"},
         "FW020210.wrom", "0210"},
        {"controller firmware", fcTQXFW, {"WV080102.zip", "WV080101.zip"}, "WV080102.zip", "0102"},
    };
    // clang-format on
    for (const row& r : rows) {
        // A fresh database per row starts from a rebuilt table; the registered 1.5.0 and Ostrik
        // major 2 are what the help and web-page rows match, so "no help" returns the registered
        // version as 010500.
        fileDatabaseCls db;
        db.registerInterest(fcVRAppFiles, 1, 5, 0);
        db.registerInterest(fcOstrikFW, 2, 0, 0);
        const QString dir = db.getPath(r.fc);
        for (const QString& f : r.files) touch(dir + f);
        // Starting from "unchanged" shows whether the call writes the text; for a class without a
        // location it stays untouched, unlike a missing file, which writes zeros.
        QString majMin = "unchanged";
        const QString got = db.getLatestVersion(r.fc, majMin);
        EXPECT_EQ(got, *r.newest ? dir + r.newest : QString()) << r.what;
        EXPECT_EQ(majMin, QString::fromLatin1(r.majMin)) << r.what;
        // Removing the row's files leaves the folder holding only the next row's files.
        for (const QString& f : r.files) QFile::remove(dir + f);
    }
    fileDatabaseCls db;
    QString majMin = "unchanged";
    EXPECT_EQ(db.getLatestVersion(fcVRGHVFiles, majMin), "");
    EXPECT_EQ(majMin, "unchanged");
}

TEST_F(fileDatabase, releaseNotes)
{
    fileDatabaseCls db;
    const QString dir = db.getPath(fcPanelFW);
    touch(dir + "FW01010A.fw");
    // Release notes are found only when a PDF with the firmware's base name exists beside it, and
    // never for a class without a location.
    EXPECT_EQ(db.getAssociatedPDF(fcPanelFW, dir + "FW01010A.fw"), "");
    touch(dir + "FW01010A.pdf");
    EXPECT_EQ(db.getAssociatedPDF(fcPanelFW, dir + "FW01010A.fw"), dir + "FW01010A.pdf");
    EXPECT_EQ(db.getAssociatedPDF(fcVRGHVFiles, dir + "FW01010A.fw"), "");
}
