#pragma once
// A room's user ID and password as a copy of the team's database keeps them
// (history/pgRoomSecrets.h): sealed to one poller's key for one purpose (site, room,
// poller). What is inside is a small JSON object {user, password}, wiped once sealed or
// read; it is never logged, shown or kept in clear.
#include <QByteArray>
#include <QString>

namespace roomSecret {

// The most characters of a user ID and of a password.
constexpr qsizetype maxChars = 1024;

// The secret sealed to the key for the purpose: the box, or "" with why.
QByteArray seal(const QByteArray& publicKey, const QByteArray& context, const QString& user, const QString& password,
                QString& why);
// Opens a copy with the private key: false with why (holding no secret) when it is not one.
bool open(const QByteArray& privateKey, const QByteArray& context, const QByteArray& box, QString& user,
          QString& password, QString& why);
// Opens a copy and seals what it holds to another key for another purpose, the secret
// never leaving this call: the new box, or "" with why.
QByteArray reseal(const QByteArray& privateKey, const QByteArray& context, const QByteArray& box,
                  const QByteArray& toKey, const QByteArray& toContext, QString& why);

} // namespace roomSecret
