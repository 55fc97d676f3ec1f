/*
 * Adds the player's picture to a head widget, cut to the shape of a stencil image. The clip node
 * takes the head's size and is attached first; the picture, downloaded or local, is then centred
 * inside it.
 */
#include "src/app/views/DollMain/Room/RoomAvatar.h"

#include <string>

#include "native/NativeBridge.h"
#include "platform/render/StencilClipNode.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/ImageView.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"

namespace pelora {

namespace {

constexpr const char* kAvatarStencil = "DollRoom/case_head.png";
constexpr const char* kLocalAvatar = "doll_img/touxiang.png";
// The picture's address is a whole URL.
constexpr int kFullAddress = 10;

}  // namespace

void showRoomAvatar(AppContext& context, Widget& head) {
    const Size size = head.contentSize();
    auto stencil = ImageView::create(kAvatarStencil);
    // The centre anchor and the half-size position put the stencil in the middle of the clip; the
    // picture is placed the same way, so the two line up.
    stencil->setAnchorPoint({0.5f, 0.5f});
    stencil->setContentSize(size);
    stencil->setPosition(size.width / 2, size.height / 2);
    auto clip = StencilClipNode::create(stencil);
    clip->setName("avatarClip");
    clip->setContentSize(size);
    head.addChild(clip);

    const std::string url = context.preferences().getString("WechatIconurl");
    NodePtr avatar;
    if (!url.empty()) {
        // Height is passed before width here.
        avatar = context.native().downloadImage(url, std::string(kPhotoPlaceholder), kFullAddress,
                                                size.height, size.width, clip, 0);
    } else {
        auto local = ImageView::create(kLocalAvatar);
        local->setContentSize(size);
        avatar = local;
    }
    // With no node returned, the clip stays in the head and nothing is added to it here.
    if (!avatar)
        return;
    avatar->setAnchorPoint({0.5f, 0.5f});
    avatar->setPosition(size.width / 2, size.height / 2);
    clip->addChild(avatar);
}

}  // namespace pelora
