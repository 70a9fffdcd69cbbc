#pragma once
// Sends one message through SMTP with libcurl on a thread of its own, so the window never
// waits for a mail server, not even as the program ends: a send under way then stops
// within a second, and its digest stays unsent in the store for the next start. Security
// none, STARTTLS (required, never a silent fall-back to plain text) or TLS from the first
// byte; the server's certificate and name are always verified, against the system's trust
// store or a CA file the operator names. The password goes to libcurl only: no log, error
// text or signal carries it.
#include "events/alertSettings.h"
#include "platform/workThread.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class smtpMailer : public QObject {
    Q_OBJECT
public:
    explicit smtpMailer(QObject* parent = nullptr);
    ~smtpMailer() override; // stops a send under way; finished does not follow

    bool busy() const { return m_busy; }
    // Starts sending; false when a send is under way already. finished follows.
    bool send(const alertSettings& s, const QByteArray& message);

    struct outcome {
        QString error; // "" when the server took the message, else why it failed
        // The server read the whole message and refused it for good (a 5xx reply to its
        // content): sending the same message again would fail the same way.
        bool refused = false;
    };
    // The same send, on the caller's thread (the thread's body, and tests of it alone);
    // it gives up as soon as stop says so.
    static outcome sendNow(const alertSettings& s, const QByteArray& message, const std::function<bool()>& stop = {});

signals:
    void finished(const QString& error, bool refused);

private:
    bool m_busy = false;
    platform::workThread m_thread{QStringLiteral("smtpMailer")}; // last: gone before what it uses
};
