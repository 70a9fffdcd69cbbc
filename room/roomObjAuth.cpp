// Room credentials and the device's web page.
// Placeholder: the token lives in memory only.
#include "room/roomObj.h"

QByteArray roomObj::getCredential()
{
    m_credRead = true;
    return m_credToken;
}

void roomObj::saveCredential(const QByteArray& token) { m_credToken = token; }

bool roomObj::credentialsPresent() { return !getCredential().isEmpty(); }

void roomObj::setUidPass(const QString& uid, const QString& pwd)
{
    ctlUserID = uid;
    ctlPassword = pwd;
    if (uid.isEmpty() && pwd.isEmpty()) {
        saveCredential(QByteArray());
        return;
    }
    saveCredential((uid + QLatin1Char(':') + pwd).toLatin1().toBase64());
    passwordNeeded = false;
    refreshGridRow();
}

void roomObj::openBrowser() {}
