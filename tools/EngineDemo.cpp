/*
 * Turns a loaded layout into a live screen: the constructor finds the widgets by name, sets the
 * doll wobbling, replaces the template row with clones and hooks up the button. From then on
 * actions and callbacks do the work. A button tap raises the shared count, rewrites the count text
 * and makes the doll hop; a row tap changes only that row's colour.
 */
#include "tools/EngineDemo.h"

#include <string>

#include "platform/scene/Actions.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora {

namespace {

constexpr const char* kLayout = "EngineDemoLayer";
constexpr int kHopTag = 1;
constexpr float kRowGap = 10;
constexpr float kHopHeight = 40;
constexpr Color3B kRowColor{0xff, 0xff, 0xff};
constexpr Color3B kRowPicked{0xff, 0xd2, 0x3f};

// Two loops of different length, 1.2 s for scale and 2 s for rotation, so the combined motion
// repeats every 6 s. The turns add up to zero (8 - 16 + 8), which keeps the doll from drifting off
// its starting angle.
void startWobble(Node& doll) {
    doll.runAction(RepeatForever::create(Sequence::create({
        EaseSineInOut::create(ScaleTo::create(0.6f, 1.12f)),
        EaseSineInOut::create(ScaleTo::create(0.6f, 1.0f)),
    })));
    doll.runAction(RepeatForever::create(Sequence::create({
        EaseSineInOut::create(RotateBy::create(0.5f, 8)),
        EaseSineInOut::create(RotateBy::create(1.0f, -16)),
        EaseSineInOut::create(RotateBy::create(0.5f, 8)),
    })));
}

// home is needed because the moves are relative: a hop cut off 20 units up would otherwise start
// there and end 20 too high. Only the tagged action stops, so the wobble goes on.
void hop(Node& doll, Vec2 home) {
    // A tap during a hop starts the hop again from the ground.
    doll.stopActionByTag(kHopTag);
    doll.setPosition(home);
    ActionPtr jump = Sequence::create({
        EaseSineOut::create(MoveBy::create(0.18f, {0, kHopHeight})),
        EaseSineIn::create(MoveBy::create(0.18f, {0, -kHopHeight})),
    });
    jump->setTag(kHopTag);
    doll.runAction(jump);
}

std::string rowText(int index) {
    static constexpr const char* kStates[] = {"空闲中", "游戏中", "空闲中", "维护中"};
    return "第 " + std::to_string(index + 1) + " 台娃娃机 · " + kStates[index % 4];
}

// Clones of the template, one under the other from the top; a tap marks a row.
void fillRows(ScrollView& list, Panel& templateRow) {
    const Size row = templateRow.contentSize();
    const float x = templateRow.positionX();
    // One gap above the rows and one below each: with rows 60 high, 10 + 12 * 70 = 850.
    const float height = kRowGap + EngineDemo::kRowCount * (row.height + kRowGap);
    list.setInnerContainerSize({list.contentSize().width, height});
    float top = list.innerContainerSize().height - kRowGap;
    for (int i = 0; i < EngineDemo::kRowCount; ++i) {
        auto copy = std::static_pointer_cast<Panel>(templateRow.clone());
        copy->setName("Panel_row_" + std::to_string(i + 1));
        copy->setVisible(true);
        // y grows upwards, so the rows step down from the top: in an inner height of 850 the first
        // sits at 780 and the last at 10.
        copy->setPosition(x, top - row.height);
        seekWidgetByName<Text>(copy, "Text_row")->setString(rowText(i));
        // The colour itself is the mark, so no separate flag is kept.
        copy->addClickEventListener([](Widget& w) {
            auto& p = static_cast<Panel&>(w);
            p.setBackgroundColor(p.backgroundColor() == kRowPicked ? kRowColor : kRowPicked);
        });
        list.innerContainer().addChild(copy);
        top -= row.height + kRowGap;
    }
    // Goes last, since the rows are cloned from it.
    templateRow.removeFromParent();
}

}  // namespace

LayoutLoader EngineDemo::layouts() {
    return LayoutLoader(LayoutLoader::folderResolver({std::string(PELORA_SOURCE_ROOT) + "/tools"}));
}

EngineDemo::EngineDemo(const LayoutLoader& loader) : root_(loader.load(kLayout)) {
    root_->setScale(kLayoutScale);

    auto doll = seekWidgetByName<ImageView>(root_, "Image_doll");
    auto button = seekWidgetByName<Button>(root_, "Button_go");
    auto count = seekWidgetByName<Text>(root_, "Text_count");
    auto list = seekWidgetByName<ScrollView>(root_, "ScrollView_rows");
    auto templateRow = seekWidgetByName<Panel>(root_, "Panel_row");

    startWobble(*doll);
    fillRows(*list, *templateRow);
    list->setBounceEnabled(true);
    list->jumpToTop();

    const Vec2 home = doll->position();
    // Held weakly, so the callback does not keep the widgets alive; a tap after one is gone still
    // counts.
    std::weak_ptr<ImageView> weakDoll = doll;
    std::weak_ptr<Text> weakCount = count;
    button->addClickEventListener([clicks = clicks_, weakDoll, weakCount, home](Widget&) {
        ++*clicks;
        if (auto c = weakCount.lock())
            c->setString("点击次数：" + std::to_string(*clicks));
        if (auto d = weakDoll.lock())
            hop(*d, home);
    });
}

}  // namespace pelora
