// What a poller's operator meets when something around the poller is wrong, with the real
// program (build/bin/vistrel-poller), a real mosquitto and simulated rooms: a start that
// cannot go on says why and ends; a transfer the room does not take reaches the command's
// author as failed; a ledger file that cannot be written is said in the log, and a command
// whose id cannot be kept is never carried out.
#include "room/roomCodes.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/support/linkPublish.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"
#include "tests/team/brokerLogin.h"
#include "tests/team/teamHarness.h"
#include "tools/roomsim/roomSimulator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace {

using testsupport::mosquittoBroker;
using testsupport::waitUntil;

const QString site = QStringLiteral("campus");
const QString pollerId = QStringLiteral("poller");
const QString panelHost = QStringLiteral("127.0.44.11");

// The poller run once to its end (or until the deadline) with these arguments.
struct ended {
    bool finished = false;
    bool crashed = false;
    int code = 0;
    QString output;
};
ended runPoller(const QStringList& args, const QProcessEnvironment& env,
                const QString& program = testsupport::pollerProcess::program())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ended e;
    e.finished = p.waitForStarted(10000) && p.waitForFinished(30000);
    if (!e.finished) p.kill(), p.waitForFinished(10000);
    e.crashed = p.exitStatus() == QProcess::CrashExit;
    e.code = p.exitCode();
    e.output = QString::fromLocal8Bit(p.readAll());
    return e;
}

} // namespace

// Each start that cannot go on ends at once, with a message that names what is wrong and an
// exit status a service manager sees as a failure; nothing is left half made.
TEST(pollerStart, whatKeepsThePollerFromStartingIsSaidAndEndsIt)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(d + "/rooms.mrl", panelHost.toLatin1() + ";0\r\n"));
    ASSERT_TRUE(write(d + "/password", "secret\n"));
    ASSERT_TRUE(write(d + "/empty.mrl", "# no room here\r\n"));
    ASSERT_TRUE(write(d + "/a-file", "not a folder"));
    ASSERT_TRUE(QDir().mkpath(d + "/list-folder.mrl"));

    struct row {
        const char* what;
        std::function<bool(const QString& data)> prepare; // on the case's data folder
        QString list;
        QString passwordFile;
        const char* says; // in what the poller tells
    };
    const auto none = [](const QString&) { return true; };
    const row rows[] = {
        {"a room list that is not there", none, d + "/missing.mrl", d + "/password", "missing.mrl"},
        {"a room list that is a folder", none, d + "/list-folder.mrl", d + "/password", "list-folder.mrl"},
        {"a room list without rooms", none, d + "/empty.mrl", d + "/password", "holds no room"},
        {"a password file that is not there", none, d + "/rooms.mrl", d + "/no-password", "no-password: not a file"},
        {"a password file that is a folder", none, d + "/rooms.mrl", d + "/list-folder.mrl",
         "list-folder.mrl: not a file"},
        {"a file in the data folder's place", [&](const QString& data) { return QFile::copy(d + "/a-file", data); },
         d + "/rooms.mrl", d + "/password", "the data folder cannot be made"},
        {"a link to nowhere in the data folder's place",
         [&](const QString& data) { return QFile::link(d + "/nowhere", data); }, d + "/rooms.mrl", d + "/password",
         "the data folder cannot be made"},
        {"a file where the data folder keeps its logs",
         [&](const QString& data) { return QDir().mkpath(data) && QFile::copy(d + "/a-file", data + "/logs"); },
         d + "/rooms.mrl", d + "/password", "the data folder cannot be made"},
        {"a folder in the place of the command ids",
         [&](const QString& data) { return QDir().mkpath(data + "/command-ids"); }, d + "/rooms.mrl", d + "/password",
         "command-ids: not a plain file"},
        {"a sealing key that is not one",
         [&](const QString& data) { return QDir().mkpath(data) && write(data + "/sealing-key", "not a key\n"); },
         d + "/rooms.mrl", d + "/password", "sealing-key: holds no private key"},
        {"a link in the place of the command ledger",
         [&](const QString& data) {
             return QDir().mkpath(data) && write(d + "/elsewhere", "") &&
                    QFile::link(d + "/elsewhere", data + "/command-ledger");
         },
         d + "/rooms.mrl", d + "/password", "command-ledger"},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("VISTREL_POLLER_PASSWORD");
    int n = 0;
    for (const row& r : rows) {
        const QString data = QStringLiteral("%1/data-%2").arg(d).arg(++n);
        ASSERT_TRUE(r.prepare(data)) << r.what;
        // No broker answers there: a start that got as far as the broker would not end.
        const ended e = runPoller({r.list, "--broker", "mqtts://127.0.44.1:8883", "--site", site, "--user", pollerId,
                                   "--password-file", r.passwordFile, "--data-dir", data},
                                  env);
        EXPECT_TRUE(e.finished) << r.what << ": it did not end\n" << e.output.toStdString();
        EXPECT_FALSE(e.crashed) << r.what << "\n" << e.output.toStdString();
        EXPECT_NE(e.code, 0) << r.what;
        EXPECT_TRUE(e.output.contains(QLatin1String(r.says))) << r.what << ": " << e.output.toStdString();
        EXPECT_TRUE(e.output.contains(QLatin1String("vistrel-poller: "))) << r.what << ": " << e.output.toStdString();
    }
    // A disk with no room left: the first file the poller must write says so.
    if (::geteuid() == 0 && !QStandardPaths::findExecutable("unshare").isEmpty()) {
        const QString data = d + "/full";
        ASSERT_TRUE(QDir().mkpath(data));
        const QString fillThenRun = "mount -t tmpfs -o size=256k tmpfs \"$0\" && { head -c 1000000 /dev/zero > "
                                    "\"$0/filler\"; exec \"$@\"; }";
        const ended e =
            runPoller({"--mount", "--propagation", "private", "sh", "-c", fillThenRun, data,
                       testsupport::pollerProcess::program(), d + "/rooms.mrl", "--broker", "mqtts://127.0.44.1:8883",
                       "--site", site, "--user", pollerId, "--password-file", d + "/password", "--data-dir", data},
                      env, "unshare");
        EXPECT_TRUE(e.finished) << e.output.toStdString();
        EXPECT_FALSE(e.crashed) << e.output.toStdString();
        EXPECT_NE(e.code, 0);
        EXPECT_TRUE(e.output.contains("vistrel-poller: " + data)) << e.output.toStdString();
        EXPECT_TRUE(e.output.contains("No space left on device")) << e.output.toStdString();
    }
    // The link's target was never written through.
    QFile target(d + "/elsewhere");
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_TRUE(target.readAll().isEmpty());
}

