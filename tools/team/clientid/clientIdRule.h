#pragma once
// Whose client id is whose: a client of the broker may take only ids that begin with its own
// user name and the separator, which no user name holds (make-users.sh refuses it, and so
// does Mosquitto's password file). Another user's client can therefore never take over an id,
// and so never drop the session or the queued messages of a client that is not its own; two
// clients of one user (two consoles of one operator) each take an id of their own after it.
// Plain C++, no library: the broker's plugin and its fuzz target build it as it stands.
#include <cstddef>
#include <string_view>

namespace clientIdRule {

inline constexpr char separator = ':';
// What follows the separator: something, and at most what MQTT lets an id be in all.
inline constexpr std::size_t maxIdBytes = 65535;

// True when a client of user may connect with id.
inline bool allowed(std::string_view user, std::string_view id)
{
    if (user.empty() || user.find(separator) != std::string_view::npos) return false;
    if (id.size() > maxIdBytes || id.size() <= user.size() + 1) return false;
    return id.substr(0, user.size()) == user && id[user.size()] == separator;
}

// A text of the client's for the broker's log: printable ASCII only, cut short, since the
// name is not yet checked against its password when the id is.
inline std::size_t loggable(std::string_view text, char* out, std::size_t outSize)
{
    if (outSize == 0) return 0;
    std::size_t n = 0;
    for (const char c : text) {
        if (n + 1 >= outSize) break;
        out[n++] = (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    out[n] = '\0';
    return n;
}

} // namespace clientIdRule
