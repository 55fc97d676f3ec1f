/*
 * Turns a doll item record into at most kMaxDetailPictures picture names, and stores the card
 * picture as the record's `itemImg` when that had to stand in.
 */
#include "src/app/views/DollMain/GoodDetail/GoodDetailRules.h"

#include "src/app/common/TextUtils.h"

namespace pelora {

namespace {

const std::string* textMember(const nlohmann::json& record, const char* key) {
    if (!record.is_object())
        return nullptr;
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::vector<std::string> detailPictureNames(nlohmann::json& record) {
    const std::string* names = textMember(record, "itemImg");
    if (!names || names->empty()) {
        const std::string* card = textMember(record, "img");
        if (!card)
            return {};
        // The member may have been absent or of another type, leaving `names` null, so it is
        // looked up again after the write.
        record["itemImg"] = *card;
        names = textMember(record, "itemImg");
    }
    std::vector<std::string> pictures = split(*names, "|");
    if (pictures.size() > kMaxDetailPictures)
        pictures.resize(kMaxDetailPictures);
    return pictures;
}

}  // namespace pelora
