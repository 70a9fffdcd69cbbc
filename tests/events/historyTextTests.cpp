// Texts a room's history window lays out come from the store bounded: a legend or an alert
// title of 50 MB written into events.sqlite (a damaged or hostile file) reaches the window
// cut to historyStore::maxShownText characters with a mark, never whole.
#include "eventsTestSupport.h"
#include "events/eventCenter.h"
#include "events/eventRecorder.h"
#include "historystore/historyStore.h"
#include "tests/support/tempUserDirs.h"
#include "tests/support/waitUntil.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr qint64 hourMs = 3600 * 1000, dayMs = 24 * hourMs;
constexpr qint64 t0 = 1797292800000; // 2026-12-15 00:00 UTC

bool exec(const QString& path, const QString& sql)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "hostile");
        db.setDatabaseName(path);
        QSqlQuery q(db);
        ok = db.open() && q.exec(sql);
        if (!ok) ADD_FAILURE() << q.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase("hostile");
    return ok;
}

} // namespace

TEST(historyTexts, aHugeLegendOrAlertTitleInTheStoreReachesTheWindowCutWithAMark)
{
    testsupport::tempUserDirs dirs;
    const QString path = dirs.dataHome() + "/Vistrel/events.sqlite";
    const QString host = "10.0.0.1";
    const QString shortLegend = QString(historyStore::maxShownText, QChar('L'));
    {
        eventCenter center;
        center.setHistoryClock([] { return t0; });
        QSignalSpy inUse(&center, &eventCenter::storeInUse);
        center.start(path);
        ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
        std::vector<historyChange> rows{
            {t0 - hourMs, host, historySeries::input, 1, "before"},        // in force when the range starts
            {t0 - hourMs, host, historySeries::alert, 1, "raised before"}, // still raised then
            {t0 + hourMs, host, historySeries::input, 2, "within"},        // a change inside the range
            {t0 + 2 * hourMs, host, historySeries::input, 3, shortLegend}, // as long as is shown: whole
            {t0 + 3 * hourMs, host, historySeries::alert, 1, "raised within"},
        };
        center.recorder().recordHistory(rows);
        center.recorder().flush();
    }
    // 50 MB in every text but the one exactly at the bound.
    ASSERT_TRUE(exec(path, "UPDATE history SET text = replace(hex(zeroblob(25000000)), '00', 'xy') WHERE text <> '" +
                               shortLegend + "'"));

    eventCenter center;
    center.setHistoryClock([] { return t0; });
    QSignalSpy inUse(&center, &eventCenter::storeInUse);
    center.start(path);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inUse.count() == 1; }, 10000));
    std::optional<roomHistory> got;
    QObject receiver;
    center.recorder().queryRoom(host, t0, t0 + dayMs, &receiver, [&](const roomHistory& h) { got = h; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return got.has_value(); }, 60000));
    ASSERT_TRUE(got->available) << got->error.toStdString();
    ASSERT_EQ(got->input.size(), 3u);
    ASSERT_EQ(got->alerts.size(), 2u);
    for (const historyPoint* p : {&got->input[0], &got->input[1], &got->alerts[0], &got->alerts[1]}) {
        EXPECT_EQ(p->text.size(), historyStore::maxShownText);
        EXPECT_TRUE(p->text.startsWith("xyxy"));
        EXPECT_EQ(p->text.back(), QChar(0x2026));
    }
    EXPECT_EQ(got->input[2].text, shortLegend);
}
