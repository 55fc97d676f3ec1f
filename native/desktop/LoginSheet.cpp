/*
 * Runs the login sheet from opening to the finished profile. The choice lives in `name_` and
 * `avatar_`: `open()` fills them from the stored user, avatar taps and the name input change them,
 * and `refresh()` draws them. Confirming freezes the choice in a profile, closes the sheet and
 * posts the user's id and secret to the server; the token in the reply completes the profile for
 * `onConfirm`. A cancel, a view that cannot be built or a failed authorisation goes to `onCancel`
 * instead. Callbacks that may run later check `alive_` before touching the sheet.
 */
#include "native/desktop/LoginSheet.h"

#include <exception>

#include "native/desktop/OverlayHost.h"
#include "native/desktop/TextInputOverlay.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpSession.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora {

namespace {

// Lower than the loading view's 30, so on a shared host the splash covers the sheet.
constexpr int kViewZOrder = 10;
// A WeChat login stays valid for 30 days.
constexpr std::time_t kLoginLifetime = 30 * 24 * 3600;

struct AvatarInfo {
    const char* picture;  // served by the picture server under this name
    const char* gender;
};
// Avatar numbers start at 1, so avatar n is entry n - 1: number 2 gives "avatar2.png" and "F".
constexpr AvatarInfo kAvatars[LoginSheet::kAvatarCount] = {
    {"avatar1.png", "M"},  // the bear
    {"avatar2.png", "F"},  // the bunny
    {"avatar3.png", "F"},  // the kitten
};

// Must match the button names in the layout; both the tap wiring and the placing of the mark look
// buttons up by it.
std::string avatarButtonName(int avatar) {
    return "authAvatar" + std::to_string(avatar);
}

// "yyyy-MM-dd HH:mm:ss" in local time, the form the server's dates take.
std::string dateTimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

LoginSheet::LoginSheet(OverlayHost& host, const LayoutLoader& layouts, TextInputOverlay& textInput,
                       DesktopUser user, Options options)
    : host_(host),
      layouts_(layouts),
      textInput_(textInput),
      user_(std::move(user)),
      options_(std::move(options)) {
    // `profile()` calls the clock unchecked, so an unset one becomes the system time here.
    if (!options_.clock) {
        options_.clock = [] { return std::time(nullptr); };
    }
}

LoginSheet::~LoginSheet() = default;

// Asks the node tree rather than a flag, so a view taken down by `OverlayHost::shutDown()` counts
// as closed too.
bool LoginSheet::isOpen() const {
    const NodePtr view = view_.lock();
    return view && view->parent();
}

std::string LoginSheet::defaultName() const {
    if (!user_.lastName().empty()) {
        return user_.lastName();
    }
    // The id is plain hexadecimal, so cutting by bytes splits no character: an id starting "3fa9"
    // gives "玩家3fa9".
    return "玩家" + user_.uid().substr(0, 4);
}

void LoginSheet::open() {
    if (isOpen()) {
        return;
    }
    // Kept local until the wiring is done: an exception below drops the half-built view before the
    // host sees it, and `isOpen()` stays false.
    WidgetPtr view;
    try {
        view = OverlayHost::loadView(layouts_, kLayoutName);
        // The sheet holds its view only weakly, so the view's listeners may outlast the sheet and
        // must check this token first.
        const auto alive = alive_.watch();
        const auto guarded = [this, alive](void (LoginSheet::*action)()) {
            return [this, alive, action](Widget&) {
                if (!alive.expired()) {
                    (this->*action)();
                }
            };
        };
        seekWidgetByName<Button>(view, "authConfirmBtn")
            ->addClickEventListener(guarded(&LoginSheet::confirm));
        seekWidgetByName<Button>(view, "authCancelBtn")
            ->addClickEventListener(guarded(&LoginSheet::cancel));
        seekWidgetByName<ImageView>(view, "authNameField")
            ->addClickEventListener(guarded(&LoginSheet::editName));
        for (int avatar = 1; avatar <= kAvatarCount; ++avatar) {
            seekWidgetByName<Button>(view, avatarButtonName(avatar))
                ->addClickEventListener([this, alive, avatar](Widget&) {
                    if (!alive.expired()) {
                        chooseAvatar(avatar);
                    }
                });
        }
        nameText_ = seekWidgetByName<Text>(view, "authNameText");
        mark_ = seekWidgetByName<ImageView>(view, "authAvatarMark");
    } catch (const std::exception& e) {
        // Without its sheet the login cannot go on; the app hears it was cancelled.
        logLine(std::string("login sheet: ") + e.what());
        if (options_.onCancel) {
            options_.onCancel();
        }
        return;
    }
    name_ = defaultName();
    // The stored number can be any integer; one outside 1..3, such as 7, falls back to 1 because
    // `profile()` indexes the table with it unchecked.
    avatar_ =
        user_.lastAvatar() >= 1 && user_.lastAvatar() <= kAvatarCount ? user_.lastAvatar() : 1;
    host_.show(view, kViewZOrder);
    // Set before `refresh()`, which finds the chosen avatar's button through `view_`.
    view_ = view;
    refresh();
}

void LoginSheet::close() {
    textInput_.close(kNameInputOwner);
    if (const NodePtr view = view_.lock()) {
        view->removeFromParent();
    }
    view_.reset();
}

// Ignores numbers outside the table, which keeps `avatar_` a valid index for `profile()`.
void LoginSheet::chooseAvatar(int avatar) {
    if (avatar < 1 || avatar > kAvatarCount) {
        return;
    }
    avatar_ = avatar;
    refresh();
}

void LoginSheet::refresh() {
    if (auto text = nameText_.lock()) {
        text->setString(name_);
    }
    const NodePtr view = view_.lock();
    auto mark = mark_.lock();
    if (!view || !mark) {
        return;
    }
    if (Node* button = WidgetLookup::findNode(*view, avatarButtonName(avatar_))) {
        mark->setPosition(button->position());
    }
}

void LoginSheet::editName() {
    TextInputOverlay::Request request;
    request.title = "请输入昵称";
    request.limit = kNameLimit;
    request.initialText = name_;
    request.owner = kNameInputOwner;
    request.onConfirm = [this, alive = alive_.watch()](const std::string& text) {
        if (alive.expired()) {
            return;
        }
        // An empty answer keeps the name there was: a WeChat account always has one.
        if (!text.empty()) {
            name_ = text;
        }
        refresh();
    };
    textInput_.open(std::move(request));
}

// Carries no `accessToken` yet; `authorised()` adds it once the server has answered.
nlohmann::ordered_json LoginSheet::profile() const {
    const AvatarInfo& avatar = kAvatars[avatar_ - 1];
    nlohmann::ordered_json profile;
    profile["uid"] = user_.uid();
    profile["expiration"] = dateTimeText(options_.clock() + kLoginLifetime);
    profile["name"] = name_;
    profile["iconurl"] = options_.pictureUrl + "/" + avatar.picture;
    profile["gender"] = avatar.gender;
    profile["province"] = "上海";
    profile["city"] = "上海";
    profile["country"] = "中国";
    profile["language"] = "zh_CN";
    return profile;
}

void LoginSheet::confirm() {
    if (!isOpen()) {
        return;
    }
    // Taken now and carried by the request, so reopening the sheet and choosing anew while the
    // reply is pending cannot alter this login.
    const nlohmann::ordered_json answer = profile();
    // Stored before the authorisation, so after a failed one the next sheet still offers this name
    // and avatar.
    user_.remember(name_, avatar_);
    // Closing before the request makes a second confirm stop at the `isOpen()` check above.
    close();
    if (options_.http == nullptr) {
        logLine("desktop login: no network to reach the WeChat authorisation");
        if (options_.onCancel) {
            options_.onCancel();
        }
        return;
    }
    options_.http->post(options_.serverUrl + "/sandbox/authorize",
                        "uid=" + formEscape(user_.uid()) + "&secret=" + formEscape(user_.secret()),
                        "application/x-www-form-urlencoded",
                        [this, alive = alive_.watch(), answer](const HttpResponse& response) {
                            if (!alive.expired()) {
                                authorised(answer, response);
                            }
                        });
}

void LoginSheet::authorised(const nlohmann::ordered_json& profile, const HttpResponse& response) {
    // Anything but a completed 200 becomes a null value, which then takes the failure path below.
    const nlohmann::json reply =
        response.completed && response.status == 200 ? readJson(response.body) : nlohmann::json();
    const auto token = reply.is_object() ? reply.find("accessToken") : reply.end();
    // The order matters: members are looked up only in an object, and the token is read only once
    // it is known to exist and be a text. A missing `success` counts as false.
    if (!reply.is_object() || reply.value("success", false) != true || token == reply.end() ||
        !token->is_string() || token->get<std::string>().empty()) {
        logLine("desktop login: the WeChat authorisation failed: " +
                (response.completed
                     ? "HTTP " + std::to_string(response.status) + " " +
                           (reply.is_object() ? reply.value("resultDesc", "") : std::string())
                     : response.error));
        if (options_.onCancel) {
            options_.onCancel();
        }
        return;
    }
    nlohmann::ordered_json answer = profile;
    answer["accessToken"] = token->get<std::string>();
    if (options_.onConfirm) {
        options_.onConfirm(answer);
    }
}

void LoginSheet::cancel() {
    if (!isOpen()) {
        return;
    }
    // Closed first, so `onCancel` finds `isOpen()` false and may open the sheet again.
    close();
    if (options_.onCancel) {
        options_.onCancel();
    }
}

}  // namespace pelora
