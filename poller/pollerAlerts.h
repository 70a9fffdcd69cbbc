#pragma once
// A poller's alert channels in a team with the database: the site's channels read from the
// team's database (again at each change an operator makes, "SITE alerts" on vistrel_team),
// each opened with this poller's own sealed copy of its address and token, and told what
// this poller's event centre sees, which is the rooms it serves: a room's alert is sent by
// the poller serving it, once. The queues are this poller's, in its data folder
// (alerts/<channel>/, private, never reached through a link); what waited there is sent
// after a restart, as on the desktop. A channel whose copy does not open here is said in
// the log once per change and sends nothing from this poller.
// A console's "Send a test" of a channel whose copy opens here may be taken by this poller:
// it sends the test at once, outside the queue, and writes the receiver's answer back for
// the console, a line of the channel's delivery log here.
#include "team/sealedBox.h"

#include <QObject>
#include <QString>

#include <memory>

class alertDispatcher;
class eventCenter;
class pgAlertChannels;
struct teamAlertChannel;

class pollerAlerts : public QObject {
    Q_OBJECT
public:
    struct settings {
        QString connectionFile, site, poller, dataDir;
        sealedBox::keyPair key;
    };
    pollerAlerts(eventCenter& center, settings s, QObject* parent = nullptr);
    ~pollerAlerts() override;

    void start();
    alertDispatcher& dispatcher() { return *m_dispatcher; }
    static QString queueFolder(const QString& dataDir);

private:
    void take(const std::vector<teamAlertChannel>& channels);
    void sendTest(qint64 ask, qint64 channel, const QString& askedBy);

    settings m_settings;
    std::unique_ptr<alertDispatcher> m_dispatcher;
    pgAlertChannels* m_rows = nullptr;
    QStringList m_told; // the problems last said in the log
};
