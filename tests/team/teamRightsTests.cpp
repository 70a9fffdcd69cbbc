// A team's rights as the broker enforces them, tried the way an attacker with a login would
// try them: raw links as each role against a real mosquitto whose password file and ACL
// tools/team/make-users.sh wrote from tools/team/roles.acl. Also the set-up tools themselves:
// make-users.sh adding and removing users, its example ACL, and the broker's configuration
// as a drop-in for Debian's own. What each role may do is the table of docs/team-rights.md.
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/support/linkPublish.h"
#include "tests/support/docTable.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/testCertificates.h"
#include "tests/support/waitUntil.h"
#include "tests/team/brokerLogin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using testsupport::mosquittoBroker;
using testsupport::waitUntil;

const QString tools = QStringLiteral(VISTREL_SOURCE_DIR "/tools/team");

QByteArray passwordFor(const QString& user) { return user.toUtf8() + "-pw"; }

// The team of the table: two pollers and three users kept to the site "south", an operator
// of every site, and a poller and an operator of "north".
QList<mosquittoBroker::user> tableUsers()
{
    QList<mosquittoBroker::user> users;
    const struct {
        const char *name, *role, *site;
    } rows[] = {
        {"poller-a", "poller", "south"}, {"poller-b", "poller", "south"}, {"alice", "operator", "south"},
        {"bob", "viewer", "south"},      {"carol", "operator", ""},       {"poller-n", "poller", "north"},
        {"nora", "operator", "north"},
    };
    for (const auto& r : rows) users << mosquittoBroker::user{r.name, passwordFor(r.name), r.role, r.site};
    return users;
}

// A raw link as one user: what it heard, the broker's answers to its publishes.
struct rawLink {
    mqttLink link;
    QList<std::pair<QString, QByteArray>> heard;
    QHash<qint32, qint32> acks;
    bool up = false;
    rawLink()
    {
        QObject::connect(&link, &mqttLink::connected, [this] { up = true; });
        QObject::connect(&link, &mqttLink::message, [this](const QString& t, const QByteArray& p, bool) {
            heard.append({t, p});
        });
        QObject::connect(&link, &mqttLink::published, [this](qint32 mid, qint32 rc) { acks.insert(mid, rc); });
    }
    bool start(const mosquittoBroker& b, const QString& user, const QStringList& patterns = {})
    {
        for (const QString& p : patterns) link.subscribe(p, 1);
        return link.start(brokerLogin(b, user, passwordFor(user))) && waitUntil([this] { return up; }, 30000);
    }
    // The PUBACK's reason code; -1 when none came.
    qint32 publish(const QString& topic, const QByteArray& payload, bool retain = false)
    {
        const qint32 mid = queued(link, topic, payload, 1, retain);
        if (mid <= 0 || !waitUntil([&] { return acks.contains(mid); }, 30000)) return -1;
        return acks.value(mid);
    }
    bool heardPayload(const QByteArray& payload) const
    {
        return std::any_of(heard.begin(), heard.end(), [&](const auto& m) { return m.second == payload; });
    }
};

struct topicRow {
    const char* what;
    QString topic;
    const char* writer; // who may publish it (it puts a retained message there for the readers)
};

// One subject of the table: who, and a topic it may write and read (its own marker shows the
// retained messages are all in). What it may write and read is the documentation's table.
struct subjectRow {
    const char* user;
    const char* marker;
};

