/*
 * Carries out on a desktop what the app asks of its native layer. A service call gets its reply
 * text at once, and a command envelope is parsed, traced with its secrets masked and passed to the
 * room, a sheet or the kept shop data. Results travel back as notifications through deliverLater,
 * which goes through the configured post and drops the delivery if the bridge has gone by then.
 * The constructor builds the on-screen parts when there is a director; without one those pointers
 * stay null, so later methods test them, and login and payment report failure so that the app is
 * not left waiting.
 */
#include "native/desktop/DesktopNativeBridge.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "native/desktop/AnalyticsLog.h"
#include "native/desktop/DesktopRoom.h"
#include "native/desktop/DesktopSound.h"
#include "native/desktop/DesktopUser.h"
#include "native/desktop/LenientJson.h"
#include "native/desktop/LoadingOverlay.h"
#include "native/desktop/LoginSheet.h"
#include "native/desktop/NativeCommand.h"
#include "native/desktop/OverlayHost.h"
#include "native/desktop/PaySheet.h"
#include "native/desktop/PictureLoader.h"
#include "native/desktop/ReplaySheet.h"
#include "native/desktop/ReportSheet.h"
#include "native/desktop/RoomVideo.h"
#include "native/desktop/ShareSheet.h"
#include "native/desktop/TextInputOverlay.h"
#include "platform/scene/Director.h"
#include "platform/storage/Log.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/LayoutLoader.h"

