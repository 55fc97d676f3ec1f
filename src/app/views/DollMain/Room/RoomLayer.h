#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/Lifetime.h"
#include "src/app/common/NotificationCenter.h"
#include "src/app/common/Screen.h"
#include "src/app/dao/DollDao.h"
#include "src/app/dao/OtherDao.h"
#include "src/app/dao/RoomFairDao.h"
#include "src/app/views/DollMain/Room/RoomFairRules.h"
#include "src/app/views/DollMain/Room/RoomHost.h"
#include "src/app/views/DollMain/Room/RoomRules.h"

namespace pelora {

class AppContext;
class Button;
class opertionLayer;
class RoomBullets;
class RoomChat;
class RoomFairPlay;
class RoomLagBadge;
class RoomVideoCover;
class Text;
class Widget;

// The room of one claw machine, over its live video: the visit (the entrance over the lobby
// and the way back), the start of a paid round, the claw controls and the result card while
// it runs, the camera switch, the repair report and the room's messages. The video's cover,
// the chat list, the bullet band, the fair-play widgets and the signal badge are parts of
// their own beside it.
class roomLayer : public Screen, public RoomHost {
  public:
    static constexpr const char* kLayout = "roomLayer";
    static constexpr const char* kName = "roomLayer";
    static constexpr const char* kMaintenanceToast = "这台娃娃机\n正在升级中...";
    static constexpr const char* kReportToast =
        "我们已经收到你的报修，我们会尽快处理的，谢谢！\nO(∩_∩)O";
    static constexpr const char* kLeaveQuestion = "抓取还没有完全结束，你确定要退出吗？";
    static constexpr const char* kShowChat = "显示聊天";
    static constexpr const char* kHideChat = "隐藏聊天";
    static constexpr float kMaintenanceClose = 0.5f;
    static constexpr float kLeaveDelay = 0.12f;
    // The room and the lobby slide together, and the native layer is told a moment after.
    static constexpr float kSlide = 0.25f;
    static constexpr float kEnterDelay = 0.05f;
    static constexpr float kExitDelay = 0.05f;
    // The lobby's slide up and away as the room enters; a room that leaves before it has
    // ended stops it, or its final hide would leave the lobby hidden over nothing.
    static constexpr int kLobbySlideTag = 4101;
    static constexpr int kDetailZOrder = 100;
    // Higher than kDetailZOrder, so under the same parent an alert is drawn over the detail view.
    static constexpr int kAlertZOrder = 999;
    static constexpr const char* kAlertScreen = "NormalAlertLayer";

    // The room for the visited record (with its picked `machineModel`). Throws LayoutError
    // when the layout lacks a widget the room needs.
    static std::shared_ptr<roomLayer> create(AppContext& context, const nlohmann::json& record);

    // Outside code should go through create(): build() is private, and while a constructor runs
    // the object has no shared owner yet, so it cannot hand out a working weak pointer to itself.
    roomLayer(AppContext& context, nlohmann::json record);
    ~roomLayer() override;

    // --- The visit --------------------------------------------------------------------
    // The entrance from `lobby`, which opened the room: the room comes up from below it
    // while the lobby slides up and away and hides; once up, the native layer is told to
    // enter the machine's room (ENTER_ROOM with the visited record). False, and nothing
    // done, when the lobby stands on no scene.
    bool enterOver(Node& lobby);
    // Leaves the room: the lobby is shown again and slides back down over it, the native
    // layer is told (EXIT_ROOM) and the room is removed. Once only.
    void closeView();

    // --- A round ----------------------------------------------------------------------
    void startGame(bool isRestart);
    void gameOver() override;
    void restart() override;
    void leftGameQueue() override;
    void updateCrystalText(const std::string& text);

    // --- Messages, chat and bullet comments ---------------------------------------------
    void addDanMu(const std::string& text);
    // Both texts are optional, which lets a caller tell a missing value from an empty one.
    void addMessage(const std::optional<std::string>& name, const std::optional<std::string>& text,
                    Color3B colour);
    // Takes a difference and not a total; the total is what peopleNum() returns.
    void updatePeopleText(int change);
    void openKeyBoard();
    void doResult(bool win, int consolation);

    // --- What the panels see --------------------------------------------------------
    bool isCameraMain() const override { return isCameraMain_; }
    // Returns a reference into this object, valid only while the room lives. Copy it if it has to
    // last longer.
    const std::string& machineId() const override { return machineId_; }
    // Sets this flag alone. isGaming_ is separate and stays as it was, so neither can be worked
    // out from the other.
    void setWaitingResult(bool waiting) override { isWaitingResult_ = waiting; }
    void showCatchingCover() override;
    void directionAnswered(const std::string& command, double seconds) override;

    bool isGaming() const { return isGaming_; }
    bool isWaitingResult() const { return isWaitingResult_; }
    bool chatViewVisible() const;
    int peopleNum() const { return peopleNum_; }
    const nlohmann::json& record() const { return record_; }
    const room::LagMeter& lagMeter() const;

  private:
    void build();
    void wireControls();
    void buildFingerGuide();
    void registerHandlers();
    void videoBegan();
    void memberCountArrived(const NotificationParam& param);
    void crystalRefreshed();
    void applyTheme();

    void machineStateArrived(const std::string& reply);
    void startAccepted(const std::string& reply);
    void switchCamera();
    void sendReport(const std::optional<std::string>& reason);
    void askToLeave();
    void setStartButton(room::StartButton state);
    void toggleChat();
    void messageArrived(const std::optional<std::string>& param);
    void chatTyped(const std::string& text);
    void openControls();
    void askWinGauge();
    void winGaugeArrived(const std::string& reply);
    std::weak_ptr<RoomHost> weakHost();

    nlohmann::json record_;
    std::string machineId_;
    std::string myName_;
    std::string userId_;
    int peopleNum_ = 0;
    bool isCameraMain_ = true;
    bool isGaming_ = false;
    bool isWaitingResult_ = false;

    DollDao dollDao_;
    OtherDao otherDao_;
    std::shared_ptr<DollDao::Receiver> dollReceiver_;
    std::shared_ptr<OtherDao::Receiver> otherReceiver_;
    RoomFairDao fairDao_;
    std::shared_ptr<RoomFairDao::Receiver> fairReceiver_;

    std::shared_ptr<Widget> root_;
    std::shared_ptr<Button> closeButton_;
    std::shared_ptr<Button> changeButton_;
    std::shared_ptr<Button> startButton_;
    std::shared_ptr<Button> hideButton_;
    std::shared_ptr<Text> hideText_;
    std::shared_ptr<Text> peopleText_;
    std::shared_ptr<Text> goldText_;
    std::shared_ptr<Widget> bottomBar_;
    std::shared_ptr<Widget> operationHost_;
    std::shared_ptr<Widget> resultHost_;
    std::shared_ptr<Widget> catchingCover_;
    // The parts of the room's screen that keep to themselves.
    std::unique_ptr<RoomVideoCover> videoCover_;
    std::unique_ptr<RoomFairPlay> fairPlay_;
    std::unique_ptr<RoomLagBadge> lagBadge_;
    std::unique_ptr<RoomChat> chat_;
    std::unique_ptr<RoomBullets> bullets_;
    NodePtr fingerGuide_;
    std::weak_ptr<opertionLayer> controls_;
};

}  // namespace pelora
