// Digests through a real SMTP server (aiosmtpd on 127.0.23.250:2525) that requires
// STARTTLS on a certificate made for the test and AUTH: the digest arrives with the
// events, the password appears in no log, no message and no settings file, an untrusted
// certificate is refused and becomes a program event that is retried with a growing pause.
// A server that stops answering (127.0.23.253) holds up no closing of the program.
#include "eventsTestSupport.h"
#include "app/window/frmVistrel.h"
#include "app/events/vistrelEvents.h"
#include "events/alertSettings.h"
#include "events/digestBuilder.h"
#include "platform/settingsStore.h"
#include "tests/support/fakeDialogs.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/smtpServer.h"
#include "tests/support/tempUserDirs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSignalSpy>

#include <memory>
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

// A mail server that greets, answers EHLO and then answers nothing more, as one whose disk
// or filter hangs: python3 on a loopback address, saying on its output when the envelope's
// first command came (the send is under way from then on) and when the client went.
class stalledMailServer {
public:
    stalledMailServer(const QString& address, quint16 port)
    {
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start("/usr/bin/python3", {"-c", script, address, QString::number(port)});
    }
    ~stalledMailServer()
    {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    // Waits for a line of the server's output.
    bool said(const QByteArray& what, int ms)
    {
        return testsupport::waitUntil(
                   [&] {
                       m_output += m_proc.readAll();
                       return m_output.contains(what) || m_proc.state() == QProcess::NotRunning;
                   },
                   ms) &&
               m_output.contains(what);
    }
    QByteArray output() const { return m_output; }

private:
    static constexpr const char* script = R"PY(
import socket, sys, time
addr, port = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
deadline = time.monotonic() + 45  # another checkout's tests may hold the address a while
while True:
    try:
        s.bind((addr, port))
        break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.25)
s.listen(4)
print("ready", flush=True)
c, _ = s.accept()
c.sendall(b"220 stalled.example ESMTP\r\n")
f = c.makefile("rb")
f.readline()
c.sendall(b"250 stalled.example\r\n")
print("command: %r" % f.readline(), flush=True)
print("stalled", flush=True)
while f.readline():
    pass
print("client gone", flush=True)
sys.stdin.read()
)PY";
    QProcess m_proc;
    QByteArray m_output;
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
    const int due = center.digestsDue();
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.digestsDue() > due; }, 20000));
    EXPECT_EQ(center.digestsBegun(), 1);
    EXPECT_EQ(done.count(), 1);

    const auto mails = server.messages();
    ASSERT_EQ(mails.size(), 1);
    const testsupport::smtpServer::received& m = mails[0];
    EXPECT_EQ(m.mailFrom, "vistrel@rooms.example");
    EXPECT_EQ(m.rcptTos, (QStringList{"av-team@example.org", "duty@example.org"}));
    EXPECT_EQ(m.authLogin, "alerts");
    EXPECT_TRUE(m.content.contains("Subject: Vistrel: 2 events opened, 1 cleared")) << m.content.toStdString();
    EXPECT_TRUE(m.body.contains("Opened:"));
    EXPECT_TRUE(
        m.body.contains("Vistrel: Connection worker lost (The connection worker ended; a new one is started.)"));
    EXPECT_TRUE(m.body.contains("Cleared:"));
    // A device or failure text stays on its line: no header of its own.
    EXPECT_TRUE(m.body.contains("test <b>detail</b> X-Injected: yes"));
    EXPECT_FALSE(m.content.contains("\nX-Injected"));
    EXPECT_TRUE(m.body.contains("2 opened, 1 cleared, 1 open now."));

    EXPECT_FALSE(m.content.contains(password));
    EXPECT_FALSE(gCaptured.contains(password));
    EXPECT_FALSE(server.log().contains(password)); // the server's own log, for completeness
    EXPECT_TRUE(server.log().contains("auth PLAIN ok") || server.log().contains("auth LOGIN ok"))
        << server.log().toStdString();
}

