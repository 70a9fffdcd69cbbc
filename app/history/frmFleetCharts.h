#pragma once
// Reports > Fleet Charts...: what happened across the rooms over a range (the last day or
// week by the hour, the last 30 days or year by the day). Four charts and a table: the
// rooms with a problem over time, stacked by kind; the hours the projectors were on each
// day; the 20 rooms with the most outage minutes; the lamp plan, each projector's date for
// a new lamp as a table and the lamps due each month. A click on a room (an outage bar, a
// row of the plan) asks for its history (roomClicked). "Only shown rooms" counts the rooms
// the grid's filter shows and follows the filter as the operator sets it, and its rows as
// they move with the rooms' state once a minute at most. "Leave out maintenance" (off at
// first) leaves the times the rooms' maintenance windows were in force out of their outage
// minutes and projector-on hours; a history that cannot (the team's database, which sums
// by the day) keeps the box off and says why in its tip. The figures are made by the history's
// store on its own thread; the window only draws the answer, and says plainly when the
// history cannot be read. Each answer says up to when it counts ("As of"); Refresh (F5)
// asks again up to now (each question reads the whole fleet: not asked on every change).
//
// Device texts (hosts, kinds) reach the charts' labels and legends, which read rich text:
// they are escaped there, and tooltips are made as escaped rich text too.
#include "historystore/historyRecord.h"
#include "events/maintenanceWindow.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableView;
class QTimer;
class historySource;
class lampPlanModel;
class vistrelObj;

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
QT_END_NAMESPACE

class frmFleetCharts : public QWidget {
    Q_OBJECT
public:
    // store: where the history is kept (nullptr: it is not, whyNone says why); rooms: the
    // room list whose filter "Only shown rooms" follows. Asks the store at once.
    frmFleetCharts(historySource* store, const QString& whyNone, vistrelObj* rooms, QWidget* parent = nullptr);
    ~frmFleetCharts() override;

    // The ranges offered, in the order of the range box.
    struct rangeChoice {
        const char* caption;
        qint64 spanMs;
        bool hourly; // hour buckets; otherwise days
    };
    static const std::vector<rangeChoice>& ranges();

    // The answer the charts show now, and whether a question is still out.
    const fleetCharts& shown() const { return m_shown; }
    bool isAsking() const { return m_asking; }
    // The question the charts were last asked (the hosts when only the shown rooms count).
    const fleetQuery& lastQuery() const { return m_lastQuery; }
    // How long a filter being set must rest before the charts follow it, and the longest
    // the rows moving under an unchanged filter wait to be followed (and the least time
    // between two questions they ask).
    void setFollowMs(int settleMs, int rowsMs);
    // Where "Leave out maintenance" takes the windows from, asked at each question; the
    // charts ask again when told the windows changed (maintenanceChanged).
    void setMaintenanceWindows(std::function<std::vector<maintenanceWindow>()> windows);
    void maintenanceChanged();
    // The lines of the last tip a chart showed (each as it stands; the tip escapes them).
    QStringList lastTip() const { return m_lastTip; }

signals:
    // The operator clicked a room in a chart or the plan.
    void roomClicked(const QString& host);
    // An answer of the store is in the charts (drawn at the next paint).
    void chartsFilled();

private:
    void ask();
    void askSoon();   // the filter or the list changed: once it has settled
    void rowsMoved(); // the filter's rows moved with the rooms' state: now and then
    void answered(const fleetCharts& f);
    void fillProblems(const fleetCharts& f, bool hourly);
    void fillUsage(const fleetCharts& f);
    void fillOutages(const fleetCharts& f);
    void fillLamps(const fleetCharts& f);
    QStringList shownHosts() const;
    maintenanceCut maintenanceOf(qint64 fromMs, qint64 toMs) const;
    void showTipOver(QWidget* over, const QStringList& lines);

    QPointer<historySource> m_store;
    QString m_whyNone;
    QPointer<vistrelObj> m_rooms;
    std::function<std::vector<maintenanceWindow>()> m_maintenance;
    QComboBox* cboRange = nullptr;
    QCheckBox* chkShownRooms = nullptr;
    QCheckBox* chkLeaveOutMaintenance = nullptr;
    QLabel* lblState = nullptr;
    QPushButton* cmdRefresh = nullptr;
    QChartView* chartProblems = nullptr;
    QListWidget* lstProblemsLegend = nullptr;
    QChartView* chartUsage = nullptr;
    QChartView* chartOutages = nullptr;
    QChartView* chartLampsDue = nullptr;
    QTableView* tblLampPlan = nullptr;
    lampPlanModel* m_lampModel = nullptr;
    QTimer* m_filterSettle = nullptr;
    QTimer* m_rowsFollow = nullptr;
    fleetCharts m_shown;
    fleetQuery m_lastQuery;
    bool m_asking = false;
    bool m_askAgain = false; // the question changed while one was out
    QStringList m_lastTip;
};
