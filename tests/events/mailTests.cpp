// Digests through a real SMTP server (aiosmtpd on 127.0.23.250:2525) that requires
// STARTTLS on a certificate made for the test and AUTH: the digest arrives with the
// events, the password appears in no log, no message and no settings file, an untrusted
// certificate is refused and becomes a program event that is retried with a growing pause.
#include "eventsTestSupport.h"
#include "events/alertSettings.h"
#include "events/digestBuilder.h"
#include "platform/settingsStore.h"
#include "tests/support/smtpServer.h"
#include "tests/support/tempUserDirs.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace eventstest;

namespace {

const QString smtpAddress = "127.0.23.250";
const QByteArray password = "s3cret-Mail-pw";

// Everything the program writes through Qt's message handler while a test runs.
QByteArray gCaptured;
void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { gCaptured += msg.toUtf8() + '\n'; }

class mailDigests : public ::testing::Test {
protected:
    testsupport::tempUserDirs dirs;
    testsupport::smtpServer server{smtpAddress, 2525, "alerts", password};
    QtMessageHandler oldHandler = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        gCaptured.clear();
        oldHandler = qInstallMessageHandler(capture);
    }
    void TearDown() override { qInstallMessageHandler(oldHandler); }

    alertSettings settings(const QString& caFile) const
    {
        alertSettings s;
        s.mailOn = true;
        s.server = smtpAddress;
        s.port = 2525;
        s.security = mailSecurity::startTls;
        s.caFile = caFile;
        s.user = "alerts";
        s.password = password;
        s.from = "vistrel@rooms.example";
        s.recipients = {"av-team@example.org", "duty@example.org"};
        return s;
    }
};

} // namespace

TEST_F(mailDigests, aDigestOfTheIntervalArrivesThroughStartTlsWithAuthAndThePasswordIsNowhere)
{
    ASSERT_TRUE(settings(server.certificatePath()).save());
    const QByteArray ini = [] {
        QFile f(platform::settingsFilePath("Vistrel"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(ini.contains("[Alerts]"));
    EXPECT_TRUE(ini.contains("Password=vp1:"));
    EXPECT_FALSE(ini.contains(password));
    EXPECT_EQ(alertSettings::load().password, password);

    eventCenter center;
    center.start(dirs.dataHome() + "/events.sqlite");
    center.setDigestIntervalMs(1500);
    QSignalSpy done(&center, &eventCenter::mailFinished);
    center.openProgramEvent("Connection worker lost", "The connection worker ended; a new one is started.");
    center.openProgramEvent("Event store unavailable", "test <b>detail</b>\r\nX-Injected: yes");
    center.closeProgramEvent("Connection worker lost");
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.count() == 1; }, 20000));
    EXPECT_EQ(done.at(0).at(0).toString(), QString()) << done.at(0).at(0).toString().toStdString();
    // Nothing new: no mail at the next interval's end.
    testsupport::waitUntil([] { return false; }, 2000);
    EXPECT_EQ(done.count(), 1);

    const auto mails = server.messages();
    ASSERT_EQ(mails.size(), 1);
    const testsupport::smtpServer::received& m = mails[0];
    EXPECT_EQ(m.mailFrom, "vistrel@rooms.example");
    EXPECT_EQ(m.rcptTos, (QStringList{"av-team@example.org", "duty@example.org"}));
    EXPECT_EQ(m.authLogin, "alerts");
    EXPECT_TRUE(m.content.contains("Subject: Vistrel: 2 events opened, 1 cleared")) << m.content.toStdString();
    EXPECT_TRUE(m.content.contains("Opened:"));
    EXPECT_TRUE(m.content.contains("Vistrel: Connection worker lost (The connection worker ended; a new one is started.)"));
    EXPECT_TRUE(m.content.contains("Cleared:"));
    // A device or failure text stays on its line: no header of its own.
    EXPECT_TRUE(m.content.contains("test <b>detail</b> X-Injected: yes"));
    EXPECT_FALSE(m.content.contains("\nX-Injected"));
    EXPECT_TRUE(m.content.contains("2 opened, 1 cleared, 1 open now."));

    EXPECT_FALSE(m.content.contains(password));
    EXPECT_FALSE(gCaptured.contains(password));
    EXPECT_FALSE(server.log().contains(password)); // the server's own log, for completeness
    EXPECT_TRUE(server.log().contains("auth PLAIN ok") || server.log().contains("auth LOGIN ok")) << server.log().toStdString();
}