// A device names its room as it likes: here with some 2,000 characters and C1 controls
// (0x9B is a terminal's CSI). Its alarm's digest still reaches a server that refuses lines
// of more than 998 characters, with the whole name as the event list shows it (the
// controls gone), and the digest's rooms in order whatever order their polls came in.
TEST_F(mailDigests, aRoomNamedWithThousandsOfCharactersReachesTheTeamWholeAndTheRoomsComeInOrder)
{
    alertSettings s = settings(server.certificatePath());
    s.polls = 1;
    ASSERT_TRUE(s.save());
    QByteArray longName = "Zeta hall";
    QString shownName = "Zeta hall";
    for (int i = 0; i < 150; ++i) {
        longName += " wing"
                    "\x9b"
                    "north"
                    "\x84"
                    "3 caf"
                    "\xe9";
        shownName += " wing north 3 caf\u00e9";
    }
    const QString zeta = "127.0.23.60", alpha = "127.0.23.61";
    roomsim::roomSimulator sim;
    const int z = sim.addRoom({zeta, 80, roomsim::deviceKind::controller});
    const int a = sim.addRoom({alpha, 80, roomsim::deviceKind::controller});
    sim.update(z, [&](roomsim::roomState& st) {
        st.roomName = longName;
        st.cableConnected = false;
    });
    sim.update(a, [&](roomsim::roomState& st) {
        st.roomName = "alpha room";
        st.cableConnected = false;
    });
    ASSERT_TRUE(testsupport::startSimulator(sim));

    eventCenter center;
    center.start(dirs.dataHome() + "/events.sqlite");
    center.setDigestIntervalMs(3600000); // one digest, once every event is open
    QSignalSpy done(&center, &eventCenter::mailFinished);
    // The program's own event opens first, the rooms' as their polls come.
    center.openProgramEvent("Event store unavailable", "x");
    QTemporaryDir logs;
    auto rooms = std::make_unique<listedRooms>(logs.path());
    center.watchRooms(&rooms->list);
    for (const QString& host : {zeta, alpha}) rooms->add(host);
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.openCount() == 3; }, 20000));
    rooms.reset(); // the program ends its rooms: their events stay open
    for (const eventRecord& e : center.events()) {
        if (e.host == zeta) {
            EXPECT_EQ(e.roomName, shownName);
        }
    }
    center.setDigestIntervalMs(200);
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.count() == 1; }, 20000));
    EXPECT_EQ(done.at(0).at(0).toString(), QString()) << done.at(0).at(0).toString().toStdString();

    const auto mails = server.messages();
    ASSERT_EQ(mails.size(), 1);
    for (const QByteArray& line : mails[0].content.split('\n')) EXPECT_LE(line.size(), 999); // 998 and the CR
    EXPECT_TRUE(mails[0].content.contains("Subject: Vistrel: 3 events opened, 0 cleared\r\n"));
    const QString body = mails[0].body;
    const qsizetype first = body.indexOf("  alpha room (127.0.23.61): "),
                    second = body.indexOf("  Vistrel: Event store"),
                    third = body.indexOf("  " + shownName + " (127.0.23.60): ");
    EXPECT_GE(first, 0) << body.toStdString();
    EXPECT_GT(second, first);
    EXPECT_GT(third, second);
    for (QChar c : body) ASSERT_FALSE(c.unicode() >= 0x7f && c.unicode() <= 0x9f) << int(c.unicode());
}

