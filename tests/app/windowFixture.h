#pragma once
// The main window offscreen with the real room list, every dialog answered by a fake and
// every replacement put back when the fixture ends. Rooms either point at loopback
// addresses nobody serves (127.0.11.x), so they only fail to connect, or run on recording
// connections with a status the test sets (rooms()).
#include "app/window/frmVistrel.h"
#include "tests/support/waitUntil.h"

#include "platform/settingsStore.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/vistrelObj.h"
#include "tests/app/menuItems.h"
#include "tests/room/roomTestSupport.h"
#include "tests/support/fakeDesktopShell.h"
#include "tests/support/fakeDialogs.h"
#include "tests/support/fakeMessageBox.h"
#include "tests/support/replacement.h"
#include "tests/support/tempUserDirs.h"

#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTest>

namespace apptest {

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

// Notes editors that record the caption they were shown with; installed for their lifetime.
struct recordingNotes final : platform::iNotesEditorMaker {
    struct editor final : iNotesEditor {
        explicit editor(QStringList& log) : m_log(log) {}
        void showNotes(const QString& caption, const QString&, QWidget*) override { m_log << caption; }
        QStringList& m_log;
    };
    explicit recordingNotes(QStringList& log) : m_log(log) {}
    std::unique_ptr<iNotesEditor> make() override { return std::make_unique<editor>(m_log); }
    QStringList& m_log;
    testsupport::replacement<platform::iNotesEditorMaker*> m_installed{&platform::setNotesEditorMaker, this};
};

// What a room on a recording connection is, for the Actions menu's rules.
enum class roomKind { panelOff, panelOnLocked, panelNotPolled, controller };

struct windowFixture {
    testsupport::tempUserDirs dirs;
    testsupport::fakeMessageBox boxes;
    testsupport::fakeDesktopShell shell;
    testsupport::fakeFileDialogs files;
    testsupport::fakeModalDialogs dialogs;
    testsupport::replacement<bool> mode{&platform::setTestMode, false};
    QString folder = dirs.root() + "/lists";
    QStringList& saveAnswers = files.saveAnswers;
    QStringList& openAnswers = files.openAnswers;
    std::unique_ptr<frmVistrel> w;

    windowFixture()
    {
        QDir().mkpath(folder);
        platform::saveSetting("Vistrel", "General", "LogPath", dirs.root() + "/logs");
        QDir().mkpath(dirs.root() + "/logs");
    }
    ~windowFixture() { w.reset(); }
    frmVistrel& start(const QStringList& args = {})
    {
        w = std::make_unique<frmVistrel>();
        EXPECT_TRUE(w->startup(parseArguments(args)));
        EXPECT_TRUE(testsupport::waitUntilOpened(*w->roomList()));
        w->show();
        return *w;
    }
    QString list(const char* name, const QByteArray& content)
    {
        const QString p = folder + "/" + name;
        writeFile(p, content);
        return p;
    }
    // Rooms 127.0.11.1.. on recording connections, of these kinds, with valid data; every
    // action they are sent waits in their pending slot (a request is in flight), where the
    // test reads the code and the data.
    void addRooms(const std::vector<roomKind>& kinds)
    {
        vistrelObj& l = *w->roomList();
        l.setRoomMaker([] { return std::make_unique<roomObj>(std::make_unique<roomtest::fakeConn>()); });
        for (size_t i = 0; i < kinds.size(); ++i) {
            l.roomAdd(QString("127.0.11.%1").arg(i + 1), 0);
            roomObj& r = *l.room(l.roomCount());
            r.dataIsValid = true;
            r.setPanlResponding(true);
            r.setWevloIsPolling(true);
            r.setProductType(ptOstrikPanel);
            r.setProjectorPower(eLampState::Off);
            switch (kinds[i]) {
            case roomKind::panelOff: break;
            case roomKind::panelOnLocked:
                r.setProjectorPower(eLampState::On);
                r.setPanelLocked(true);
                break;
            case roomKind::panelNotPolled: r.setWevloIsPolling(false); break;
            case roomKind::controller:
                r.setProductType(ptTQX);
                r.setProjectorPower(eLampState::On);
                break;
            }
            roomObjTestAccess::inFlight(r) = true;
        }
    }
    // Rooms of these hosts on recording connections whose device does not answer: each
    // poll fails to connect. The rooms the list makes from then on are on recording
    // connections too (silentConns holds them all).
    void addSilentRooms(const QStringList& hosts)
    {
        vistrelObj& l = *w->roomList();
        l.setRoomMaker([this] {
            auto c = std::make_unique<roomtest::fakeConn>();
            silentConns.push_back(c.get());
            return std::make_unique<roomObj>(std::move(c));
        });
        const size_t first = silentConns.size();
        for (const QString& h : hosts) l.roomAdd(h, 0);
        for (size_t i = first; i < silentConns.size(); ++i) silentConns[i]->reply(eHttpRetSocketError, "", "", 10061);
    }
    std::vector<roomtest::fakeConn*> silentConns;
    roomObj& room(int row) { return *w->roomList()->room(row); }
    // Selects grid rows first..last as the operator does: a click and a shift-click.
    void selectRows(int first, int last)
    {
        QTableView* g = apptest::grid(*w);
        auto centre = [&](int row) { return g->visualRect(g->model()->index(row - 1, 0)).center(); };
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, centre(first));
        if (last != first) QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(last));
    }
};

} // namespace apptest