namespace {

// A poller on one simulated panel, an operator's link that sends commands and hears what an
// operator's console hears.
class pollerFailures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new roomsim::roomSimulator;
        roomsim::roomConfig panel;
        panel.address = panelHost;
        panelRoom = sim->addRoom(panel);
        simStarted = testsupport::startSimulator(*sim);
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(simStarted);
        sim->update(panelRoom, [](roomsim::roomState& s) {
            s = roomsim::roomState();
            s.warmUpMs = 300;
        });
        sim->clearFault(panelRoom);
        ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
        QFile list(dir.path() + "/rooms.mrl");
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(panelHost.toLatin1() + ";0\r\n");
        list.close();
        QObject::connect(&op, &mqttLink::connected, [this] { ++connects; });
        QObject::connect(&op, &mqttLink::published, [this](qint32 mid, qint32 rc) { acks.insert(mid, rc); });
        QObject::connect(&op, &mqttLink::message, [this](const QString& t, const QByteArray& p, bool) {
            heard.append({t, p});
        });
        for (const QString& pattern : teamTopics::consoleSubscriptions(site, "operator")) op.subscribe(pattern, 1);
        ASSERT_TRUE(op.start(brokerLogin(broker, "operator", "operator-secret")));
        ASSERT_TRUE(waitUntil([this] { return connects > 0; }, 30000));
    }
    void TearDown() override { op.stop(); }

    testsupport::pollerProcess::setup setupOf() const
    {
        testsupport::pollerProcess::setup s;
        s.list = dir.path() + "/rooms.mrl";
        s.brokerUrl = broker.url();
        s.site = site;
        s.user = pollerId;
        s.password = "poller-secret";
        s.caFile = broker.caPath();
        return s;
    }
    // The poller has polled the panel and published it.
    bool panelPublished()
    {
        const QString topic = teamTopics::roomState(site, pollerId, panelHost);
        return waitUntil(
            [&] {
                for (const auto& [t, p] : heard) {
                    teamMessages::roomStateMsg s;
                    QString why;
                    if (t == topic && teamMessages::decodeRoomState(p, s, why) && s.props.value("dataIsValid").toBool())
                        return true;
                }
                return false;
            },
            30000);
    }
    QString send(teamMessages::commandMsg c, const QString& id = QString())
    {
        c.id = id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : id;
        c.by = "operator";
        const qint32 mid = queued(op, teamTopics::command(site, pollerId, "operator", panelHost),
                                  teamMessages::encodeCommand(c), 1, false);
        EXPECT_GT(mid, 0);
        EXPECT_TRUE(waitUntil([&] { return acks.contains(mid); }, 30000));
        return c.id;
    }
    static teamMessages::commandMsg powerOn()
    {
        teamMessages::commandMsg c;
        c.kind = teamMessages::commandKind::action;
        c.code = evActionPowerOn;
        return c;
    }
    QList<teamMessages::outcomeMsg> outcomes(const QString& id) const
    {
        QList<teamMessages::outcomeMsg> out;
        const QString topic = teamTopics::outcome(site, pollerId, "operator", panelHost);
        for (const auto& [t, p] : heard) {
            teamMessages::outcomeMsg o;
            QString why;
            if (t == topic && teamMessages::decodeOutcome(p, o, why) && o.id == id) out << o;
        }
        return out;
    }
    // The command's last answer once it has ended (accepted and progress are on the way).
    bool ended(const QString& id, teamMessages::outcomeMsg& last, int within = 30000) const
    {
        return waitUntil(
            [&] {
                const auto o = outcomes(id);
                if (o.isEmpty()) return false;
                last = o.last();
                return last.state != teamMessages::outcomeState::accepted &&
                       last.state != teamMessages::outcomeState::progress;
            },
            within);
    }
    static qint64 requestsTo(const QByteArray& target)
    {
        qint64 n = 0;
        for (const auto& r : sim->state(panelRoom).requestLog) n += r.target == target;
        return n;
    }
    // The ledger's lines of this command, as fields.
    static QList<QList<QByteArray>> ledgerOf(const QString& dataDir, const QString& id)
    {
        QList<QList<QByteArray>> out;
        QFile f(dataDir + "/command-ledger");
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& l : f.readAll().split('\n'))
            if (l.split('\t').value(3) == id.toLatin1()) out << l.split('\t');
        return out;
    }

    static roomsim::roomSimulator* sim;
    static int panelRoom;
    static bool simStarted;
    QTemporaryDir dir;
    mosquittoBroker broker{QStringLiteral("127.0.44.1")};
    mqttLink op;
    int connects = 0;
    QHash<qint32, qint32> acks;
    QList<std::pair<QString, QByteArray>> heard;
};

