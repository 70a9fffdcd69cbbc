#pragma once
// Tells the operator's desktop about new problems: freedesktop Notifications over the
// session bus (org.freedesktop.Notifications), gathered so that at most one appears every
// ten seconds. Where no bus or no notification service answers, the fall-back (the tray
// icon's message) shows the same text. Never waits for the bus.
#include "events/eventRecord.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class desktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit desktopNotifier(QObject* parent = nullptr);

    void setEnabled(bool on) { m_enabled = on; }
    // Shortest time between two notifications (10 s; tests may shorten it).
    void setGap(int ms) { m_gapMs = ms; }
    // Shows a text where no notification service answers (summary, body).
    std::function<void(const QString&, const QString&)> fallback;

    // A new problem; shown with the others gathered at the next chance.
    void add(const eventRecord& e);

    int sent() const { return m_sent; }

signals:
    // A notification went out (viaBus: to the notification service, else the fall-back).
    void shown(const QString& body, bool viaBus);

private:
    void showGathered();
    void showFallback(const QString& summary, const QString& body);

    std::vector<eventRecord> m_gathered;
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    int m_gapMs = 10000;
    bool m_enabled = true;
    int m_sent = 0;
};
