#pragma once
// A console's reader of its site's assignment in the team's database: which poller serves
// each room (vistrel.assignment) and each poller's lease (vistrel.poller_leases), read off
// the window's thread. A connection of its own listens on the channel vistrel_team; at each
// (re)connection and on each notice "SITE assignment" the assignment and the leases are read
// again in one transaction (at most maxRooms rooms: a site with more is told in the log and
// its last assignment read stands), and the leases alone every leasesEveryMs, since a
// poller's beat tells nobody. A link lost is opened again after a pause that grows from
// retryMs to maxRetryMs; meanwhile the last assignment read stands.
#include "platform/workThread.h"
#include "records/siteAssignment.h"

#include <QObject>
#include <QString>

#include <memory>

class pgTeamAssignment : public QObject {
    Q_OBJECT
public:
    struct settings {
        QString connectionFile; // pgConnectionFile
        QString site;
        int maxRooms = 200000;
        int maxPollers = 1000;
        int leasesEveryMs = 5000;
        int retryMs = 1000, maxRetryMs = 30000;
    };

    explicit pgTeamAssignment(settings s, QObject* parent = nullptr);
    ~pgTeamAssignment() override; // ends the work thread within its bound

    // Connects and reads, then listens; returns at once.
    void start();
    // The assignment's reads made (tests).
    int reads() const { return m_reads; }

signals:
    // The site's assignment (or its leases only) as it stands.
    void read(std::shared_ptr<const siteAssignment> a);
    // The database came into reach or went out of it (why), told once per change.
    void reachChanged(bool reachable, const QString& why);

private:
    struct worker;
    void reached(bool ok, const QString& why);

    settings m_settings;
    bool m_reachable = false, m_told = false;
    int m_reads = 0;
    std::shared_ptr<worker> m_worker; // used on m_thread only
    std::unique_ptr<platform::workThread> m_thread;
};
