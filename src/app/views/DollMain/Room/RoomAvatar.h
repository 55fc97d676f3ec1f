#pragma once

namespace pelora {

class AppContext;
class Widget;

// The player's picture in the room's top bar, in `head` (`Panel_head`): the stored WeChat
// picture (`WechatIconurl`) as the native layer downloads it, or the local one when there is
// none, clipped round by the stencil "DollRoom/case_head.png".
void showRoomAvatar(AppContext& context, Widget& head);

}  // namespace pelora
