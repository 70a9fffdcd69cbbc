#pragma once
// Certificates for tests' TLS servers, made with the openssl command: a self-signed one for
// a single server, or a CA of the test's own that signs server and client certificates.
// Keys are written without a passphrase, readable by the user only.
#include <QString>
#include <QStringList>

namespace testsupport {

// Runs openssl with these arguments; "" when it succeeded, else what it said.
QString runOpenssl(const QStringList& args);

// A self-signed server certificate for a numeric address (subjectAltName IP:address).
QString makeSelfSigned(const QString& address, const QString& certPath, const QString& keyPath);

// A CA: its certificate and key.
QString makeCa(const QString& commonName, const QString& certPath, const QString& keyPath);
// A certificate signed by that CA. subjectAltName: e.g. "IP:127.0.0.1,DNS:localhost" for a
// server; "" for a client (whose common name is the user it stands for).
QString makeSigned(const QString& caCert, const QString& caKey, const QString& commonName,
                   const QString& subjectAltName, bool server, const QString& certPath, const QString& keyPath);

} // namespace testsupport
