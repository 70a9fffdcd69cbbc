#pragma once
// A console's history: the team's database, every poller's rooms of the console's site.
// The reader runs on a work thread of its own, one question after another; the window's
// thread only asks and draws. A database that is down or refuses the login is said in the
// answers (the windows show it in place, once) and not asked meanwhile: it is tried again
// every retryMs, and inUse() tells the windows when it answers again. The windows stay
// current while open: every refreshMs the rooms asked about since the last time are
// announced as changed (historyWritten), since the pollers write the database, not this
// program.
#include "history/historySource.h"
#include "platform/workThread.h"

#include <QTimer>

#include <functional>
#include <memory>

// What the team's source reads with: the database reader (pgHistoryReader) or, in a
// test, a stand-in. Used on the source's work thread only.
class historyReader {
public:
    virtual ~historyReader() = default;
    // Connects; "" or why. stopping: looked at while it waits, it gives up when true.
    virtual QString open(const std::function<bool()>& stopping) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    virtual roomHistory room(const QString& host, qint64 fromMs, qint64 toMs) = 0;
    virtual fleetCharts fleet(const fleetQuery& q) = 0;
    virtual availabilityAnswer availability(const availabilityQuery& q) = 0;
};

// The team's database through pgHistoryReader: the connection file read at each opening
// (a file mended meanwhile is taken up at the next try).
std::unique_ptr<historyReader> teamDatabaseReader(const QString& connectionFile, const QString& site);

class teamHistorySource : public historySource {
    Q_OBJECT
public:
    explicit teamHistorySource(std::unique_ptr<historyReader> reader, QObject* parent = nullptr);
    ~teamHistorySource() override; // stops the reader's thread within its bound

    qint64 historyNow() const override { return m_clock(); }
    void queryRoom(const QString& host, qint64 fromMs, qint64 toMs, QObject* receiver,
                   std::function<void(const roomHistory&)> done) override;
    void queryFleet(const fleetQuery& q, QObject* receiver, std::function<void(const fleetCharts&)> done) override;
    // Counted by the team's database (pgAvailability), as a poller's scheduled report is.
    void queryAvailability(const availabilityQuery& q, QObject* receiver,
                           std::function<void(const availabilityAnswer&)> done) override;
    // The reader counts the rooms in maintenance from their change points.
    QString whyMaintenanceStays() const override { return {}; }

    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void setRetryMs(int ms) { m_retry.setInterval(std::max(1, ms)); }
    void setRefreshMs(int ms) { m_refresh.setInterval(std::max(1, ms)); }
    // How many refreshes came (whether or not they had rooms to tell): a test waits for the
    // next one rather than for a time.
    qint64 refreshesRun() const { return m_refreshes; }
    // Whether the database could not be used at the last try, and why.
    bool isDown() const { return m_down; }
    QString downText() const { return m_downWhy; }

signals:
    // The database cannot be used (raised once until it works again).
    void failed(const QString& why);

private:
    // On the work thread: an open reader, or why not.
    QString ensureOpen();
    // Reads on the work thread and answers on the asker's (never once the receiver is gone);
    // while the database is down, at once with why, in blank.
    template <class Answer>
    void ask(QObject* receiver, Answer blank, std::function<Answer()> read, std::function<void(const Answer&)> done);
    // On the window's thread, after each answer: whether the database was reached.
    void reached(bool ok, const QString& why);
    void retry();
    void refresh();
    QString downAnswer() const;

    std::unique_ptr<historyReader> m_reader; // used on m_thread only
    std::function<qint64()> m_clock;
    QTimer m_retry;
    QTimer m_refresh;
    QSet<QString> m_asked; // rooms asked about since the last refresh
    qint64 m_refreshes = 0;
    bool m_down = false;
    bool m_trying = false; // a retry is out
    QString m_downWhy;
    platform::workThread m_thread{QStringLiteral("teamHistory"), QThread::LowPriority}; // last: gone first
};
