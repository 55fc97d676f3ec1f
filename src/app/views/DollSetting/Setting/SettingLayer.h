#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/app/common/Screen.h"
#include "src/app/views/DollSetting/Setting/SettingRules.h"

namespace pelora {

class AppContext;
class Button;
class Text;
class Widget;

// The settings: a menu of the music and effect switches and the ways on to the about page,
// the feedback form, the questions and answers, the welfare codes, the invitations and the
// shop. The about page, the form and the questions slide in sideways within the screen
// itself, one at a time, under their own title; the title bar's control then leads back to
// the menu instead of closing the screen. "CLOSE_SETTING" does what that control does.
//
// The user centre opens it as its own child and rises with it; it leaves downwards.
class SettingLayer : public Screen {
  public:
    static constexpr const char* kLayout = "SettingLayer";
    static constexpr const char* kName = "SettingLayer";
    static constexpr const char* kCloseName = "CLOSE_SETTING";
    static constexpr const char* kMenuTitle = "设置";
    // Screens of other groups, opened over the settings by type name.
    static constexpr const char* kPromCodeScreen = "PromCodeLayer";
    static constexpr const char* kInvFriendScreen = "InvFriendLayer";
    static constexpr float kSlideTime = 0.2f;
    static constexpr float kOverlayCover = 0.3f;

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<SettingLayer> create(AppContext& context);

    explicit SettingLayer(AppContext& context);
    ~SettingLayer() override;

    // Slides `page` in as the one sub-page under `title` ("设置" when empty). Nothing while
    // another sub-page is open, coming or going, or without a page.
    void loadNewLayerHorizontal(const std::shared_ptr<Node>& page, std::string title = {});
    // Slides back to the menu and destroys the sub-page; nothing on the menu.
    void closeLayerHorizontal();
    // The title bar: back to the menu from a sub-page, otherwise the screen leaves.
    void closeSettingView();

    const std::shared_ptr<Node>& subPage() const { return subPage_; }
    setting::SubPageState::Phase phase() const { return state_.phase(); }

    void cleanup() override;

  private:
    void build();
    void applyTheme();
    void wire(std::string_view panel, void (*action)(SettingLayer&));
    void toggleMusic();
    void toggleEffect();
    void openOnTop(std::string_view type);
    void arrivedAtSubPage(const std::string& title);
    void arrivedAtMenu();
    void showTitle(const std::string& title, bool onMenu);
    void close();

    setting::SubPageState state_;

    std::shared_ptr<Widget> root_;
    std::shared_ptr<Widget> contentPanel_;
    std::shared_ptr<Widget> secondPanel_;
    std::shared_ptr<Text> titleText_;
    std::shared_ptr<Widget> exitButton_;
    std::shared_ptr<Widget> backButton_;
    std::shared_ptr<Button> musicSwitch_;
    std::shared_ptr<Button> effectSwitch_;
    std::shared_ptr<Node> subPage_;
};

}  // namespace pelora