TEST_F(mailDigests, anUntrustedCertificateOrAWrongPasswordBecomesAProgramEventRetriedWithAGrowingPause)
{
    // No CA file: the system's trust store does not know the test's certificate.
    alertSettings s = settings(QString());
    ASSERT_TRUE(s.save());
    eventCenter center;
    center.start(dirs.dataHome() + "/events.sqlite");
    center.setDigestIntervalMs(1000);
    QSignalSpy done(&center, &eventCenter::mailFinished);
    center.openProgramEvent("Connection worker lost", "x");
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.count() == 1; }, 20000));
    const QString error = done.at(0).at(0).toString();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(error.contains("certificate", Qt::CaseInsensitive) || error.contains("SSL", Qt::CaseInsensitive))
        << error.toStdString();
    const eventRecord& failed = center.events().back();
    EXPECT_EQ(failed.kind, "E-mail could not be sent");
    EXPECT_TRUE(failed.isOpen());
    // Retried after its pause, not at the next interval's end.
    testsupport::waitUntil([] { return false; }, 2500);
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(server.messages().isEmpty());

    // A wrong password: refused by the server, and the refusal's text carries no password.
    s.caFile = server.certificatePath();
    s.password = "wrong-" + password;
    const QString refused = smtpMailer::sendNow(s, "Subject: x\r\n\r\nx\r\n");
    EXPECT_FALSE(refused.isEmpty());
    EXPECT_FALSE(refused.contains(password));
    EXPECT_FALSE(gCaptured.contains(password));

    // The mail settings mended: the next interval sends, and the failure event clears.
    s.password = password;
    ASSERT_TRUE(s.save());
    center.applySettings(alertSettings::load());
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.count() == 2; }, 20000));
    EXPECT_EQ(done.at(1).at(0).toString(), QString());
    EXPECT_FALSE(center.events()[size_t(center.indexOf(failed.id))].isOpen());
    ASSERT_EQ(server.messages().size(), 1);
    EXPECT_TRUE(server.messages()[0].content.contains("E-mail could not be sent"));

    const int pauses[] = {eventCenter::retryPauseMs(1), eventCenter::retryPauseMs(2), eventCenter::retryPauseMs(3),
                          eventCenter::retryPauseMs(20)};
    EXPECT_EQ(pauses[0], 30000);
    EXPECT_EQ(pauses[1], 60000);
    EXPECT_EQ(pauses[2], 120000);
    EXPECT_EQ(pauses[3], 3600000);
}

TEST(mailSettings, addressesThatCouldBreakTheEnvelopeOrTheHeadersAreRefused)
{
    const struct {
        const char* address;
        bool plain;
    } cases[] = {
        {"duty@example.org", true},           {"a.b+c@mail.example.org", true},
        {"duty@example.org\r\nBcc: x@y", false}, {"<duty@example.org>", false},
        {"duty@example.org, x@y", false},     {"duty", false},
        {"du ty@example.org", false},         {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPlainMailAddress(c.address), c.plain) << c.address;
    alertSettings s;
    s.server = "mail.example.org";
    s.from = "vistrel@example.org";
    s.recipients = {"duty@example.org", "x@y\nRCPT TO:<z@z>"};
    EXPECT_FALSE(s.mailProblem().isEmpty());
    s.recipients = {"duty@example.org"};
    EXPECT_TRUE(s.mailProblem().isEmpty());
    s.server = "mail.example.org/../x";
    EXPECT_FALSE(s.mailProblem().isEmpty());
}

TEST(mailDigestsOverTls, tlsFromTheFirstByteCarriesTheDigestToo)
{
    testsupport::tempUserDirs dirs;
    testsupport::smtpServer server("127.0.23.251", 2465, "alerts", password, true);
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    alertSettings s;
    s.mailOn = true;
    s.server = "127.0.23.251";
    s.port = 2465;
    s.security = mailSecurity::tls;
    s.caFile = server.certificatePath();
    s.user = "alerts";
    s.password = password;
    s.from = "vistrel@rooms.example";
    s.recipients = {"duty@example.org"};
    ASSERT_TRUE(s.save());
    eventCenter center;
    center.start(dirs.dataHome() + "/events.sqlite");
    center.setDigestIntervalMs(1000);
    QSignalSpy done(&center, &eventCenter::mailFinished);
    center.openProgramEvent("Connection worker lost", "x");
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.count() == 1; }, 20000));
    EXPECT_EQ(done.at(0).at(0).toString(), QString()) << done.at(0).at(0).toString().toStdString();
    ASSERT_EQ(server.messages().size(), 1);
    EXPECT_EQ(server.messages()[0].authLogin, "alerts");
    EXPECT_TRUE(server.messages()[0].content.contains("Vistrel: Connection worker lost (x)"));
}
