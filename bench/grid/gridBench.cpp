// The room grid at scale, offscreen, without network: rooms are fed status pages recorded
// from the device simulator through their connection objects' events, as the worker
// would deliver them. For 1,000 and 10,000 rooms it prints, beside each figure, the same
// work done the plain Qt way (a QStandardItemModel with one item per cell in a
// QTableView, rows found through a hash) measured in the same run, and their ratio:
//   load: adding the rooms and showing their first status (both parts also apart), and
//   drawing every row again;
//   a burst of 10,000 row updates (a changed page parsed and its row drawn), and the row
//   redraw alone;
//   a text sort (Name) and a numeric sort (Lamp);
//   hiding a column and moving a column;
//   the comma-separated export.
// Every step ends with the views' pending work done (layout and painting).
// Sort, column hide and move and a filter keystroke are measured again while a filter
// hides most rows, each after every row was drawn anew, beside the same gesture
// unfiltered (the first keystroke: beside the same keystroke over rows already filtered once).
//
// Usage: grid_bench [room counts, default 1000 10000]
#include "platform/settingsStore.h"
#include "bench/support/recordedRooms.h"
#include "room/VistrelCommon.h"
#include "room/roomObj.h"
#include "roomlist/columnObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/gridImages.h"
#include "roomlist/rowRenderer.h"
#include "roomlist/vistrelObj.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>
#include <functional>
#include <memory>
#include <vector>