// A server that takes the mail but refuses one digest for what it says: the digests after
// it still go out, at the end of their intervals, and tell of the refusal.
TEST_F(mailDigests, aDigestTheServerRefusesForWhatItSaysHoldsBackNoLaterDigest)
{
    ASSERT_TRUE(settings(server.certificatePath()).save());
    eventCenter center;
    center.start(dirs.dataHome() + "/events.sqlite");
    center.setDigestIntervalMs(1000);
    QSignalSpy done(&center, &eventCenter::mailFinished);
    center.openProgramEvent("Event store unavailable", "refuse-this-digest");
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.count() == 1; }, 20000));
    const QString refusal = done.at(0).at(0).toString();
    EXPECT_TRUE(refusal.contains("554 5.6.0 Message content refused")) << refusal.toStdString();

    ASSERT_TRUE(testsupport::waitUntil([&] { return done.count() == 2; }, 20000));
    EXPECT_EQ(done.at(1).at(0).toString(), QString()) << done.at(1).at(0).toString().toStdString();
    const auto mails = server.messages();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].content.contains("Subject: Vistrel: 1 event opened, 0 cleared\r\n"))
        << mails[0].content.toStdString();
    EXPECT_TRUE(mails[0].body.contains("Vistrel: E-mail could not be sent (")) << mails[0].body.toStdString();
    EXPECT_TRUE(mails[0].body.contains("554 5.6.0 Message content refused"));
    // The store's event is still open; the failure to mail ends with this very digest.
    EXPECT_TRUE(mails[0].body.contains("1 opened, 0 cleared, 1 open now."));
    EXPECT_EQ(center.openCount(), 1);
    // Let go for good: the store keeps nothing of it for a digest after a restart.
    center.recorder().flush();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "refusedDigest");
        db.setDatabaseName(dirs.dataHome() + "/events.sqlite");
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("SELECT unmailed FROM events WHERE kind = 'Event store unavailable'") && q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase("refusedDigest");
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
    const int due = center.digestsDue();
    ASSERT_TRUE(testsupport::waitUntil([&] { return center.digestsDue() > due; }, 20000));
    EXPECT_EQ(center.digestsBegun(), 1);
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(server.messages().isEmpty());

    // A wrong password: refused by the server, and the refusal's text carries no password.
    s.caFile = server.certificatePath();
    s.password = "wrong-" + password;
    const QString refused = smtpMailer::sendNow(s, "Subject: x\r\n\r\nx\r\n").error;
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
    EXPECT_TRUE(server.messages()[0].body.contains("E-mail could not be sent"));

    const int pauses[] = {eventCenter::retryPauseMs(1), eventCenter::retryPauseMs(2), eventCenter::retryPauseMs(3),
                          eventCenter::retryPauseMs(20)};
    EXPECT_EQ(pauses[0], 30000);
    EXPECT_EQ(pauses[1], 60000);
    EXPECT_EQ(pauses[2], 120000);
    EXPECT_EQ(pauses[3], 3600000);
}

