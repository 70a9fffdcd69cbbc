#pragma once
// Per-user protection of small secrets kept in the settings store (room credentials).
// A secret is sealed with AES-256-GCM under a random key that only this user can read
// ($XDG_DATA_HOME/Vistrel/keys/protect.key, mode 0600 in a folder of mode 0700, created on
// first use). The sealed text
// is "vp1:" followed by base64 of nonce, cipher text and tag; ':' never occurs in base64,
// so it is told apart from a value an older version stored in the clear.
// The context (for instance the host a credential belongs to) is authenticated with the
// value, so a sealed value copied to another key of the store does not open.
#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// The sealed text, or nullopt when the key cannot be made or read (nothing is written then).
std::optional<QString> protectSecret(const QByteArray& plain, const QByteArray& context);
// The plain secret, or nullopt when the text is not sealed or does not open here.
std::optional<QByteArray> unprotectSecret(const QString& sealed, const QByteArray& context);
// The text has the sealed form (it may still fail to open).
bool isProtectedForm(const QString& text);
// Where the per-user key lives.
QString protectKeyPath();

} // namespace platform
