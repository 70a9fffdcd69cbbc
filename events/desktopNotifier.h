#pragma once
// Tells the operator's desktop about new problems: freedesktop Notifications over the
// session bus (org.freedesktop.Notifications), gathered so that at most one appears every
// ten seconds. Where no bus or no notification service answers, the fall-back (the tray
// icon's message) shows the same text. Never waits for the bus.
#include "records/eventRecord.h"
#include "events/outageGroups.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class desktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit desktopNotifier(QObject* parent = nullptr);

    // Shortest time between two notifications.
    static constexpr qint64 gapMs = 10000;

    void setEnabled(bool on) { m_enabled = on; }
    // Rooms of one group that stop answering together are told once (events/outageGroups.h);
    // a rule that groups nothing leaves every notification as it was.
    void setOutageRule(const outageRule& r) { m_outages.setRule(r); }
    const outageTracker& outages() const { return m_outages; }
    // Shows a text where no notification service answers (summary, body).
    std::function<void(const QString&, const QString&)> fallback;
    // Milliseconds of a monotonic clock: the gap is measured with it (steady_clock unless
    // replaced).
    std::function<qint64()> clock;

    // A new problem; shown with the others gathered at the next chance.
    void add(const eventRecord& e);
    // A problem was acknowledged (or its acknowledgement changed): a notification not yet
    // shown names it so, and one of acknowledged problems alone is not shown at all.
    void acknowledged(const eventRecord& e);

    int sent() const { return m_sent; }
    // Problems gathered for a notification not yet shown.
    int waiting() const { return int(m_gathered.size()); }

signals:
    // A notification went out (viaBus: to the notification service, else the fall-back);
    // body as plain text.
    void shown(const QString& body, bool viaBus);

private:
    void schedule();
    void showGathered();
    void notify(const QString& summary, const QString& body, bool markup);
    void showFallback(const QString& summary, const QString& body);
    void done();

    std::vector<eventRecord> m_gathered;
    outageTracker m_outages;
    QTimer m_timer;
    qint64 m_firstAt = 0; // when the oldest gathered problem came
    qint64 m_lastAt = 0;  // when the last notification went out
    bool m_any = false;   // one went out already
    bool m_underWay = false;
    bool m_enabled = true;
    int m_sent = 0;
};
