#pragma once
// A room's user ID and password in the team's database (vistrel.room_secrets): a copy per
// poller of the site, each sealed to that poller's public key (the key its lease gives),
// so that whichever poller serves the room opens them and the database, its backups and
// every other login keep only ciphertext. Sealing and opening are the caller's (the
// console's and the poller's team/roomSecret): this library moves boxes, and names the
// purpose each box is sealed for, so that a copy is not taken for another site, room or
// poller. Plain and synchronous, on the caller's thread with its own connection.
#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class pgConnection;

namespace pgRoomSecrets {

// The most copies a read takes (a site's rooms, one copy each for the reader).
constexpr qsizetype maxCopies = 100000;
// A box's bounds, as the table keeps them.
constexpr qsizetype minBoxBytes = 61, maxBoxBytes = 4157;

struct pollerKey {
    qint32 poller = 0;
    QString name;
    QByteArray publicKey;
};
struct copy {
    QString host;
    QByteArray sealed;
};

// What a copy of the room's secrets for the poller is sealed for.
QByteArray context(const QString& site, const QString& host, const QString& poller);

// The site's pollers that gave a key with their beat; false with why.
bool pollerKeys(pgConnection& c, const QString& site, std::vector<pollerKey>& out, QString& why);

// Seals a secret to a key for a purpose: the box, or "" with why.
using sealer = std::function<QByteArray(const QByteArray& publicKey, const QByteArray& context, QString& why)>;
// Replaces the room's copies with one for each poller of the site that has a key, each made
// by seal, in one transaction (an operator's login): "" or why, and nothing written. A site
// whose pollers gave no key yet is refused: a secret no poller can open is none.
QString write(pgConnection& c, const QString& site, const QString& host, const sealer& seal, int* copies = nullptr);

// This poller's copies of the site's rooms (a poller's login reads only its own); false
// with why.
bool readOwn(pgConnection& c, const QString& site, std::vector<copy>& out, QString& why);

// Opens this poller's own copy (sealed for ownContext) and seals it again to another key
// for toContext: the new box, or "" with why.
using resealer = std::function<QByteArray(const QByteArray& ownBox, const QByteArray& ownContext,
                                          const QByteArray& toKey, const QByteArray& toContext, QString& why)>;
// Seals, from this poller's copies, the copies the site's other pollers with a key lack (a
// poller that joined, or whose key changed), a bounded number a call: the copies written,
// -1 with why. A copy that cannot be made is passed by (and said in why); the next call
// tries it again.
int resealMissing(pgConnection& c, const QString& site, const resealer& reseal, QString& why);

} // namespace pgRoomSecrets