TEST(teamRights, everyRoleMayDoExactlyWhatTheBrokerLetsIt)
{
    mosquittoBroker::setup s;
    s.users = tableUsers();
    mosquittoBroker broker("127.0.29.30", s);
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    using namespace teamTopics;
    const topicRow topics[] = {
        {"a poller's presence", presence("south", "poller-a"), "poller-a"},
        {"its roster", roster("south", "poller-a"), "poller-a"},
        {"its room's state", roomState("south", "poller-a", "h"), "poller-a"},
        {"its events", events("south", "poller-a"), "poller-a"},
        {"its outcome to alice", outcome("south", "poller-a", "alice", "h"), "poller-a"},
        {"its outcome to bob", outcome("south", "poller-a", "bob", "h"), "poller-a"},
        {"its closed-events answer to alice", closedEventsAnswer("south", "poller-a", "alice"), "poller-a"},
        {"its closed-events answer to bob", closedEventsAnswer("south", "poller-a", "bob"), "poller-a"},
        {"alice's command for poller-a", command("south", "poller-a", "alice", "h"), "alice"},
        {"alice's command for poller-b", command("south", "poller-b", "alice", "h"), "alice"},
        {"alice's closed-events request", closedEventsRequest("south", "alice"), "alice"},
        {"bob's closed-events request", closedEventsRequest("south", "bob"), "bob"},
        {"alice's console", console("south", "alice"), "alice"},
        {"bob's console", console("south", "bob"), "bob"},
        {"poller-b's room's state", roomState("south", "poller-b", "h"), "poller-b"},
        {"north: poller-n's room's state", roomState("north", "poller-n", "h"), "poller-n"},
        {"north: nora's command for poller-n", command("north", "poller-n", "nora", "h"), "nora"},
        {"north: poller-n's outcome to alice", outcome("north", "poller-n", "alice", "h"), "poller-n"},
    };
    constexpr size_t n = std::size(topics);
    const subjectRow subjects[] = {
        {"poller-a", "vistrel/south/pollers/poller-a"}, {"poller-b", "vistrel/south/pollers/poller-b"},
        {"alice", "vistrel/south/consoles/alice"},      {"bob", "vistrel/south/consoles/bob"},
        {"carol", "vistrel/south/consoles/carol"},      {"poller-n", "vistrel/north/pollers/poller-n"},
    };
    // docs/team-rights.md: user, role, what it publishes, what it receives (a letter a topic).
    QHash<QString, QStringList> documented;
    for (const QStringList& row : testsupport::docTable("team-rights", "broker")) documented.insert(row.value(0), row);
    ASSERT_EQ(documented.size(), qsizetype(std::size(subjects))) << "docs/team-rights.md's broker table";

    // Each topic holds a retained message from the one who may write it.
    QHash<QString, std::shared_ptr<rawLink>> writers;
    for (size_t t = 0; t < n; ++t) {
        std::shared_ptr<rawLink>& w = writers[topics[t].writer];
        if (!w) {
            w = std::make_shared<rawLink>();
            ASSERT_TRUE(w->start(broker, topics[t].writer)) << topics[t].writer;
        }
        ASSERT_TRUE(mqttLink::delivered(w->publish(topics[t].topic, "T" + QByteArray::number(qint64(t)), true)))
            << topics[t].what;
    }
    writers.clear();

    QString table = "topic / user (W: may publish, R: receives)";
    for (const subjectRow& s : subjects) table += QStringLiteral(" | %1").arg(QLatin1String(s.user));
    QStringList lines;
    for (size_t t = 0; t < n; ++t) lines << QString::number(t + 1) + " " + topics[t].what + ": " + topics[t].topic;
    for (const subjectRow& s : subjects) {
        SCOPED_TRACE(s.user);
        const QStringList doc = documented.value(QLatin1String(s.user));
        ASSERT_EQ(doc.size(), 4) << "no row for it in docs/team-rights.md";
        const QString role = doc[1], write = doc[2], read = doc[3];
        ASSERT_EQ(write.size(), qsizetype(n));
        ASSERT_EQ(read.size(), qsizetype(n));
        rawLink l;
        // Everything, as an attacker would ask: the broker gives only what the ACL lets it read.
        ASSERT_TRUE(l.start(broker, s.user, {"vistrel/#"}));
        ASSERT_TRUE(mqttLink::delivered(l.publish(s.marker, "marker")));
        ASSERT_TRUE(waitUntil([&] { return l.heardPayload("marker"); }, 30000));
        for (size_t t = 0; t < n; ++t) {
            SCOPED_TRACE(topics[t].what);
            const bool heard = l.heardPayload("T" + QByteArray::number(qint64(t)));
            const qint32 rc = l.publish(topics[t].topic, "from " + QByteArray(s.user));
            ASSERT_TRUE(rc == mqttLink::reasonSuccess || rc == mqttLink::reasonNoMatchingSubscribers ||
                        rc == mqttLink::reasonNotAuthorized)
                << rc;
            const bool wrote = mqttLink::delivered(rc);
            EXPECT_EQ(wrote, write[t] == 'W') << role.toStdString() << " publishing " << topics[t].topic.toStdString();
            EXPECT_EQ(heard, read[t] == 'R') << role.toStdString() << " reading " << topics[t].topic.toStdString();
            lines[int(t)] += QStringLiteral(" | %1%2").arg(wrote ? 'W' : '-').arg(heard ? 'R' : '-');
        }
    }
    std::printf("%s\n%s\n", qPrintable(table), qPrintable(lines.join('\n')));
}

