#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelora::server {

// The courier's tracking page that the app's shipment screen opens: one shipment by its
// tracking number, the city it goes to and the steps it has taken. It names neither the
// receiver nor the street: anyone holding the number can open it.
class CourierPage {
  public:
    struct Step {
        std::string time;  // "yyyy-MM-dd HH:mm:ss"
        std::string text;
    };
    struct View {
        std::string expressId;
        std::string city;
        std::vector<Step> steps;  // newest first
    };

    // `nonce` marks the page's own style sheet for the page's security policy.
    static std::string render(const View& view, const std::string& nonce);
    // The friendly page of a number that names no shipment of ours (or none at all).
    static std::string missing(const std::string& expressId, const std::string& nonce);
    static std::string failed(const std::string& nonce);

    // The city of a Chinese address: everything up to the first "市" (a province's prefix
    // included), else up to the first "区", "县" or "州"; empty when it names none.
    static std::string cityOf(std::string_view address);
};

}  // namespace pelora::server
