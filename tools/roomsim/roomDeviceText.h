#pragma once
// Text helpers that both halves of a simulated device write with: the request side
// (roomDeviceHttp.cpp) and the device's own pages and commands (roomDevice.cpp).
// Private to the simulator's device; inline because page writing is the simulator's hot path.
#include <QByteArray>

#include <charconv>
#include <string>
#include <string_view>

namespace roomsim {

inline constexpr std::string_view crlf = "\r\n";

inline constexpr const char* defaultIndexPage =
    "<html><head><title>Room</title></head><body><p>Room device</p></body></html>\r\n";

inline void appendNum(std::string& out, long long v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

inline void appendKey(std::string& out, std::string_view key, std::string_view value)
{
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.append(crlf);
}

inline void appendKey(std::string& out, std::string_view key, const QByteArray& value)
{
    appendKey(out, key, std::string_view(value.constData(), size_t(value.size())));
}

inline QByteArray bytes(std::string_view s) { return QByteArray(s.data(), qsizetype(s.size())); }

// The query of a device request: pairs separated by "&" or by a further "?" (the controller
// dialect writes "?ev=212?arg1=28").
template <typename F>
void forEachParam(std::string_view query, F&& fn)
{
    while (!query.empty()) {
        size_t end = query.find_first_of("&?");
        std::string_view part = query.substr(0, end);
        size_t eq = part.find('=');
        if (!part.empty())
            fn(part.substr(0, eq), eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
}

} // namespace roomsim
