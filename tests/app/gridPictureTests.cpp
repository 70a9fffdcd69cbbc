// The grid as the operator sees it against simulated devices (127.0.31.x): the pictures of
// lamps warming, cooling before a restart, asked for on a locked panel, near and past the end
// of their life, of a firmware transfer while it runs and of a room's notes, found in the
// drawn cells; device texts that look like markup (a room's name,
// an alert button's name) shown as the text they are in the grid's tip.
#include "tests/app/windowFixture.h"

#include "app/window/cTooltip.h"
#include "app/dialogs/frmNotes.h"
#include "platform/notesEditor.h"
#include "roomlist/gridImages.h"
#include "tests/support/startSimulator.h"
#include "tests/support/waitUntil.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

using apptest::windowFixture;

namespace {

// Returns the zero-based grid column whose room-list column (one-based, hence c - 1) carries the
// given display rule, so a test reaches a column by its rule whatever order the columns stand in;
// -1 when no column has that rule.
int columnOfRule(frmVistrel& w, const char* rule)
{
    for (qint16 c = 1; c <= w.roomList()->colCount(); ++c)
        if (w.roomList()->ColumnDisplayRule(c) == QLatin1String(rule)) return c - 1;
    return -1;
}

// Gives the one-based room-list row of the room whose FQDN equals host, the same numbering the
// grid model's cell rows use below; -1 when no room has it.
int rowOfHost(frmVistrel& w, const QString& host)
{
    for (int r = 1; r <= w.roomList()->roomCount(); ++r)
        if (w.roomList()->room(r)->roomFQDN() == host) return r;
    return -1;
}

// The view's model counts rows from zero, so grid row r (1 for the first room) is model row r - 1.
QModelIndex indexOf(frmVistrel& w, int gridRow, int col) { return apptest::grid(w)->model()->index(gridRow - 1, col); }

// The cell as the grid draws it now.
QImage drawnCell(frmVistrel& w, int gridRow, int col)
{
    // Scrolling the index into view first matters: a row outside the viewport has a visual rect
    // the viewport's grab would not show.
    const QModelIndex i = indexOf(w, gridRow, col);
    apptest::grid(w)->scrollTo(i);
    return apptest::grid(w)
        ->viewport()
        ->grab(apptest::grid(w)->visualRect(i))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// True when the picture stands somewhere in the drawn cell: every opaque pixel of it is
// there, at one place.
bool showsPicture(const QImage& cell, const QPixmap& picture)
{
    // Both images are compared as ARGB32 pixels; a null picture is refused here because with zero
    // width and height the search below would match at once.
    const QImage pic = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    if (pic.isNull()) return false;
    // Each placement where the picture fits wholly inside the cell is tried; a 16x16 picture in a
    // 100x20 cell gives 85 x 5 = 425 placements.
    for (int y0 = 0; y0 + pic.height() <= cell.height(); ++y0)
        for (int x0 = 0; x0 + pic.width() <= cell.width(); ++x0) {
            bool all = true;
            for (int y = 0; y < pic.height() && all; ++y)
                for (int x = 0; x < pic.width() && all; ++x) {
                    const QRgb p = pic.pixel(x, y);
                    // Only fully opaque picture pixels are compared, and the cell's alpha is
                    // masked off: partly transparent edges blend with the cell's background and
                    // would never match the picture's own colour.
                    if (qAlpha(p) == 255 && (cell.pixel(x0 + x, y0 + y) & 0xFFFFFF) != (p & 0xFFFFFF)) all = false;
                }
            if (all) return true;
        }
    return false;
}

void writeList(const QString& path, const QStringList& hosts)
{
    QByteArray content;
    for (const QString& h : hosts) content += h.toLatin1() + ";0\r\n";
    apptest::writeFile(path, content);
}

bool polled(frmVistrel& w, int rooms)
{
    // The room count is checked first so the loop below never asks for a room that is not there.
    if (w.roomList()->roomCount() != rooms) return false;
    // Every room must have valid data and at least one response, so the pictures below come from
    // the devices' state and not from a room's first, empty look.
    for (int r = 1; r <= rooms; ++r)
        if (!w.roomList()->room(r)->dataIsValid || w.roomList()->room(r)->responseCnt < 1) return false;
    return true;
}

} // namespace

TEST(gridPictures, lampWarningsATransferWhileItRunsAndNotesAreDrawnInTheirCells)
{
    windowFixture f;
    // Small refresh and timeout settings, saved before the window starts, keep the polling
    // frequent enough for the waits below.
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    roomsim::roomSimulator sim;
    const QString fine = "127.0.31.1", close = "127.0.31.2", over = "127.0.31.3", locked = "127.0.31.5";
    // Against a life of 3000 hours these give the percentages looked at below: 1200 is 40 %, 2500
    // is 83 %, 3100 is 103 %.
    const int lampHours[] = {1200, 2500, 3100, 1200}; // of 3000
    // Lamps that stay in their phase (no phase end): warming, cooling, warming on a locked panel.
    const roomsim::powerState power[] = {roomsim::powerState::off, roomsim::powerState::warming2,
                                         roomsim::powerState::cooling, roomsim::powerState::warming1};
    // The simulator's room indices follow this order, so index 0 is fine, 1 close, 2 over and 3
    // locked in the updates below.
    for (const QString& host : {fine, close, over, locked}) sim.addRoom({host, 80, roomsim::deviceKind::panel});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    // Only index 3, the locked panel, is locked; a phase end of 0 holds each lamp in its phase.
    for (int i = 0; i < 4; ++i)
        sim.update(i, [&](roomsim::roomState& s) {
            s.lampHours = lampHours[i];
            s.power = power[i];
            s.powerPhaseEndsMs = 0;
            s.locked = i == 3;
        });
    // Notes editors are made by frmNotes::maker(), so the double-click below opens a frmNotes
    // window the test can find among the top-level widgets.
    testsupport::replacement<platform::iNotesEditorMaker*> notesEditors(&platform::setNotesEditorMaker,
                                                                        frmNotes::maker());

    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    writeList(f.folder + "/rooms.mrl", {fine, close, over, locked});
    ASSERT_TRUE(w.openRoomList(f.folder + "/rooms.mrl"));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return polled(w, 4); }, 30000));
    // Columns are found by display rule, not caption; each must exist before any cell is read.
    const int powerCol = columnOfRule(w, "3"), lamp = columnOfRule(w, "6"), info = columnOfRule(w, "7"),
              notes = columnOfRule(w, "18");
    ASSERT_GE(powerCol, 0);
    ASSERT_GE(lamp, 0);
    ASSERT_GE(info, 0);
    ASSERT_GE(notes, 0);

    struct seen {
        QString key;
        QImage drawn;
    };
    QMap<QString, seen> cases;
    // A case keeps the model's picture key and the drawn cell together; a name looked at again
    // replaces its earlier entry.
    auto look = [&](const QString& what, int gridRow, int col) {
        cases[what] = {w.gridModel()->cell(gridRow, col).pictureKey, drawnCell(w, gridRow, col)};
    };
    look("lamp at 40 %", rowOfHost(w, fine), lamp);
    look("lamp at 83 %", rowOfHost(w, close), lamp);
    look("lamp at 103 %", rowOfHost(w, over), lamp);
    look("lamp warming", rowOfHost(w, close), powerCol);
    look("lamp cooling before a restart", rowOfHost(w, over), powerCol);
    look("lamp asked for on a locked panel", rowOfHost(w, locked), powerCol);

    // A firmware transfer of eight blocks: every row update it causes is looked at as it
    // comes, so that each turn of the picture is seen whatever the machine's speed.
    const int transferRow = rowOfHost(w, fine);
    // The transfer goes to the selected room, so fine's row is selected; every dialog is accepted
    // and the file opened is an 8 * 64 byte firmware file.
    f.selectRows(transferRow, transferRow);
    f.dialogs.onExec = [](QDialog& d) {
        d.accept();
        return int(QDialog::Accepted);
    };
    f.openAnswers << f.list("interface.fw", QByteArray(8 * 64, 'f'));
    roomObj& sending = *w.roomList()->room(transferRow);
    bool started = false;
    // Only changes whose row range covers fine's row, given in model rows (row - 1), count, and
    // only while the download runs.
    const QMetaObject::Connection watch =
        QObject::connect(apptest::grid(w)->model(), &QAbstractItemModel::dataChanged, &w,
                         [&](const QModelIndex& from, const QModelIndex& to) {
                             const int row = rowOfHost(w, fine);
                             if (row - 1 < from.row() || row - 1 > to.row() || !sending.inDownload()) return;
                             // started records that a download was seen, so the wait below cannot
                             // end before the transfer has begun, when inDownload is still false.
                             started = true;
                             const QString key = w.gridModel()->cell(row, info).pictureKey;
                             const QString what = "transfer, " + key;
                             // Each dlrot key is kept at its first sighting only; the expected
                             // table needs dlrot0 to dlrot3.
                             if (key.startsWith("dlrot") && !cases.contains(what)) look(what, row, info);
                         });
    ASSERT_TRUE(apptest::click(w, "mnuActionUpdate(0)"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return started && !sending.inDownload(); }, 60000));
    // The watcher is disconnected before the notes step so later row updates add no cases.
    QObject::disconnect(watch);
    EXPECT_FALSE(sending.downloadError) << sending.downloadFailureMsg().toStdString();
    // At least eight block writes: one per block of the eight-block file.
    EXPECT_GE(sim.state(0).blockWrites, 8);

    // Notes typed into the room's notes window, opened by a double-click on its Notes cell.
    const QPoint at = apptest::grid(w)->visualRect(indexOf(w, transferRow, notes)).center();
    // The single click gives the press on the Notes cell that the double-click then acts on, as
    // the grid's double-click works on the pressed column of a selected row.
    QTest::mouseClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(apptest::grid(w)->viewport(), Qt::LeftButton, {}, at);
    frmNotes* editor = nullptr;
    // The notes window appears after the double-click's handling; visible top-level widgets are
    // searched for up to 5 s.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (auto* n = qobject_cast<frmNotes*>(t); n && n->isVisible()) editor = n;
            return editor != nullptr;
        },
        5000));
    // The cell is looked at while the editor stays open, so what is drawn follows the text as it
    // is typed.
    QTest::keyClicks(editor->txtNotes, "bulb ordered");
    look("notes", transferRow, notes);
    // Selecting all first makes the typed link replace the earlier text rather than follow it.
    editor->txtNotes->selectAll();
    QTest::keyClicks(editor->txtNotes, "http://wiki/room3");
    look("notes that are a link", transferRow, notes);
    editor->close();

    const struct {
        const char* what;
        imageList list;
        const char* key;
    } expected[] = {
        {"lamp at 40 %", imageList::lampStatus, "ok"},
        {"lamp at 83 %", imageList::lampStatus, "close"},
        {"lamp at 103 %", imageList::lampStatus, "over"},
        {"lamp warming", imageList::powerStatus, "warm2"},
        {"lamp cooling before a restart", imageList::powerStatus, "restrike"},
        {"lamp asked for on a locked panel", imageList::powerStatus, "attempt"},
        {"transfer, dlrot0", imageList::roomStatus, "dlrot0"},
        {"transfer, dlrot1", imageList::roomStatus, "dlrot1"},
        {"transfer, dlrot2", imageList::roomStatus, "dlrot2"},
        {"transfer, dlrot3", imageList::roomStatus, "dlrot3"},
        {"notes", imageList::roomStatus, "notesPresent"},
        {"notes that are a link", imageList::roomStatus, "openurl"},
    };
    QList<QImage> drawn;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.what);
        ASSERT_TRUE(cases.contains(e.what));
        const seen& s = cases[e.what];
        EXPECT_EQ(s.key, e.key);
        // Besides the key, the picture must be found in the drawn cell, and each drawn cell must
        // differ from every earlier one.
        EXPECT_TRUE(showsPicture(s.drawn, gridImages::picture(e.list, e.key)));
        for (const QImage& other : drawn) EXPECT_TRUE(s.drawn != other); // no two cases look alike
        drawn << s.drawn;
    }
    // Equal sizes catch any recorded case the table lacks, such as a transfer key beyond dlrot3.
    EXPECT_EQ(cases.size(), int(std::size(expected)));
    QImage shot = w.grab().toImage();
    // The screenshot is saved only when the output folder is set in the environment.
    const QString out = qEnvironmentVariable("VISTREL_TEST_OUTPUT");
    if (!out.isEmpty()) shot.save(out + "/gridPictures.png");
    // sim, declared after f, is destroyed before the window, so the rooms are deleted here while
    // the simulator still runs.
    w.roomList()->roomDeleteAll();
}

