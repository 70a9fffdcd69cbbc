/*
 * Makes test certificates by running the openssl command, each helper returning openssl's error
 * text or an empty string. makeSelfSigned and makeCa make a key and a self-signed certificate in
 * one req -x509 call; makeSigned makes a key and a request, writes an extensions file and has the
 * CA sign the request. Every key file is then set readable and writable by its owner only.
 */
#include "tests/support/testCertificates.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace testsupport {

namespace {

// Elliptic-curve keys: made in a moment, where RSA keys cost a busy machine seconds.
const QStringList newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

void keepPrivate(const QString& keyPath) { QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner); }

} // namespace

QString runOpenssl(const QStringList& args)
{
    QProcess openssl;
    // Merged output so the returned text holds whatever openssl printed on either stream.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl", args);
    // A timeout, a crash or a non-zero exit all count as failure; the message starts with the
    // subcommand, as in "openssl req: ...".
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return "openssl " + args.value(0) + ": " + QString::fromLocal8Bit(openssl.readAll());
    return {};
}

QString makeSelfSigned(const QString& address, const QString& certPath, const QString& keyPath)
{
    const QString e = runOpenssl(QStringList{"req", "-x509"} + newKey +
                                 QStringList{"-keyout", keyPath, "-out", certPath, "-days", "2", "-subj",
                                             "/CN=" + address, "-addext", "subjectAltName=IP:" + address});
    // Permissions are set even when openssl failed; the returned text still reports that failure.
    keepPrivate(keyPath);
    return e;
}

QString makeCa(const QString& commonName, const QString& certPath, const QString& keyPath)
{
    const QString e = runOpenssl(QStringList{"req", "-x509"} + newKey +
                                 QStringList{"-keyout", keyPath, "-out", certPath, "-days", "2", "-subj",
                                             "/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE",
                                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    keepPrivate(keyPath);
    return e;
}

QString makeSigned(const QString& caCert, const QString& caKey, const QString& commonName,
                   const QString& subjectAltName, bool server, const QString& certPath, const QString& keyPath)
{
    // The request and extensions files sit next to the certificate and are removed after signing
    // has run, whether it succeeded or not.
    const QString request = certPath + ".csr", extensions = certPath + ".ext";
    if (QString e = runOpenssl(QStringList{"req"} + newKey +
                               QStringList{"-keyout", keyPath, "-out", request, "-subj", "/CN=" + commonName});
        !e.isEmpty())
        return e;
    keepPrivate(keyPath);
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly)) return "cannot write " + extensions;
    ext.write("basicConstraints=CA:FALSE\n");
    ext.write(server ? "extendedKeyUsage=serverAuth\n" : "extendedKeyUsage=clientAuth\n");
    if (!subjectAltName.isEmpty()) ext.write("subjectAltName=" + subjectAltName.toUtf8() + "\n");
    ext.close();
    // A serial of its own for every certificate (no serial file shared between calls).
    const QString e = runOpenssl({"x509", "-req", "-in", request, "-CA", caCert, "-CAkey", caKey, "-set_serial",
                                  QString::number(QRandomGenerator::global()->bounded(1, 0x7fffffff)), "-out", certPath,
                                  "-days", "2", "-extfile", extensions});
    QFile::remove(request);
    QFile::remove(extensions);
    return e;
}

} // namespace testsupport
