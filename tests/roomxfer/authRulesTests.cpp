/*
 * Tests two sides of a room object. The first side is credentials: setUidPass turns a user and
 * password into a Base64 "user:password" token. The next poll carries that token, and when saving
 * is on the token is kept in protected form in the settings store under the room's host, where a
 * new roomObj for that host finds it. Text outside Latin-1 is refused, and a store that cannot be
 * written is reported. The second side is the ruleCan* methods, checked against a table of room
 * states. Each row names, as letters, the rules that hold for it.
 */
#include "tests/support/fakeDesktopShell.h"
#include "roomFixture.h"

#include "platform/protectedStore.h"
#include "platform/settingsStore.h"
#include "room/VistrelCommon.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace roomxfertest;
using testsupport::fakeDesktopShell;

namespace {
// Raw bytes of the settings file, or empty when it cannot be opened, so the tests can search it
// for the token or password in plain form.
QByteArray settingsFileText()
{
    QFile f(platform::settingsFilePath("Vistrel"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(credentials, storedSealedReadBackAndHandedToTheWorkerPlain)
{
    roomFixture f(false);
    setSavePass(true);
    // Set by hand so the test can see that accepting credentials clears it again.
    f.room->passwordNeeded = true;
    f.room->setUidPass("admin", "s3cret!");
    const QByteArray token = QByteArray("admin:s3cret!").toBase64();
    EXPECT_TRUE(f.room->credentialsPresent());
    EXPECT_FALSE(f.room->passwordNeeded);
    // A timer event makes the room poll, and the request it sends is where the fresh token shows.
    f.room->roomFSM(evTimerClick);
    EXPECT_EQ(f.cli->all.last().credentials, token);

    // The third argument is the host the fixture room monitors, which is the key the token is
    // stored under.
    const QString stored = platform::getSetting("Vistrel", "roomAuth", "10.0.5.1");
    EXPECT_TRUE(platform::isProtectedForm(stored));
    const QByteArray file = settingsFileText();
    EXPECT_FALSE(file.contains(token));
    EXPECT_FALSE(file.contains("s3cret"));
    // Neither group nor others may read the settings file: masking with both read bits must leave
    // no permission set.
    EXPECT_EQ(QFile::permissions(platform::settingsFilePath("Vistrel")) &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    // The room's log may name that credentials were used but must not hold the token itself.
    EXPECT_FALSE(f.log().contains(token));

    // A new room object for the same host finds it.
    auto again = std::make_unique<fakeConnection>();
    auto* cli = again.get();
    // The second room is only started, with no setUidPass, so a token on its first request can
    // only have come from the store.
    roomObj room2(std::move(again));
    room2.startMonitoring("10.0.5.1", 5, 5, f.dirs.root(), 3);
    EXPECT_EQ(cli->all.last().credentials, token);

    // Clearing is always stored, even with saving switched off.
    setSavePass(false);
    f.room->passwordNeeded = true;
    f.room->setUidPass("", "");
    EXPECT_FALSE(f.room->credentialsPresent());
    EXPECT_TRUE(f.room->passwordNeeded);
    // An empty string, not the "absent" default, shows that the clearing was written although
    // saving is off.
    EXPECT_EQ(platform::getSetting("Vistrel", "roomAuth", "10.0.5.1", "absent"), "");
}

TEST(credentials, withSavingOffTheTokenLivesForTheRunOnly)
{
    roomFixture f(false);
    setSavePass(false);
    // An empty password still counts as credentials, and the token is then the Base64 of "user:".
    f.room->setUidPass("user", "");
    EXPECT_TRUE(f.room->credentialsPresent());
    f.room->roomFSM(evTimerClick);
    EXPECT_EQ(f.cli->all.last().credentials, QByteArray("user:").toBase64());
    // With saving off nothing reaches the store, so the default comes back.
    EXPECT_EQ(platform::getSetting("Vistrel", "roomAuth", "10.0.5.1", "absent"), "absent");

    roomObj other(std::make_unique<fakeConnection>());
    other.startMonitoring("10.0.5.1", 5, 5, f.dirs.root(), 3);
    // The token lived only in the first room object, so another room on the same host starts
    // without credentials.
    EXPECT_FALSE(other.credentialsPresent());
}

TEST(credentials, longTokensSpanLinesAndOldClearValuesAreUsedThenSealed)
{
    roomFixture f(false);
    setSavePass(true);
    const QString longUser(60, 'u');
    // 60 characters, a colon and "p" make 62 bytes, whose Base64 form is 84 characters. The token
    // is therefore broken with CRLF after the first 76 characters, and the test joins the lines
    // before decoding.
    f.room->setUidPass(longUser, "p");
    f.room->roomFSM(evTimerClick);
    const QByteArray sent = f.cli->all.last().credentials;
    EXPECT_EQ(sent.indexOf("\r\n"), 76);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(sent).replace("\r\n", "")), longUser.toLatin1() + ":p");

    // A token stored plainly, as older settings held it. The room must send it unchanged and then
    // store it again in protected form.
    const QByteArray clear = QByteArray("old:pass").toBase64();
    platform::saveSetting("Vistrel", "roomAuth", "10.0.5.9", QString::fromLatin1(clear));
    auto c = std::make_unique<fakeConnection>();
    auto* cli = c.get();
    roomObj legacy(std::move(c));
    legacy.startMonitoring("10.0.5.9", 5, 5, f.dirs.root(), 3);
    EXPECT_EQ(cli->all.last().credentials, clear);
    EXPECT_TRUE(platform::isProtectedForm(platform::getSetting("Vistrel", "roomAuth", "10.0.5.9")));
    EXPECT_FALSE(settingsFileText().contains(clear));
}

TEST(credentials, charactersOutsideLatin1AreRefusedNotTurnedIntoQuestionMarks)
{
    roomFixture f(false);
    setSavePass(true);
    // An empty QString return means the credentials were taken. The UTF-8 é becomes the single
    // Latin-1 byte 0xE9 in the token.
    EXPECT_EQ(f.room->setUidPass("admin", QString::fromUtf8("caf\xC3\xA9")), QString()); // é is Latin-1
    f.room->roomFSM(evTimerClick);
    const QByteArray token = QByteArray("admin:caf\xE9").toBase64();
    EXPECT_EQ(f.cli->all.last().credentials, token);

    f.room->passwordNeeded = true;
    // In each pair one field holds a character outside Latin-1. The refusal must leave the user
    // ID, the passwordNeeded flag and the token in use as they were.
    for (const auto& [uid, pwd] : {std::pair{QString::fromUtf8("\xE7\xAE\xA1\xE7\x90\x86"), QStringLiteral("pw")},
                                   std::pair{QStringLiteral("admin"), QString::fromUtf8("pass\xE2\x82\xAC")}}) {
        EXPECT_EQ(f.room->setUidPass(uid, pwd), roomObj::credentialsNotLatin1Text);
        EXPECT_EQ(f.room->ctlUserID, "admin");
        EXPECT_TRUE(f.room->passwordNeeded);
    }
    f.cli->pump();
    // A pump and a tick force another request, which must still carry the token accepted earlier.
    f.cli->tick();
    EXPECT_EQ(f.cli->all.last().credentials, token); // the earlier credentials stay in use
    EXPECT_TRUE(f.log().contains("credentials refused: characters outside Latin-1"));
    auto again = std::make_unique<fakeConnection>();
    auto* cli = again.get();
    // The store was not touched by the refusals either: a fresh room for the same host finds the
    // earlier token.
    roomObj room2(std::move(again));
    room2.startMonitoring("10.0.5.1", 5, 5, f.dirs.root(), 3);
    EXPECT_EQ(cli->all.last().credentials, token);
}

TEST(credentials, aSettingsStoreThatCannotBeWrittenIsReported)
{
    roomFixture f(false);
    setSavePass(true);
    // The store is flushed so its file exists. The file is then replaced by a directory of the
    // same path, which makes every later write fail.
    ASSERT_TRUE(platform::flushSettings()); // the store is on disk
    const QString path = platform::settingsFilePath("Vistrel");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path)); // no file can be written there now
    // The failure to store is reported, but the credentials are still taken for this run, as the
    // next poll shows.
    EXPECT_EQ(f.room->setUidPass("admin", "secret"), roomObj::credentialsNotStoredText);
    f.room->roomFSM(evTimerClick);
    EXPECT_EQ(f.cli->all.last().credentials, QByteArray("admin:secret").toBase64()); // used for this run
    // Clearing reports that the cleared value could not be stored, yet the room drops its
    // credentials all the same.
    EXPECT_EQ(f.room->setUidPass("", ""), roomObj::credentialsNotClearedText);
    EXPECT_FALSE(f.room->credentialsPresent());
    EXPECT_TRUE(f.log().contains("credentials could not be written to the settings file"));
    // With saving off nothing is written, so nothing can fail.
    setSavePass(false);
    EXPECT_EQ(f.room->setUidPass("admin", "secret"), QString());
}

TEST(credentials, openBrowserOpensTheDevicePage)
{
    // The fixture's second argument sets the host, and openBrowser opens its plain http address
    // through the desktop shell.
    roomFixture f(false, "10.1.2.3");
    fakeDesktopShell shell;
    f.room->openBrowser();
    ASSERT_EQ(shell.opened.size(), 1);
    EXPECT_EQ(shell.opened[0].toString(), "http://10.1.2.3");
}

namespace {
// One row of room status and the rules expected to hold for it.
struct ruleCase {
    // Label printed when the row fails.
    const char* name;
    // Value passed to setProductType. Rows with 1 expect B and never F or X; rows with 2 expect F
    // and X, except where a password is needed.
    qint32 product;
    bool valid, password, panel, polling, locked, aux, hidden, relative;
    qint32 lamp;
    // Letters in ruleLetters order. For example, "panel off" yields "oLSTRB": power on, lock,
    // reset statistics, stop monitoring, reset and the Ostrik upgrade.
    const char* expected; // rules that hold, by letter: see ruleLetters
};
// PowerOff, powerOn, Input, Volume, Lock, Unlock, Stats, sTop, stArt, Reset, Flags, Ostrik, tqX
constexpr const char ruleLetters[] = "OoIVLUSTARFBX";
} // namespace

TEST(rules, againstRoomStates)
{
    // When a password is needed no rule holds, not even reset. With no reply yet only reset holds.
    const ruleCase cases[] = {
        {"panel off", 1, true, false, true, true, false, false, false, false, eLampState::Off, "oLSTRB"},
        {"panel off aux", 1, true, false, true, true, false, true, false, false, eLampState::Off, "OoVLSTRB"},
        {"panel on", 1, true, false, true, true, false, false, false, false, eLampState::On, "OIVLSTRB"},
        {"panel warm1", 1, true, false, true, true, false, false, false, false, eLampState::Warm1NoControl, "OVLSTRB"},
        {"tqx warm1", 2, true, false, true, true, false, false, false, false, eLampState::Warm1NoControl, "OIVLSRFX"},
        {"panel locked off", 1, true, false, true, true, true, false, false, false, eLampState::Off, "USTRB"},
        {"hidden function on", 2, true, false, true, true, false, false, true, false, eLampState::On, "OVLSRFX"},
        {"relative volume", 1, true, false, true, true, false, false, false, true, eLampState::On, "OILSTRB"},
        {"interface not polling", 1, true, false, true, false, false, false, false, false, eLampState::Off, "ARB"},
        {"panel silent", 1, true, false, false, true, false, false, false, false, eLampState::Off, "STRB"},
        {"no valid data", 1, false, false, true, true, false, false, false, false, eLampState::On, "RB"},
        {"password needed", 2, true, true, true, true, false, false, false, false, eLampState::On, ""},
        {"no reply yet", 0, false, false, false, false, false, false, false, false, eLampState::Off, "R"},
    };
    for (const auto& c : cases) {
        // A fresh room per row, so settings from one row cannot leak into the next.
        roomObj r(std::make_unique<fakeConnection>());
        r.setProductType(c.product);
        r.dataIsValid = c.valid;
        r.passwordNeeded = c.password;
        r.setPanlResponding(c.panel);
        r.setWevloIsPolling(c.polling);
        r.setPanelLocked(c.locked);
        r.setAuxAudioActive(c.aux);
        r.setHiddenFunctActive(c.hidden);
        r.setVolIsRelative(c.relative);
        r.setProjectorPower(c.lamp);
        // Same order as ruleLetters, so got[i] maps to the i-th letter.
        const bool got[] = {r.ruleCanPowerOff(),     r.ruleCanPowerOn(),     r.ruleCanChangeInput(),
                            r.ruleCanChangeVolume(), r.ruleCanLock(),        r.ruleCanUnlock(),
                            r.ruleCanResetStats(),   r.ruleCanStopMonitor(), r.ruleCanStartMonitor(),
                            r.ruleCanReset(),        r.ruleCanResetFlags(),  r.ruleCanUpgradeOstrik(),
                            r.ruleCanUpgradeTQX()};
        QByteArray holds;
        // 13 is the count of rules in got, which ruleLetters matches one letter each.
        for (int i = 0; i < 13; ++i)
            if (got[i]) holds += ruleLetters[i];
        EXPECT_EQ(holds, QByteArray(c.expected)) << c.name;
    }
}

TEST(rules, onlyResetDuringATransfer)
{
    roomFixture f(false);
    f.room->dataIsValid = true;
    f.room->setPanlResponding(true);
    f.room->setWevloIsPolling(true);
    // 640 bytes are ten 64-byte blocks. The room is left mid-transfer because nothing pumps the
    // connection.
    f.room->roomFSM(evStartDownloadWebrom, QByteArray(640, 'w'));
    ASSERT_TRUE(f.room->inDownload());
    // Of all actions only reset is offered while a transfer runs.
    EXPECT_TRUE(f.room->ruleCanReset());
    EXPECT_FALSE(f.room->ruleCanPowerOn() || f.room->ruleCanLock() || f.room->ruleCanResetStats() ||
                 f.room->ruleCanStopMonitor() || f.room->ruleCanUpgradeOstrik());
}