TEST(gridPictures, markupInADevicesTextsShowsAsTextInTheGridTip)
{
    windowFixture f;
    platform::saveSetting("Vistrel", "General", "TCPRefreshInt", "1");
    platform::saveSetting("Vistrel", "General", "TCPTimeoutInt", "2");
    // Both texts hold markup; the tips must show them character for character.
    const QByteArray name = "<b>x</b><img src=\"file:///etc/passwd\">";
    const QByteArray button = "<i>Help</i> & <a href=\"http://example.org/\">here</a>";
    roomsim::roomSimulator sim;
    const QString host = "127.0.31.4";
    sim.addRoom({host, 80, roomsim::deviceKind::controller});
    ASSERT_TRUE(testsupport::startSimulator(sim));
    sim.update(0, [&](roomsim::roomState& s) {
        s.roomName = name;
        s.alertButtonName = button;
        s.alerts = 0x0800; // the alert button pressed
    });

    frmVistrel& w = f.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    writeList(f.folder + "/rooms.mrl", {host});
    ASSERT_TRUE(w.openRoomList(f.folder + "/rooms.mrl"));
    ASSERT_TRUE(testsupport::waitUntilOpened(*w.roomList()));
    // The alert message must have arrived too, since the rule 7 tip quotes the alert button's
    // name.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return polled(w, 1) && !w.roomList()->room(1)->alertMsgs.isEmpty(); }, 30000));

    const struct {
        const char* rule;
        QString tip;
    } cases[] = {
        {"1", QString::fromLatin1(name)},
        {"7", "The user has pressed the '" + QString::fromLatin1(button) + "' alert button."},
    };
    // The tip widget is taken once for its font and, after each case, its width.
    QWidget* tip = apptest::named<cTooltip>(w, "gToolTip")->hWnd();
    ASSERT_NE(tip, nullptr);
    const QFontMetrics fm(tip->font());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const int col = columnOfRule(w, c.rule);
        ASSERT_GE(col, 0);
        const QPoint at = apptest::grid(w)->visualRect(indexOf(w, 1, col)).center();
        QTest::mouseMove(apptest::grid(w)->viewport(), at);
        // A ToolTip help event is sent straight to the viewport so the tip shows without waiting
        // for a hover delay.
        QHelpEvent help(QEvent::ToolTip, at, apptest::grid(w)->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(apptest::grid(w)->viewport(), &help);
        ASSERT_TRUE(apptest::named<cTooltip>(w, "gToolTip")->tipVisible());
        EXPECT_EQ(apptest::named<cTooltip>(w, "gToolTip")->tipText(), c.tip);
        // Drawn as the characters they are: the tip is as wide as the markup's own text,
        // not as the one letter or word that markup would show.
        EXPECT_GE(tip->width(), fm.horizontalAdvance(c.tip.left(12))) << tip->width();
    }
    w.roomList()->roomDeleteAll();
}
