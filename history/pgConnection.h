#pragma once
// One connection to the team's history database (libpq), used on one thread only. libpq
// rather than Qt's PSQL driver: it is the one that speaks COPY (a round of the fleet's
// changes goes in as one stream, not row by row), its connection keywords check the
// server's certificate (sslmode=verify-full) without a layer between, and its socket can
// be watched for LISTEN/NOTIFY and polled while connecting, so a thread that must stop
// within its bound never hangs in a connect. Statements go with their values apart
// (never spliced into the SQL), results come back as text and are read as outside input.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

class pgResult {
public:
    pgResult() = default;
    explicit pgResult(pg_result* r);
    int rows() const;
    int columns() const;
    bool isNull(int row, int col) const;
    // The value's bytes (text format), empty for a null.
    QByteArray value(int row, int col) const;
    // Rows an INSERT, UPDATE or DELETE touched.
    qint64 affected() const;
    // Whether the server waits for or sends a COPY's rows.
    bool isCopy() const;

private:
    std::shared_ptr<pg_result> m_r;
};

class pgConnection {
public:
    using param = std::optional<QByteArray>; // nullopt: NULL
    pgConnection() = default;
    ~pgConnection();
    pgConnection(const pgConnection&) = delete;
    pgConnection& operator=(const pgConnection&) = delete;

    // Connects with the keywords and values given; gives up after timeoutMs, or at once
    // when stopping() says so (looked at several times a second, here and while any
    // statement waits for the server: the connection is closed then). false with why.
    bool open(const std::vector<std::pair<QByteArray, QByteArray>>& keywords, int timeoutMs,
              const std::function<bool()>& stopping, QString& why);
    bool isOpen() const { return m_conn != nullptr; }
    // The statements sent on this connection so far (the work a read costs, counted).
    qint64 statementsSent() const { return m_sent; }
    // Whether the link is still good after a failure (false: open again).
    bool isBroken() const;
    void close();

    // Runs statements without values; false with why.
    bool exec(const QByteArray& sql, QString& why);
    // One statement with its values ($1, $2...); nullopt with why on failure.
    std::optional<pgResult> query(const QByteArray& sql, const std::vector<param>& params, QString& why);
    // COPY ... FROM STDIN with the rows (pgCopyText's text format); false with why.
    bool copyIn(const QByteArray& sql, const QByteArray& rows, QString& why);
    // COPY ... TO STDOUT: each line (without its newline) to row, which may stop the
    // reading by returning false. Lines longer than maxLineBytes, or more than maxBytes
    // in all, end it with an error. false with why.
    bool copyOut(const QByteArray& sql, qint64 maxLineBytes, qint64 maxBytes,
                 const std::function<bool(const QByteArray& line)>& row, QString& why);

    // The longest the server may be silent while a statement waits for its answer, in ms
    // (0: no bound). Past it the statement is given up and the connection closed (a hung
    // server or a stalled link): the caller opens again. Meant as the backstop behind the server's own
    // statement_timeout, which ends a statement waiting on a lock and keeps the connection.
    void setAnswerDeadline(int ms) { m_answerMs = ms; }

    // The server's version number (150000 for 15.0), 0 when closed.
    int serverVersion() const;
    pg_conn* handle() const { return m_conn; }

private:
    qint64 m_sent = 0;
    QString errorText() const;
    // Waits for the server's next bytes; false (and closed when stopping) otherwise.
    bool waitInput(QString& why);
    // The results of the command sent, up to its end or to a result of status wanted.
    bool takeResults(std::optional<pgResult>& last, int wanted, QString& why);
    // Starts the answer deadline of a statement about to be sent.
    void sending();
    pg_conn* m_conn = nullptr;
    std::function<bool()> m_stopping;
    int m_answerMs = 0;
    QDeadlineTimer m_answerDue{QDeadlineTimer::Forever};
};
