/*
 * Builds a full-size help page that slides in from the right, and moves a second panel with
 * further answers down into it and up again. build() lays a touch-blocking cover, mounts the
 * layout, wires three buttons and starts the entrance. After that the buttons drive the page:
 * showQuestions() and hideQuestions() share `movePanel_` for the motion and `questionPanel_` for
 * visibility, and close() slides the page out before detaching it.
 */
#include "src/app/views/DollUser/PostQuestion/PostQuestionLayer.h"

#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"

namespace pelora {

namespace {

constexpr const char* kContentTexts[] = {"Text_content_3", "Text_content_0_0", "Text_content_1",
                                         "Text_content_2", "Text_content_2_0"};

}  // namespace

std::shared_ptr<Panel> makePageCover(AppContext& context) {
    const Size win = context.director().winSize();
    auto cover = Panel::create();
    cover->setContentSize({win.width * 3, win.height * 3});
    cover->setAnchorPoint({0.5f, 0.5f});
    cover->setPosition({win.width / 2, win.height / 2});
    cover->setTouchEnabled(true);
    cover->setSwallowTouches(true);
    return cover;
}

// The current position is taken as the resting place, so the panel must not be moving when this is
// called: started halfway through a slide, it would come to rest off its place.
void slidePageIn(const std::shared_ptr<Widget>& panelRoot) {
    const Vec2 at = panelRoot->position();
    panelRoot->setPosition({at.x + kLayoutWidth, at.y});
    panelRoot->runAction(EaseSineOut::create(MoveBy::create(kTransitionTime, {-kLayoutWidth, 0})));
}

void slidePageOut(const std::shared_ptr<Widget>& panelRoot, std::function<void()> done) {
    panelRoot->runAction(
        Sequence::create({EaseSineOut::create(MoveBy::create(kTransitionTime, {kLayoutWidth, 0})),
                          CallFunc::create(std::move(done))}));
}

std::shared_ptr<PostQuestionLayer> PostQuestionLayer::create(AppContext& context) {
    auto page = std::make_shared<PostQuestionLayer>(context);
    page->build();
    return page;
}

PostQuestionLayer::PostQuestionLayer(AppContext& context) : Screen(context, kName) {}

PostQuestionLayer::~PostQuestionLayer() = default;

void PostQuestionLayer::build() {
    addChild(makePageCover(context_));

    WidgetPtr root = mountLayout(kLayout);
    panelRoot_ = seekWidgetByName<Widget>(root, "Panel_root");
    questionPanel_ = seekWidgetByName<Widget>(root, "Panel_question");
    movePanel_ = seekWidgetByName<Widget>(questionPanel_, "Panel_move");
    questionPanel_->setVisible(false);

    applyThemeColor(*seekWidgetByName<Text>(root, "Text_28"), "buttonTextColor", kLayout);
    if (auto colour = themeColor("contentTextColor", kLayout)) {
        for (const char* name : kContentTexts)
            seekWidgetByName<Text>(root, name)->setTextColor(*colour);
    }

    // `root` is captured by reference only for the lookups made during build(); the stored
    // listener keeps just `action` and a weak link to the page.
    auto on = [this, &root](const char* name, void (PostQuestionLayer::*action)()) {
        seekWidgetByName<Widget>(root, name)
            ->addClickEventListener(withWeak(this, [action](PostQuestionLayer& page, Widget&) {
                clickButtonEffect(page.context_);
                (page.*action)();
            }));
    };
    on("Button_ok", &PostQuestionLayer::showQuestions);
    on("Button_close_ques", &PostQuestionLayer::hideQuestions);
    on("Button_close", &PostQuestionLayer::close);

    slidePageIn(panelRoot_);
}

void PostQuestionLayer::showQuestions() {
    // A rise still under way must stop first, or its last step would hide the panel just opened.
    // The y position is then set outright to 667 and moved by -667, so the panel ends at 0 however
    // often this is called.
    movePanel_->stopAllActions();
    questionPanel_->setVisible(true);
    movePanel_->setPosition({movePanel_->position().x, kDrop});
    movePanel_->runAction(EaseSineOut::create(MoveBy::create(kTransitionTime, {0, -kDrop})));
}

// The move is relative: a panel caught at 300 while dropping rises to 967, which does not matter
// because showQuestions() sets the start anew. Hiding waits for the end of the sequence so that
// the rise can be seen.
void PostQuestionLayer::hideQuestions() {
    movePanel_->stopAllActions();
    movePanel_->runAction(
        Sequence::create({EaseSineIn::create(MoveBy::create(kTransitionTime, {0, kDrop})),
                          CallFunc::create(withWeak(this, [](PostQuestionLayer& page) {
                              page.questionPanel_->setVisible(false);
                          }))}));
}

void PostQuestionLayer::close() {
    // A repeated tap ends here; otherwise it would start a second slide on the same panel.
    if (!beginClosing())
        return;
    slidePageOut(panelRoot_,
                 withWeak(this, [](PostQuestionLayer& page) { page.removeFromParent(); }));
}

}  // namespace pelora
