#pragma once
// A room's history as pictures: one window per room (object name "roomHistoryWindow", its
// host as property "host"), opened from the grid's pop-up menu (History...) and from View >
// History of Selected Room. Its queries run on the store's thread; the window only draws
// what they hand back.
#include <QWidget>

class eventRecorder;

class roomHistoryWindow : public QWidget {
    Q_OBJECT
public:
    // recorder: the store the history is read from; nullptr when this program keeps no
    // history of the room, with whyNone saying why (shown instead of the charts).
    roomHistoryWindow(const QString& host, eventRecorder* recorder, const QString& whyNone, QWidget* parent = nullptr);
    ~roomHistoryWindow() override;

    QString host() const { return m_host; }

private:
    QString m_host;
    eventRecorder* m_recorder = nullptr;
};