TEST(mailSettings, addressesThatCouldBreakTheEnvelopeOrTheHeadersAreRefused)
{
    // clang-format off
    const struct {
        const char* address;
        bool plain;
    } cases[] = {
        {"duty@example.org", true},           {"a.b+c@mail.example.org", true},
        {"duty@example.org\r\nBcc: x@y", false}, {"<duty@example.org>", false},
        {"duty@example.org, x@y", false},     {"duty", false},
        {"du ty@example.org", false},         {"", false},
    };
    // clang-format on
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

// The Alerts section as earlier versions wrote it and read it: the same keys and texts
// byte for byte, and what another hand left there read within each key's range.
TEST(mailSettings, theAlertsSectionKeepsItsKeysAndTextsAndReadsStrayValuesWithinTheirRanges)
{
    testsupport::tempUserDirs dirs;
    alertSettings s;
    s.polls = 7;
    s.lampPercent = 80;
    s.pruneDays = 30;
    s.notify = false;
    s.mailOn = true;
    s.server = "mail.example.org";
    s.port = 465;
    s.security = mailSecurity::tls;
    s.caFile = "/etc/ssl/ca.pem";
    s.user = "alerts";
    s.password = password;
    s.from = "vistrel@rooms.example";
    s.recipients = {"a@example.org", "b@example.org"};
    s.digestMinutes = 15;
    ASSERT_TRUE(s.save());
    QFile ini(platform::settingsFilePath("Vistrel"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray text = ini.readAll();
    const qsizetype sealed = text.indexOf("Password=vp1:");
    ASSERT_GE(sealed, 0) << text.toStdString();
    text.remove(sealed + 9, text.indexOf('\n', sealed) - sealed - 9);
    EXPECT_EQ(text,
              "[Alerts]\nCAFile=/etc/ssl/ca.pem\nDigestMinutes=15\nFrom=vistrel@rooms.example\nKeepDays=30\n"
              "LampPercent=80\nMail=True\nNotify=False\nPassword=\nPolls=7\nPort=465\n"
              "Recipients=\"a@example.org, b@example.org\"\nSecurity=TLS\nServer=mail.example.org\nUser=alerts\n");

    // clang-format off
    const struct {
        const char *key, *stored;
        int alertSettings::*field;
        int read;
    } numbers[] = {
        {"Polls", "0", &alertSettings::polls, 1},         {"Polls", "21", &alertSettings::polls, 20},
        {"Polls", "three", &alertSettings::polls, 3},     {"LampPercent", "101", &alertSettings::lampPercent, 100},
        {"KeepDays", "99999", &alertSettings::pruneDays, 3650}, {"Port", "-1", &alertSettings::port, 1},
        {"Port", "70000", &alertSettings::port, 65535},  {"DigestMinutes", "", &alertSettings::digestMinutes, 5},
        {"DigestMinutes", "2000", &alertSettings::digestMinutes, 1440},
        {"AuditKeepDays", "0", &alertSettings::auditDays, 1}, {"AuditKeepDays", "a year", &alertSettings::auditDays, 365},
    };
    // clang-format on
    for (const auto& c : numbers) {
        ASSERT_TRUE(platform::saveSetting("Vistrel", "Alerts", c.key, c.stored));
        EXPECT_EQ(alertSettings::load().*c.field, c.read) << c.key << "=" << c.stored;
    }
    const std::pair<const char*, mailSecurity> securities[] = {{"none", mailSecurity::none},
                                                               {"Tls", mailSecurity::tls},
                                                               {"STARTTLS", mailSecurity::startTls},
                                                               {"SSL", mailSecurity::startTls},
                                                               {"", mailSecurity::startTls}};
    for (const auto& [stored, read] : securities) {
        ASSERT_TRUE(platform::saveSetting("Vistrel", "Alerts", "Security", stored));
        EXPECT_EQ(alertSettings::load().security, read) << stored;
    }
    ASSERT_TRUE(platform::saveSetting("Vistrel", "Alerts", "Notify", ""));
    ASSERT_TRUE(platform::saveSetting("Vistrel", "Alerts", "Mail", "true"));
    EXPECT_TRUE(alertSettings::load().notify);
    EXPECT_TRUE(alertSettings::load().mailOn);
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
    EXPECT_TRUE(server.messages()[0].body.contains("Vistrel: Connection worker lost (x)"));
}

// The program closed while a digest is under way to a server that stopped answering: the
// window goes at once, not when the mail library gives up after its two minutes, and the
// digest it could not send goes out at the next start.
TEST(mailDigestStalled, closingTheProgramDuringAStalledSendEndsAtOnceAndTheDigestGoesAtTheNextStart)
{
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    testsupport::fakeModalDialogs modal;
    stalledMailServer stalled("127.0.23.253", 2525);
    ASSERT_TRUE(stalled.said("ready", 60000)) << stalled.output().toStdString();
    alertSettings s;
    s.mailOn = true;
    s.server = "127.0.23.253";
    s.port = 2525;
    s.security = mailSecurity::none;
    s.from = "vistrel@rooms.example";
    s.recipients = {"duty@example.org"};
    ASSERT_TRUE(s.save());

    auto w = std::make_unique<frmVistrel>();
    ASSERT_TRUE(w->startup(cmdLineInfo{}));
    w->show();
    eventCenter& center = vistrelEvents::of(*w)->center();
    center.setDigestIntervalMs(200);
    QSignalSpy done(&center, &eventCenter::mailFinished);
    center.openProgramEvent("Connection worker lost", "lost while the mail hung");
    ASSERT_TRUE(stalled.said("stalled", 20000)) << stalled.output().toStdString();
    EXPECT_EQ(done.count(), 0);

    // File > Exit's way out: the window closes, then the program ends and takes it down.
    QElapsedTimer closing;
    closing.start();
    ASSERT_TRUE(w->close());
    w.reset();
    const qint64 closeMs = closing.elapsed();
    // The send is stopped, not waited for: far below the mail library's own 120 s.
    EXPECT_LT(closeMs, 10000);
    EXPECT_TRUE(stalled.said("client gone", 10000)) << stalled.output().toStdString();

    // The next start, with a server that answers: the digest that was cut off goes out.
    testsupport::smtpServer server("127.0.23.254", 2525, "alerts", password);
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    s.server = "127.0.23.254";
    s.security = mailSecurity::startTls;
    s.caFile = server.certificatePath();
    s.user = "alerts";
    s.password = password;
    ASSERT_TRUE(s.save());
    w = std::make_unique<frmVistrel>();
    ASSERT_TRUE(w->startup(cmdLineInfo{}));
    eventCenter& again = vistrelEvents::of(*w)->center();
    again.setDigestIntervalMs(200);
    QSignalSpy sent(&again, &eventCenter::mailFinished);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sent.count() == 1; }, 20000));
    EXPECT_EQ(sent.at(0).at(0).toString(), QString()) << sent.at(0).at(0).toString().toStdString();
    const auto mails = server.messages();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].body.contains("Vistrel: Connection worker lost (lost while the mail hung)"))
        << mails[0].body.toStdString();
    w.reset();
}
