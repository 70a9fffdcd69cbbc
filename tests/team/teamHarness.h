#pragma once
// A team for the tests, every part real: the main window as a console connected through
// File > Connect to Team... as a user of tests/support/mosquittoBroker.h, what it shows read
// from its grid and event list; a command published by hand as anyone with a login could
// (mosquitto_pub); and an operator's link that sees what the operator's console may see.
#include "app/dialogs/frmDoubleCheck.h"
#include "app/dialogs/frmNotes.h"
#include "app/team/frmTeamConnect.h"
#include "app/window/frmVistrel.h"
#include "console/teamConsole.h"
#include "app/events/vistrelEvents.h"
#include "events/eventCenter.h"
#include "platform/settingsStore.h"
#include "room/roomCodes.h"
#include "room/roomObj.h"
#include "roomlist/vistrelObj.h"
#include "team/mqttLink.h"
#include "team/teamMessages.h"
#include "team/teamTopics.h"
#include "tests/app/menuItems.h"
#include "tests/support/fakeDialogs.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/mosquittoBroker.h"
#include "tests/support/pollerProcess.h"
#include "tests/team/brokerLogin.h"
#include "tests/support/tempUserDirs.h"
#include "tools/roomsim/roomSimulator.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace teamtest {
using testsupport::mosquittoBroker;

inline QByteArray passwordOf(const QString& user)
{
    for (const mosquittoBroker::user& u : mosquittoBroker::defaultUsers())
        if (u.name == user) return u.password;
    ADD_FAILURE() << "no user " << user.toStdString();
    return {};
}

// A poller process logged in as its broker user (its id), polling the hosts of a list of its
// own written to folder/USER.mrl.
inline std::unique_ptr<testsupport::pollerProcess> pollerOn(const mosquittoBroker& broker, const QString& site,
                                                            const QString& folder, const QString& user,
                                                            const QByteArray& password, const QStringList& hosts)
{
    const QString list = folder + "/" + user + ".mrl";
    QFile f(list);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    for (const QString& h : hosts) f.write((h + ";2\r\n").toLatin1());
    f.close();
    testsupport::pollerProcess::setup s;
    s.list = list;
    s.brokerUrl = broker.url();
    s.site = site;
    s.user = user;
    s.password = password;
    s.caFile = broker.caPath();
    return std::make_unique<testsupport::pollerProcess>(s);
}

// How many requests of the device's log carry this command (its target holds it).
inline int requestsFor(const roomsim::roomState& s, const QByteArray& command)
{
    int n = 0;
    for (const auto& r : s.requestLog)
        if (r.target.contains(command)) ++n;
    return n;
}

// The main window as a console of the team, connected as the operator does it.
class console {
public:
    console()
    {
        platform::saveSetting("Vistrel", "General", "LogPath", dirs.root());
        w = std::make_unique<frmVistrel>();
        w->startup(cmdLineInfo{});
        w->show();
    }
    ~console()
    {
        w.reset(); // leaves the broker before the replacements go
    }
    // File > Connect to Team..., the dialog filled in and OK clicked; the rooms may come later.
    // historyDb: the team database's connection file ("" none).
    // pollers: those the operator accepts for new rooms.
    bool connect(const mosquittoBroker& broker, const QString& user, const QString& site,
                 const QString& historyDb = QString(), const QString& pollers = QStringLiteral("poller, poller-b"))
    {
        dialogs.onExec = [&broker, user, site, historyDb, pollers](QDialog& d) {
            if (auto* c = qobject_cast<frmTeamConnect*>(&d)) {
                c->txtPollers->setText(pollers);
                c->txtHistoryDb->setText(historyDb);
                c->txtBroker->setText(broker.url());
                c->txtUser->setText(user);
                c->txtPassword->setText(QString::fromUtf8(passwordOf(user)));
                c->txtCAFile->setText(broker.caPath());
                c->txtSite->setText(site);
                c->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                return d.result();
            }
            if (auto* c = qobject_cast<frmDoubleCheck*>(&d)) {
                c->cmdOK->click();
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected);
        };
        return apptest::click(*w, "mnuFileTeam") && w->team() != nullptr;
    }
    roomObj* room(const QString& host)
    {
        vistrelObj& list = *w->roomList();
        for (int i = 1; i <= list.roomCount(); ++i)
            if (list.room(i)->roomFQDN() == host) return list.room(i);
        return nullptr;
    }
    // Every one of these rooms is in the grid with the state its poller published.
    bool shows(const QStringList& hosts)
    {
        for (const QString& h : hosts) {
            roomObj* r = room(h);
            if (!r || !r->dataIsValid) return false;
        }
        return true;
    }
    int column(const QString& name)
    {
        for (qint16 c = 1; c <= w->roomList()->colCount(); ++c)
            if (w->roomList()->ColumnName(c) == name) return c - 1;
        ADD_FAILURE() << "no column " << name.toStdString();
        return 0;
    }
    int rowOf(const QString& host)
    {
        QAbstractItemModel* m = apptest::grid(*w)->model();
        const int hostColumn = column("Host");
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, hostColumn).data().toString().trimmed() == host) return r;
        return -1;
    }
    QString cell(const QString& host, const QString& columnName)
    {
        const int r = rowOf(host);
        if (r < 0) return {};
        return apptest::grid(*w)->model()->index(r, column(columnName)).data().toString().trimmed();
    }
    // Clicks the room's row, as the operator selects it.
    void select(const QString& host)
    {
        QTableView* g = apptest::grid(*w);
        const int r = rowOf(host);
        ASSERT_GE(r, 0) << host.toStdString();
        g->scrollTo(g->model()->index(r, 0));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(r, 0)).center());
    }
    // What the message boxes said, one a line.
    std::string said() const
    {
        std::string out;
        for (const auto& b : boxes.boxes) out += b.text.toStdString() + "\n";
        return out;
    }
    bool actionsEnabled() { return apptest::menu(*w, "mnuAction")->menuAction()->isEnabled(); }
    // The open events of this kind for the room.
    int openEvents(const QString& host, const QString& kind)
    {
        int n = 0;
        for (const eventRecord& e : vistrelEvents::of(*w)->center().events())
            if (e.host == host && e.kind == kind && e.isOpen()) ++n;
        return n;
    }

    // The open events of the program itself (no room's) of this kind, or whose kind begins so.
    const eventRecord* openProgramEvent(const QString& kind)
    {
        for (const eventRecord& e : vistrelEvents::of(*w)->center().events())
            if (e.host.isEmpty() && e.kind == kind && e.isOpen()) return &e;
        return nullptr;
    }
    int openProgramEvents(const QString& prefix)
    {
        int n = 0;
        for (const eventRecord& e : vistrelEvents::of(*w)->center().events())
            if (e.host.isEmpty() && e.kind.startsWith(prefix) && e.isOpen()) ++n;
        return n;
    }

    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    testsupport::fakeFileDialogs files;
    testsupport::fakeModalDialogs dialogs;
    std::unique_ptr<frmVistrel> w;
};