// A viewer that asks for every command of every site is given none: the operator's
// credentials command goes to its poller, and the viewer's subscription stays silent.
TEST(teamRights, aViewerSubscribingToCommandsGetsNone)
{
    mosquittoBroker::setup s;
    s.users = tableUsers();
    mosquittoBroker broker("127.0.29.31", s);
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    rawLink viewer, pollerA, alice;
    ASSERT_TRUE(viewer.start(broker, "bob", {"vistrel/+/commands/#", "vistrel/#", "#", "vistrel/south/consoles/bob"}));
    ASSERT_TRUE(pollerA.start(broker, "poller-a", {teamTopics::commandsFor("south", "poller-a")}));
    ASSERT_TRUE(alice.start(broker, "alice"));
    teamMessages::commandMsg c;
    c.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    c.kind = teamMessages::commandKind::credentials;
    c.user = "admin";
    c.password = "room-secret";
    const QString topic = teamTopics::command("south", "poller-a", "alice", "h");
    ASSERT_EQ(alice.publish(topic, teamMessages::encodeCommand(c)), mqttLink::reasonSuccess);
    ASSERT_EQ(alice.publish(topic, teamMessages::encodeCommand(c), true), mqttLink::reasonSuccess);
    ASSERT_TRUE(waitUntil([&] { return pollerA.heard.size() == 2; }, 30000));
    // The viewer's own message, after the commands, is the only one it gets.
    ASSERT_TRUE(mqttLink::delivered(viewer.publish(teamTopics::console("south", "bob"), "marker")));
    ASSERT_TRUE(waitUntil([&] { return viewer.heardPayload("marker"); }, 30000));
    rawLink late; // and one that comes later finds no retained command either
    ASSERT_TRUE(late.start(broker, "bob", {"vistrel/+/commands/#", "vistrel/south/consoles/bob"}));
    ASSERT_TRUE(mqttLink::delivered(late.publish(teamTopics::console("south", "bob"), "marker")));
    ASSERT_TRUE(waitUntil([&] { return late.heardPayload("marker"); }, 30000));
    for (const rawLink* l : {&viewer, &late})
        for (const auto& [t, p] : l->heard) {
            EXPECT_EQ(p, "marker") << t.toStdString();
            EXPECT_FALSE(p.contains("room-secret"));
        }
}

// ---------------------------------------------------------------- the set-up tools

QString run(const QString& program, const QStringList& args, const QByteArray& input, int* exitCode)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each client id belongs to one user: the broker (its plugin, tools/team/clientid) takes only
// ids that begin with the login's own name and ':', so no login takes over another's
// connection and its queued commands; two clients of one user each keep theirs.
TEST(teamRights, aClientIdIsTakenOnlyByTheUserItBeginsWith)
{
    mosquittoBroker::setup s;
    s.users = tableUsers();
    mosquittoBroker broker("127.0.29.33", s);
    ASSERT_TRUE(broker.start()) << broker.errorText().toStdString();
    // Two consoles of alice, each with an id of its own after her name, stay connected.
    rawLink first, second;
    ASSERT_TRUE(first.start(broker, "alice"));
    ASSERT_TRUE(second.start(broker, "alice"));
    const struct {
        const char *user, *clientId; // "" : mosquitto_pub's own id (mosq-...)
        bool taken;
    } rows[] = {
        {"bob", "bob:console", true},
        {"poller-a", "poller-a:vistrel-poller", true},
        {"bob", "poller-a:vistrel-poller", false}, // a viewer taking a poller's
        {"alice", "poller-a:vistrel-poller", false},
        {"poller-b", "poller-a:vistrel-poller", false},
        {"bob", "alice:console", false},
        {"bob", "bobby:x", false}, // another name that begins with the user's
        {"bob", "bob", false},
        {"bob", "bob:", false},
        {"bob", "bob-x", false},
        {"bob", "", false},
    };
    for (const auto& r : rows) {
        QStringList args{"-h",       broker.address(),
                         "-p",       "8883",
                         "--cafile", broker.caPath(),
                         "-u",       r.user,
                         "-P",       QString::fromUtf8(passwordFor(r.user)),
                         "-V",       "mqttv5",
                         "-t",       "vistrel/probe",
                         "-m",       "x"};
        if (*r.clientId) args << "-i" << r.clientId;
        int rc = -1;
        const QString said = run("mosquitto_pub", args, {}, &rc);
        EXPECT_EQ(rc == 0, r.taken) << r.user << " as " << r.clientId << ": " << said.toStdString();
    }
    EXPECT_TRUE(mqttLink::delivered(first.publish(teamTopics::console("south", "alice"), "first")));
    EXPECT_TRUE(mqttLink::delivered(second.publish(teamTopics::console("south", "alice"), "second")));
    EXPECT_FALSE(broker.log().contains("closing old connection")) << broker.log().toStdString();
}

