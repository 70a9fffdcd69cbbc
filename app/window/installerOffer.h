#pragma once
// The offer of a newer installer found in the file database, and the check that a
// downloaded installer is the maker's before it runs: a detached OpenPGP signature
// ("<installer>.sig") verified with gpgv against the keyring installed with the program.
#include <QString>

// Major, minor and revision, each at least two upper-case hexadecimal digits, joined.
QString programVersionText(int major, int minor, int revision);
// Six upper-case hexadecimal digits; any other name in the installer class carries none.
bool isVersionText(const QString& text);
// True when installerVersion is a version and compares greater than the program's, as text.
bool installerIsNewer(const QString& installerVersion, const QString& programVersion);

// The keyring the program trusts for its installers (installed beside the program:
// <program folder>/../share/vistrel/installer-keyring.gpg, or beside the binary).
QString installerKeyringPath();

struct signatureCheck {
    bool accepted = false;
    QString reason; // why not, for the log
};
// Accepts only when the signature file and the keyring both exist and gpgv says good.
signatureCheck verifyInstallerSignature(const QString& installer, const QString& keyring);

struct preparedInstaller {
    QString program; // the verified copy to start; empty when refused
    QString reason;  // why not, for the log
};
// The installer and its signature copied into a new folder private to the user, and the
// copy verified: the program started is the copy, so the bytes that run are the bytes
// verified, whatever is put under the installer's name meanwhile.
preparedInstaller prepareInstaller(const QString& installer, const QString& keyring);