namespace {

using benchsupport::recordedPage;
using benchsupport::recordPages;
using benchsupport::replayConn;

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

struct figure {
    double value = 0;
    qint64 storeWrites = 0; // settings file writes within the step
};

// Runs one step of the room list, ending with the views' pending work; notes the
// settings file writes it made.
figure measure(const std::function<void()>& step, double scale = 1)
{
    const qint64 before = platform::settingsFileWrites();
    QElapsedTimer t;
    t.start();
    step();
    settle();
    figure f;
    f.value = double(t.nsecsElapsed()) / 1e6 * scale;
    f.storeWrites = platform::settingsFileWrites() - before;
    return f;
}

double measurePlain(const std::function<void()>& step, double scale = 1)
{
    QElapsedTimer t;
    t.start();
    step();
    settle();
    return double(t.nsecsElapsed()) / 1e6 * scale;
}

void print(int n, const char* what, const figure& ours, double baseline, const char* unit)
{
    std::printf("rooms=%-6d %-26s %10.2f %s   baseline %10.2f %s   ratio %5.2f", n, what, ours.value, unit, baseline,
                unit, baseline > 0 ? ours.value / baseline : 0.0);
    if (ours.storeWrites > 0) std::printf("   (settings file written %lld times)", ours.storeWrites);
    std::printf("\n");
    std::fflush(stdout);
}

// The plain Qt way of the same grid: one QStandardItem per cell, filled from the same
// rendering rules, rows found through a hash.
class plainGrid : public iRoomList {
public:
    plainGrid()
    {
        model.setColumnCount(int(columnTable.size()));
        QStringList heads;
        for (const columnDef& d : columnTable) heads << d.name;
        model.setHorizontalHeaderLabels(heads);
        view.setModel(&model);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.verticalHeader()->hide();
        view.resize(1400, 800);
        view.show();
    }
    void add(std::unique_ptr<roomObj> r)
    {
        QList<QStandardItem*> items;
        for (size_t c = 0; c < columnTable.size(); ++c) items << new QStandardItem;
        row.insert(r->roomFQDN(), model.rowCount());
        rooms.push_back(std::move(r));
        model.appendRow(items);
        fill(model.rowCount() - 1);
    }
    void fill(int r)
    {
        roomObj& room = *rooms[size_t(r)];
        for (size_t c = 0; c < columnTable.size(); ++c) {
            gridCell cell;
            cell.textAlign = columnTable[c].align;
            rr.renderCell(columnTable[c].rule, room, cell);
            QStandardItem* it = model.item(r, int(c));
            it->setText(cell.text);
            it->setData(sortNumber(cell.text), Qt::UserRole);
            it->setIcon(cell.hasPicture() ? QIcon(gridImages::picture(cell.pictureList, cell.pictureKey)) : QIcon());
            it->setBackground(cell.backColour == colourDefault ? QBrush()
                                                               : QBrush(QColor(cell.backColour & 0xFF, 0, 0)));
            it->setForeground(cell.foreColour == colourDefault ? QBrush() : QBrush(Qt::white));
        }
    }
    void updateRowData(const QString& host) override
    {
        const int r = row.value(host, -1);
        if (r >= 0) fill(r);
    }
    void updateOpenConnections(bool) override {}
    void roomPolled(roomObj&, roomNews) override {}
    QString csv() const
    {
        QString t = "IP or HOST,Room Name,Driver Name,Lamp Max Hours,Lamp Total Hours,Lamp Pct,Average Daily Use,"
                    "Average Weekly Use,Total Hours,Input Number,Input Name,Usage Pct,Usage Hours,Stats Reset On\r\n";
        auto q = [](const QByteArray& b) { return '"' + QString::fromLatin1(b).replace('"', "\"\"") + '"'; };
        for (const auto& r : rooms) {
            if (!r->dataIsValid) continue;
            const QString pct =
                r->projectorMaxHrs() >= 1
                    ? QString::number(qRound(double(r->projectorHours()) / r->projectorMaxHrs() * 100)) + "%"
                    : QString();
            t += QStringList{r->roomFQDN(),
                             q(r->roomName()),
                             q(r->projDriver()),
                             QString::number(r->projectorMaxHrs()),
                             QString::number(r->projectorHours()),
                             pct,
                             QString::number(r->dailyOnHrs()),
                             QString::number(r->weeklyOnHrs()),
                             QString::fromLatin1(r->hrsSinceLastReset()),
                             "",
                             "",
                             "",
                             "",
                             q(r->lastStatsReset())}
                     .join(',') +
                 "\r\n";
            for (int i = 1; i <= r->inputLegendCnt(); ++i)
                t += QStringList{r->roomFQDN(),
                                 q(r->roomName()),
                                 "",
                                 "",
                                 "",
                                 "",
                                 "",
                                 "",
                                 "",
                                 QString::number(i),
                                 q(r->RawLegend(i)),
                                 QString::number(r->inputStatPct(i)) + "%",
                                 QString::number(qRound(r->hrsSinceLastReset().toDouble() * r->inputStatPct(i) / 100)),
                                 q(r->lastStatsReset())}
                         .join(',') +
                     "\r\n";
        }
        return t;
    }