roomsim::roomSimulator* pollerFailures::sim = nullptr;
int pollerFailures::panelRoom = -1;
bool pollerFailures::simStarted = false;

} // namespace

// The panel's interface reads back other bytes than it was sent: the operator who sent the
// web pages from the console's Actions menu sees the transfer failed and why on the status
// bar, and the poller's ledger keeps it.
TEST_F(pollerFailures, aTransferTheRoomDoesNotTakeIsShownFailedWithWhyOnTheConsoleThatSentIt)
{
    testsupport::pollerProcess proc(setupOf());
    ASSERT_TRUE(proc.start());
    ASSERT_TRUE(panelPublished()) << proc.output().toStdString();
    teamtest::console c;
    ASSERT_TRUE(c.connect(broker, "operator", site));
    ASSERT_TRUE(waitUntil([&] { return c.shows({panelHost}) && c.w->team()->mayOperate(); }, 30000));
    sim->setFault(panelRoom, roomsim::faultSpec(roomsim::faultKind::badReadBack));
    const QString pages = c.dirs.root() + "/pages.wrom";
    {
        QFile f(pages);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(200, 'w'));
    }
    c.files.openAnswers << pages;
    c.select(panelHost);
    ASSERT_TRUE(apptest::click(*c.w, "mnuActionUpdate(1)")); // Update OstrikNet Web Pages
    const QString failed = panelHost + ": failed - ";
    ASSERT_TRUE(waitUntil([&] { return c.w->statusBar()->currentMessage().startsWith(failed); }, 90000))
        << c.w->statusBar()->currentMessage().toStdString() << "\n"
        << proc.output().toStdString();
    const QString why = c.w->statusBar()->currentMessage().mid(failed.size());
    EXPECT_TRUE(why.contains("mismatch")) << why.toStdString();

    // The command the console sent, as its outcomes name it.
    QString id;
    for (const auto& [t, p] : heard) {
        teamMessages::outcomeMsg o;
        QString bad;
        if (t == teamTopics::outcome(site, pollerId, "operator", panelHost) && teamMessages::decodeOutcome(p, o, bad))
            id = o.id;
    }
    const auto lines = ledgerOf(proc.folder() + "/poller", id);
    ASSERT_EQ(lines.size(), 2) << proc.output().toStdString();
    EXPECT_EQ(lines[0].value(5), "accepted");
    EXPECT_TRUE(lines[1].value(4).startsWith("firmware")) << lines[1].value(4).toStdString();
    EXPECT_EQ(lines[1].value(5), "failed");
    EXPECT_EQ(QString::fromUtf8(lines[1].value(6)), why);

    // The poller goes on: the room is polled and takes the next command.
    sim->clearFault(panelRoom);
    teamMessages::outcomeMsg last;
    const QString next = send(powerOn());
    ASSERT_TRUE(ended(next, last));
    EXPECT_EQ(last.state, teamMessages::outcomeState::done) << last.text.toStdString();
    EXPECT_TRUE(proc.running());
}