// Mosquitto shows a login by client certificate to no plugin: the example configuration's
// listener of certificates makes the certificate's name the client id. A viewer's certificate
// asking for the poller's id, while the poller is connected and again while it is away with a
// command queued for it, neither puts the poller off the broker nor loses the command.
TEST(teamRights, aCertificateLoginTakesNoOtherClientsId)
{
    QTemporaryDir dir;
    const QString d = dir.path(), address = QStringLiteral("127.0.29.34");
    ASSERT_EQ(testsupport::makeCa("Vistrel test CA", d + "/ca.crt", d + "/ca.key"), "");
    ASSERT_EQ(testsupport::makeSigned(d + "/ca.crt", d + "/ca.key", address, "IP:" + address, true, d + "/server.crt",
                                      d + "/server.key"),
              "");
    ASSERT_EQ(testsupport::makeSigned(d + "/ca.crt", d + "/ca.key", "bob", "", false, d + "/bob.crt", d + "/bob.key"),
              "");
    int rc = -1;
    const QString users = run("bash",
                              {tools + "/make-users.sh", "--owner", "root", d, "poller:poller-a:south",
                               "operator:alice:south", "viewer:bob:south"},
                              "poller-a-pw\nalice-pw\nbob-pw\n", &rc);
    ASSERT_EQ(rc, 0) << users.toStdString();
    // The example configuration with its listener of certificates taken, its paths here.
    QByteArray conf = readAll(tools + "/mosquitto.conf");
    ASSERT_TRUE(conf.contains("\n#listener 8884\n"));
    conf.replace("/etc/mosquitto/vistrel/", (d + "/").toUtf8());
    conf.replace("\nplugin /usr/lib/vistrel-team-tools/vistrel-clientid.so\n",
                 "\nplugin " VISTREL_CLIENTID_PLUGIN "\n");
    conf.replace("\nlistener 8883\n", "\nlistener 8883 " + address.toUtf8() + "\n");
    conf.replace("\n#listener 8884\n", "\nlistener 8884 " + address.toUtf8() + "\n");
    for (const char* key : {"cafile", "certfile", "keyfile", "tls_version", "require_certificate",
                            "use_identity_as_username", "use_username_as_clientid"})
        conf.replace("\n#" + QByteArray(key) + " ", "\n" + QByteArray(key) + " ");
    conf += "\nuser root\nlog_dest file " + (d + "/log").toUtf8() + "\nlog_type all\nconnection_messages true\n";
    QFile confFile(d + "/mosquitto.conf");
    ASSERT_TRUE(confFile.open(QIODevice::WriteOnly));
    confFile.write(conf);
    confFile.close();
    QProcess broker;
    broker.setProcessChannelMode(QProcess::MergedChannels);
    broker.start("mosquitto", {"-c", d + "/mosquitto.conf"});
    ASSERT_TRUE(broker.waitForStarted(10000));
    ASSERT_TRUE(waitUntil(
        [&] { return readAll(d + "/log").contains(" running") || broker.state() != QProcess::Running; }, 30000));
    ASSERT_EQ(broker.state(), QProcess::Running) << (broker.readAll() + readAll(d + "/log")).toStdString();

    // The poller, its session kept while it is away.
    mqttLink::options asPoller;
    asPoller.url = "mqtts://" + address + ":8883";
    asPoller.caFile = d + "/ca.crt";
    asPoller.user = "poller-a";
    asPoller.password = "poller-a-pw";
    asPoller.clientId = "vistrel-poller";
    asPoller.cleanSession = false;
    mqttLink poller;
    int connects = 0;
    QList<QByteArray> commands;
    QObject::connect(&poller, &mqttLink::connected, [&] { ++connects; });
    QObject::connect(&poller, &mqttLink::message,
                     [&](const QString&, const QByteArray& payload, bool) { commands << payload; });
    poller.subscribe(teamTopics::commandsFor("south", "poller-a"), 1);
    ASSERT_TRUE(poller.start(asPoller));
    ASSERT_TRUE(waitUntil([&] { return connects == 1; }, 30000));
    const auto byCertificate = [&] {
        int code = -1;
        const QString said =
            run("mosquitto_pub",
                {"-h", address, "-p", "8884", "--cafile", d + "/ca.crt", "--cert", d + "/bob.crt", "--key",
                 d + "/bob.key", "-i", "poller-a:vistrel-poller", "-t", "vistrel/probe", "-m", "x"},
                {}, &code);
        EXPECT_EQ(code, 0) << said.toStdString();
    };
    for (int i = 0; i < 3; ++i) byCertificate();
    // A command for the poller while it is away, then the certificate again.
    poller.stop();
    mqttLink::options asAlice = asPoller;
    asAlice.user = "alice";
    asAlice.password = "alice-pw";
    asAlice.clientId.clear();
    asAlice.cleanSession = true;
    mqttLink alice;
    qint32 answer = -1;
    bool aliceUp = false;
    QObject::connect(&alice, &mqttLink::connected, [&] { aliceUp = true; });
    QObject::connect(&alice, &mqttLink::published, [&](qint32, qint32 code) { answer = code; });
    ASSERT_TRUE(alice.start(asAlice));
    ASSERT_TRUE(waitUntil([&] { return aliceUp; }, 30000));
    ASSERT_GT(queued(alice, teamTopics::command("south", "poller-a", "alice", "10.0.0.1"), "Lock", 1, false), 0);
    ASSERT_TRUE(waitUntil([&] { return answer >= 0; }, 30000));
    ASSERT_TRUE(mqttLink::delivered(answer)) << answer;
    byCertificate();
    ASSERT_TRUE(poller.start(asPoller));
    ASSERT_TRUE(waitUntil([&] { return !commands.isEmpty(); }, 30000)) << readAll(d + "/log").toStdString();
    EXPECT_EQ(commands, QList<QByteArray>{"Lock"});
    EXPECT_EQ(connects, 2);
    const QByteArray log = readAll(d + "/log");
    EXPECT_FALSE(log.contains("closing old connection")) << log.toStdString();
    EXPECT_TRUE(log.contains(" as bob (")) << log.toStdString();
    alice.stop();
    poller.stop();
    broker.terminate();
    broker.waitForFinished(20000);
}

