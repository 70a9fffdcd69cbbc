#pragma once
// The poller's key pair for the secrets consoles seal to it (team/sealedBox.h): made at the
// first start and kept in the data folder, the private key in a file private to the user
// (0600, never reached through a link), the public key published with the presence.
#include "team/sealedBox.h"

#include <QString>

namespace pollerKey {

QString keyFile(const QString& dataDir);
// The poller's key pair, read from its data folder or made there when there is none yet;
// false with why when the file cannot be read or made, or holds no key.
bool load(const QString& dataDir, sealedBox::keyPair& out, QString& why);

} // namespace pollerKey
