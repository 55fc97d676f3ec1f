/*
 * Runs one visit to a claw machine, from the slide in over the lobby to the slide back, and tells
 * the native layer when the room is entered and left. A round starts with a check of the stored
 * balance and a request; the server's acceptance takes the cost and opens the control panel. After
 * the drop, a PLAY_RESULT message opens the result card, which ends or repeats the round through
 * RoomHost. Server answers arrive through the receivers set in build, native events through named
 * notifications, and both end in the same widgets and parts.
 */
#include "src/app/views/DollMain/Room/RoomLayer.h"

#include <algorithm>

#include "native/NativeBridge.h"
#include "platform/render/SkeletonAnimation.h"
#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/JsonMember.h"
#include "src/app/common/TextEntry.h"
#include "src/app/common/Transitions.h"
#include "src/app/dao/BareNumber.h"
#include "src/app/views/DollMain/GoodDetail/GoodDetail.h"
#include "src/app/views/DollMain/MainLayer/LobbyRules.h"
#include "src/app/views/DollMain/Opertion/OpertionLayer.h"
#include "src/app/views/DollMain/Result/ResultLayer.h"
#include "src/app/views/DollMain/Room/RoomAvatar.h"
#include "src/app/views/DollMain/Room/RoomBullets.h"
#include "src/app/views/DollMain/Room/RoomChat.h"
#include "src/app/views/DollMain/Room/RoomFairPlay.h"
#include "src/app/views/DollMain/Room/RoomLagBadge.h"
#include "src/app/views/DollMain/Room/RoomVideoCover.h"
#include "src/app/views/DollManager/DollLayerManager.h"

