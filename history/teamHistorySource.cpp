#include "history/teamHistorySource.h"

#include <QDateTime>

namespace {
// A database that does not answer is tried again after this long; a window open meanwhile
// keeps what it said.
constexpr int retryMs = 30 * 1000;
// The pollers write their rounds every few seconds: an open window reads its room again
// this often, keeping the operator's view.
constexpr int refreshMs = 60 * 1000;
} // namespace

teamHistorySource::teamHistorySource(std::unique_ptr<historyReader> reader, QObject* parent)
    : historySource(parent), m_reader(std::move(reader)), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMs);
    connect(&m_retry, &QTimer::timeout, this, &teamHistorySource::retry);
    m_refresh.setInterval(refreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &teamHistorySource::refresh);
    m_refresh.start();
}

teamHistorySource::~teamHistorySource()
{
    // The reader's waits look at stopping(): a connect or a statement under way ends now.
    m_thread.stop();
    if (m_reader) m_reader->close();
}

QString teamHistorySource::ensureOpen()
{
    if (m_reader->isOpen()) return {};
    QString why = m_reader->open([this] { return m_thread.stopping(); });
    if (why.isEmpty() && !m_reader->isOpen()) why = QStringLiteral("the connection did not open");
    return why;
}

QString teamHistorySource::downAnswer() const
{
    return QStringLiteral("the team's history database cannot be used (%1). It is tried again every %2 seconds; the "
                          "rooms are watched meanwhile.")
        .arg(m_downWhy)
        .arg(m_retry.interval() / 1000);
}

namespace {
// An answer that says the database cannot be used now.
void markDown(roomHistory& h, const QString& why)
{
    h.available = false;
    h.error = why;
}
// The fleet's figures or the availability report: none, and why.
template <class Answer>
void markDown(Answer& a, const QString& why)
{
    a = Answer{};
    a.available = false;
    a.error = why;
}
} // namespace

template <class Answer>
void teamHistorySource::ask(QObject* receiver, Answer blank, std::function<Answer()> read,
                            std::function<void(const Answer&)> done)
{
    QPointer<QObject> to(receiver);
    if (m_down) {
        // Said at once, without waiting on a server known not to answer.
        QTimer::singleShot(0, receiver, [a = std::move(blank), why = downAnswer(), done = std::move(done)]() mutable {
            markDown(a, why);
            done(a);
        });
        return;
    }
    m_thread.post([this, to, read = std::move(read), done = std::move(done)] {
        auto got = std::make_shared<Answer>();
        QString why = ensureOpen();
        if (why.isEmpty()) {
            *got = read();
            // A failure that also lost the link is the database's, not the question's.
            if (!got->available && !m_reader->isOpen()) why = got->error;
        }
        m_thread.answer(this, [this, to, got, why, done] {
            reached(why.isEmpty(), why);
            if (!why.isEmpty()) markDown(*got, downAnswer());
            if (to) done(*got);
        });
    });
}

void teamHistorySource::queryRoom(const QString& host, qint64 fromMs, qint64 toMs, QObject* receiver,
                                  std::function<void(const roomHistory&)> done)
{
    m_asked.insert(host);
    roomHistory blank;
    blank.host = host;
    ask<roomHistory>(
        receiver, std::move(blank), [this, host, fromMs, toMs] { return m_reader->room(host, fromMs, toMs); },
        std::move(done));
}

void teamHistorySource::queryFleet(const fleetQuery& q, QObject* receiver, std::function<void(const fleetCharts&)> done)
{
    ask<fleetCharts>(
        receiver, fleetCharts{}, [this, q] { return m_reader->fleet(q); }, std::move(done));
}

void teamHistorySource::queryAvailability(const availabilityQuery& q, QObject* receiver,
                                          std::function<void(const availabilityAnswer&)> done)
{
    ask<availabilityAnswer>(
        receiver, availabilityAnswer{}, [this, q] { return m_reader->availability(q); }, std::move(done));
}

void teamHistorySource::reached(bool ok, const QString& why)
{
    if (ok) {
        if (std::exchange(m_down, false)) emit inUse();
        return;
    }
    if (m_down) return;
    m_down = true;
    m_downWhy = why.isEmpty() ? QStringLiteral("no answer") : why;
    m_retry.start();
    emit failed(m_downWhy);
}

void teamHistorySource::retry()
{
    if (!m_down || m_trying) return;
    m_trying = true;
    m_thread.post([this] {
        const QString why = ensureOpen();
        m_thread.answer(this, [this, why] {
            m_trying = false;
            if (why.isEmpty()) {
                reached(true, why);
                return;
            }
            m_downWhy = why;
            m_retry.start();
        });
    });
}

void teamHistorySource::refresh()
{
    ++m_refreshes;
    if (m_down || m_asked.isEmpty()) return;
    emit historyWritten(std::exchange(m_asked, {}));
}
