#pragma once
// A real MQTT broker for tests: Debian's mosquitto, started with a configuration of the
// test's own on a loopback address the test picks. It listens with TLS on 8883 (a CA made
// for the test signs its certificate, subjectAltName IP:address and DNS:localhost),
// optionally in plain text on 1883 and with TLS on 8884 where a client logs in with a
// certificate of that CA (its common name is the user and the client id). Users come from a password file,
// rights from an ACL, client ids tied to users by the team's plugin; persistence is on, in the fixture's folder, so a broker stopped and
// started again keeps retained messages, persistent sessions and their queued messages.
//
// The password file and the ACL are written by tools/team/make-users.sh, each user with its
// role and site, so the rights are exactly those a team's broker gives. Users by default
// (every site):
//   poller / poller-secret       a poller (its id on every site is "poller")
//   poller-b / poller-b-secret   another poller
//   operator / operator-secret   an operator
//   viewer / viewer-secret       a viewer
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class mosquittoBroker {
public:
    struct user {
        QString name;
        QByteArray password;
        QString role; // poller, operator or viewer
        QString site; // "" for every site
    };
    static QList<user> defaultUsers();

    static constexpr quint16 tlsPort = 8883;
    static constexpr quint16 plainPort = 1883;
    static constexpr quint16 certificatePort = 8884;

    struct setup {
        QList<user> users = defaultUsers();
        bool plainListener = false;       // also plain MQTT on 1883
        bool certificateListener = false; // also TLS on 8884, the client's certificate its login
        // The names the broker's certificate holds; "" for IP:address and DNS:localhost.
        QString certificateNames;
        // Messages a client may have waiting beyond those in flight (mosquitto's default); a
        // console that subscribes takes one retained state per room at once.
        qint32 maxQueuedMessages = 1000;
        // The team's plugin that holds each user to client ids beginning with its name
        // (tools/team/clientid), as a team's broker loads it.
        bool clientIdPlugin = true;
        // The largest packet the broker takes (its max_packet_size, told to every client in
        // its CONNACK); 0: mosquitto's own limit.
        qint32 maxPacketBytes = 0;
    };

    explicit mosquittoBroker(const QString& address);
    mosquittoBroker(const QString& address, const setup& s);
    ~mosquittoBroker();
    mosquittoBroker(const mosquittoBroker&) = delete;
    mosquittoBroker& operator=(const mosquittoBroker&) = delete;

    // Makes the certificates, files and configuration (once) and starts the broker; returns
    // when it accepts connections. false, with errorText, when it did not come up.
    bool start();
    // Stops it as an administrator would (SIGTERM): it writes its persistence first.
    bool stop();
    // Kills it (SIGKILL): nothing written since the last save survives.
    void kill();
    // Starts it again on the same folder, configuration and persistence.
    bool restart() { return stop() && start(); }
    bool running() const { return m_proc.state() == QProcess::Running; }
    qint64 pid() const { return running() ? m_proc.processId() : 0; }

    QString errorText() const { return m_error; }
    QString address() const { return m_address; }
    QString url() const { return "mqtts://" + m_address + ":" + QString::number(tlsPort); }
    QString plainUrl() const { return "mqtt://" + m_address + ":" + QString::number(plainPort); }
    QString certificateUrl() const { return "mqtts://" + m_address + ":" + QString::number(certificatePort); }
    // The CA that signed the broker's certificate: the CA file a client must trust.
    QString caPath() const { return m_dir.path() + "/ca.pem"; }
    // Another CA, which signed nothing the broker shows (made on the first call).
    QString otherCaPath();
    // A client certificate and key for a user, signed by the broker's CA (made on the first
    // call for that user); false with errorText when openssl failed.
    bool clientCertificate(const QString& userName, QString& certPath, QString& keyPath);
    QString folder() const { return m_dir.path(); }
    // The ACL make-users.sh wrote.
    QByteArray acl() const;
    // Has the running broker read its password file and ACL again (SIGHUP), as after
    // make-users.sh changed them.
    bool reload();
    // The largest packet the broker takes from its next start on (0: mosquitto's own limit).
    bool setMaxPacketBytes(qint32 bytes);
    // What the broker logged, across its restarts.
    QByteArray log();

private:
    bool prepare();
    bool writeConfiguration();
    QTemporaryDir m_dir;
    QProcess m_proc;
    QString m_address;
    setup m_setup;
    bool m_prepared = false;
    QString m_error;
};

} // namespace testsupport
