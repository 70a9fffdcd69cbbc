#pragma once
// The delivery of one alert channel's messages, in the order they were made, one at a time
// on a work thread of the channel's own (a channel that does not answer stalls no other).
// A message is on disk (alertQueue) before its first try and gone from there once the
// receiver took it, so a restart sends what was waiting, under the same id. An answer
// 5xx, 408 or 429, or no answer, is tried again after a pause that doubles up to a cap,
// never sooner than Retry-After asks; any other answer is a refusal. The channel's rate is
// kept (its kind's burst, then one each gap). A message neither taken nor refused within
// giveUpMs of being made, or refused, is given up: a line of the audit trail, and while
// the channel keeps failing one program event "Alert channel NAME failing since ...",
// closed by its next delivery.
#include "events/alertChannel.h"
#include "events/alertQueue.h"
#include "events/alertSender.h"
#include "platform/workThread.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class alertDelivery : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 firstPauseMs = 5000, maxPauseMs = 5 * 60 * 1000;
    static constexpr qint64 giveUpMs = 60 * 60 * 1000;
    static constexpr size_t logLines = 200;

    // What the delivery tells the program (the dispatcher wires them to the event centre).
    struct hooks {
        std::function<QDateTime()> now; // UTC; tests set it
        std::function<void(const QString& action, const QString& outcome)> audit;
        std::function<void(const QString& kind, const QString& detail)> openEvent;
        std::function<void(const QString& kind)> closeEvent;
        std::function<QString()> caFile; // the Alerts' CA file as it is now ("" the system's)
    };

    alertDelivery(const alertChannel& c, hooks h, const QString& folder, QObject* parent = nullptr);
    ~alertDelivery() override; // a send under way is stopped; its message stays on disk

    const alertChannel& channel() const { return m_channel; }
    // New settings of the same channel (name, target, token...): what waits is sent with them.
    void setChannel(const alertChannel& c);
    // The longest real wait before the clock is looked at again (tests with a clock that
    // jumps set it short).
    void setCheckMs(int ms) { m_checkMs = std::max(1, ms); }

    // Queues a message; false when it could not be kept on disk (also a line of the audit trail).
    bool enqueue(const QString& what, const QByteArray& body, const QByteArray& id = {});
    size_t waiting() const { return m_queue.size(); }
    bool busy() const { return m_busy; }
    const std::deque<deliveryLogEntry>& log() const { return m_log; }
    // A line of the log that no message of the queue made (a poller's test sent for a console).
    void note(const deliveryLogEntry& e);
    // The channel's messages are dropped from disk (it was removed).
    void forget();

    // The pause after the k-th failed try of a message.
    static qint64 pauseMs(int tries);

signals:
    void logged(const deliveryLogEntry& e);

private:
    void schedule(qint64 inMs);
    void next();
    void done(const alertAnswer& a);
    void giveUp(const QString& why);
    qint64 nowMs() const { return m_hooks.now().toMSecsSinceEpoch(); }

    alertChannel m_channel;
    hooks m_hooks;
    alertQueue m_queue;
    std::deque<deliveryLogEntry> m_log;
    QTimer m_timer;
    int m_checkMs = 60000;
    bool m_busy = false;
    qint64 m_notBeforeMs = 0; // a retry's pause
    double m_tokens = 0;      // the rate's bucket
    qint64 m_tokensAtMs = 0;
    QDateTime m_failingSince; // the first failure of the present run of them
    bool m_failingTold = false;
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    platform::workThread m_thread; // last: gone before what it uses
};
