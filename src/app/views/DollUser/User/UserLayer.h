#pragma once

#include <memory>

#include "platform/scene/Node.h"
#include "src/app/dao/UserDao.h"

namespace pelora {

class AppContext;
class Text;
class Widget;

// The player's own page: picture, name and coin balance, and the ways on to the catch
// records, the coin history, the settings, the recharge list and pay-for-another. The
// lobby drops it in from the top; it shows a new balance whenever "REFRESH_USER_CRYSTAL"
// is posted while it is open. On opening it asks the server for the balance and, when the
// answer comes, stores and shows the server's figure: coins credited or taken elsewhere
// (a friend's payment, a refund) would otherwise stay unseen until the next start.
class UserLayer : public Node {
  public:
    static constexpr const char* kLayout = "UserLayer";
    static constexpr const char* kName = "UserLayer";
    static constexpr const char* kRefreshName = "REFRESH_USER_CRYSTAL";
    static constexpr const char* kSettingScreen = "SettingLayer";
    static constexpr const char* kDefaultPicture = "doll_img/touxiang.png";

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<UserLayer> create(AppContext& context);

    explicit UserLayer(AppContext& context);
    ~UserLayer() override;

    void cleanup() override;

  private:
    void build();
    void showPicture();
    void showBalance();
    void scoresArrived(const std::string& reply);
    void applyTheme();
    void openOnTop(const std::shared_ptr<Node>& screen);
    void close();
    void dropHandler();

    AppContext& context_;
    std::weak_ptr<const void> contextAlive_;
    bool closing_ = false;

    std::shared_ptr<Widget> root_;
    std::shared_ptr<Text> name_;
    std::shared_ptr<Text> balance_;
    UserDao userDao_;
    std::shared_ptr<UserDao::Receiver> userReceiver_;
};

}  // namespace pelora
