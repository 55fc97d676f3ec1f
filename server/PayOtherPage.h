#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelora::server {

// The web page a friend opens from a shared pay-for-another link: who asks, what they
// wrote, the coin packs, and a pay button that pays in the sandbox. Every text that
// comes from a user or the catalogue is escaped where it is written into the page.
class PayOtherPage {
  public:
    struct Pack {
        std::string productId;
        std::string price;  // "6.00"
        int64_t coins = 0;
        std::string intro;
    };

    struct View {
        std::string askerName;
        std::string memo;
        std::string userId;
        std::string payOrder;
        bool paid = false;  // someone has already paid this request
        std::vector<Pack> packs;
    };

    // `nonce` marks the page's own style sheet and script for the page's security policy.
    static std::string render(const View& view, const std::string& nonce);
    // The friendly page of a link that names no request of ours.
    static std::string missing(const std::string& nonce);
    // The friendly page of a fault on our side.
    static std::string failed(const std::string& nonce);
};

}  // namespace pelora::server
