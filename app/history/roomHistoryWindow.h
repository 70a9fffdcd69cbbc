#pragma once
// A room's history as pictures: one window per room (object name "roomHistoryWindow", its
// host as property "host"), opened from the grid's pop-up menu (History...) and from View >
// History of Selected Room. Two charts on one time axis: the bands (power, reachability
// with outages red, the input labelled, events and alerts as marks) and the lamp's hours
// with its maximum dashed. The range is the last day, week, month, year or all kept; the
// wheel zooms and a drag pans both charts together; a tip tells what was when. Saved as
// a picture (PNG) and as comma-separated text. The queries run on the store's thread;
// the window only draws what they hand back, cut down to its pixels by historyPlot. It
// stays current while open: the store tells of each write of the room's changes and the
// window asks again, keeping the operator's zoom (a view at the newest time moves on with
// it); "As of" says up to when it is drawn, and Refresh draws up to now.
#include "app/history/historyPlot.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QComboBox;
class QCategoryAxis;
class QLabel;
class QLineSeries;
class QListWidget;
class QPushButton;
class QScatterSeries;
class QValueAxis;
class historySource;
class historyBandsItem;
class historyChartView;

class roomHistoryWindow : public QWidget {
    Q_OBJECT
public:
    // source: where the history is read (the desktop's store, the team's database); nullptr
    // when this program reads no history of the room, with whyNone saying why (shown
    // instead of the charts).
    roomHistoryWindow(const QString& host, historySource* source, const QString& whyNone, QWidget* parent = nullptr,
                      historyRange range = historyRange::week);
    ~roomHistoryWindow() override;

    QString host() const { return m_host; }
    const historyPlot& plot() const { return m_plot; }
    // The bands of a lane as drawn now.
    const std::vector<historyBandDraw>& drawnBands(historyLane lane) const;
    // Shows the range (asks the store; drawn() follows its answer).
    void setRange(historyRange r);
    // Asks the store again for the range up to now, keeping the view (drawn() follows).
    void refresh();
    // What a saved picture is titled: the room and the time shown.
    QString pictureTitle() const;

signals:
    // The store answered and the charts show it (or say why not).
    void drawn();

private:
    void ask(bool keepView);
    void take(const roomHistory& h, bool keepView);
    void showNote(const QString& text);
    void buildSeries();
    void redraw();
    void zoomAt(qint64 anchorMs, double factor);
    void panBy(qint64 ms);
    void showTip(historyLane lane, qint64 atMs, qint64 slackMs, const QPoint& globalPos);
    void savePicture();
    void saveText();

    QString m_host;
    QPointer<historySource> m_source;
    historyPlot m_plot;
    historyRange m_range = historyRange::week;
    quint64 m_asked = 0;  // the newest question; older answers are dropped
    bool m_out = false;   // a question is out
    bool m_again = false; // news came while it was: ask once more when it is answered
    bool m_shown = false; // a history is drawn (its view is the operator's to keep)

    QComboBox* cboHistoryRange = nullptr;
    QPushButton* cmdHistoryPicture = nullptr;
    QPushButton* cmdHistoryText = nullptr;
    QPushButton* cmdHistoryRefresh = nullptr;
    QLabel* lblHistoryAsOf = nullptr;
    QLabel* lblHistoryNote = nullptr;
    QWidget* m_charts = nullptr;
    historyChartView* chartBands = nullptr;
    historyChartView* chartLamp = nullptr;
    QListWidget* lstBandsLegend = nullptr;
    QListWidget* lstLampLegend = nullptr;
    QLabel* m_tip = nullptr;

    QCategoryAxis* m_bandsTime = nullptr;
    QCategoryAxis* m_lampTime = nullptr;
    QValueAxis* m_lampAxis = nullptr;
    historyBandsItem* m_bandsItem = nullptr; // the chart's own item
    QScatterSeries* m_events = nullptr;
    QScatterSeries* m_alerts = nullptr;
    QLineSeries* m_lampHours = nullptr;
    QLineSeries* m_lampMax = nullptr;
};
