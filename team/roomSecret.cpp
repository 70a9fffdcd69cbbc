/*
 * Wraps a room's user ID and password as a compact JSON object {user, password} and passes it to
 * sealedBox to seal it, open it, or move it from one key and context to another. seal and open
 * zero the clear JSON bytes as soon as they are no longer needed. reseal runs open and then seal
 * inside one call and zeroes the strings it held in between.
 */
#include "team/roomSecret.h"

#include "team/sealedBox.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace roomSecret {

QByteArray seal(const QByteArray& publicKey, const QByteArray& context, const QString& user, const QString& password,
                QString& why)
{
    // The lengths are checked before any JSON is built, so an over-long secret is never sealed.
    // They count QString characters (UTF-16 units), not bytes.
    if (user.size() > maxChars || password.size() > maxChars) {
        why = QStringLiteral("The user ID and the password are limited to %1 characters each.").arg(maxChars);
        return {};
    }
    QByteArray plain = QJsonDocument(QJsonObject{{QLatin1String("user"), user}, {QLatin1String("password"), password}})
                           .toJson(QJsonDocument::Compact);
    QByteArray box = sealedBox::seal(publicKey, context, plain, why);
    // The box no longer needs the clear JSON, so its bytes are zeroed before the buffer goes out
    // of scope.
    plain.fill('\0');
    return box;
}

bool open(const QByteArray& privateKey, const QByteArray& context, const QByteArray& box, QString& user,
          QString& password, QString& why)
{
    QByteArray plain;
    if (!sealedBox::open(privateKey, context, box, plain, why)) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(plain);
    plain.fill('\0');
    const QJsonValue u = doc.object().value(QLatin1String("user"));
    const QJsonValue p = doc.object().value(QLatin1String("password"));
    // doc.object() of a document that is not an object is empty, so u and p are then undefined and
    // fail isString. The same length bound as seal applies, so a box holding longer values is
    // refused.
    if (!doc.isObject() || !u.isString() || !p.isString() || u.toString().size() > maxChars ||
        p.toString().size() > maxChars) {
        // Says what is wrong, never what was inside.
        why = QStringLiteral("The sealed copy opened but holds no user ID and password.");
        return false;
    }
    user = u.toString();
    password = p.toString();
    return true;
}

QByteArray reseal(const QByteArray& privateKey, const QByteArray& context, const QByteArray& box,
                  const QByteArray& toKey, const QByteArray& toContext, QString& why)
{
    QString user, password;
    if (!open(privateKey, context, box, user, password, why)) return {};
    QByteArray out = seal(toKey, toContext, user, password, why);
    // Both strings are zeroed before they go out of scope. If the seal failed, out is empty and
    // why holds the reason.
    user.fill(QChar(0));
    password.fill(QChar(0));
    return out;
}

} // namespace roomSecret