// A command whose id cannot be kept is not carried out (after a restart the poller could not
// tell it from a redelivery and would carry it out again); once the id can be kept, the same
// command is carried out, once. A ledger that cannot be written is said in the log, and the
// poller goes on: the log holds the same line.
TEST_F(pollerFailures, aCommandWhoseIdCannotBeKeptIsNotCarriedOutAndALedgerThatCannotBeWrittenIsSaid)
{
    testsupport::pollerProcess proc(setupOf());
    ASSERT_TRUE(proc.start());
    ASSERT_TRUE(panelPublished()) << proc.output().toStdString();
    const QString data = proc.folder() + "/poller";
    const QString ids = data + "/command-ids";

    // Something not a file of the poller's in the place of its ids.
    QFile::remove(ids);
    ASSERT_TRUE(QDir().mkdir(ids));
    const QString id = send(powerOn());
    teamMessages::outcomeMsg last;
    ASSERT_TRUE(ended(id, last)) << proc.output().toStdString();
    EXPECT_EQ(last.state, teamMessages::outcomeState::failed);
    EXPECT_EQ(last.text, "The poller cannot record the command.");
    ASSERT_TRUE(waitUntil([&] { return proc.output().contains("command-ids: "); })) << proc.output().toStdString();
    EXPECT_EQ(requestsTo("/var.txt?x=5"), 0);

    // The same command again once the ids can be kept: carried out, and only once.
    ASSERT_TRUE(QDir().rmdir(ids));
    send(powerOn(), id);
    ASSERT_TRUE(waitUntil([&] { return outcomes(id).last().state == teamMessages::outcomeState::done; }, 30000))
        << proc.output().toStdString();
    send(powerOn(), id);
    ASSERT_TRUE(waitUntil([&] { return outcomes(id).last().state == teamMessages::outcomeState::duplicate; }, 30000));
    EXPECT_EQ(requestsTo("/var.txt?x=5"), 1);

    // The ledger's place taken: the command is carried out, the log says it and the line.
    const QString ledger = data + "/command-ledger";
    QFile::remove(ledger);
    ASSERT_TRUE(QDir().mkdir(ledger));
    teamMessages::commandMsg notes;
    notes.kind = teamMessages::commandKind::notes;
    notes.text = "Spare lamp in the cupboard";
    const QString notesId = send(notes);
    ASSERT_TRUE(ended(notesId, last)) << proc.output().toStdString();
    EXPECT_EQ(last.state, teamMessages::outcomeState::done) << last.text.toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return proc.output().contains(QByteArray("the command ledger cannot be written: ") + ledger.toLocal8Bit());
    })) << proc.output().toStdString();
    EXPECT_TRUE(proc.output().contains(notesId.toLatin1() + " notes done"));
    EXPECT_TRUE(proc.running());
}

