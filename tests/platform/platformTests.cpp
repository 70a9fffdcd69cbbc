#include "platform/messageBox.h"
#include "platform/settingsStore.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/tempUserDirs.h"
#include "tests/platform/appearanceWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

namespace {

void writeSettingsFile(const QByteArray& bytes)
{
    const QString path = settingsFilePath("Vistrel");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString withNuls(const char* text, qsizetype size) { return QString::fromLatin1(text, size); }

qint64 peakAddressSpaceKb()
{
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmPeak:")) return line.mid(7).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Reads the Alerts section; true when the values are right and the process never held more
// than 64 MB beyond what it held before (a fresh process: its peak is its start-up).
bool readsWithoutGrowing()
{
    const qint64 before = peakAddressSpaceKb();
    const bool right = getSetting("Vistrel", "Alerts", "User") == "op" &&
                       getSetting("Vistrel", "Alerts", "Server").startsWith("@Variant(");
    const qint64 after = peakAddressSpaceKb();
    return right && before > 0 && after - before < 64 * 1024;
}

} // namespace

// The file is outside input: what Qt's INI reader would decode into an object ("@Variant",
// "@ByteArray", "@Rect", ...) reads as its own text, in every spelling the file may give it,
// and stays that text when the file is written again.
TEST(settingsStore, valuesInQtsObjectFormsReadAsTheirOwnTextAndStayTextWhenTheFileIsWritten)
{
    testsupport::tempUserDirs dirs;
    const struct {
        const char* key;
        QByteArray raw;
        QString text;
    } cases[] = {
        {"Blob", "@ByteArray(op)", "@ByteArray(op)"},
        {"Box", "@Rect(1 2 3 4)", "@Rect(1 2 3 4)"},
        {"Quoted", "\"@Size(3 4)\"", "@Size(3 4)"},
        {"Escaped", "\\x40Point(1 2)", "@Point(1 2)"},
        {"Octal", "\\100Invalid()", "@Invalid()"},
        {"When", "@DateTime(\\0\\0)", withNuls("@DateTime(\0\0)", 13)},
        {"Listed", "@Rect(1 2 3 4), b", ""},
        {"Doubled", "@@kept", "@kept"},
        {"Mail", "ops@school.example", "ops@school.example"},
        {"Flag", "True", "True"},
        {"Pair", "\"a, b\"", "a, b"},
    };
    QByteArray file = "[Alerts]\n";
    for (const auto& c : cases) file += QByteArray(c.key) + "=" + c.raw + "\n";
    file += "[%General]\nSavePass=@Variant(\\0\\0\\0\\x1\\0\\x1)\n";
    writeSettingsFile(file);

    for (const auto& c : cases) EXPECT_EQ(getSetting("Vistrel", "Alerts", c.key), c.text) << c.key;
    EXPECT_EQ(getSetting("Vistrel", "General", "SavePass"), withNuls("@Variant(\0\0\0\1\0\1)", 16));
    EXPECT_EQ(getSettingKeys("Vistrel", "Alerts").size(), qsizetype(std::size(cases)));

    ASSERT_TRUE(saveSetting("Vistrel", "Alerts", "Port", "25"));
    ASSERT_TRUE(flushSettings());
    QFile written(settingsFilePath("Vistrel"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_FALSE(written.readAll().contains("=@ByteArray("));
    EXPECT_EQ(QFileInfo(settingsFilePath("Vistrel")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    EXPECT_EQ(QDir(QFileInfo(settingsFilePath("Vistrel")).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Vistrel.ini"});
    // As any reader of the file now finds it.
    QSettings after(settingsFilePath("Vistrel"), QSettings::IniFormat);
    for (const auto& c : cases) EXPECT_EQ(after.value(QStringLiteral("Alerts/") + c.key).toString(), c.text) << c.key;
    EXPECT_EQ(after.value("Alerts/Port").toString(), "25");
}

// A value that claims a list of 2^24 texts (384 MB of list in Qt's reader; a fuzzed file
// claimed 48 GB) costs no more memory than its own bytes. Run in a fresh process, whose peak
// address space shows any such reservation even where it is never touched.
TEST(settingsStore, aValueClaimingAHugeListAllocatesNothing)
{
    testsupport::tempUserDirs dirs;
    writeSettingsFile("[Alerts]\nServer=@Variant(\\0\\0\\0\\v\\x1\\0\\0\\0)\nUser=op\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(readsWithoutGrowing() ? 0 : 3), ::testing::ExitedWithCode(0), "");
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
    old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                       QFileDevice::ReadOther);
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

TEST(settingsStore, aLinkAtTheStoresPlaceIsNeitherFollowedNorRead)
{
    testsupport::tempUserDirs dirs;
    const QString path = settingsFilePath("Vistrel");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Another user's file, and a link to it planted where the store belongs.
    const QString victim = dirs.root() + "/victim.ini";
    const QByteArray content = "[General]\nLogPath=/chosen/by/someone/else\n";
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(victim, path));

    EXPECT_FALSE(settingsFileRefusal("Vistrel").isEmpty());
    EXPECT_TRUE(settingsFileRefusal("Vistrel").contains(path));
    EXPECT_EQ(getSetting("Vistrel", "General", "LogPath", "default"), "default");
    EXPECT_FALSE(saveSetting("Vistrel", "roomAuth", "10.0.0.1", "vp1:sealed"));
    EXPECT_FALSE(deleteSetting("Vistrel", "General", "LogPath"));

    struct stat sb {};
    ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, mode_t(0644));
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content);
    EXPECT_TRUE(QFileInfo(path).isSymLink());

    // A hard link in its place: neither its mode nor its content changes.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
    saveSetting("Vistrel", "roomAuth", "10.0.0.1", "vp1:sealed");
    EXPECT_FALSE(flushSettings());
    ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, mode_t(0644));
    EXPECT_EQ(sb.st_nlink, nlink_t(2));
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content);

    // A plain file in its place is the store again.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(settingsFileRefusal("Vistrel").isEmpty());
    EXPECT_TRUE(saveSetting("Vistrel", "General", "LogPath", "/tmp/logs"));
    EXPECT_TRUE(flushSettings());
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(getSetting("Vistrel", "General", "LogPath"), "/tmp/logs");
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

// A program without windows (the poller) installs no box: what it would show goes to the
// standard error under the program's name, and a question takes its cautious answer.
TEST(messageBox, withoutADesktopABoxIsWrittenAndTakesTheCautiousAnswer)
{
    struct boxCase {
        int style;
        int answer;
    };
    const boxCase cases[] = {
        {mbOKOnly | mbInformation, mbrOK},
        {mbOKCancel, mbrCancel},
        {mbAbortRetryIgnore | mbCritical, mbrAbort},
        {mbYesNoCancel | mbDefaultButton2, mbrCancel},
        {mbYesNo | mbQuestion, mbrNo},
        {mbRetryCancel | mbExclamation, mbrCancel},
    };
    for (const boxCase& c : cases) {
        SCOPED_TRACE(c.style);
        testing::internal::CaptureStderr();
        const int answer = messageBox().show(nullptr, "The list cannot be read", "Open List", c.style);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(written,
                  QCoreApplication::applicationName().toStdString() + ": Open List: The list cannot be read\n");
    }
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

#include "tests/support/waitUntil.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdlib>
#include <functional>

namespace {
QString onDisk(const QString& section, const QString& key)
{
    QSettings s(settingsFilePath("Vistrel"), QSettings::IniFormat);
    return s.value(section + '/' + key, "<none>").toString();
}
} // namespace

TEST(settingsStore, changesOutsideAGestureGatherAndGoToDiskTogetherShortlyAfter)
{
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    testsupport::tempUserDirs dirs;
    const qint64 before = settingsFileWrites();
    EXPECT_TRUE(saveSetting("Vistrel", "General", "TCPRefreshInt", "2"));
    EXPECT_TRUE(saveSetting("Vistrel", "General", "TCPTimeoutInt", "7"));
    EXPECT_TRUE(saveSetting("Vistrel", "roomAuth", "10.0.0.9", "vp1:sealed"));
    EXPECT_TRUE(deleteSetting("Vistrel", "roomAuth", "10.0.0.9"));
    // Seen at once by every read, not written yet.
    EXPECT_EQ(getSetting("Vistrel", "General", "TCPTimeoutInt"), "7");
    EXPECT_EQ(getSetting("Vistrel", "roomAuth", "10.0.0.9", "gone"), "gone");
    EXPECT_EQ(settingsFileWrites(), before);
    EXPECT_FALSE(QFile::exists(settingsFilePath("Vistrel")));
    // The event loop comes back: one write holds them all.
    ASSERT_TRUE(testsupport::waitUntil([&] { return settingsFileWrites() > before; }, 5000));
    EXPECT_EQ(settingsFileWrites(), before + 1);
    EXPECT_EQ(onDisk("General", "TCPRefreshInt"), "2");
    EXPECT_EQ(onDisk("General", "TCPTimeoutInt"), "7");
    EXPECT_EQ(onDisk("roomAuth", "10.0.0.9"), "<none>");
    // A gesture: written when it ends, once.
    {
        const settingsBatch gesture;
        saveSetting("Vistrel", "colOrder", "Host", "2");
        saveSetting("Vistrel", "colOrder", "Name", "1");
        EXPECT_EQ(settingsFileWrites(), before + 1);
    }
    EXPECT_EQ(settingsFileWrites(), before + 2);
    EXPECT_EQ(onDisk("colOrder", "Name"), "1");
    // Another program's change to the file is seen by the next read.
    {
        QSettings other(settingsFilePath("Vistrel"), QSettings::IniFormat);
        other.setValue("Startup/UpdateURL", "updates.example.org");
    }
    EXPECT_EQ(getSetting("Vistrel", "Startup", "UpdateURL"), "updates.example.org");
    ASSERT_TRUE(flushSettings());
}

// How a program ends after a change: a normal exit writes what is held; a crash after the
// write keeps it. Each case runs in a process of its own, over a folder handed down.
TEST(settingsStore, nothingIsLostOnANormalExitOrACrashAfterTheWrite)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QByteArray handed = qgetenv("SETTINGS_EXIT_HOME");
    QTemporaryDir made;
    const QString home = handed.isEmpty() ? made.path() : QString::fromLocal8Bit(handed);
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("SETTINGS_EXIT_HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());
    auto withApp = [](const std::function<void()>& f) {
        int argc = 1;
        char name[] = "platform_tests";
        char* argv[] = {name, nullptr};
        auto* app = new QCoreApplication(argc, argv);
        f();
        return app;
    };
    struct {
        const char* how;
        std::function<void()> run;
        QString key;
    } cases[] = {
        // The program's own end: the application object goes, then main returns.
        {"application ends",
         [&] {
             delete withApp([] { saveSetting("Vistrel", "General", "a", "1"); });
             std::_Exit(0);
         },
         "a"},
        // exit() from anywhere while the application object still stands.
        {"exit",
         [&] {
             withApp([] { saveSetting("Vistrel", "General", "b", "2"); });
             std::exit(0);
         },
         "b"},
        // A gesture that ended, then a crash.
        {"crash after the write",
         [&] {
             withApp([] {
                 {
                     const settingsBatch gesture;
                     saveSetting("Vistrel", "General", "c", "3");
                 }
                 flushSettings();
             });
             std::abort();
         },
         "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (std::string(c.how) == "crash after the write") EXPECT_DEATH(c.run(), "");
        else EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(0), "");
        QSettings s(home + "/config/Vistrel/Vistrel.ini", QSettings::IniFormat);
        EXPECT_EQ(s.value("General/" + c.key).toString(), QString::number(&c - cases + 1));
    }
    qunsetenv("SETTINGS_EXIT_HOME");
    if (hadConfig) qputenv("XDG_CONFIG_HOME", oldConfig);
    else qunsetenv("XDG_CONFIG_HOME");
}

#include "platform/settingsSection.h"

namespace {

enum class shade { light, dark, dim };

struct sectionFields {
    int count = 0;
    bool on = false;
    QString name, note;
    QStringList list;
    shade colour = shade::light;
    QByteArray secret;
};

// clang-format off
constexpr platform::settingKey countKey {"Count",  7, 1, 10};
constexpr platform::settingKey onKey    {"On",     1};
constexpr platform::settingKey nameKey  {"Name"};
constexpr platform::settingKey noteKey  {"Note"};
constexpr platform::settingKey listKey  {"List"};
constexpr platform::settingKey shadeKey {"Shade",  1, 0, 2};
constexpr platform::settingKey secretKey{"Secret"};
// clang-format on
const QStringList shadeNames{"Light", "Dark", "Dim"};

const std::vector<platform::settingField<sectionFields>>& fieldsOf()
{
    using namespace platform;
    using S = sectionFields;
    static const std::vector<settingField<S>> all{
        numberField(countKey, &S::count),
        flagField(onKey, &S::on),
        textField(nameKey, &S::name, true),
        textField(noteKey, &S::note),
        listField(listKey, &S::list),
        choiceField(shadeKey, shadeNames, &S::colour),
        secretField(secretKey, &S::secret, "T/S"),
    };
    return all;
}

} // namespace

// A struct of settings read and written through its table of fields: each kind of field as
// its key's row says, nothing stored in the clear that is secret.
TEST(settingsSection, aTableOfFieldsLoadsAndSavesEveryKind)
{
    testsupport::tempUserDirs dirs;
    const platform::settingsSection section(QStringLiteral("Vistrel"), QStringLiteral("Fields"));
    const auto stored = [](const char* key) {
        return platform::getSetting(QStringLiteral("Vistrel"), QStringLiteral("Fields"), QString::fromLatin1(key));
    };
    sectionFields read;
    platform::loadFields(section, fieldsOf(), read);
    EXPECT_EQ(read.count, 7);
    EXPECT_TRUE(read.on);
    EXPECT_EQ(read.colour, shade::dark);
    EXPECT_TRUE(read.name.isEmpty() && read.list.isEmpty() && read.secret.isEmpty());

    sectionFields s;
    s.count = 4;
    s.on = false;
    s.name = "  hall  ";
    s.note = " as typed ";
    s.list = {"a@example.org", "b@example.org"};
    s.colour = shade::dim;
    s.secret = "pa55";
    ASSERT_TRUE(platform::saveFields(section, fieldsOf(), s));
    EXPECT_EQ(stored("Count"), "4");
    EXPECT_EQ(stored("On"), "False");
    EXPECT_EQ(stored("List"), "a@example.org, b@example.org");
    EXPECT_EQ(stored("Shade"), "Dim");
    EXPECT_FALSE(stored("Secret").isEmpty());
    EXPECT_FALSE(stored("Secret").contains("pa55"));
    platform::loadFields(section, fieldsOf(), read);
    EXPECT_EQ(read.count, 4);
    EXPECT_FALSE(read.on);
    EXPECT_EQ(read.name, "hall"); // trimmed when read
    EXPECT_EQ(read.note, " as typed ");
    EXPECT_EQ(read.list, s.list);
    EXPECT_EQ(read.colour, shade::dim);
    EXPECT_EQ(read.secret, "pa55");

    // Values written by hand: out of range, blanks in the list, a name in other capitals.
    const auto put = [](const char* key, const QString& v) {
        platform::saveSetting(QStringLiteral("Vistrel"), QStringLiteral("Fields"), QString::fromLatin1(key), v);
    };
    put("Count", "99");
    put("List", " x@example.org ,, ,y@example.org");
    put("Shade", "lIGHT");
    put("On", "True");
    platform::loadFields(section, fieldsOf(), read);
    EXPECT_EQ(read.count, 10);
    EXPECT_EQ(read.list, QStringList({"x@example.org", "y@example.org"}));
    EXPECT_EQ(read.colour, shade::light);
    EXPECT_TRUE(read.on);
    put("Count", "many");
    put("Shade", "ultraviolet");
    platform::loadFields(section, fieldsOf(), read);
    EXPECT_EQ(read.count, 7);
    EXPECT_EQ(read.colour, shade::dark);
}
