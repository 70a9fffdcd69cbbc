// The sizes the operator meets first: a fresh user's main window, large enough for the grid
// and within the screen; the audit window's labels and columns and the event list's columns
// whole. Offscreen the screen is 800 by 600; under Xvfb (app_tests_xvfb) a laptop's 1366 by
// 768, where the windows are also kept as pictures in the build folder.
#include "tests/app/windowFixture.h"
#include "tests/support/waitUntil.h"

#include "app/events/eventListDock.h"
#include "app/events/frmAcknowledge.h"
#include "app/events/frmAudit.h"
#include "app/events/vistrelEvents.h"
#include "events/eventCenter.h"
#include "events/eventTableModel.h"

#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTableWidget>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace {

QString shotDir()
{
    const QString dir = qEnvironmentVariable("VISTREL_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    return dir;
}

// The room a column's cell text needs, as the view draws it (its margins included).
int needed(const QAbstractItemView& v, const QString& text)
{
    return v.fontMetrics().horizontalAdvance(text) + 2 * v.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 2;
}

} // namespace

TEST(windowSizes, aFreshUsersWindowOpensLargeEnoughAndWithinTheScreen)
{
    apptest::windowFixture f;
    frmVistrel& w = f.start();
    const QRect area = w.screen()->availableGeometry();
    EXPECT_EQ(w.size(), frmVistrel::firstSize.boundedTo(area.size() - QSize(16, 40)).expandedTo(w.minimumSize()));
    EXPECT_GE(w.width(), std::min(1000, area.width() - 16));
    EXPECT_TRUE(area.contains(w.geometry())) << w.geometry().x() << "," << w.geometry().y();
    if (QTest::qWaitForWindowExposed(&w)) w.grab().save(shotDir() + "/vistrel-first-start.png");
}

// Acknowledged events in the list and lines in the audit trail: every column shows its
// texts whole (a comment and the rooms may be long: their tips hold them), and the
// audit's "From" label is a label, its key reaching the field.
TEST(windowSizes, theEventListAndTheAuditWindowShowTheirTextsWhole)
{
    apptest::windowFixture f;
    frmVistrel& w = f.start();
    vistrelEvents& ev = *vistrelEvents::of(w);
    alertSettings s;
    s.polls = 1;
    s.notify = false;
    ev.center().applySettings(s);
    f.addSilentRooms({"127.0.11.1", "127.0.11.2"});
    ASSERT_EQ(ev.center().openCount(), 2);
    std::vector<qint64> ids;
    for (const eventRecord& e : ev.center().events()) ids.push_back(e.id);
    ASSERT_EQ(ev.center().acknowledge(ids, "lamp ordered", 0), 2);
    apptest::item(w, "mnuViewEvents")->trigger();
    QTableView* list = ev.dock()->list();
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount() == 2; }, 10000));
    for (int c : {int(eventTableModel::colOpened), int(eventTableModel::colAckBy), int(eventTableModel::colAckAt),
                  int(eventTableModel::colComment)}) {
        const QString text = list->model()->index(0, c).data().toString();
        ASSERT_FALSE(text.isEmpty()) << c;
        EXPECT_GE(list->columnWidth(c), needed(*list, text)) << text.toStdString();
        const QString head = list->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_GE(list->columnWidth(c), list->horizontalHeader()->fontMetrics().horizontalAdvance(head))
            << head.toStdString();
    }
    // The event's words take the rest, whole where the window is as wide as it opens on a
    // laptop's screen.
    if (list->viewport()->width() >= 1000) {
        const QString kind = list->model()->index(0, eventTableModel::colEvent).data().toString();
        EXPECT_GE(list->columnWidth(eventTableModel::colEvent), needed(*list, kind)) << kind.toStdString();
    }
    if (QTest::qWaitForWindowExposed(&w)) w.grab().save(shotDir() + "/vistrel-event-list.png");

    bool shown = false;
    f.dialogs.onExec = [&](QDialog& d) {
        auto* a = qobject_cast<frmAudit*>(&d);
        if (!a) return int(QDialog::Rejected);
        shown = true;
        d.show();
        EXPECT_TRUE(testsupport::waitUntil([&] { return a->tblAudit->rowCount() >= 1; }, 10000));
        // No label shows an access key's "&" as a letter: each has a field it leads to.
        for (const QLabel* lbl : a->findChildren<QLabel*>())
            if (lbl->text().contains('&')) EXPECT_NE(lbl->buddy(), nullptr) << lbl->text().toStdString();
        for (const QLabel* lbl : a->findChildren<QLabel*>())
            if (lbl->text() == "&From:") EXPECT_EQ(lbl->buddy(), a->dtFrom);
        for (int c = 0; c < 3; ++c) {
            const QString text = a->tblAudit->item(0, c)->text();
            EXPECT_GE(a->tblAudit->columnWidth(c), needed(*a->tblAudit, text)) << text.toStdString();
        }
        EXPECT_TRUE(a->screen()->availableGeometry().contains(a->frameGeometry()));
        if (QTest::qWaitForWindowExposed(a)) a->grab().save(shotDir() + "/vistrel-audit.png");
        d.hide();
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(apptest::click(w, "mnuViewAudit"));
    EXPECT_TRUE(shown);
}
