#pragma once
// A site's alert channels in the team's database (vistrel.alert_channels), read and written
// off the window's thread, for a console (which edits them) and for a poller (which sends
// them). The address and token of a channel are never in a row in clear: each poller of the
// site has a copy of them sealed to its public key (vistrel.alert_secrets), so that whichever
// poller serves a room can send its alerts. A console seals the copies when an operator types
// them, to the keys the pollers wrote into their rows; a poller writes its key at each
// connection, opens its own copy, and seals one for each poller of the site that lacks it.
// The sealing itself is the caller's (team/sealedBox): this library only hands it the bytes.
//
// A connection of its own listens on vistrel_team; on "SITE alerts" and after every
// (re)connection the site's channels are read again whole: at most maxChannels, the oldest
// first, as many as their hosts and kinds fit in maxListBytes in all.
//
// "Send a test" of a team's channel: a console cannot open its address, so its operator's
// login asks in a row of vistrel.alert_tests (the database takes it only from an operator of
// the site), the site hears "SITE alerttests", and one poller that holds a copy takes the ask
// (its number in the row, which no other poller may then take) and writes the receiver's
// answer there. The console reads its asks again at each such notice; an ask no poller took
// within takeSeconds, or took and did not answer within answerMs, is answered with why.
#include "events/alertChannel.h"
#include "history/pgAlertRows.h"
#include "platform/workThread.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class pgAlertChannels : public QObject {
    Q_OBJECT
public:
    // The secrets' sealing, done with the poller's keys by the caller's code.
    using sealFn = std::function<QByteArray(const QByteArray& publicKey, const QByteArray& context,
                                            const QByteArray& plain, QString& why)>;
    using openFn = std::function<bool(const QByteArray& context, const QByteArray& box, QByteArray& plain)>;

    struct settings {
        QString connectionFile; // pgConnectionFile
        QString site;
        // A poller's: its id (its row's name), its public key and how its copies open.
        QString poller;
        QByteArray publicKey;
        openFn open;
        sealFn seal;
        int maxChannels = 200;
        qint64 maxListBytes = 16 * 1024 * 1024;
        int retryMs = 1000, maxRetryMs = 30000;
    };

    // How long an ask waits for a poller to take it (the pollers take none older), and how
    // long a poller that took it has to send it and write the answer (past the sender's bounds).
    static constexpr int takeSeconds = 30, answerMs = 90000;

    explicit pgAlertChannels(settings s, QObject* parent = nullptr);
    ~pgAlertChannels() override; // ends the work thread within its bound

    void start();

    // A console's change, in the name of its login. newSecrets: the address and token were
    // typed (a new channel's always are) and are sealed anew to every poller of the site.
    // The outcome comes back through kept or refused, with the audit's words given here.
    void keep(const alertChannel& c, bool newSecrets, const QString& auditAction, const QString& auditOutcome);
    void remove(qint64 id, const QString& auditAction, const QString& auditOutcome);
    // Whether the database lets this login change the site's channels (an operator of the
    // site's does), as it said at the last connection; false until then.
    bool mayChange() const { return m_mayChange; }

    // A console's "Send a test" of the channel, asked in the name of its login; answered,
    // once, on this thread: with the answer a poller wrote, or with the problem why none came.
    void askTest(qint64 channel, std::function<void(const teamAlertAsk&)> answered);
    // A poller's answer to an ask it took (testAsked).
    void answerTest(qint64 ask, int code, const QString& answer, int tries);
    bool isReachable() const { return m_reachable; }
    const std::vector<teamAlertChannel>& channels() const { return m_channels; }

signals:
    // Every channel of the site as it stands, after each read.
    void channelsRead(const std::vector<teamAlertChannel>& channels);
    void kept(const QString& auditAction, const QString& auditOutcome);
    void refused(const QString& auditAction, const QString& why);
    // The database came into reach or went out of it (why), told once per change.
    void reachChanged(bool reachable, const QString& why);
    // A poller took an ask to send a test of the channel (whose copy opened here).
    void testAsked(qint64 ask, qint64 channel, const QString& askedBy);
    // A poller sealed copies for pollers that lacked them (their number).
    void resealed(int copies);

private:
    struct worker;
    void reached(bool ok, const QString& why);
    struct pendingTest {
        std::function<void(const teamAlertAsk&)> answered;
        QString poller;
        bool answerDue = false; // a poller took it: the wait is for its answer
    };
    void tested(const std::vector<teamAlertAsk>& rows, qint64 deadline, bool read);
    void lookAtTest(qint64 ask, int inMs);
    void endTest(qint64 ask, const teamAlertAsk& t);

    settings m_settings;
    bool m_mayChange = false;
    bool m_reachable = false, m_told = false;
    std::vector<teamAlertChannel> m_channels;
    std::map<qint64, pendingTest> m_tests; // a console's asks not answered yet
    std::shared_ptr<worker> m_worker;
    std::unique_ptr<platform::workThread> m_thread;
};
