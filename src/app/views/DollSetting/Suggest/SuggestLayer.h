#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/scene/Geometry.h"
#include "src/app/common/Screen.h"
#include "src/app/dao/OtherDao.h"

namespace pelora {

class AppContext;
class Text;
class Widget;

// The feedback form, a sub-page of the settings: what went wrong or what could be better,
// and optionally a phone and a QQ number to answer on. It goes to the server as a report of
// kind "SUGGEST"; once the server has it the settings are told to return to their menu
// ("CLOSE_SETTING"), which ends the form.
//
// The layout shows a prompt in the phone and QQ fields until they are filled; what goes to
// the server is only what the player typed, never the prompt.
class SuggestLayer : public Screen {
  public:
    static constexpr const char* kLayout = "SuggestLayer";
    static constexpr const char* kName = "SuggestLayer";
    static constexpr const char* kTitle = "投诉建议";
    static constexpr const char* kAcceptedToast = "提交成功 我们会尽快处理";
    static constexpr const char* kFailedToast = "当前网络好像有问题~";
    static constexpr int kTextLimit = 100;

    // Throws LayoutError when the layout lacks a widget the form needs.
    static std::shared_ptr<SuggestLayer> create(AppContext& context);

    explicit SuggestLayer(AppContext& context);
    ~SuggestLayer() override;

  private:
    // One of the three inputs: its text widget, the prompt the layout gave it, and what the
    // player typed into it.
    struct Field {
        std::shared_ptr<Text> text;
        std::string prompt;
        Color3B promptColour;
        std::string typed;
    };

    void build();
    void applyTheme();
    void enter(Field SuggestLayer::*field, const char* title);
    void show(Field& field, const std::string& typed);
    void submit();

    OtherDao dao_;
    std::shared_ptr<OtherDao::Receiver> receiver_;

    std::shared_ptr<Widget> tipImage_;
    std::shared_ptr<Text> buttonText_;
    Field complaint_;
    Field phone_;
    Field qq_;
    std::optional<Color3B> inputColour_;
};

}  // namespace pelora
