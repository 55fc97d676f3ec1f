/*
 * Loads each account layout and checks that every widget name listed for it can be found. A name
 * renamed or dropped in a layout file shows up here, before a form fails to find it at run time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/WidgetLookup.h"
#include "tests/app/common/AppFixture.h"

namespace pelora::test {
namespace {

// Every name the account forms look up, layout by layout.
TEST(DollUserLayouts, HoldEveryNameTheFormsLookUp) {
    // Used as a local object because only its context is needed to load layouts; no scene is
    // built.
    AppFixture fixture;
    const std::pair<const char*, std::vector<const char*>> layouts[] = {
        {"SendDollLayer",
         {"backBtn", "namePanel", "nameText", "suggestPanel", "userNameText", "tipImage",
          "phoneText", "addText", "postageText", "uploadPanel", "uploadText", "payTitle",
          "alipayPanel", "alicheck", "wePanel", "wecheck", "userNameRow", "phoneRow", "addRow"}},
        {"PostLayer",
         {"Panel_root", "Button_close", "Button_ok", "Button_question", "Text_content", "Text_28",
          "Text_30"}},
        {"PostQuestionLayer",
         {"Panel_root", "Button_close", "Button_ok", "Panel_question", "Panel_move",
          "Button_close_ques", "Text_28", "Text_content_3", "Text_content_0_0", "Text_content_1",
          "Text_content_2", "Text_content_2_0"}},
        {"InvFriendLayer",
         {"basePanel", "Iv_code", "backBtn", "iput_code", "inputBg", "Share_btn", "Share_btn_0",
          "Text_5"}},
        {"PromCodeLayer", {"basePanel", "backBtn", "iput_code", "inputBg", "Share_btn", "Text_5"}},
        {"ConfirmLayer", {"basePanel", "name", "GetButton"}},
        {"AppealConfirm",
         {"Panel_root", "Panel_view1", "Panel_view2", "Panel_act2", "Button_closedlg",
          "Image_phonebg", "Text_enter_phone", "Button_enter", "Text_enter", "Button_wawa",
          "Button_gold", "Text_enter1", "Text_1", "Text_1_0"}},
    };
    for (const auto& [layout, names] : layouts) {
        WidgetPtr root = fixture.context.loadLayout(layout);
        // The lookup asks for a plain Widget, so this proves that a name is present but not that
        // it is a button or a text. A miss doesn't stop the loop: one run reports all missing
        // names, each traced with its layout.
        for (const char* name : names) {
            SCOPED_TRACE(std::string(layout) + ": " + name);
            EXPECT_NE(findWidgetByName<Widget>(*root, name), nullptr);
        }
    }
}

}  // namespace
}  // namespace pelora::test
