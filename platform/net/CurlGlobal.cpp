#include "platform/net/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

namespace pelora {

namespace {

// Whether curl reads `url` as a plain http address. Anything it cannot read counts as
// secure, so a doubtful address never opens the way down to http.
bool startsPlainHttp(const std::string& url) {
    CURLU* parts = curl_url();
    if (!parts) {
        return false;
    }
    bool plain = false;
    char* scheme = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        plain = std::string_view(scheme) == "http";
    }
    curl_free(scheme);
    curl_url_cleanup(parts);
    return plain;
}

}  // namespace

void ensureCurlInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void applyTransferPolicy(CURL* easy, const std::string& url, const std::string& caBundle,
                         std::chrono::milliseconds connectTimeout) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Only web addresses: a server-supplied "file://" or "smb://" must not reach here.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A transfer begun on https stays on it: a redirect to plain http would hand the
    // reply, and whatever the next request carries, to anyone on the way.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     startsPlainHttp(url) ? "http,https" : "https");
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
