#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native/desktop/ReplayTimeline.h"
#include "platform/base/Lifetime.h"
#include "platform/scene/Geometry.h"
#include "platform/scene/Node.h"

namespace pelora {

class Button;
class LayoutLoader;
class OverlayHost;
class RoomVideo;
class Text;
class Widget;

// The desktop's replay player: a played round drawn again with the live video's picture of
// the machine, in an overlay above the app (layout "DesktopReplaySheet" over the picture).
// It plays at the speed the round was played, on the Director's clock, and stops at the
// result; replayPlay pauses and plays (from the start again once at the end),
// replayScrubber seeks where it is tapped or dragged, replayClose closes it.
class ReplaySheet {
  public:
    ReplaySheet(OverlayHost& host, const LayoutLoader& layouts);
    ~ReplaySheet();
    ReplaySheet(const ReplaySheet&) = delete;
    ReplaySheet& operator=(const ReplaySheet&) = delete;

    // Plays the replay object given as JSON text from its start, in place of one shown
    // already. False, with the reason logged and nothing shown, when it cannot be played.
    bool open(std::string_view param);
    void close();
    bool isOpen() const;
    bool isPlaying() const { return playing_; }
    // Where the replay stands, in ms from the round's start.
    int64_t position() const;
    void seek(int64_t ms);
    void play();
    void pause();
    // The replay shown, when open.
    const std::optional<ReplayTimeline>& timeline() const { return timeline_; }
    const RoomVideo* video() const { return video_.get(); }

    static constexpr const char* kLayoutName = "DesktopReplaySheet";
    static constexpr const char* kVideoName = "desktopReplayVideo";
    // A replay parameter longer than this is not one the app sent.
    static constexpr size_t kMaxParamBytes = 512 * 1024;

  private:
    void tick();
    void show();
    void seekToTouch(Widget& scrubber, Vec2 world);

    OverlayHost& host_;
    const LayoutLoader& layouts_;
    std::unique_ptr<RoomVideo> video_;
    std::optional<ReplayTimeline> timeline_;
    bool playing_ = false;
    // While playing: the position at playStart_ (the Director's time, seconds).
    int64_t from_ = 0;
    double playStart_ = 0;
    NodeWeak view_;
    std::weak_ptr<Button> play_;
    std::weak_ptr<Text> time_;
    std::weak_ptr<Widget> scrubber_;
    std::weak_ptr<Widget> fill_;
    std::weak_ptr<Widget> knob_;
    LifetimeToken alive_;
};

}  // namespace pelora
