#pragma once
// A console's audit trail on the team's database: its own lines (acknowledgements, the
// Alerts settings, maintenance windows) written in its login's name, and View > Audit...
// reading the site's lines, every console's and every poller's (the commands, in the names
// of the broker users that sent them, with how each ended). The database runs on a work
// thread of its own, one thing after another; the window's thread only hands lines over
// and asks. Lines the database cannot take now (down, refusing) wait, at most maxWaiting
// of them (the oldest go first), and are written once it answers again: they bear the
// time the database took them, the console's own file keeping their time as made (and
// those still waiting when the console leaves the team).
#include "records/auditRecord.h"
#include "platform/workThread.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class teamAudit : public QObject, public auditReader {
    Q_OBJECT
public:
    static constexpr int maxWaiting = 10000;

    // connectionFile: the console's history database (pgConnectionFile); site: its site.
    teamAudit(const QString& connectionFile, const QString& site, QObject* parent = nullptr);
    ~teamAudit() override; // stops the work thread within its bound

    // A line of this console; its author will be the login, whatever it says.
    void add(const auditEntry& line);
    void readAudit(const auditQuery& q, QObject* receiver, answer done) override;
    QString auditSourceName() const override;

    // Lines handed over and not yet written (tests).
    int waiting() const { return m_waiting; }
    // The login the database knows (after the first time it answered).
    QString login() const { return m_login; }
    void setRetryMs(int ms) { m_retry.setInterval(std::max(1, ms)); }

signals:
    // Lines went in (error "") or could not (why); told once per attempt.
    void written(const QString& error);

private:
    struct worker;
    void flush();
    void flushed(const QString& error, int left, const QString& login);

    std::shared_ptr<worker> m_worker; // used on m_thread only
    QTimer m_retry;
    int m_waiting = 0;
    bool m_flushing = false;
    QString m_login;
    platform::workThread m_thread{QStringLiteral("teamAudit"), QThread::LowPriority}; // last: gone first
};
