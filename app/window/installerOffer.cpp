/*
 * Compares version texts, finds the keyring the program trusts, and checks an installer's detached
 * signature by running gpgv. prepareInstaller copies the installer and its ".sig" into a fresh
 * mkdtemp folder, creating each file exclusively and never through a link, then verifies the copy.
 * The path it returns is therefore the file whose bytes were checked. On any failure the folder is
 * removed, and a reason comes back in place of a path.
 */
#include "app/window/installerOffer.h"

#include "room/VistrelCommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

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
    // The text comparison orders like numbers only for equal-width texts, because '0'–'9' sort
    // before 'A'–'F'. For example "01020A" > "010209", since 'A' > '9'.
    return isVersionText(installerVersion) && installerVersion > programVersion;
}

QString installerKeyringPath()
{
    const QString bin = QCoreApplication::applicationDirPath();
    const QString shared = bin + "/../share/vistrel/installer-keyring.gpg";
    // The shared location wins over the binary's folder. canonicalFilePath resolves the ".." in
    // it.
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
    // "--" ends gpgv's options, so a path beginning with a dash is never read as an option. The
    // signature comes before the signed file.
    gpgv.setArguments({"--keyring", QFileInfo(keyring).absoluteFilePath(), "--", sig, installer});
    // Merged channels let readAll put gpgv's messages into the refusal reason.
    gpgv.setProcessChannelMode(QProcess::MergedChannels);
    gpgv.start();
    if (!gpgv.waitForStarted(10000)) return {false, "gpgv cannot be started"};
    // If gpgv runs past 60 seconds it is killed and waited for, so the process is reaped before
    // this returns.
    if (!gpgv.waitForFinished(60000)) {
        gpgv.kill();
        gpgv.waitForFinished();
        return {false, "gpgv did not finish"};
    }
    // A crash and a non-zero exit are both refusals.
    if (gpgv.exitStatus() != QProcess::NormalExit || gpgv.exitCode() != 0)
        return {false, "the signature does not match: " + QString::fromLocal8Bit(gpgv.readAll()).trimmed()};
    return {true, {}};
}

namespace {

// Copies the bytes of from into a new file to (made here, never through a link), with mode.
bool copyInto(const QString& from, const QString& to, mode_t mode)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) return false;
    // O_EXCL with O_NOFOLLOW makes the open fail if anything, a link included, already sits at to.
    const int fd =
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = true;
    QByteArray buf(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buf.data(), buf.size());
        if (got < 0) ok = false;
        // A read error has already cleared ok, and zero is end of file; both stop the loop.
        if (got <= 0) break;
        for (qint64 put = 0; ok && put < got;) {
            const ssize_t n = ::write(fd, buf.constData() + put, size_t(got - put));
            if (n < 0 && errno == EINTR) continue;
            // A zero-byte write counts as failure, so the inner loop cannot spin forever.
            if (n <= 0) ok = false;
            else put += n;
        }
        if (!ok) break;
    }
    // fsync and close run even after a failure, so the descriptor is always closed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

} // namespace

preparedInstaller prepareInstaller(const QString& installer, const QString& keyring)
{
    if (!QFileInfo(installer).isFile()) return {{}, "the installer is missing"};
    if (!QFileInfo(installer + ".sig").isFile()) return {{}, "the installer has no signature file"};
    // A new folder only this user can enter (mkdtemp makes it 0700 and never reuses a name).
    QByteArray folder = QFile::encodeName(QDir::tempPath() + "/Vistrel-installer-XXXXXX");
    if (!::mkdtemp(folder.data())) return {{}, "no private folder for the installer can be made"};
    const QString dir = QFile::decodeName(folder);
    const QString copy = dir + "/" + QFileInfo(installer).fileName();
    // The installer copy gets 0700 so it can be started; its signature gets 0600.
    if (!copyInto(installer, copy, 0700) || !copyInto(installer + ".sig", copy + ".sig", 0600)) {
        QDir(dir).removeRecursively();
        return {{}, "the installer cannot be copied to " + dir};
    }
    const signatureCheck check = verifyInstallerSignature(copy, keyring);
    if (!check.accepted) {
        QDir(dir).removeRecursively();
        return {{}, check.reason};
    }
    return {copy, {}};
}