namespace pelora {

namespace {
// Set at build time; the constructor falls back to it when the configuration names no layout
// folder.
constexpr std::string_view kLayoutFolder = PELORA_DESKTOP_LAYOUT_DIR;
}  // namespace

namespace {

using nlohmann::json;

// The owner id of the app's own text entry (the login sheet's name field has another).
constexpr int kAppTextEntryOwner = 1;

// A member of a loose JSON object as a number, whether written as 1.0 or '1.0'.
std::optional<double> numberMember(const std::optional<json>& object, const char* key) {
    // An unreadable text and a value that is not an object both end here, so callers can pass
    // parseLenientJson's result straight in.
    if (!object || !object->is_object()) {
        return std::nullopt;
    }
    const auto it = object->find(key);
    if (it == object->end()) {
        return std::nullopt;
    }
    if (it->is_number()) {
        return it->get<double>();
    }
    // std::stod stops at the first character it cannot use, so the count of characters used must
    // equal the length: '1.5' gives 1.5, while '1.5s' is refused. An empty or out-of-range text
    // throws and also ends as no value. The words 'inf' and 'nan' do parse, which is why callers
    // test std::isfinite before using the number.
    if (it->is_string()) {
        try {
            size_t used = 0;
            const std::string text = it->get<std::string>();
            const double value = std::stod(text, &used);
            if (used == text.size()) {
                return value;
            }
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// A member as text, "" when it is missing. A string comes back without its quotes and anything
// else as its JSON text, so an id written as 1001 or as '1001' reads the same; an explicit null
// becomes the text "null".
std::string textMember(const std::optional<json>& object, const char* key) {
    if (!object || !object->is_object()) {
        return {};
    }
    const auto it = object->find(key);
    if (it == object->end()) {
        return {};
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

constexpr std::string_view kMask = "***";
// The WeChat secret, the user token, an order's payment secret (in the order the pay
// commands carry) and a login's access token.
constexpr std::string_view kSecretKeys[] = {"wxSecret", "userToken", "paySecret", "accessToken"};

bool isSecretKey(std::string_view key) {
    for (const std::string_view secret : kSecretKeys) {
        if (key == secret) {
            return true;
        }
    }
    return false;
}

// Masks in place. A secret member is replaced whole, even when it holds an object or array; other
// members are searched to any depth. For example {"order":{"paySecret":"x","id":3}} keeps its id
// and gets "***" for paySecret.
void maskSecretMembers(json& value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (isSecretKey(key)) {
                member = kMask;
            } else {
                maskSecretMembers(member);
            }
        }
    } else if (value.is_array()) {
        for (json& item : value) {
            maskSecretMembers(item);
        }
    }
}

// Every occurrence of `secret` in `text` as "***".
void maskValue(std::string& text, const std::string& secret) {
    // An empty secret would be found at every position, and the loop below would insert masks
    // without end. Callers can therefore pass a token that is not set yet.
    if (secret.empty()) {
        return;
    }
    // The search resumes after the mask just written, not at its start, so a secret that itself
    // occurs in "***" cannot match again. With the secret "abc", "xabcabc" becomes "x***abc" and
    // then "x******".
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMask.size())) {
        text.replace(at, secret.size(), kMask);
    }
}

// A list the app sends as JSON text; null when it cannot be read.
json listOf(std::string_view param) {
    const std::optional<json> value = parseLenientJson(param);
    return value && value->is_array() ? *value : json();
}

}  // namespace

DesktopNativeBridge::DesktopNativeBridge(DesktopNativeConfig config) : config_(std::move(config)) {
    // The clock and the post function get their defaults before anything else is built, because
    // the parts below are handed them from config_.
    if (!config_.clock) {
        config_.clock = [] { return std::time(nullptr); };
    }
    // The task holds on to the queue, not to the bridge or the director. With neither a post
    // function nor a director, post stays empty and deliverLater calls the app directly.
    if (!config_.post && config_.director) {
        config_.post = [queue = config_.director->mainQueue()](std::function<void()> task) {
            queue->post(std::move(task));
        };
    }
    // The sheets are the desktop's own stand-ins, not app resources: they come from this
    // layer's folder, and no update pack replaces them.
    layouts_ = std::make_unique<LayoutLoader>(LayoutLoader::folderResolver(
        {config_.layoutFolder.empty() ? std::string(kLayoutFolder) : config_.layoutFolder}));
    sound_ = std::make_unique<DesktopSound>(config_.resolveResource, config_.preferences);
    analytics_ = std::make_unique<AnalyticsLog>(config_.dataFolder, config_.clock);
    shares_ = std::make_unique<ShareLog>(config_.dataFolder, config_.clock);

    PictureLoader::Options pictures;
    pictures.http = config_.http;
    pictures.post = config_.post;
    pictures.cacheFolder = config_.dataFolder / "pictures";
    pictures.pictureUrl = config_.pictureUrl;
    // Picture arrivals travel through the bridge's second table, postMessage, and not through
    // deliverNativeNotification like the other answers.
    pictures.onParentResized = [this] { postMessage("UPDATE_SCROLL_VIEW"); };
    pictures_ = std::make_unique<PictureLoader>(std::move(pictures));

    // Order matters here: the host comes first because the sheets take a reference to it, and the
    // text entry comes before the login sheet, which borrows it for its name field.
    if (config_.director) {
        overlays_ = OverlayHost::create(*config_.director);
        loading_ = std::make_unique<LoadingOverlay>(*overlays_, *layouts_);
        textInput_ = std::make_unique<TextInputOverlay>(*overlays_, *layouts_);
        LoginSheet::Options login;
        login.pictureUrl = config_.pictureUrl;
        login.serverUrl = config_.serverUrl;
        login.http = config_.http;
        login.clock = config_.clock;
        login.onConfirm = [this](const nlohmann::ordered_json& profile) {
            deliverLater("AUTH_FINISHED", profile.dump());
        };
        login.onCancel = [this] { deliverLater("CANCEL_AUTH_FINISHED", "{}"); };
        login_ = std::make_unique<LoginSheet>(*overlays_, *layouts_, *textInput_,
                                              DesktopUser::loadOrCreate(config_.dataFolder),
                                              std::move(login));
        report_ = std::make_unique<ReportSheet>(
            *overlays_, *layouts_,
            [this](const std::string& reason) { deliverLater("REPORT_TO_KIVO", reason); });
        PaySheet::Options pay;
        pay.serverUrl = config_.serverUrl;
        pay.http = config_.http;
        // The app is told "T" or "F" as text, not as a JSON boolean, under a name that depends on
        // the kit. pay() sends the same names and shape when there is no screen, so the two must
        // change together.
        pay.onResult = [this](PayKit kit, bool paid) {
            deliverLater(kit == PayKit::wechat ? "WXPAY_NEW_RESULT" : "ALIPAY_NEW_RESULT",
                         json{{"success", paid ? "T" : "F"}}.dump());
        };
        pay_ = std::make_unique<PaySheet>(*overlays_, *layouts_, std::move(pay));
        share_ = std::make_unique<ShareSheet>(*overlays_, *layouts_, config_.openBrowser);
        // The video gets a host of its own with a separate z order, apart from the one that holds
        // the sheets.
        underlays_ = OverlayHost::create(*config_.director, OverlayHost::kUnderlayZOrder,
                                         "desktopUnderlays");
        video_ = std::make_unique<RoomVideo>(*underlays_,
                                             [this] { deliverLater("PLAY_VIDEO_BEGIN", "{}"); });
        replay_ = std::make_unique<ReplaySheet>(*overlays_, *layouts_);
    }

    // Built with or without a screen, which is why handleCommand uses room_ without a null test.
    // It is given a plain pointer to the video, null when there is no director, so the video has
    // to be made first and outlive the room.
    DesktopRoom::Options room;
    room.serverUrl = config_.serverUrl;
    room.http = config_.http;
    room.post = config_.post;
    room.preferences = config_.preferences;
    room.video = video_.get();
    room.timing = config_.roomTiming;
    room.deliver = [this](std::string name, std::optional<std::string> param) {
        deliverLater(std::move(name), std::move(param));
    };
    room_ = std::make_unique<DesktopRoom>(std::move(room));
}

DesktopNativeBridge::~DesktopNativeBridge() {
    // The room's workers end first: nothing they still hand over may find the video gone.
    room_.reset();
    // The video and the replay sheet were built on the two hosts, so both go before the hosts are
    // shut down.
    video_.reset();
    replay_.reset();
    if (underlays_) {
        underlays_->shutDown();
    }
    if (overlays_) {
        overlays_->shutDown();
    }
}

// --- Services ----------------------------------------------------------------------------

std::string DesktopNativeBridge::invorkNativeService(std::string_view service,
                                                     std::string_view param) {
    // Two services, LOAD_LOCAL_VERSION and LOAD_DATA_SERVICE, return a text that means something.
    // The others return "", and so does an unknown name, after a log line.
    if (service == kNativeNotificationService) {
        handleCommand(param);
        return {};
    }
    if (service == "SHOW_LOADING_VIEW") {
        if (loading_) {
            loading_->show();
        }
        return {};
    }
    if (service == "CLEAR_LOADING_VIEW") {
        const auto delay = numberMember(parseLenientJson(param), "delayTime");
        if (loading_) {
            // A delay that is missing, unreadable or not finite counts as 0, so the request to
            // clear still goes through.
            loading_->clear(delay && std::isfinite(*delay) ? *delay : 0.0);
        }
        return {};
    }
    if (service == "UPDATE_LOADING_VIEW") {
        const auto percent = numberMember(parseLenientJson(param), "percent");
        // Without a usable percent the progress stays as it was. The finite test must come before
        // the cast, since converting NaN to int is undefined. Clamping comes before the cast too,
        // which then drops the fraction: 250 gives 100, -3 gives 0 and 99.9 gives 99.
        if (loading_ && percent && std::isfinite(*percent)) {
            loading_->setProgress(static_cast<int>(std::clamp(*percent, 0.0, 100.0)));
        }
        return {};
    }
    if (service == "LOAD_LOCAL_VERSION") {
        // The doubled inner braces make the value of "data" an object,
        // {"data":{"nowVersionNum":...}}; with a single pair the library would build an array of
        // two elements instead.
        return json{{"data", {{"nowVersionNum", config_.clientVersion}}}}.dump();
    }
    if (service == "LOAD_DATA_SERVICE") {
        return json{{"clientVersion", config_.clientVersion}, {"platform", config_.platform}}
            .dump();
    }
    if (service == "SHOW_KIVO_TEXT_VIEW") {
        openTextInput(param);
        return {};
    }
    if (service == "KIVO_SEND_TEXT_FINISHED") {
        if (textInput_) {
            // The owner id says whose entry is to be closed, as the login sheet's name field
            // shares this overlay.
            textInput_->close(kAppTextEntryOwner);
        }
        return {};
    }
    logLine("native: unknown service " + std::string(service));
    return {};
}

void DesktopNativeBridge::handleCommand(std::string_view envelope) {
    const std::optional<NativeCommand> command = NativeCommand::parse(envelope);
    if (!command) {
        // Not even the command name can be read, so nothing says whether a secret is inside.
        logLine("native: a command that is not an envelope (" + std::to_string(envelope.size()) +
                " characters)");
        return;
    }
    // Traced before the command is carried out. While a SEND_USERTOKEN_TO_ANDROID is traced, shop_
    // still holds the earlier token, so the new one is masked by its key name and not by its
    // value.
    traceCommand(command->command, command->param);
    if (command->command == "SHOW_KIVO_TEXT_VIEW") {
        openTextInput(command->param);
    } else if (command->command == "getWxAppId") {
        answerWxAppId();
    } else if (command->command == "BEGIN_AUTH") {
        beginAuth();
    } else if (command->command == "ENTER_ROOM") {
        room_->enter(command->param);
    } else if (command->command == "EXIT_ROOM") {
        room_->exit();
    } else if (command->command == "CHANGE_CAMERA") {
        room_->changeCamera(command->param);
    } else if (command->command == "SEND_HX_MESSAGE") {
        room_->sendChat(command->param);
    } else if (command->command == "REPORT_QUESTION") {
        // Without a screen the request is dropped with no answer, unlike BEGIN_AUTH and the
        // payment commands, which report a failure.
        if (report_) {
            report_->open();
        }
    } else if (command->command == "PAY_BY_ALIPAY" || command->command == "PAY_BY_WX") {
        pay(command->command, command->param);
    } else if (command->command == "SEND_CASH_DATA_TO_ANDROID" ||
               command->command == "SEND_NAME_DATA_TO_ANDROID" ||
               command->command == "SEND_USERTOKEN_TO_ANDROID" ||
               command->command == "SEND_BUYED_TO_ANDROID") {
        keepShopData(command->command, command->param);
    } else if (command->command == "SHARE_SNS") {
        share(command->param);
    } else if (command->command == "PLAY_REPLAY") {
        if (replay_) {
            replay_->open(command->param);
        } else {
            logLine("native: a replay without a screen to play it on");
        }
    } else if (command->command == "SET_LIVE_ACC_MODE") {
        // The desktop's picture has no accelerated mode to switch to.
        logLine("native: live acceleration mode " + command->param.substr(0, 40) +
                " (nothing to switch on the desktop)");
    }
    // Every other command (scene transitions, messaging registration, analytics) has no
    // desktop behaviour beyond the trace.
}

void DesktopNativeBridge::openTextInput(std::string_view requestJson) {
    if (!textInput_) {
        return;
    }
    const auto request = parseLenientJson(requestJson);
    TextInputOverlay::Request input;
    input.title = textMember(request, "titleText");
    const auto limit = numberMember(request, "textLimitCount");
    // The range is tested on the double, before the cast, so the cast cannot overflow. '20' and
    // 20.7 both give 20; a missing limit, 0, -5 or 100000 is passed on as 0.
    input.limit = limit && std::isfinite(*limit) && *limit >= 1 && *limit < 100000
                      ? static_cast<int>(*limit)
                      : 0;
    input.closeOnConfirm = false;  // the app closes it with KIVO_SEND_TEXT_FINISHED
    input.owner = kAppTextEntryOwner;
    // The overlay keeps this callback until the user confirms, so it checks that the bridge still
    // exists before touching it. Building the reply with the JSON library escapes quotes and line
    // breaks in what was typed.
    input.onConfirm = [this, alive = alive_.watch()](const std::string& text) {
        if (!alive.expired()) {
            deliverLater("KIVO_SEND_TEXT", json{{"textContent", text}}.dump());
        }
    };
    textInput_->open(std::move(input));
}

void DesktopNativeBridge::answerWxAppId() {
    // Both ids are known from the configuration, yet the answer goes out as a notification because
    // a command has no reply text.
    deliverLater(
        "RECEIVE_WX_APPID",
        json{{"appId", config_.wechatAppId}, {"partnerId", config_.wechatPartnerId}}.dump());
}

void DesktopNativeBridge::beginAuth() {
    if (login_) {
        login_->open();
    } else {
        // No screen to ask on: the login cannot happen, and the app must hear so.
        deliverLater("CANCEL_AUTH_FINISHED", "{}");
    }
}

void DesktopNativeBridge::pay(std::string_view command, std::string_view orderReply) {
    // Any name other than PAY_BY_WX counts as Alipay; handleCommand calls this for the two payment
    // commands alone.
    const PayKit kit = command == "PAY_BY_WX" ? PayKit::wechat : PayKit::alipay;
    if (pay_) {
        pay_->open(kit, orderReply);
        return;
    }
    // No screen to pay on: the order cannot be paid, and the app must hear so.
    logLine("native: " + std::string(command) + " without a screen to pay on");
    deliverLater(kit == PayKit::wechat ? "WXPAY_NEW_RESULT" : "ALIPAY_NEW_RESULT",
                 json{{"success", "F"}}.dump());
}

void DesktopNativeBridge::keepShopData(std::string_view command, std::string_view param) {
    if (command == "SEND_USERTOKEN_TO_ANDROID") {
        const std::optional<json> user = parseLenientJson(param);
        // An unreadable user leaves the one kept earlier in place.
        if (!user || !user->is_object()) {
            logLine("native: the user sent to the payment kits cannot be read");
            return;
        }
        // The four fields are replaced together, and a member missing from the new user becomes
        // "", so nothing of the previous user lingers. An empty token also makes maskValue skip
        // this source in later traces.
        shop_.userToken = textMember(user, "userToken");
        shop_.userId = textMember(user, "userId");
        shop_.userName = textMember(user, "WechatName");
        shop_.userIcon = textMember(user, "WechatIconurl");
        // The log tells whether a token is present, not what it is, and takes at most 40
        // characters of the id.
        logLine("native: payment kits know user " + shop_.userId.substr(0, 40) + " (token " +
                (shop_.userToken.empty() ? "none" : std::string(kMask)) + ")");
        return;
    }
    json list = listOf(param);
    const std::string what = command == "SEND_BUYED_TO_ANDROID"       ? "first-charge packs bought"
                             : command == "SEND_NAME_DATA_TO_ANDROID" ? "product names"
                                                                      : "prestore packs";
    // Null marks a text that is not a readable array, which differs from an empty list: "[]" is
    // logged as 0 items. The null is still stored below and replaces the earlier list. The size
    // has to be logged before the list is moved away.
    if (list.is_null()) {
        logLine("native: the " + what + " sent to the payment kits cannot be read");
    } else {
        logLine("native: payment kits know " + std::to_string(list.size()) + " " + what);
    }
    if (command == "SEND_BUYED_TO_ANDROID") {
        shop_.bought = std::move(list);
    } else if (command == "SEND_NAME_DATA_TO_ANDROID") {
        shop_.nameItems = std::move(list);
    } else {
        shop_.cashItems = std::move(list);
    }
}

void DesktopNativeBridge::share(std::string_view param) {
    std::string why;
    std::optional<ShareRequest> request = ShareRequest::read(param, &why);
    if (!request) {
        logLine("native: a share that cannot be read (" + why + ") was not shared");
        return;
    }
    // The share is recorded and logged first, because opening the sheet moves the request away. It
    // is recorded even when there is no screen to show it on.
    shares_->add(*request);
    logLine("native: share on " + request->platform.substr(0, 40) + ": " +
            (request->url.empty() ? "picture " + request->imagePath : "link " + request->url));
    if (share_) {
        share_->open(std::move(*request));
    }
}

void DesktopNativeBridge::deliverLater(std::string name, std::optional<std::string> param) {
    // The task owns its name and parameter, so the caller's texts may go as soon as this returns.
    // The queue may run it after the bridge has been destroyed, hence the check at run time and
    // not here. An absent parameter stays absent and does not turn into "".
    auto deliver = [this, alive = alive_.watch(), name = std::move(name),
                    param = std::move(param)] {
        if (!alive.expired()) {
            deliverNativeNotification(name, param);
        }
    };
    if (config_.post) {
        config_.post(std::move(deliver));
    } else {
        deliver();  // no main loop to wait for
    }
}

void DesktopNativeBridge::traceCommand(std::string_view command, std::string_view param) {
    if (!config_.trace) {
        return;
    }
    // The token may also travel under other names than its own; wherever the current one
    // appears, it is masked.
    std::string masked = maskedParam(command, param);
    maskValue(masked, shop_.userToken);
    if (config_.preferences) {
        // The stored token may differ from the one in shop_, for instance before any user has been
        // sent to the payment kits, so both are looked for.
        maskValue(masked, config_.preferences->getString("userToken"));
    }
    config_.trace(command, masked);
}

std::string DesktopNativeBridge::maskedParam(std::string_view /*command*/, std::string_view param) {
    bool namesSecret = false;
    for (const std::string_view key : kSecretKeys) {
        // This is a plain search of the raw text, and a hit merely leads to parsing, where whole
        // key names decide. A parameter that mentions none of the names is traced exactly as the
        // app wrote it.
        namesSecret = namesSecret || param.find(key) != std::string_view::npos;
    }
    if (!namesSecret) {
        return std::string(param);
    }
    std::optional<json> object = parseLenientJson(param);
    // The text names a secret but cannot be read, so nothing tells where the secret's value begins
    // or ends; the whole parameter is hidden.
    if (!object) {
        return std::string(kMask);
    }
    maskSecretMembers(*object);
    // The trace shows the value written out anew, not the app's own spelling:
    // {'userToken':'abc','n':1} becomes {"n":1,"userToken":"***"}, with standard quotes and the
    // keys sorted.
    return object->dump();
}

// --- Other bridge entries ------------------------------------------------------------------

std::string DesktopNativeBridge::getEnvHTTPUrl(std::string_view endpoint) {
    // The slash is added here, so serverUrl is expected to come without one at its end.
    return config_.serverUrl + "/" + std::string(endpoint);
}

std::shared_ptr<Node> DesktopNativeBridge::downloadImage(const std::string& name,
                                                         const std::string& placeholder, int index,
                                                         float height, float width,
                                                         const std::shared_ptr<Node>& parent,
                                                         int mode) {
    return pictures_->load(name, placeholder, index, height, width, parent, mode);
}

void DesktopNativeBridge::addAnalyzeEvent(std::string_view json) {
    analytics_->add(json);
}

void DesktopNativeBridge::addObserver(std::string_view /*name*/) {
    // The desktop delivers every notification it has; nothing to register.
}

void DesktopNativeBridge::playEffect(std::string_view path, bool loop, bool music) {
    sound_->play(path, loop, music);
}

void DesktopNativeBridge::stopBackgroundMusic() {
    sound_->stopBackgroundMusic();
}

// --- What the program drives -------------------------------------------------------------

bool DesktopNativeBridge::answerTextInput(std::string_view text) {
    // Without a screen this is false, just as when the overlay does not take the text.
    return textInput_ && textInput_->answer(text);
}

bool DesktopNativeBridge::handleEvent(const SDL_Event& event) {
    // Of all the overlays, the text entry is the one that is offered events here; false leaves the
    // event to the caller.
    return textInput_ && textInput_->handleEvent(event);
}

bool DesktopNativeBridge::isLoadingViewShown() const {
    return loading_ && loading_->isShown();
}

std::optional<int> DesktopNativeBridge::loadingProgress() const {
    // No value also covers a run without a screen, so it cannot be read as zero percent.
    return loading_ ? loading_->progress() : std::nullopt;
}

bool DesktopNativeBridge::isTextInputOpen() const {
    return textInput_ && textInput_->isOpen();
}

bool DesktopNativeBridge::canAnswerTextInput() const {
    return textInput_ && textInput_->canAnswer();
}

bool DesktopNativeBridge::isLoginSheetOpen() const {
    return login_ && login_->isOpen();
}

bool DesktopNativeBridge::isReportSheetOpen() const {
    return report_ && report_->isOpen();
}

bool DesktopNativeBridge::isPaySheetOpen() const {
    return pay_ && pay_->isOpen();
}

bool DesktopNativeBridge::isShareSheetOpen() const {
    return share_ && share_->isOpen();
}

bool DesktopNativeBridge::replaceTextInput(std::string_view text) {
    return textInput_ && textInput_->replaceText(text);
}

std::optional<Rect> DesktopNativeBridge::textInputFieldBox() const {
    return textInput_ ? textInput_->fieldBox() : std::nullopt;
}

std::string DesktopNativeBridge::textInputContent() const {
    // An empty text can also mean that there is no text entry at all; isTextInputOpen tells
    // whether one is open.
    return textInput_ ? textInput_->text() : std::string();
}

}  // namespace pelora
