// The program's own files where another local user can reach them: a link planted at the
// settings file, the single-instance lock when the runtime folder is not the user's own,
// and the installer, which runs only as the bytes that were verified.
#include "tests/app/windowFixture.h"

#include "app/window/singleInstance.h"
#include "platform/settingsStore.h"
#include "tests/app/menuItems.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using apptest::readAll;
using apptest::windowFixture;
using apptest::writeFile;

TEST(fileSafety, aLinkAtTheSettingsFileIsToldToTheOperatorAndItsTargetIsLeftAlone)
{
    windowFixture f;
    ASSERT_TRUE(platform::flushSettings());
    const QString ini = platform::settingsFilePath("Vistrel");
    const QString victim = f.dirs.root() + "/someone-elses.conf";
    const QByteArray content = "owner=someone else\n";
    writeFile(victim, content);
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
    ASSERT_TRUE(QFile::remove(ini));
    ASSERT_TRUE(QFile::link(victim, ini));

    frmVistrel& w = f.start();
    ASSERT_EQ(f.boxes.boxes.size(), 1);
    EXPECT_EQ(f.boxes.boxes[0].caption, "Vistrel");
    EXPECT_EQ(f.boxes.boxes[0].style, platform::mbOKOnly | platform::mbExclamation);
    EXPECT_TRUE(f.boxes.boxes[0].text.contains(ini)) << f.boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(f.boxes.boxes[0].text.contains("symbolic link"));
    EXPECT_TRUE(w.isVisible());

    // Gestures that store settings: the filter bar shown, then the window closed.
    ASSERT_TRUE(apptest::click(w, "mnuViewFilter"));
    platform::flushSettings();
    f.w.reset();
    platform::flushSettings();

    struct stat sb {};
    ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, mode_t(0644));
    EXPECT_EQ(readAll(victim), content);
    EXPECT_TRUE(QFileInfo(ini).isSymLink());
}

namespace {
// Sets an environment variable (or unsets it, for a null value) for its lifetime.
struct envVar {
    envVar(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    ~envVar()
    {
        if (m_had) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

bool privateFolderOfMine(const QString& dir)
{
    struct stat sb {};
    return ::lstat(QFile::encodeName(dir).constData(), &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_uid == ::geteuid() &&
           (sb.st_mode & 07777) == 0700;
}
} // namespace

TEST(fileSafety, theSingleInstanceLockStaysInAFolderOfTheUsersOwnWhateverTheEnvironment)
{
    testsupport::tempUserDirs dirs;
    QTemporaryDir tmp;
    envVar tmpdir("TMPDIR", QFile::encodeName(tmp.path()));
    envVar cache("XDG_CACHE_HOME", QFile::encodeName(dirs.root() + "/cache"));
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    // Another user was first to make the shared runtime folder and the shared lock, and holds it.
    const QString theirs = tmp.path() + "/runtime-" + QString::fromLocal8Bit(me->pw_name);
    ASSERT_TRUE(QDir().mkpath(theirs));
    if (::chown(QFile::encodeName(theirs).constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QLockFile planted(tmp.path() + "/Vistrel.lock");
    ASSERT_TRUE(planted.tryLock(0));
    ASSERT_EQ(::chown(QFile::encodeName(planted.fileName()).constData(), 65534, 65534), 0);
    // A runtime folder everyone can write to is no place for it either.
    const QString open = tmp.path() + "/open";
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    QLockFile plantedThere(open + "/Vistrel.lock");
    ASSERT_TRUE(plantedThere.tryLock(0));

    for (const QByteArray& runtime : {QByteArray(), QFile::encodeName(open), QByteArray("relative/run")}) {
        envVar xdg("XDG_RUNTIME_DIR", runtime);
        auto first = std::make_unique<singleInstance>();
        EXPECT_TRUE(first->acquire()) << runtime.constData() << ": " << first->lockPath().toStdString();
        const QString folder = QFileInfo(first->lockPath()).absolutePath();
        EXPECT_TRUE(privateFolderOfMine(folder)) << folder.toStdString();
        EXPECT_FALSE(folder.startsWith(tmp.path())) << folder.toStdString();
        // Still one instance at a time.
        singleInstance second;
        EXPECT_FALSE(second.acquire()) << runtime.constData();
        first.reset();
        singleInstance third;
        EXPECT_TRUE(third.acquire()) << runtime.constData();
    }
}
