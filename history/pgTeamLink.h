#pragma once
// The two connections a console's reader of the team's shared rows keeps on its work
// thread: one for statements (the schema's version checked, the server's statement_timeout
// set, its silence bounded) and one listening on the channel vistrel_team, its socket
// watched. A link lost (an open that fails, a statement that breaks it, the listening
// socket's end) is opened again after a pause that grows from retryMs to maxRetryMs.
// pgTeamAssignment reads through it.
#include "history/pgConnection.h"
#include "history/pgCopyText.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class QSocketNotifier;
namespace platform {
class workThread;
}

class pgTeamLink {
public:
    struct hooks {
        // After each (re)connection: what the reader reads; "" or why (the link is lost).
        std::function<QString()> connected;
        // The notices that came, each its site and what changed; "" or why.
        std::function<QString(const QList<std::pair<QString, QString>>& notices)> heard;
        // Reached after each connection, or not (why) at each loss.
        std::function<void(bool reached, const QString& why)> reach;
    };
    pgTeamLink(const platform::workThread& thread, QString connectionFile, int retryMs, int maxRetryMs, hooks h);
    ~pgTeamLink();

    // On the thread from here on. Connects (again) and tells connected; a failure tries again.
    void connect();
    // Both connections closed; tried again after the pause.
    void lost(const QString& why);
    // Both connections closed, the socket no more watched (before the thread ends).
    void close();
    pgConnection& work() { return m_work; }
    // The context timers of the reader's own may live in (on the thread).
    QObject* context() const { return m_context.get(); }

    // A result's row as COPY's text format reads it.
    static std::vector<pgCopyText::field> rowOf(const pgResult& r, int row);

private:
    QString open();
    void heard();

    const platform::workThread& m_thread;
    QString m_file;
    int m_retryMs, m_maxRetryMs;
    hooks m_hooks;
    pgConnection m_listen, m_work;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_failures = 0;
    bool m_retrying = false;
};
