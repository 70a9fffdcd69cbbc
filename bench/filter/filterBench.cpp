// The grid's filter at scale, offscreen, without network: rooms are fed status pages
// recorded from the device simulator through their connection objects' events; one room
// in ten never answers. Beside each figure stands the same work done through a
// QSortFilterProxyModel over the same grid model with its own view, measured in the same
// run, and their ratio:
//   typing: each keystroke of a word re-filters the list;
//   a burst of row updates (a changed page parsed and the row drawn) with the Problems
//   filter on, against the same burst unfiltered and against the proxy filtering by the
//   same rule as its rows change; and the same for the rows drawn again without a page
//   (the list's own part, where the filter's cost stands out from the parsing).
// Every step ends with the views' pending work done (layout and painting). Times are the
// process's CPU time, best of three.
//
// Usage: filter_bench [room count, default 10000]
#include "bench/support/cpuTime.h"
#include "bench/support/recordedRooms.h"
#include "room/VistrelCommon.h"
#include "room/roomObj.h"
#include "roomlist/gridAdapter.h"
#include "roomlist/roomGridModel.h"
#include "roomlist/vistrelObj.h"

#include <QApplication>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>

#include <ctime>
#include <cstdio>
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

// CPU time of a step and the views' work after it, best of three runs of prepare + step.
double measure(const std::function<void()>& prepare, const std::function<void()>& step)
{
    double best = 1e300;
    for (int k = 0; k < 3; ++k) {
        prepare();
        settle();
        const double t0 = benchsupport::cpuSeconds() * 1e3;
        step();
        settle();
        best = std::min(best, benchsupport::cpuSeconds() * 1e3 - t0);
    }
    return best;
}

void print(int n, const char* what, double ours, double baseline, const char* against)
{
    std::printf("rooms=%-6d %-34s %9.2f ms   %-18s %9.2f ms   ratio %5.2f\n", n, what, ours, against, baseline,
                baseline > 0 ? ours / baseline : 0.0);
    std::fflush(stdout);
}

// The proxy way: the same rule in filterAcceptsRow, re-applied by the proxy as rows change.
class problemsProxy : public QSortFilterProxyModel {
public:
    vistrelObj* list = nullptr;
    bool problemsOnly = false;
    void setProblemsOnly(bool on)
    {
        problemsOnly = on;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        if (problemsOnly) return list->filterQualities(*list->room(row + 1)) & roomFilter::problems;
        return QSortFilterProxyModel::filterAcceptsRow(row, parent);
    }
};

void run(int n)
{
    const std::vector<recordedPage> pages = recordPages();
    auto pageOf = [&](int i) -> const recordedPage& { return pages[size_t(i) % pages.size()]; };
    std::vector<replayConn*> conns;
    conns.reserve(size_t(n));
    QTableView view;
    view.resize(1400, 800);
    view.show();
    gridAdapter grid;
    grid.attachView(&view);
    vistrelObj list;
    roomServices::setRoomList(&list);
    list.setRoomMaker([&] {
        auto c = std::make_unique<replayConn>();
        conns.push_back(c.get());
        return std::make_unique<roomObj>(std::move(c));
    });
    list.initObject(&grid);
    list.resizeColumns(-1);
    for (int i = 0; i < n; ++i) list.roomAdd(QString("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256), 0);
    // One room in ten stays silent: no valid data, a problem.
    for (int i = 0; i < n; ++i)
        if (i % 10 != 9) conns[size_t(i)]->deliver(pageOf(i).header, pageOf(i).a);
    settle();

    const char* word = "lab 3";
    std::vector<QString> typed;
    for (int k = 1; k <= int(std::strlen(word)); ++k) typed.push_back(QString::fromLatin1(word, k));

    // Typing, ours: each keystroke re-filters.
    double typingOurs = 0;
    for (const QString& t : typed)
        typingOurs = std::max(typingOurs,
                              measure([&] { list.setFilter(t.left(t.size() - 1), 0); }, [&] { list.setFilter(t, 0); }));

    int flip = 0;
    auto burst = [&] {
        for (int u = 0; u < 10000; ++u) {
            const int i = u % n;
            if (i % 10 == 9) continue;
            conns[size_t(i)]->deliver(pageOf(i).header, flip % 2 ? pageOf(i).a : pageOf(i).b);
        }
        ++flip;
    };
    // The list's own part: each row drawn again from its room, no page parsed.
    std::vector<QString> hosts;
    for (int i = 0; i < n; ++i) hosts.push_back(list.room(i + 1)->roomFQDN());
    auto redraw = [&] {
        for (int u = 0; u < 10000; ++u) list.updateRowData(hosts[size_t(u % n)]);
    };
    list.setFilter({}, 0);
    const double burstPlain = measure([] {}, burst);
    const double redrawPlain = measure([] {}, redraw);
    list.setFilter({}, roomFilter::problems);
    const double burstProblems = measure([] {}, burst);
    const double redrawProblems = measure([] {}, redraw);
    list.setFilter({}, 0);

    // The proxy over the same model, with its own view; ours hidden meanwhile.
    view.hide();
    problemsProxy proxy;
    proxy.list = &list;
    proxy.setSourceModel(grid.model());
    proxy.setFilterKeyColumn(-1);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setDynamicSortFilter(true);
    QTableView proxyView;
    proxyView.setModel(&proxy);
    proxyView.resize(1400, 800);
    proxyView.show();
    settle();
    double typingProxy = 0;
    for (const QString& t : typed)
        typingProxy = std::max(typingProxy, measure([&] { proxy.setFilterFixedString(t.left(t.size() - 1)); },
                                                    [&] { proxy.setFilterFixedString(t); }));
    proxy.setFilterFixedString({});
    proxy.setProblemsOnly(true);
    const double burstProxy = measure([] {}, burst);
    const double redrawProxy = measure([] {}, redraw);
    roomServices::setRoomList(nullptr);

    print(n, "keystroke re-filter (slowest)", typingOurs, typingProxy, "proxy model");
    print(n, "10,000 updates, Problems on", burstProblems, burstPlain, "unfiltered");
    print(n, "10,000 updates, Problems on", burstProblems, burstProxy, "proxy model");
    print(n, "10,000 row redraws, Problems on", redrawProblems, redrawPlain, "unfiltered");
    print(n, "10,000 row redraws, Problems on", redrawProblems, redrawProxy, "proxy model");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    run(argc > 1 ? QByteArray(argv[1]).toInt() : 10000);
    return 0;
}
