#include "platform/net/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace pelora {

void ensureCurlInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void applyTransferPolicy(CURL* easy, const std::string& url, const std::string& caBundle,
                         std::chrono::milliseconds connectTimeout) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Only web addresses: a server-supplied "file://" or "smb://" must not reach here.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
}

}  // namespace pelora