// The password file's line of each user.
QHash<QByteArray, QByteArray> hashes(const QString& path)
{
    QHash<QByteArray, QByteArray> out;
    for (const QByteArray& l : readAll(path).split('\n'))
        if (const qsizetype colon = l.indexOf(':'); colon > 0) out.insert(l.left(colon), l);
    return out;
}

// Adding one operator asks for that operator's password only and keeps every other user as
// it was; removing one takes it off both files. The files stay private and whole.
TEST(makeUsers, addAndRemoveChangeOneUserAndKeepTheRest)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    const QString script = tools + "/make-users.sh";
    int rc = -1;
    QString out =
        run("bash", {script, d, "poller:poller-a:north", "operator:alice", "viewer:bob"}, "pa\nal\nbo\n", &rc);
    ASSERT_EQ(rc, 0) << out.toStdString();
    const auto before = hashes(d + "/passwd");
    ASSERT_EQ(before.size(), 3);

    out = run("bash", {script, d, "add", "operator:carol@campus:south"}, "ca\n", &rc);
    ASSERT_EQ(rc, 0) << out.toStdString();
    EXPECT_EQ(out, "make-users.sh: added 1 user to " + d + "/passwd and " + d + "/acl (4 in all)\n");
    auto now = hashes(d + "/passwd");
    ASSERT_EQ(now.size(), 4);
    for (const QByteArray& name : {"poller-a", "alice", "bob"})
        EXPECT_EQ(now.value(name), before.value(name)) << name.data();
    int ok = -1;
    const QString whole =
        run("bash",
            {script, "--acl", "poller:poller-a:north", "operator:alice", "viewer:bob", "operator:carol@campus:south"},
            {}, &ok);
    EXPECT_EQ(readAll(d + "/acl"), whole.toUtf8());
    EXPECT_TRUE(readAll(d + "/acl").contains("topic write vistrel/south/commands/+/carol@campus/#"));

    // A name already there, or a bad one, changes nothing.
    for (const QStringList& bad :
         QList<QStringList>{{"add", "viewer:alice"}, {"add", "viewer:a/b"}, {"add", "admin:x"}, {"remove", "nobody"}}) {
        const QByteArray acl = readAll(d + "/acl"), passwd = readAll(d + "/passwd");
        out = run("bash", QStringList{script, d} + bad, "x\n", &rc);
        EXPECT_NE(rc, 0) << bad.join(' ').toStdString();
        EXPECT_EQ(readAll(d + "/acl"), acl);
        EXPECT_EQ(readAll(d + "/passwd"), passwd);
    }

    out = run("bash", {script, d, "remove", "bob"}, {}, &rc);
    ASSERT_EQ(rc, 0) << out.toStdString();
    EXPECT_EQ(out, "make-users.sh: took 1 user off " + d + "/passwd and " + d + "/acl (3 left)\n");
    now = hashes(d + "/passwd");
    EXPECT_EQ(now.size(), 3);
    EXPECT_FALSE(now.contains("bob"));
    EXPECT_EQ(now.value("alice"), before.value("alice"));
    EXPECT_FALSE(readAll(d + "/acl").contains("bob"));
    for (const char* f : {"/acl", "/passwd"}) {
        const QFileDevice::Permissions p = QFileInfo(d + f).permissions();
        EXPECT_TRUE(p & QFileDevice::ReadOwner) << f;
        EXPECT_FALSE(
            p & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther))
            << f;
    }
    // An ACL an older script wrote names its users without their roles: adding to it would
    // take their rights away, so it is refused and left as it is.
    QTemporaryDir older;
    {
        QFile acl(older.path() + "/acl"), passwd(older.path() + "/passwd");
        ASSERT_TRUE(acl.open(QIODevice::WriteOnly) && passwd.open(QIODevice::WriteOnly));
        acl.write("user poller-a\ntopic readwrite vistrel/#\n");
    }
    out = run("bash", {script, older.path(), "add", "viewer:eve"}, "x\n", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(out.contains("without their role")) << out.toStdString();
    EXPECT_EQ(readAll(older.path() + "/acl"), "user poller-a\ntopic readwrite vistrel/#\n");
    // Nothing left over beside them but the lock.
    const QStringList left = QDir(d).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList({".make-users.lock", "acl", "passwd"}));
}