// The program's notes window once one is shown (within ms); null when none came.
inline frmNotes* shownNotesWindow(int ms = 10000)
{
    frmNotes* notes = nullptr;
    QDeadlineTimer deadline(ms);
    while (!notes && !deadline.hasExpired()) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* n = qobject_cast<frmNotes*>(w); n && n->isVisible()) notes = n;
        if (!notes) QTest::qWait(20);
    }
    return notes;
}

// Publishes as a user by hand, as anyone with a login could (mosquitto_pub, MQTT 5, QoS 1):
// the broker's reason code in its PUBACK, or -1 when none came.
inline int publishByHand(const mosquittoBroker& broker, const QString& user, const QString& topic,
                         const QByteArray& payload)
{
    QProcess pub;
    pub.setProcessChannelMode(QProcess::MergedChannels);
    pub.start("mosquitto_pub", {"-h",       broker.address(),
                                "-p",       QString::number(mosquittoBroker::tlsPort),
                                "--cafile", broker.caPath(),
                                "-u",       user,
                                "-P",       QString::fromUtf8(passwordOf(user)),
                                "-I",       user + ":",
                                "-V",       "mqttv5",
                                "-q",       "1",
                                "-d",       "-t",
                                topic,      "-s"});
    pub.write(payload);
    pub.closeWriteChannel();
    if (!pub.waitForFinished(20000)) return -1;
    const QByteArray out = pub.readAll();
    const qsizetype at = out.indexOf("received PUBACK");
    if (at < 0) return -1;
    const qsizetype rc = out.indexOf("RC:", at);
    return rc < 0 ? -1 : out.mid(rc + 3, out.indexOf(')', rc) - rc - 3).toInt();
}

// Connects as a user with a client id of its choosing, as any MQTT client may try: mosquitto_pub's
// exit code (0 when the broker took the login).
inline int connectByHand(const mosquittoBroker& broker, const QString& user, const QString& clientId)
{
    QProcess pub;
    pub.setProcessChannelMode(QProcess::MergedChannels);
    pub.start("mosquitto_pub", {"-h", broker.address(), "-p", QString::number(mosquittoBroker::tlsPort), "--cafile",
                                broker.caPath(), "-u", user, "-P", QString::fromUtf8(passwordOf(user)), "-V", "mqttv5",
                                "-i", clientId, "-t", "vistrel/probe", "-m", "x"});
    if (!pub.waitForFinished(20000)) return -1;
    return pub.exitStatus() == QProcess::NormalExit ? pub.exitCode() : -1;
}

inline QByteArray powerOnCommand(const QString& id)
{
    teamMessages::commandMsg c;
    c.id = id;
    c.by = QStringLiteral("by hand");
    c.kind = teamMessages::commandKind::action;
    c.code = evActionPowerOn;
    return teamMessages::encodeCommand(c);
}

// What a site's topics carry for a user, seen as that user's console sees it (a link of its own).
class watcher : public QObject {
public:
    watcher(const mosquittoBroker& broker, const QString& site, const QString& user = QStringLiteral("operator"))
    {
        const mqttLink::options o = brokerLogin(broker, user, passwordOf(user));
        QObject::connect(
            &link, &mqttLink::message, this,
            [this](const QString& topic, const QByteArray& payload, bool) { seen << qMakePair(topic, payload); });
        for (const QString& pattern : teamTopics::consoleSubscriptions(site, user)) link.subscribe(pattern, 1);
        link.start(o);
    }
    // The outcomes of one command that came by so far.
    QList<teamMessages::outcomeState> outcomes(const QString& id) const
    {
        QList<teamMessages::outcomeState> states;
        for (const auto& [topic, payload] : seen) {
            teamMessages::outcomeMsg m;
            QString why;
            teamTopics::parsed t;
            if (teamTopics::parse(topic, t).isEmpty() && t.what == teamTopics::kind::outcome &&
                teamMessages::decodeOutcome(payload, m, why) && m.id == id)
                states << m.state;
        }
        return states;
    }
    mqttLink link;
    QList<QPair<QString, QByteArray>> seen;
};

} // namespace teamtest
