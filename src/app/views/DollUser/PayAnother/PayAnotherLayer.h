#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/app/common/Screen.h"
#include "src/app/dao/OtherDao.h"

namespace pelora {

class AppContext;
class Panel;
class Text;
class Widget;

// Asking a friend to pay for coins: the player picks a ready-made line or types one,
// chooses where to share, and each choice creates an order on the server whose page link
// goes out through the native share service.
class PayAnotherLayer : public Screen {
  public:
    static constexpr const char* kLayout = "PayAnotherLayer";
    static constexpr const char* kName = "PayAnotherLayer";
    static constexpr float kShareHiddenY = -160;
    static constexpr float kSpinSeconds = 1;

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<PayAnotherLayer> create(AppContext& context);

    explicit PayAnotherLayer(AppContext& context);
    ~PayAnotherLayer() override;

    // An absent or empty text brings the placeholder back and clears the request.
    void setRequestText(const std::string& text);
    const std::string& requestText() const { return requestText_; }
    // The send button: refuses an empty request, else opens the share panel.
    void send();
    // A share button: orders a page for the request, to be shared on `platform`.
    void choosePlatform(std::string_view platform);
    void close();

    void cleanup() override;

  private:
    void build();
    void addBubble(std::string_view line, float x, float y);
    void typeLine();
    void openSharePanel();
    void closeSharePanel();
    void orderCreated(const std::string& reply);
    void orderFailed(const std::string& reply);

    OtherDao otherDao_;
    std::shared_ptr<OtherDao::Receiver> receiver_;
    std::string requestText_;
    std::string platform_;
    std::shared_ptr<Widget> bubbleTemplate_;
    std::shared_ptr<Node> linesPanel_;
    std::shared_ptr<Text> input_;
    std::shared_ptr<Widget> loadingPanel_;
    std::shared_ptr<Panel> sharePanel_;
};

}  // namespace pelora
