#pragma once
// A real SMTP server for tests: Debian's python3-aiosmtpd (run by /usr/bin/python3, the
// only interpreter that loads Debian's Python packages) on a loopback address, requiring
// STARTTLS (or TLS from the first byte) on a certificate made for the test (openssl, subjectAltName = the address) and
// AUTH with one user and password. Every message it accepts is kept as a file; what it
// logs can be read back. Like a server that will not take some content, it refuses (554,
// after the whole message) a message whose text holds "refuse-this-digest"; as aiosmtpd
// does, it refuses (500) a message with a line of more than 998 characters.
#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class smtpServer {
public:
    // implicitTls: TLS from the first byte (the "smtps" port) in place of STARTTLS.
    smtpServer(const QString& address, quint16 port, const QString& user, const QByteArray& password,
               bool implicitTls = false);
    ~smtpServer();
    smtpServer(const smtpServer&) = delete;
    smtpServer& operator=(const smtpServer&) = delete;

    // Makes the certificate and starts the server; false (with errorText) when it did not come up.
    bool start();
    QString errorText() const { return m_error; }
    // The certificate the server shows (the CA file a client must trust).
    QString certificatePath() const { return m_dir.path() + "/cert.pem"; }

    struct received {
        QByteArray mailFrom;
        QStringList rcptTos;
        QByteArray content;   // as it came, headers and encoded body
        QString body;         // the body decoded (transfer encoding and charset)
        QByteArray authLogin; // the user that authenticated
    };
    QList<received> messages() const;
    // The files attached to a message as it came, by name, decoded.
    static QMap<QByteArray, QByteArray> attachmentsOf(const QByteArray& content);
    // What the server wrote (its own log and its output).
    QByteArray log();

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    QString m_address;
    quint16 m_port;
    QString m_user;
    QByteArray m_password;
    bool m_implicitTls;
    QString m_error;
    QByteArray m_output;
};

} // namespace testsupport