namespace pelora {

using nlohmann::json;

namespace {

constexpr float kTopBarDrop = -15.0f;
constexpr const char* kStartPicture = "DollRoom/btn_start.png";
constexpr const char* kQueuePicture = "DollRoom/btn_queue.png";

constexpr const char* kMessages = "ON_CMD_MESSAGE_RECEIVED";

// The native command takes its argument as JSON text with a letter for the flag, so true gives
// {"isAccMode":"T"}.
std::string accMode(bool on) {
    return json{{"isAccMode", on ? "T" : "F"}}.dump();
}

}  // namespace

// A record that is not an object is replaced by an empty one, so later lookups find nothing
// instead of meeting an unexpected type. Building stays out of the constructor because it hands
// out references to the room through self() and withWeak, which need a shared_ptr that already
// owns it.
std::shared_ptr<roomLayer> roomLayer::create(AppContext& context, const json& record) {
    auto room = std::make_shared<roomLayer>(context, record.is_object() ? record : json::object());
    room->build();
    return room;
}

roomLayer::roomLayer(AppContext& context, json record)
    : Screen(context, kName),
      record_(std::move(record)),
      dollDao_(context.daoEnvironment()),
      otherDao_(context.daoEnvironment()),
      fairDao_(context.daoEnvironment()) {}

// Defined here and not in the header because the parts held by unique_ptr are only
// forward-declared there, and deleting them needs their full types.
roomLayer::~roomLayer() = default;

// The order carries dependencies: machineId_ is read before the requests that send it, and
// wireControls finds the buttons and bars that the finger guide, the fair-play part and the theme
// use afterwards.
void roomLayer::build() {
    const Size design = context_.director().designSize();

    // 1. State, requests and layout.
    machineId_ = lobby::displayText(member(member(record_, "machineModel"), "machineId"));
    myName_ = context_.preferences().getString("WechatName", "WechatName");
    userId_ = context_.preferences().getString("userId");
    dollReceiver_ = std::make_shared<DollDao::Receiver>();
    dollReceiver_->queryMachineFinish = [this](const std::string& reply) {
        machineStateArrived(reply);
    };
    dollReceiver_->startGameFinish = [this](const std::string& reply) { startAccepted(reply); };
    dollDao_.setCallback(dollReceiver_);
    otherReceiver_ = std::make_shared<OtherDao::Receiver>();
    otherDao_.setCallback(otherReceiver_);
    fairReceiver_ = std::make_shared<RoomFairDao::Receiver>();
    fairReceiver_->queryWinGaugeFinish = [this](const std::string& reply) {
        winGaugeArrived(reply);
    };
    // A gauge that cannot be had is left out: the room plays on as without it.
    fairReceiver_->queryWinGaugeFailed = [this](const std::string&) { fairPlay_->show({}); };
    fairDao_.setCallback(fairReceiver_);

    root_ = mountLayout(kLayout);
    setContentSize(design);

    // 2, 3. The machine's state, and the video's cover for at most 5 seconds.
    dollDao_.queryMachine(machineId_);
    videoCover_ = std::make_unique<RoomVideoCover>(*root_);

    // 4. The cost of a play.
    seekWidgetByName<Text>(root_, "Text_startnum")
        ->setString(lobby::displayText(member(record_, "takeCry")));

    // 5. The catching cover, and room for the status bar outside Android.
    catchingCover_ = seekWidgetByName<Widget>(root_, "Panel_cover_catching");
    catchingCover_->setVisible(false);
    auto topBar = seekWidgetByName<Widget>(root_, "Panel_top");
    if (!context_.session().isAndroid())
        topBar->setPositionY(kTopBarDrop);

    // 6. Controls, balance, avatar, member count, templates.
    wireControls();
    goldText_ = seekWidgetByName<Text>(root_, "Text_goldnum");
    goldText_->setString(context_.preferences().getString("crystal"));
    showRoomAvatar(context_, *seekWidgetByName<Widget>(root_, "Panel_head"));
    peopleText_ = seekWidgetByName<Text>(topBar, "Text_people");
    // A change of zero leaves the count alone and just writes the first text, with 0 people.
    updatePeopleText(0);
    bullets_ = std::make_unique<RoomBullets>(*root_, context_.session().random());
    chat_ = std::make_unique<RoomChat>(*root_);
    buildFingerGuide();
    fairPlay_ = std::make_unique<RoomFairPlay>(*root_, *bottomBar_);
    lagBadge_ = std::make_unique<RoomLagBadge>(*root_, context_.diagnostics());
    // Asked only once fairPlay_ exists, because the answer and the failure both go straight to it.
    askWinGauge();

    // 7, 8.
    registerHandlers();
    applyTheme();
    // The result card's consolation offer is this room's machine's, whoever asks for it.
    if (context_.hasDollLayerManager())
        context_.dollLayerManager().setOpener(resultLayer::kConsolationNotification, self());
}

void roomLayer::wireControls() {
    closeButton_ = seekWidgetByName<Button>(root_, "Button_close");
    changeButton_ = seekWidgetByName<Button>(root_, "Button_change");
    startButton_ = seekWidgetByName<Button>(root_, "Button_start");
    hideButton_ = seekWidgetByName<Button>(root_, "Button_hide");
    hideText_ = seekWidgetByName<Text>(hideButton_, "Text_6");
    bottomBar_ = seekWidgetByName<Widget>(root_, "Panel_bottom");
    operationHost_ = seekWidgetByName<Widget>(root_, "Panel_opertion");
    resultHost_ = seekWidgetByName<Widget>(root_, "Panel_result");

    // Gives each button the same wrapping: the click reaches the room through a weak reference,
    // and the click effect runs before the button's own action.
    auto on = [this](const char* name, auto action) {
        seekWidgetByName<Button>(root_, name)
            ->addClickEventListener(withWeak(this, [action](roomLayer& room, Widget&) {
                clickButtonEffect(room.context_);
                action(room);
            }));
    };
    // While a round runs the player is asked first; otherwise the room closes at once.
    on("Button_close", [](roomLayer& room) {
        if (room.isGaming_)
            room.askToLeave();
        else
            room.closeView();
    });
    on("Button_report",
       [](roomLayer& room) { sendNativeCommand(room.context_.native(), "REPORT_QUESTION", "''"); });
    on("Button_change", [](roomLayer& room) { room.switchCamera(); });
    // The tap is counted before startGame looks at the balance, so a start refused for lack of
    // crystals is counted too.
    on("Button_start", [](roomLayer& room) {
        addAnalyzeTimes(room.context_, "StartCatch");
        room.startGame(false);
    });
    on("Button_chat", [](roomLayer& room) {
        addAnalyzeTimes(room.context_, "ClickChat");
        room.openKeyBoard();
    });
    on("Button_detail", [](roomLayer& room) {
        room.addChild(goodDetail::create(room.context_, room.record_), kDetailZOrder);
    });
    on("Button_hide", [](roomLayer& room) { room.toggleChat(); });
    on("Button_gold", [](roomLayer& room) {
        addAnalyzeTimes(room.context_, "ChargeInCatch");
        room.context_.notifications().postObserver("PAY_FOR_CHARGE");
    });
}

// The guide comes back on each visit until the player first switches the camera, when switchCamera
// stores isGuidedCamera. It is a child of the camera button, so its position is relative to that
// button, and fingerGuide_ being set is how switchCamera knows it is still showing.
void roomLayer::buildFingerGuide() {
    if (context_.preferences().getBool("isGuidedCamera", false))
        return;
    auto finger = SkeletonAnimation::create(context_.fileUtils(), "finger/finger.json",
                                            "finger/finger.atlas");
    finger->setName("fingerGuide");
    finger->setScaleX(0.4f);
    finger->setScaleY(-0.4f);  // upside down: the finger points up at the button
    finger->setPosition(170, 110);
    finger->setAnimation("point", true);
    changeButton_->addChild(finger);
    fingerGuide_ = finger;
}

// Called after the widgets and parts are built, since the handlers write to them. closeView stops
// the listening before the lobby slides back.
void roomLayer::registerHandlers() {
    listen("PLAY_VIDEO_BEGIN", &roomLayer::videoBegan);
    listen("INIT_ROOM_MEMBER_NUM", &roomLayer::memberCountArrived);
    listen(kMessages, &roomLayer::messageArrived);
    listen("REPORT_TO_KIVO", &roomLayer::sendReport);
    listen("REFRESH_ROOM_CRYSTAL", &roomLayer::crystalRefreshed);
}

void roomLayer::videoBegan() {
    videoCover_->videoPlays();
}

void roomLayer::memberCountArrived(const NotificationParam& param) {
    updatePeopleText(room::memberCountOf(param));
}

// The balance is read from the preferences, not from the notification, so whoever posts it has to
// store the new value first. An empty value is shown as 0.
void roomLayer::crystalRefreshed() {
    const std::string stored = context_.preferences().getString("crystal");
    updateCrystalText(stored.empty() ? "0" : stored);
}

void roomLayer::applyTheme() {
    applyThemeColor(*hideText_, "buttonTextColor", kLayout);
    applyThemeColor(*seekWidgetByName<Text>(root_, "Text_startnum"), "costTextColor", kLayout);
}

// --- The visit --------------------------------------------------------------------------

bool roomLayer::enterOver(Node& lobby) {
    Node* scene = lobby.parent();
    if (!scene)
        return false;
    // The room starts one screen height below its place and both nodes move up by that height: on
    // a design 1136 high, the room goes from y -1136 to 0 while the lobby rises by 1136. Its
    // z-order is one less than the lobby's, so the lobby is drawn over it.
    const float height = context_.director().designSize().height;
    setPosition(0, -height);
    scene->addChild(self(), lobby.localZOrder() - 1);

    auto slide = Sequence::create({MoveBy::create(kSlide, {0, height}), Hide::create()});
    slide->setTag(kLobbySlideTag);
    lobby.runAction(slide);
    AppContext* context = &context_;
    // The record is turned into text now, and the callback keeps only that text and the context.
    // The command falls due after 0.25 + 0.05 = 0.30 seconds. closeView waits just as long before
    // EXIT_ROOM, so in a room left during its entrance the enter command is still due first; keep
    // this in mind when changing either delay.
    runAction(Sequence::create({MoveBy::create(kSlide, {0, height}), DelayTime::create(kEnterDelay),
                                CallFunc::create([context, param = record_.dump()] {
                                    sendNativeCommand(context->native(), "ENTER_ROOM", param);
                                })}));
    return true;
}

void roomLayer::closeView() {
    // The close button, the maintenance timer and a confirmed leave can each lead here, and only
    // the first call gets past this line.
    if (!beginClosing())
        return;
    closeButton_->setTouchEnabled(false);
    videoCover_->leaving();
    // A room being left neither reads nor says anything more: a chat confirmed during the
    // slide would go to the room the player has already left.
    stopListening();

    const float height = context_.director().designSize().height;
    if (NodePtr lobby = context_.session().mainLayer()) {
        // Left during the entry slide, the lobby has risen only as far as the room has: it
        // goes back down that far, from wherever the slide stopped.
        lobby->stopActionByTag(kLobbySlideTag);
        // The room's y runs from -height up to 0, so y + height is the distance covered. With a
        // height of 1136 and y at -284, both have risen 852, and the lobby goes down by 852. After
        // a finished entrance y is 0 and the lobby goes down the full height.
        const float risen = std::clamp(position().y + height, 0.0f, height);
        // A finished entrance has hidden the lobby, so it must be shown before it slides back.
        showScreenAgain(*lobby);
        lobby->runAction(MoveBy::create(kSlide, {0, -risen}));
    }
    AppContext* context = &context_;
    // The room stays in place while the lobby slides down over it, and goes 0.05 seconds after
    // that slide ends. Its removal comes last because the closing report still passes the room on.
    runAction(Sequence::create({DelayTime::create(kSlide + kExitDelay),
                                CallFunc::create(withWeak(this, [context](roomLayer& room) {
                                    sendNativeCommand(context->native(), "EXIT_ROOM", "''");
                                    reportScreenClosed(*context, room.self());
                                    room.removeFromParent();
                                }))}));
}

// --- Machine state and rounds ---------------------------------------------------------

void roomLayer::machineStateArrived(const std::string& reply) {
    // FREE and WORK set the button and CHECK closes the room; a status outside these three changes
    // nothing.
    const room::MachineState state = room::machineState(readJson(reply));
    if (state.button)
        setStartButton(*state.button);
    if (state.underMaintenance) {
        // The room stays for half a second with the toast before it leaves by the usual way.
        showHud(context_, kMaintenanceToast, "FAILURE");
        runAction(Sequence::create(
            {DelayTime::create(kMaintenanceClose),
             CallFunc::create(withWeak(this, [](roomLayer& room) { room.closeView(); }))}));
    }
}

void roomLayer::setStartButton(room::StartButton state) {
    const char* picture = state == room::StartButton::start ? kStartPicture : kQueuePicture;
    startButton_->loadTextureNormal(picture);
    startButton_->loadTexturePressed(picture);
    // The queue look cannot be tapped. An UPDATE_PLAY_QUEUE message with an empty queue brings the
    // start look and the touch back.
    startButton_->setTouchEnabled(state == room::StartButton::start);
}

// Only checks and asks: the balance is reduced and the controls open in startAccepted, once the
// server has answered. A balance equal to the cost is enough, so 10 crystals pay for a cost of 10,
// while 9 end in LACK_OF_MONEY and no request is sent.
void roomLayer::startGame(bool isRestart) {
    const long long balance = room::balanceOf(context_.preferences().getString("crystal"));
    if (balance < room::costOf(record_)) {
        context_.notifications().postObserver("LACK_OF_MONEY");
        // A repeat that cannot be paid also leaves the machine's queue on the server; a first
        // start simply stops here.
        if (isRestart)
            leftGameQueue();
        return;
    }
    dollDao_.startGame(machineId_);
}

void roomLayer::startAccepted(const std::string& reply) {
    Preferences& preferences = context_.preferences();
    // The new balance is stored before the round opens, because the next startGame compares the
    // cost with the preferences and not with the text on screen. With 50 stored and a cost of 20,
    // a reply without a usable figure leaves 30.
    const std::string left =
        room::balanceAfterStart(reply, preferences.getString("crystal"), room::costOf(record_));
    preferences.setString("crystal", left);
    preferences.flush();
    updateCrystalText(left);
    isGaming_ = true;
    sendNativeCommand(context_.native(), "SET_LIVE_ACC_MODE", accMode(true));
    // From here on the idle look makes way for the round. gameOver reverses these steps, so
    // whatever is hidden or switched here needs its counterpart there.
    bottomBar_->setVisible(false);
    openControls();
    chat_->roundRunning(true);
    hideButton_->setVisible(false);
}

std::weak_ptr<RoomHost> roomLayer::weakHost() {
    // self() gives the room as a node, and RoomHost is a separate base of roomLayer, so the
    // pointer has to be cast down to roomLayer before it can convert to the host.
    return std::static_pointer_cast<roomLayer>(self());
}

void roomLayer::openControls() {
    auto controls = opertionLayer::create(context_, weakHost());
    operationHost_->addChild(controls);
    // Held weakly: operationHost_ owns the panel, and this pointer must not keep it alive after
    // gameOver has cleared the host.
    controls_ = controls;
}

// Brings back the idle look that startAccepted took away and empties both panel hosts. The result
// card reaches this through RoomHost, so by the time the call returns the card is no longer in the
// room's tree.
void roomLayer::gameOver() {
    isGaming_ = false;
    sendNativeCommand(context_.native(), "SET_LIVE_ACC_MODE", accMode(false));
    operationHost_->removeAllChildren();
    resultHost_->removeAllChildren();
    bottomBar_->setVisible(true);
    catchingCover_->setVisible(false);
    chat_->roundRunning(false);
    hideButton_->setVisible(true);
}

// The old round is cleared first, so its panels are gone before new controls are added, and a
// repeat that cannot be paid leaves the room already idle.
void roomLayer::restart() {
    gameOver();
    addAnalyzeTimes(context_, "CatchAgain");
    startGame(true);
}

void roomLayer::leftGameQueue() {
    otherDao_.leftGameQueue(BareNumber(machineId_));
}

void roomLayer::updateCrystalText(const std::string& text) {
    goldText_->setString(text);
}

void roomLayer::showCatchingCover() {
    catchingCover_->setVisible(true);
}

// Opening the card does not end the round: isGaming_ stays set, and the close button keeps asking,
// until gameOver runs.
void roomLayer::doResult(bool win, int consolation) {
    resultHost_->addChild(resultLayer::create(context_, weakHost(), win, consolation));
    addAnalyzeTimes(context_, win ? "CatchSuccess" : "CatchFail");
    // The server has counted the round by the time its result is sent.
    askWinGauge();
}

// --- Win gauge, the machine's day and the signal badge ---------------------------------
// (shown by their parts; the room asks for the gauge and hears the answers)

void roomLayer::askWinGauge() {
    // Sent when the room is built and again after each result, so the gauge follows the rounds
    // played here.
    fairDao_.queryWinGauge(machineId_);
}

void roomLayer::winGaugeArrived(const std::string& reply) {
    fairPlay_->show(room::fairShowOf(readJson(reply)));
}

void roomLayer::directionAnswered(const std::string& command, double seconds) {
    lagBadge_->answered(command, seconds);
}

const room::LagMeter& roomLayer::lagMeter() const {
    return lagBadge_->meter();
}

// --- Camera, report, leave confirmation ----------------------------------------------------------

void roomLayer::switchCamera() {
    if (fingerGuide_) {
        context_.preferences().setBool("isGuidedCamera", true);
        fingerGuide_->removeFromParent();
        fingerGuide_.reset();
    }
    // The flag is flipped first and the command names the camera now wanted: the first switch
    // sends 'sub', the second 'main'. The single quotes are part of the parameter.
    isCameraMain_ = !isCameraMain_;
    sendNativeCommand(context_.native(), "CHANGE_CAMERA", isCameraMain_ ? "'main'" : "'sub'");
}

// An absent reason is sent as empty text. The thanks appear at once and do not wait for the
// server's answer.
void roomLayer::sendReport(const std::optional<std::string>& reason) {
    otherDao_.addAccusation(reason.value_or(""), BareNumber(machineId_), "MACHINE", "",
                            BareNumber(0), std::nullopt);
    showHud(context_, kReportToast, "SUCCESS");
}

void roomLayer::askToLeave() {
    NodePtr dialog = context_.screens().makeDialog(
        kAlertScreen, context_, kLeaveQuestion, withWeak(this, [](roomLayer& room) {
            // The panel is looked up when the player confirms, not when the question is asked,
            // because the round may have ended while the dialog stood open. The cover is then
            // added and the room closes 0.12 seconds later.
            if (auto controls = room.controls_.lock())
                controls->doCatch();
            addCoverLayerWithDelayTime(room.context_, room.self());
            room.runAction(Sequence::create(
                {DelayTime::create(kLeaveDelay),
                 CallFunc::create(withWeak(&room, [](roomLayer& r) { r.closeView(); }))}));
        }));
    // Without a dialog nothing is asked, and the round and the room go on as before.
    if (dialog)
        addChild(dialog, kAlertZOrder);
}

// --- Messages -------------------------------------------------------------------------

void roomLayer::messageArrived(const std::optional<std::string>& param) {
    // Text that is not a NOTIFICATION object stops here, and a message type not named below has no
    // effect.
    const std::optional<room::RoomMessage> message = room::readRoomMessage(param.value_or(""));
    if (!message)
        return;
    if (message->type == "PLAY_RESULT") {
        if (!isWaitingResult_)
            return;
        // Cleared before the card opens, so a second PLAY_RESULT for the same drop fails the check
        // above.
        isWaitingResult_ = false;
        const room::PlayResult result = room::playResultOf(*message);
        doResult(result.win, result.consolation);
    } else if (message->type == "UPDATE_PLAY_QUEUE") {
        setStartButton(room::queueStateOf(*message));
    } else if (message->type == "PLAYER_JOIN_ROOM" || message->type == "PLAYER_LEAVE_ROOM") {
        updatePeopleText(message->type == "PLAYER_JOIN_ROOM" ? +1 : -1);
        // The unchecked dereference relies on bulletTextOf having a text for both types of this
        // branch, and likewise for PLAYER_CATCH_RESULT below. A type added here needs its text
        // there.
        addDanMu(*room::bulletTextOf(*message));
    } else if (message->type == "PLAYER_CATCH_RESULT") {
        addDanMu(*room::bulletTextOf(*message));
    } else if (message->type == "PLAYER_CHAT") {
        // The player's own messages are turned away because chatTyped has already listed them.
        // Passing this check also means chatText is present and not empty, which the dereference
        // below needs.
        if (!room::showsChat(*message, userId_))
            return;
        addDanMu(*message->chatText);
        addMessage(message->nickName, message->chatText, room::kOthersChatColour);
    }
}

void roomLayer::addDanMu(const std::string& text) {
    bullets_->fly(text);
}

void roomLayer::addMessage(const std::optional<std::string>& name,
                           const std::optional<std::string>& text, Color3B colour) {
    chat_->add(name, text, colour);
}

void roomLayer::updatePeopleText(int change) {
    peopleNum_ = room::countAfter(peopleNum_, change);
    peopleText_->setString(room::peopleText(peopleNum_));
}

bool roomLayer::chatViewVisible() const {
    return chat_->wanted();
}

void roomLayer::toggleChat() {
    chat_->toggle();
    // The button names what the next tap does: while the chat is wanted, it offers to hide it.
    hideText_->setString(chat_->wanted() ? kHideChat : kShowChat);
}

void roomLayer::openKeyBoard() {
    openTextEntry(context_, {100, ""}, weakFrom(this), bindWeak(this, &roomLayer::chatTyped));
}

// The line is listed at once, without waiting for the message to come back. Own text goes to the
// list only and does not fly as a bullet comment.
void roomLayer::chatTyped(const std::string& text) {
    addMessage(myName_, text, room::kOwnChatColour);
    sendNativeCommand(context_.native(), "SEND_HX_MESSAGE",
                      room::chatMessage(text, myName_, userId_).dump());
}

}  // namespace pelora
