#pragma once
// What the events' two libcurl clients (the mailer and the alert channels) share: libcurl
// started once for the process, and the progress callback through which a transfer gives
// up as soon as its stop says so (libcurl asks it at least once a second, even while the
// server is silent).
#include <curl/curl.h>

#include <functional>
#include <mutex>

namespace curlShared {

inline void init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// CURLOPT_XFERINFOFUNCTION; its data a const std::function<bool()>* (empty: never stop).
inline int keepGoing(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* stop = static_cast<const std::function<bool()>*>(user);
    return *stop && (*stop)() ? 1 : 0;
}

} // namespace curlShared
