#pragma once

#include <string>
#include <string_view>

namespace pelora::server::html {

// Text made safe inside an element and inside a quoted attribute.
std::string escape(std::string_view text);

// The start of one of the server's own pages, up to and with the opened <main>: the
// document head with its title escaped and the app's look (cream page, deep purple text,
// white cards) followed by the page's own `rules`. `nonce` marks the style sheet for the
// page's security policy.
std::string head(const std::string& title, const std::string& nonce, std::string_view rules);

}  // namespace pelora::server::html
