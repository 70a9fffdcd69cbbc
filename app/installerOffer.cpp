/*
 * Supports offering a newer installer: builds and checks six-character version texts, compares
 * them, locates the keyring, and checks an installer's detached signature by running gpgv.
 */
#include "app/installerOffer.h"

#include "room/VistrelCommon.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

QString programVersionText(int major, int minor, int revision)
{
    return hex2(qint16(major)) + hex2(qint16(minor)) + hex2(qint16(revision));
}

bool isVersionText(const QString& text)
{
    if (text.size() != 6) return false;
    for (QChar c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool installerIsNewer(const QString& installerVersion, const QString& programVersion)
{
    // This is a plain string comparison; with equal lengths, and digits sorting before A to F, it
    // follows numeric order, e.g. "010203" > "0101FF".
    return isVersionText(installerVersion) && installerVersion > programVersion;
}

QString installerKeyringPath()
{
    const QString bin = QCoreApplication::applicationDirPath();
    const QString shared = bin + "/../share/vistrel/installer-keyring.gpg";
    // The keyring under the share folder wins; otherwise the path beside the program is returned
    // even if no file is there, which verification then reports.
    if (QFileInfo::exists(shared)) return QFileInfo(shared).canonicalFilePath();
    return bin + "/installer-keyring.gpg";
}

signatureCheck verifyInstallerSignature(const QString& installer, const QString& keyring)
{
    const QString sig = installer + ".sig";
    if (!QFileInfo(installer).isFile()) return {false, "the installer is missing"};
    if (!QFileInfo(sig).isFile()) return {false, "the installer has no signature file"};
    if (!QFileInfo(keyring).isFile()) return {false, "no keyring is installed"};
    QProcess gpgv;
    gpgv.setProgram("gpgv");
    // The "--" keeps the file names from being read as options, and merged channels put gpgv's
    // error text into the failure message.
    gpgv.setArguments({"--keyring", QFileInfo(keyring).absoluteFilePath(), "--", sig, installer});
    gpgv.setProcessChannelMode(QProcess::MergedChannels);
    gpgv.start();
    if (!gpgv.waitForStarted(10000)) return {false, "gpgv cannot be started"};
    // The caller blocks for up to 10 s to start and 60 s to finish; a gpgv that hangs is killed
    // and reaped.
    if (!gpgv.waitForFinished(60000)) {
        gpgv.kill();
        gpgv.waitForFinished();
        return {false, "gpgv did not finish"};
    }
    if (gpgv.exitStatus() != QProcess::NormalExit || gpgv.exitCode() != 0)
        return {false, "the signature does not match: " + QString::fromLocal8Bit(gpgv.readAll()).trimmed()};
    return {true, {}};
}
