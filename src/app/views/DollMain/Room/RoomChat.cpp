#include "src/app/views/DollMain/Room/RoomChat.h"

#include "platform/scene/Actions.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollMain/Room/RoomRules.h"

namespace pelora {

RoomChat::RoomChat(Widget& root)
    : panel_(seekWidgetByName<Widget>(root, "Panel_chat")),
      // An empty card would only darken the video: it comes with the first line.
      card_(seekWidgetByName<Widget>(*panel_, "chatCard")),
      list_(seekWidgetByName<ScrollView>(*panel_, "ScrollView_1")),
      template_(seekWidgetByName<Text>(*list_, "Text_temple")),
      lines_(Node::create()) {
    card_->setVisible(false);
    template_->setVisible(false);
    lines_->setName("chatLines");
    list_->innerContainer().addChild(lines_);
}

void RoomChat::add(const std::optional<std::string>& name, const std::optional<std::string>& text,
                   Color3B colour) {
    if (!name || !text)
        return;
    auto line = std::static_pointer_cast<Text>(template_->clone());
    line->setVisible(true);
    line->setAnchorPoint({0, 0});
    line->setTextAreaWidth(kWrap);
    line->setString(room::chatLine(*name, *text));
    line->setTextColor(colour);
    const float height = line->contentSize().height;
    // Where the line would stand below the content's bottom once the lines now moving
    // have arrived; the holder then moves everything up by the new line's height.
    line->setPosition(0, 7 - height - linesTargetY_);
    lines_->addChild(line);
    card_->setVisible(true);
    linesTargetY_ += height;
    lines_->stopAllActions();
    lines_->runAction(MoveTo::create(kMove, {0, linesTargetY_}));

    // As tall as the oldest line needs once every line has moved, so none is cut at the top.
    const NodePtr& oldest = lines_->children().front();
    const float oldestTop = oldest->position().y + linesTargetY_ + oldest->contentSize().height + 7;
    list_->setInnerContainerSize({list_->contentSize().width, oldestTop});
    list_->jumpToBottom();
}

void RoomChat::toggle() {
    wanted_ = !wanted_;
    panel_->setVisible(wanted_);
}

void RoomChat::roundRunning(bool running) {
    if (wanted_)
        panel_->setVisible(!running);
}

}  // namespace pelora