// A disk that fills while an id is being written takes only part of it. The id's command
// is not carried out; once the disk has room again the next id must stand on a line of its
// own: glued to the remnant it would not be known after a restart, and a redelivery of that
// command would be carried out again. The poller's data folder is a small tmpfs of its own
// mount namespace, filled from outside through /proc/PID/root.
TEST_F(pollerFailures, anIdCutShortByAFullDiskLeavesNothingBehindToSpoilTheNext)
{
    if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs of its own needs root";
    if (QStandardPaths::findExecutable("unshare").isEmpty()) GTEST_SKIP() << "no unshare";
    const QString data = dir.path() + "/data";
    ASSERT_TRUE(QDir().mkpath(data));
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VISTREL_POLLER_PASSWORD", "poller-secret");
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    const QString mountThenRun = "mount -t tmpfs -o size=4m,mode=0700 tmpfs \"$0\" && exec \"$@\"";
    proc.start("unshare", {"--mount", "--propagation", "private", "sh", "-c", mountThenRun, data,
                           testsupport::pollerProcess::program(), dir.path() + "/rooms.mrl", "--broker", broker.url(),
                           "--site", site, "--user", pollerId, "--ca-file", broker.caPath(), "--data-dir", data});
    ASSERT_TRUE(proc.waitForStarted(10000));
    QByteArray output;
    const auto said = [&] { return output += proc.readAll(), output; };
    ASSERT_TRUE(panelPublished()) << said().toStdString();
    const QString seen = QStringLiteral("/proc/%1/root%2").arg(proc.processId()).arg(data);

    // Ids taken earlier that leave 26 bytes in the file's last page, then the disk full.
    {
        QFile ids(seen + "/command-ids");
        ASSERT_TRUE(ids.open(QIODevice::WriteOnly | QIODevice::Append)) << ids.errorString().toStdString();
        for (int i = 0; i < 110; ++i) ids.write(QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "\n");
        ASSERT_EQ(ids.size(), 4070);
    }
    QFile filler(seen + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {}
    filler.close();

    const QString cut = send(powerOn());
    teamMessages::outcomeMsg last;
    ASSERT_TRUE(ended(cut, last)) << said().toStdString();
    EXPECT_EQ(last.state, teamMessages::outcomeState::failed);
    EXPECT_EQ(requestsTo("/var.txt?x=5"), 0);

    ASSERT_TRUE(QFile::remove(seen + "/filler"));
    teamMessages::commandMsg notes;
    notes.kind = teamMessages::commandKind::notes;
    notes.text = "Spare lamp in the cupboard";
    const QString next = send(notes);
    ASSERT_TRUE(ended(next, last)) << said().toStdString();
    EXPECT_EQ(last.state, teamMessages::outcomeState::done) << last.text.toStdString();

    QFile ids(seen + "/command-ids");
    ASSERT_TRUE(ids.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = ids.readAll().split('\n');
    EXPECT_TRUE(lines.contains(next.toLatin1()));
    EXPECT_FALSE(lines.contains(cut.toLatin1()));
    for (const QByteArray& l : lines)
        EXPECT_TRUE(l.isEmpty() || l.size() == 36) << "a line that is no id: " << l.toStdString();
    EXPECT_EQ(proc.state(), QProcess::Running) << said().toStdString();
    proc.terminate();
    EXPECT_TRUE(proc.waitForFinished(20000));
}
