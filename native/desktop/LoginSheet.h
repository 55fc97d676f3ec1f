#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "native/desktop/DesktopUser.h"
#include "platform/base/Lifetime.h"
#include "platform/scene/Node.h"

namespace pelora {

class Button;
class HttpClient;
struct HttpResponse;
class ImageView;
class LayoutLoader;
class OverlayHost;
class Text;
class TextInputOverlay;

// The desktop's stand-in for the WeChat login: a sheet (layout "DesktopLoginSheet") where the
// player picks one of a few avatars and types a nickname, then confirms or cancels. It answers
// with the profile a WeChat login would give: the same `uid` for this desktop user every time,
// and the `accessToken` the (simulated) WeChat authorisation gave for that id, which the
// server asks for as proof. A login whose authorisation fails answers as a cancelled one.
class LoginSheet {
  public:
    struct Options {
        // Where the avatars can be fetched by the app (the picture server).
        std::string pictureUrl;
        // The demo server, whose sandbox stands in for WeChat's authorisation
        // (serverUrl + "/sandbox/authorize"); `http` must outlive the sheet.
        std::string serverUrl;
        HttpClient* http = nullptr;
        std::function<std::time_t()> clock;
        // The profile of a confirmed login, or nothing for a cancelled one.
        std::function<void(const nlohmann::ordered_json& profile)> onConfirm;
        std::function<void()> onCancel;
    };

    LoginSheet(OverlayHost& host, const LayoutLoader& layouts, TextInputOverlay& textInput,
               DesktopUser user, Options options);
    ~LoginSheet();

    // Opens the sheet; when it is open already it stays as it is.
    void open();
    void close();
    bool isOpen() const;

    void chooseAvatar(int avatar);
    int avatar() const { return avatar_; }
    const std::string& name() const { return name_; }
    const DesktopUser& user() const { return user_; }

    // The profile for the current choice, as the sheet's confirm delivers it.
    nlohmann::ordered_json profile() const;
    // The name offered before the player types one: the last one used, or one made from the
    // user id.
    std::string defaultName() const;

    static constexpr int kAvatarCount = 3;
    static constexpr int kNameLimit = 12;
    static constexpr const char* kLayoutName = "DesktopLoginSheet";
    // The owner id of the text input the name field opens.
    static constexpr int kNameInputOwner = 2;

  private:
    void confirm();
    void authorised(const nlohmann::ordered_json& profile, const HttpResponse& response);
    void cancel();
    void editName();
    void refresh();

    OverlayHost& host_;
    const LayoutLoader& layouts_;
    TextInputOverlay& textInput_;
    DesktopUser user_;
    Options options_;
    int avatar_ = 1;
    std::string name_;
    NodeWeak view_;
    std::weak_ptr<Text> nameText_;
    std::weak_ptr<ImageView> mark_;
    LifetimeToken alive_;
};

}  // namespace pelora
