#pragma once
// Tells the alert channels what the event centre sees: a problem it tells as news
// (eventCenter::problemTold: opened outside maintenance, or when its window ends with it
// still open, or unhandled again), clears, or is acknowledged goes to each channel that takes its kind and room, gathered for a few seconds so that an
// outage arrives as one message per channel. A channel with minutes of escalation hears
// of a problem only once it has been open that long, unacknowledged and not in
// maintenance; an acknowledgement or a clear before stops it. A channel hears a clear or
// an acknowledgement only of a problem it was told of.
//
// It listens to the centre's signals and calls its program events and audit trail: the
// centre does not know it.
#include "events/alertChannel.h"
#include "events/alertDelivery.h"
#include "events/alertMessage.h"
#include "events/maintenanceWindow.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class eventCenter;

class alertDispatcher : public QObject {
    Q_OBJECT
public:
    // Changes gathered this long make one message per channel.
    static constexpr int defaultGatherMs = 5000;

    explicit alertDispatcher(eventCenter& center, QObject* parent = nullptr);
    ~alertDispatcher() override;

    // The channels in force (loaded from the store by the program; tests give their own).
    // A channel kept under the same number keeps its queue and log.
    void setChannels(const std::vector<alertChannel>& channels);
    const std::vector<alertChannel>& channels() const { return m_channels; }
    // The channel's delivery (nullptr when no channel has that number).
    alertDelivery* delivery(qint64 id) const;

    // The row key a room is chosen by (the room list's filter key of the host); by default
    // the host alone.
    void setRowKey(std::function<QString(const QString&)> f) { m_rowKey = std::move(f); }
    void setGatherMs(int ms) { m_gatherMs = std::max(0, ms); }
    // The time escalations are measured by (UTC; tests jump it) and the longest real wait
    // before it is looked at again.
    void setClock(std::function<QDateTime()> clock);
    void setCheckMs(int ms);
    // Where the queues live (a folder per channel under it); the user's data folder by default.
    void setQueueFolder(const QString& folder) { m_queueFolder = folder; }
    // A poller names itself in what it tells of its rooms (a console names the poller each
    // event came from).
    void setPollerName(const QString& name) { m_pollerName = name; }

    // A message's id, from what it tells: each problem (room, kind, opening) with the phase
    // told (its opening and how many times it was told, its acknowledgement, its clear), and
    // the channel. The poller that takes a room over makes the same id for the same news as
    // the one that had it, so that a receiver's idempotency key holds across a failover.
    static QByteArray messageId(qint64 channelId, std::vector<QByteArray> phases);

    // These rooms went to another poller, which goes on with their open problems: their
    // clearing here (as the rooms leave this one) is none, and nothing more is told of them.
    void handOver(const QSet<QString>& hosts);

    // "Send a test": sent at once, outside the queue; the answer comes on this thread.
    void sendTest(const alertChannel& c, std::function<void(const alertAnswer&)> answered);

    // Escalations waiting for their time.
    size_t escalationsWaiting() const { return m_due.size(); }
    // Events looked at by the gathering and escalation (the tests hold it to a few per change).
    qint64 steps() const { return m_steps; }

private:
    // An open event as last seen (its id may change when the store's events join the list).
    struct known {
        qint64 id = 0;
        QString ackBy;
        QDateTime ackAt;
        int tellings = 0; // times told as news (an acknowledgement lapsed tells it again)
    };
    void added(int index);
    void changed(int index);
    void reset();
    void told(int index);
    void offerOpened(const eventRecord& e);
    void takenOver(const eventRecord& e);
    QByteArray phaseOf(alertChange::change what, const eventRecord& e, const QString& key) const;
    void tell(size_t channel, alertChange::change what, const eventRecord& e);
    void flush();
    void escalate();
    bool chosen(size_t channel, const eventRecord& e) const;
    QDateTime now() const { return m_clock(); }
    static QString keyOf(const eventRecord& e);

    eventCenter& m_center;
    std::vector<alertChannel> m_channels;
    std::vector<std::unique_ptr<maintenance::chooser>> m_choosers; // nullptr: every room
    std::vector<std::unique_ptr<alertDelivery>> m_deliveries;
    std::vector<std::vector<alertChange>> m_gathered;        // per channel
    std::vector<QHash<QString, qsizetype>> m_gatheredAt;     // per channel: key -> index in m_gathered
    std::vector<std::vector<QByteArray>> m_gatheredPhases;   // per channel, beside m_gathered: what it tells
    std::vector<QSet<QString>> m_told;                       // per channel: events told open
    QHash<QString, known> m_known;                           // by keyOf
    std::multimap<qint64, std::pair<QString, qint64>> m_due; // ms -> (key, channel id)
    std::function<QString(const QString&)> m_rowKey;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    QString m_queueFolder;
    QString m_pollerName;
    QTimer m_gatherTimer, m_dueTimer;
    int m_gatherMs = defaultGatherMs;
    int m_checkMs = 60000;
    qint64 m_steps = 0;
    platform::workThread m_testThread{QStringLiteral("alertTest")};
};
