// Credentials: the token a room hands to the worker with every request, kept for the run
// and, when the operator allows it, sealed in the settings store for later runs; and the
// device's own web page.
#include "room/roomObj.h"

#include "room/VistrelCommon.h"

#include "platform/protectedStore.h"
#include "platform/settingsStore.h"

namespace {

const QString& settingsApp = platform::programName;
const QString authSection = QStringLiteral("roomAuth");

// Base64 of the text, with CR LF after every 76 characters when more follow: the form
// the worker decodes.
QByteArray credentialToken(const QByteArray& userPass)
{
    const QByteArray b64 = userPass.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        if (i > 0) out += "\r\n";
        out += b64.mid(i, 76);
    }
    return out;
}

// The devices take single-byte text: anything outside Latin-1 would silently become "?".
bool fitsLatin1(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() > 0xFF) return false;
    return true;
}

} // namespace

const QString roomObj::credentialsNotLatin1Text =
    QStringLiteral("The user id and password may only hold characters of the Western European (Latin-1) set; "
                   "the room device cannot be sent others. The credentials were not changed.");
const QString roomObj::credentialsNotStoredText =
    QStringLiteral("The credentials could not be saved in the settings file; they are used until the program ends.");
const QString roomObj::credentialsNotClearedText =
    QStringLiteral("The saved credentials could not be removed from the settings file.");

QByteArray roomObj::getCredential()
{
    if (m_credRead) return m_credToken;
    m_credRead = true;
    m_credToken.clear();
    // A host that may not name anything has no stored credentials either.
    if (!m_hostAccepted) return m_credToken;
    const QString stored = platform::getSetting(settingsApp, authSection, m_host, QString());
    if (stored.isEmpty()) return m_credToken;
    if (platform::isProtectedForm(stored)) {
        if (const auto plain = platform::unprotectSecret(stored, m_host.toUtf8())) m_credToken = *plain;
        else writeRoomLog("stored credentials cannot be read on this account; enter them again", lmError);
        return m_credToken;
    }
    // Written in the clear by an earlier version: use it, and seal it at once so the
    // clear copy leaves the store.
    m_credToken = stored.toLatin1();
    if (const auto sealed = platform::protectSecret(m_credToken, m_host.toUtf8()))
        platform::saveSetting(settingsApp, authSection, m_host, *sealed);
    return m_credToken;
}

bool roomObj::saveCredential(const QByteArray& token)
{
    m_credToken = token;
    m_credRead = true;
    ++m_credChanges;
    if (!getSavePass() && !token.isEmpty()) return true;
    if (!m_hostAccepted) return true;
    if (token.isEmpty()) {
        if (platform::saveSetting(settingsApp, authSection, m_host, QString())) return true;
        writeRoomLog("saved credentials could not be removed from the settings file", lmError);
        return false;
    }
    const auto sealed = platform::protectSecret(token, m_host.toUtf8());
    if (!sealed) {
        // Never fall back to the clear form: the token stays in memory for this run only.
        writeRoomLog("credentials could not be stored protected; kept for this session only", lmError);
        return false;
    }
    if (platform::saveSetting(settingsApp, authSection, m_host, *sealed)) return true;
    writeRoomLog("credentials could not be written to the settings file; kept for this session only", lmError);
    return false;
}

QString roomObj::setUidPass(const QString& uid, const QString& pwd)
{
    if (!fitsLatin1(uid) || !fitsLatin1(pwd)) {
        writeRoomLog("credentials refused: characters outside Latin-1", lmError);
        return credentialsNotLatin1Text;
    }
    ctlUserID = uid;
    ctlPassword = pwd;
    if (uid.isEmpty() && pwd.isEmpty()) return saveCredential(QByteArray()) ? QString() : credentialsNotClearedText;
    const bool stored = saveCredential(credentialToken(uid.toLatin1() + ':' + pwd.toLatin1()));
    passwordNeeded = false;
    refreshGridRow();
    return stored ? QString() : credentialsNotStoredText;
}

bool roomObj::credentialsPresent() { return !getCredential().isEmpty(); }

void roomObj::openBrowser()
{
    if (!m_hostAccepted) return;
    // Only the host checked at start goes out, and only as an http address.
    browseUrl(QStringLiteral("http://") + m_host, logPath);
}
