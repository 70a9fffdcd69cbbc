// The broker plugin's rule on a login's user name and client id, on any bytes (the name
// before the first NUL, the id after it): no crash; an id it takes begins with the name and
// the separator and holds something after them; a name holding the separator takes nothing;
// what goes to the broker's log is printable and within its buffer.
#include "tools/team/clientid/clientIdRule.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t cut = in.find('\0');
    const std::string_view user = in.substr(0, cut), id = cut == std::string_view::npos ? "" : in.substr(cut + 1);
    if (clientIdRule::allowed(user, id)) {
        if (user.empty() || user.find(clientIdRule::separator) != std::string_view::npos) std::abort();
        if (id.size() <= user.size() + 1 || id.substr(0, user.size()) != user || id[user.size()] != ':') std::abort();
    }
    char shown[17];
    const size_t n = clientIdRule::loggable(id, shown, sizeof shown);
    if (n >= sizeof shown || shown[n] != '\0') std::abort();
    for (size_t i = 0; i < n; ++i)
        if (shown[i] < 0x20 || shown[i] > 0x7e) std::abort();
    return 0;
}
