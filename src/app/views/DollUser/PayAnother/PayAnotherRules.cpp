/*
 * Turns an order reply into what the share service needs: the order is read from the reply, put
 * into the page address, and that address goes into the parameter text.
 */
#include "src/app/views/DollUser/PayAnother/PayAnotherRules.h"

#include <nlohmann/json.hpp>

#include "platform/storage/JsonReader.h"
#include "src/app/dao/Envelope.h"

namespace pelora::payanother {

std::string payOtherUrl(std::string_view shareHost, std::string_view userId,
                        std::string_view payOrder) {
    // A host written with a closing slash still gives one slash before the path.
    if (shareHost.ends_with('/'))
        shareHost.remove_suffix(1);
    std::string url(shareHost);
    url += kPagePath;
    url += "?userId=";
    url += Envelope::percentEncode(userId);
    url += "&payOrder=";
    url += Envelope::percentEncode(payOrder);
    return url;
}

std::optional<std::string> payOrderOf(const std::string& reply) {
    const nlohmann::json object = readJson(reply);
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find("payOrder");
    if (it == object.end())
        return std::nullopt;
    if (it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    // The number 42 becomes the text "42". A fraction such as 4.5, a boolean, a null and an empty
    // string all fall through to nothing.
    if (it->is_number_integer())
        return it->dump();
    return std::nullopt;
}

std::string shareParam(std::string_view platform, std::string_view content, std::string_view url) {
    // ordered_json writes the members in the order they are added here, where plain json would
    // sort them by name.
    nlohmann::ordered_json param;
    param["platform"] = platform;
    param["shareTitle"] = kShareTitle;
    param["shareContent"] = content;
    param["shareUrl"] = url;
    return param.dump();
}

}  // namespace pelora::payanother
