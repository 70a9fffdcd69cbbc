#pragma once
// What the readers of the team's shared rows (pgTeamRecords, pgAlertChannels) share on their
// work thread: a connection of its own that listens on the channel vistrel_team, its socket
// watched, each batch of notices of one site handed on as the set of what changed; and the
// pause before a lost link is opened again, growing from a first pause to a cap.
#include "history/pgConnection.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

class pgTeamNews {
public:
    pgTeamNews();
    ~pgTeamNews();

    // Listens for the site's notices: heard gets what changed, lost why the link ended.
    // "" or why it could not listen.
    QString open(const std::vector<std::pair<QByteArray, QByteArray>>& keywords, int connectMs,
                 const std::function<bool()>& stopping, const QString& site,
                 std::function<void(const QSet<QString>& what)> heard, std::function<void(const QString& why)> lost);
    // Perhaps from its own notice: the watch goes once that has returned.
    void close();

    // The pause before the next try after a failure, counted; a success counts them anew.
    int nextPauseMs(int firstMs, int capMs);
    void succeeded() { m_failures = 0; }

private:
    void readable();

    pgConnection m_listen;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QString m_site;
    std::function<void(const QSet<QString>&)> m_heard;
    std::function<void(const QString&)> m_lost;
    int m_failures = 0;
};