    QStandardItemModel model;
    QTableView view;
    rowRenderer rr;
    std::vector<std::unique_ptr<roomObj>> rooms;
    QHash<QString, int> row;
};

// Bytes the heap holds for the program.
size_t heapInUse() { return mallinfo2().uordblks; }

QString hostOf(int i) { return QString("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256); }

void runSize(int n, const std::vector<recordedPage>& pages)
{
    const int updates = 10000;
    auto pageOf = [&](int i) -> const recordedPage& { return pages[size_t(i) % pages.size()]; };

    // ---- the room list and its grid ----
    std::vector<replayConn*> conns;
    conns.reserve(size_t(n));
    QTableView view;
    view.resize(1400, 800);
    view.show();
    gridAdapter grid;
    grid.attachView(&view);
    auto list = std::make_unique<vistrelObj>();
    roomServices::setRoomList(list.get());
    list->setRoomMaker([&] {
        auto c = std::make_unique<replayConn>();
        conns.push_back(c.get());
        return std::make_unique<roomObj>(std::move(c));
    });
    list->initObject(&grid);
    list->resizeColumns(-1);
    settle();

    // As the main window opens a list.
    const size_t heapEmpty = heapInUse();
    const figure addOurs = measure([&] {
        const vistrelObj::addingRooms adding(*list);
        for (int i = 0; i < n; ++i) list->roomAdd(hostOf(i), 0);
    });
    const figure firstOurs = measure([&] {
        for (int i = 0; i < n; ++i) conns[size_t(i)]->deliver(pageOf(i).header, pageOf(i).a);
    });
    figure loadOurs = addOurs;
    loadOurs.value += firstOurs.value;
    const figure drawAllOurs = measure([&] { list->populateGrid(); });
    // Memory: the list with every room polled once, and what the grid adds once every
    // row's cells are made (as a filter word or a scroll through the whole list does).
    const size_t heapLoaded = heapInUse();
    for (int r = 1; r <= n; ++r) (void)grid.cell(r, 0);
    const double gridPerRoom = double(heapInUse() - heapLoaded) / n;
    const double listPerRoom = double(heapLoaded - heapEmpty) / n;
    list->populateGrid();
    settle();
    const figure burstOurs = measure(
        [&] {
            for (int u = 0; u < updates; ++u) {
                const int i = u % n;
                conns[size_t(i)]->deliver(pageOf(i).header, (u / n) % 2 ? pageOf(i).a : pageOf(i).b);
            }
        },
        1000.0 / updates);
    const figure redrawOurs = measure(
        [&] {
            for (int u = 0; u < updates; ++u) list->updateRowData(hostOf(u % n));
        },
        1000.0 / updates);
    auto pos = [&](const char* name) {
        for (qint16 i = 1; i <= list->colCount(); ++i)
            if (list->ColumnName(i) == name) return i;
        return qint16(0);
    };
    const figure textSortOurs = measure([&] { list->setSortColumn(pos("Name")); });
    const figure numSortOurs = measure([&] { list->setSortColumn(pos("Lamp")); });
    const figure hideOurs = measure([&] { list->setIsVisible(pos("Driver Name"), false); });
    const figure moveOurs = measure([&] { list->reOrderColumns(pos("Info"), 1); });
    QString csvOurs;
    const figure csvTimeOurs = measure([&] { csvOurs = list->csvReport(); });
    list->setSortColumn(0);
    list->reOrderColumns(1, 19);
    list->setIsVisible(pos("Driver Name"), true);
    // The same gestures while a filter hides most rows (one name in eight passes), each
    // after every row was drawn anew, as after a round of polls: the filter's keys and the
    // rows' cells are then made afresh. Their baseline is the same gesture unfiltered.
    list->setFilter(QStringLiteral("lab"), 0);
    settle();
    auto cold = [&](const std::function<void()>& step) {
        list->populateGrid();
        settle();
        return measure(step);
    };
    const figure textSortFiltered = cold([&] { list->setSortColumn(pos("Name")); });
    const figure numSortFiltered = cold([&] { list->setSortColumn(pos("Lamp")); });
    const figure hideFiltered = cold([&] { list->setIsVisible(pos("Driver Name"), false); });
    const figure moveFiltered = cold([&] { list->reOrderColumns(pos("Info"), 1); });
    list->setFilter({}, 0);
    const figure keystrokeCold = cold([&] { list->setFilter(QStringLiteral("l"), 0); });
    list->setFilter({}, 0);
    settle();
    const figure keystrokeWarm = measure([&] { list->setFilter(QStringLiteral("l"), 0); });
    list->setFilter({}, 0);
    list->setSortColumn(0);
    list->reOrderColumns(1, 19);
    list->setIsVisible(pos("Driver Name"), true);
    roomServices::setRoomList(nullptr);
    list.reset();
    conns.clear();

    // ---- the plain Qt way ----
    std::vector<replayConn*> plainConns;
    plainConns.reserve(size_t(n));
    plainGrid plain;
    roomServices::setRoomList(&plain);
    settle();
    const double addPlain = measurePlain([&] {
        for (int i = 0; i < n; ++i) {
            auto c = std::make_unique<replayConn>();
            plainConns.push_back(c.get());
            auto r = std::make_unique<roomObj>(std::move(c));
            r->startMonitoring(hostOf(i), 1, 5, QString(), 0);
            plain.add(std::move(r));
        }
    });
    const double firstPlain = measurePlain([&] {
        for (int i = 0; i < n; ++i) plainConns[size_t(i)]->deliver(pageOf(i).header, pageOf(i).a);
    });
    const double loadPlain = addPlain + firstPlain;
    const double drawAllPlain = measurePlain([&] {
        for (int r = 0; r < n; ++r) plain.fill(r);
    });
    const double burstPlain = measurePlain(
        [&] {
            for (int u = 0; u < updates; ++u) {
                const int i = u % n;
                plainConns[size_t(i)]->deliver(pageOf(i).header, (u / n) % 2 ? pageOf(i).a : pageOf(i).b);
            }
        },
        1000.0 / updates);
    const double redrawPlain = measurePlain(
        [&] {
            for (int u = 0; u < updates; ++u) plain.updateRowData(hostOf(u % n));
        },
        1000.0 / updates);
    const double textSortPlain = measurePlain([&] {
        plain.model.setSortRole(Qt::DisplayRole);
        plain.model.sort(1, Qt::AscendingOrder); // Name
    });
    const double numSortPlain = measurePlain([&] {
        plain.model.setSortRole(Qt::UserRole);
        plain.model.sort(7, Qt::AscendingOrder); // Lamp
    });
    const double hidePlain = measurePlain([&] { plain.view.setColumnHidden(8, true); });
    const double movePlain = measurePlain([&] { plain.view.horizontalHeader()->moveSection(17, 0); });
    QString csvPlain;
    const double csvTimePlain = measurePlain([&] { csvPlain = plain.csv(); });
    roomServices::setRoomList(nullptr);

    print(n, "load", loadOurs, loadPlain, "ms");
    print(n, "  rooms added", addOurs, addPlain, "ms");
    print(n, "  first status of each", firstOurs, firstPlain, "ms");
    print(n, "draw every row", drawAllOurs, drawAllPlain, "ms");
    print(n, "row update (page parsed)", burstOurs, burstPlain, "us");
    print(n, "row redraw alone", redrawOurs, redrawPlain, "us");
    print(n, "text sort", textSortOurs, textSortPlain, "ms");
    print(n, "numeric sort", numSortOurs, numSortPlain, "ms");
    print(n, "hide a column", hideOurs, hidePlain, "ms");
    print(n, "move a column", moveOurs, movePlain, "ms");
    print(n, "csv export", csvTimeOurs, csvTimePlain, "ms");
    print(n, "text sort, filter on", textSortFiltered, textSortOurs.value, "ms");
    print(n, "numeric sort, filter on", numSortFiltered, numSortOurs.value, "ms");
    print(n, "hide a column, filter on", hideFiltered, hideOurs.value, "ms");
    print(n, "move a column, filter on", moveFiltered, moveOurs.value, "ms");
    print(n, "first keystroke, rows new", keystrokeCold, keystrokeWarm.value, "ms");
    std::printf("rooms=%-6d memory per room: %.0f bytes loaded, the grid's cells %.0f bytes more when every row "
                "is made   budget %d bytes\n",
                n, listPerRoom, gridPerRoom, 30 * 1024);
    std::printf("rooms=%-6d csv text: %lld bytes, plain way %lld bytes\n", n, qint64(csvOurs.size()),
                qint64(csvPlain.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and room files of the run go to a folder of their own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(QByteArray(argv[i]).toInt());
    if (sizes.empty()) sizes = {1000, 10000};
    const std::vector<recordedPage> pages = recordPages();
    for (int n : sizes) runSize(n, pages);
    return 0;
}
