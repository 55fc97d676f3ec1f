/*
 * Sends each comment across the band as its own copy of a hidden template. fly() fills the copy,
 * sizes its bubble to the text, places it at a random height and lets it remove itself when its
 * flight ends, so no list of flying comments is kept.
 */
#include "src/app/views/DollMain/Room/RoomBullets.h"

#include <algorithm>

#include "platform/scene/Actions.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollMain/Room/RoomRules.h"

namespace pelora {

RoomBullets::RoomBullets(Widget& root, std::mt19937_64& random)
    : random_(random),
      band_(seekWidgetByName<Widget>(root, "Panel_danmu")),
      template_(seekWidgetByName<Widget>(*band_, "Panel_danmuTemple")) {
    template_->setVisible(false);
}

void RoomBullets::fly(const std::string& text) {
    auto bullet = std::static_pointer_cast<Widget>(template_->clone());
    bullet->setVisible(true);
    auto label = seekWidgetByName<Text>(bullet, "Text_dm");
    label->setFontSize(kFontSize);
    label->setString(text);
    label->setTextColor(room::drawBulletColour(random_));
    // The bubble and its holder grow with the line, so a long one stays on its bubble.
    const Size bubble{label->contentSize().width + 19, bullet->contentSize().height};
    seekWidgetByName<Widget>(bullet, "Image_danmubg")->setContentSize(bubble);
    // The holder only ever widens; a short line keeps the template's width.
    bullet->setContentSize(
        {std::max(bullet->contentSize().width, bubble.width), bullet->contentSize().height});
    bullet->setPosition(
        kStartX, static_cast<float>(room::drawBulletY(band_->contentSize().height, random_)));
    band_->addChild(bullet);
    Node* flying = bullet.get();
    // The flight runs from x 405 to -30, and the removal comes after it in the sequence.
    bullet->runAction(
        Sequence::create({MoveBy::create(kFlight, {-kDistance, 0}),
                          CallFunc::create([flying] { flying->removeFromParent(); })}));
}

}  // namespace pelora
