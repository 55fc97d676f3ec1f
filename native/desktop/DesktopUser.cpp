#include "native/desktop/DesktopUser.h"

#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/storage/AtomicFile.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Log.h"

namespace pelora {

namespace {

// 128 random bits as 32 hexadecimal digits, like the opaque ids WeChat hands out.
std::string drawUid() {
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 15);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string uid;
    for (int i = 0; i < 32; ++i) {
        uid += kHex[digit(device)];
    }
    return uid;
}

// Accepts exactly what drawUid() produces; uppercase digits are refused too.
bool isUid(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

DesktopUser DesktopUser::loadOrCreate(const std::filesystem::path& dataFolder) {
    DesktopUser user;
    user.file_ = dataFolder / kFileName;
    std::ifstream in(user.file_, std::ios::binary);
    if (in) {
        std::stringstream content;
        content << in.rdbuf();
        const auto json = readJson(content.str());
        if (json.is_object() && json.contains("uid") && json["uid"].is_string() &&
            isUid(json["uid"].get<std::string>())) {
            user.uid_ = json["uid"].get<std::string>();
            // A file from before secrets were kept gets one now, for good.
            if (const auto secret = json.find("secret");
                secret != json.end() && secret->is_string() && isUid(secret->get<std::string>())) {
                user.secret_ = secret->get<std::string>();
            } else {
                user.secret_ = drawUid();
                user.save();
            }
            // A name of another kind is dropped, not thrown over: the id is what must last.
            if (const auto name = json.find("name"); name != json.end() && name->is_string()) {
                user.lastName_ = name->get<std::string>();
            }
            const auto avatar = json.find("avatar");
            if (avatar != json.end() && avatar->is_number_integer()) {
                user.lastAvatar_ = avatar->get<int>();
            }
            return user;
        }
        logLine("desktop login: " + user.file_.string() + " holds no user id; drawing a new one");
    }
    user.uid_ = drawUid();
    user.secret_ = drawUid();
    user.save();
    return user;
}

// Writes the file on each call, so the caller has no separate save to make.
void DesktopUser::remember(const std::string& name, int avatar) {
    lastName_ = name;
    lastAvatar_ = avatar;
    save();
}

void DesktopUser::save() const {
    nlohmann::ordered_json json;
    json["uid"] = uid_;
    json["secret"] = secret_;
    json["name"] = lastName_;
    json["avatar"] = lastAvatar_;
    std::string error;
    if (!writeFileAtomically(file_, json.dump(), error)) {
        // The id then lives for this run only; the next run draws another.
        logLine("desktop login: cannot store the user id: " + error);
    }
}

}  // namespace pelora
