#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/scene/Node.h"
#include "src/app/dao/OtherDao.h"

namespace pelora {

class AppContext;
class Text;
class WebView;
class Widget;

// What the server knows of one shipped doll's shipment, the courier's page in a web view and
// the shipping help page.
//
// The records screen opens it through the screen registry with the row's record (its `id`,
// a number or a text) and adds it above its own content at z-order 1000.
class PostLayer : public Node {
  public:
    static constexpr const char* kLayout = "PostLayer";
    static constexpr const char* kName = "PostLayer";
    static constexpr float kWebViewTopMargin = 140.0f;
    static constexpr int kQuestionZOrder = 100;
    // Between one line of the details and the next; less only when a long address would
    // otherwise push the last line out of the card.
    static constexpr float kLineGap = 7.0f;
    // Kept free below the last line, inside the card.
    static constexpr float kBottomPadding = 18.0f;
    // The most lines one detail (in practice the address) takes on the card; fewer when the
    // card has no room for them.
    static constexpr size_t kMaxLinesOfADetail = 3;

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<PostLayer> create(AppContext& context, std::string recordId);

    PostLayer(AppContext& context, std::string recordId);
    ~PostLayer() override;

    void openCourierPage();
    void openQuestions();
    void close();

    const std::shared_ptr<WebView>& webView() const { return webView_; }

  private:
    void build();
    void sendInfoArrived(const std::string& reply);
    // Keeps the whole text in `Text_content` and shows it one line to a widget, so that the
    // lines stand apart.
    void showContent(std::string text);

    AppContext& context_;
    std::string recordId_;
    std::string expressId_;
    OtherDao otherDao_;
    std::shared_ptr<OtherDao::Receiver> receiver_;
    std::shared_ptr<Widget> panelRoot_;
    std::shared_ptr<Text> content_;
    std::vector<std::shared_ptr<Text>> lines_;
    std::shared_ptr<WebView> webView_;
    bool closing_ = false;
};

}  // namespace pelora