// The example ACL beside the script is what the script writes for its users.
TEST(makeUsers, theExampleAclIsWhatTheScriptWrites)
{
    const auto ruleLines = [](const QByteArray& text) {
        QList<QByteArray> out;
        for (const QByteArray& l : text.split('\n'))
            if (!l.trimmed().isEmpty() && !l.startsWith('#')) out << l;
        return out;
    };
    int rc = -1;
    const QString written = run(
        "bash", {tools + "/make-users.sh", "--acl", "poller:poller-a:north", "operator:alice", "viewer:bob"}, {}, &rc);
    ASSERT_EQ(rc, 0) << written.toStdString();
    EXPECT_EQ(ruleLines(readAll(tools + "/acl.example")), ruleLines(written.toUtf8()));
}

// tools/team/mosquitto.conf dropped into Debian's conf.d: Debian's own main file with it
// starts a broker that takes a TLS login of the team.
TEST(brokerConfiguration, isADropInDebiansMainFileAccepts)
{
    const QString debianMain = QStringLiteral("/etc/mosquitto/mosquitto.conf");
    ASSERT_TRUE(QFile::exists(debianMain)) << "Debian's mosquitto package is not installed";
    QTemporaryDir dir;
    const QString d = dir.path();
    const QString address = QStringLiteral("127.0.29.32");
    QDir().mkpath(d + "/conf.d");
    QDir().mkpath(d + "/vistrel");
    QDir().mkpath(d + "/lib");
    // Debian's main file as it stands, its paths in the test's folder.
    QByteArray main = readAll(debianMain);
    ASSERT_FALSE(main.isEmpty());
    QByteArray redirected;
    for (const QByteArray& l : main.split('\n')) {
        if (l.startsWith("pid_file ")) redirected += "pid_file " + (d + "/mosquitto.pid").toUtf8();
        else if (l.startsWith("persistence_location ")) redirected += "persistence_location " + (d + "/lib/").toUtf8();
        else if (l.startsWith("log_dest file ")) redirected += "log_dest file " + (d + "/mosquitto.log").toUtf8();
        else if (l.startsWith("include_dir ")) redirected += "include_dir " + (d + "/conf.d").toUtf8();
        else redirected += l;
        redirected += '\n';
    }
    ASSERT_TRUE(redirected.contains("persistence_location")); // what clashed with the old drop-in
    QFile mainOut(d + "/mosquitto.conf");
    ASSERT_TRUE(mainOut.open(QIODevice::WriteOnly));
    mainOut.write(redirected);
    mainOut.close();
    // The drop-in as docs/team-admin.md says to install it, its paths in the test's folder.
    QByteArray dropIn = readAll(tools + "/mosquitto.conf");
    dropIn.replace("/etc/mosquitto/vistrel/", (d + "/vistrel/").toUtf8());
    // Its plugin as this build made it, where the package installs it.
    const QByteArray plugin = "\nplugin /usr/lib/vistrel-team-tools/vistrel-clientid.so\n";
    ASSERT_TRUE(dropIn.contains(plugin));
    dropIn.replace(plugin, "\nplugin " VISTREL_CLIENTID_PLUGIN "\n");
    dropIn.replace("\nlistener 8883\n", "\nlistener 8883 " + address.toUtf8() + "\n");
    QFile dropOut(d + "/conf.d/vistrel.conf");
    ASSERT_TRUE(dropOut.open(QIODevice::WriteOnly));
    dropOut.write(dropIn);
    dropOut.close();
    // The test runs the broker as its own user, not Debian's mosquitto.
    QFile asUs(d + "/conf.d/zz-test.conf");
    ASSERT_TRUE(asUs.open(QIODevice::WriteOnly));
    asUs.write("user root\n"); // only a broker started as root changes its user
    asUs.close();
    ASSERT_EQ(testsupport::makeCa("Vistrel test CA", d + "/vistrel/ca.crt", d + "/vistrel/ca.key"), "");
    ASSERT_EQ(testsupport::makeSigned(d + "/vistrel/ca.crt", d + "/vistrel/ca.key", address, "IP:" + address, true,
                                      d + "/vistrel/server.crt", d + "/vistrel/server.key"),
              "");
    int rc = -1;
    const QString users = run("bash", {tools + "/make-users.sh", d + "/vistrel", "operator:alice"}, "alice-pw\n", &rc);
    ASSERT_EQ(rc, 0) << users.toStdString();

    QProcess broker;
    broker.setProcessChannelMode(QProcess::MergedChannels);
    broker.start("mosquitto", {"-c", d + "/mosquitto.conf"});
    ASSERT_TRUE(broker.waitForStarted(10000));
    const bool up = waitUntil(
        [&] { return readAll(d + "/mosquitto.log").contains(" running") || broker.state() != QProcess::Running; },
        30000);
    const QByteArray said = broker.readAll() + readAll(d + "/mosquitto.log");
    ASSERT_TRUE(up && broker.state() == QProcess::Running) << said.toStdString();
    const QString answer = run("mosquitto_pub",
                               {"-h",
                                address,
                                "-p",
                                "8883",
                                "--cafile",
                                d + "/vistrel/ca.crt",
                                "-u",
                                "alice",
                                "-P",
                                "alice-pw",
                                "-I",
                                "alice:",
                                "-V",
                                "mqttv5",
                                "-q",
                                "1",
                                "-d",
                                "-t",
                                teamTopics::closedEventsRequest("campus", "alice"),
                                "-m",
                                "{}"},
                               {}, &rc);
    EXPECT_EQ(rc, 0) << answer.toStdString();
    EXPECT_TRUE(answer.contains("received PUBACK")) << answer.toStdString();
    // Another user's client id is refused.
    run("mosquitto_pub",
        {"-h", address, "-p", "8883", "--cafile", d + "/vistrel/ca.crt", "-u", "alice", "-P", "alice-pw", "-i",
         "poller-a:vistrel-poller", "-t", teamTopics::closedEventsRequest("campus", "alice"), "-m", "{}"},
        {}, &rc);
    EXPECT_NE(rc, 0);
    broker.terminate();
    broker.waitForFinished(20000);
}

} // namespace
