/*
 * Plays a recorded round back on a sheet with a play button, a clock and a scrubber. Opening
 * parses the text into a timeline, wires the view and starts the video; from then on the button,
 * the touches and the scheduled tick only change where playback stands, and one redraw brings
 * picture, bar and clock in line with it. The position is not stored while playing: it is worked
 * out from a start offset plus the director's time since then. Closing drops the timeline, which
 * turns the other calls into no-ops.
 */
#include "native/desktop/ReplaySheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "native/desktop/OverlayHost.h"
#include "native/desktop/RoomVideo.h"
#include "native/desktop/Utf8.h"
#include "platform/scene/Director.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora {

namespace {

// Above the pay and share sheets (11): a replay is opened from the app, over whatever it
// shows, and its controls lie over its own picture.
constexpr int kVideoZOrder = 12;
constexpr int kViewZOrder = 13;
constexpr int kTickTag = 0x5245504C;  // "REPL"
constexpr size_t kShownName = 12;

// Whole seconds, rounded down, with negative times shown as zero. Minutes do not roll over into
// hours: 3725000 ms gives "62:05".
std::string clockText(int64_t ms) {
    const int64_t seconds = std::max<int64_t>(0, ms) / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

ReplaySheet::ReplaySheet(OverlayHost& host, const LayoutLoader& layouts)
    : host_(host),
      layouts_(layouts),
      video_(std::make_unique<RoomVideo>(host, nullptr, kVideoZOrder, kVideoName)) {}

ReplaySheet::~ReplaySheet() {
    close();
}

// The parent is checked too, since a view that something else still holds after its removal must
// not count as open.
bool ReplaySheet::isOpen() const {
    const NodePtr view = view_.lock();
    return view && view->parent();
}

// The sheet already showing is closed first, even when the new replay is then refused. On false
// nothing is shown and timeline_ stays empty.
bool ReplaySheet::open(std::string_view param) {
    close();
    if (param.size() > kMaxParamBytes) {
        logLine("replay: a replay of " + std::to_string(param.size()) + " bytes is not played");
        return false;
    }
    std::string why;
    const nlohmann::json replay = readJson(param, &why);
    std::optional<ReplayTimeline> timeline;
    if (!replay.is_discarded()) {
        timeline = ReplayTimeline::read(replay, &why);
    }
    if (!timeline) {
        // The reason may quote the input, so only its first 200 bytes reach the log.
        logLine("replay: not played (" + why.substr(0, 200) + ")");
        return false;
    }
    WidgetPtr view;
    try {
        view = OverlayHost::loadView(layouts_, kLayoutName);
        // The listeners hold a bare this, and the view may outlive this object, so each one checks
        // the token before touching a member.
        const auto alive = alive_.watch();
        seekWidgetByName<Button>(view, "replayClose")
            ->addClickEventListener([this, alive](Widget&) {
                if (!alive.expired()) {
                    close();
                }
            });
        auto playButton = seekWidgetByName<Button>(view, "replayPlay");
        playButton->addClickEventListener([this, alive](Widget&) {
            if (!alive.expired()) {
                playing_ ? pause() : play();
            }
        });
        auto scrubber = seekWidgetByName<Widget>(view, "replayScrubber");
        scrubber->setTouchEnabled(true);
        scrubber->addTouchEventListener([this, alive](Widget& sender, TouchEventType type) {
            if (alive.expired()) {
                return;
            }
            // A press seeks at once, so a plain tap on the bar jumps there without a drag.
            // Playback that was running carries on from the new place.
            if (type == TouchEventType::Began) {
                seekToTouch(sender, sender.touchBeganPosition());
            } else if (type == TouchEventType::Moved || type == TouchEventType::Ended) {
                seekToTouch(sender, type == TouchEventType::Moved ? sender.touchMovePosition()
                                                                  : sender.touchEndPosition());
            }
        });
        const std::string name = utf8Sanitize(timeline->dollName());
        // One line between the bar's bubbles and its close button, however long the name.
        seekWidgetByName<Text>(view, "replayTitle")
            ->setStringWithinLines(
                name.empty() ? "回放" : "回放 · " + std::string(utf8Prefix(name, kShownName)), 1);
        seekWidgetByName<Text>(view, "replayResult")
            ->setString(timeline->won() ? "这一局抓中了" : "这一局没抓中");
        play_ = playButton;
        time_ = seekWidgetByName<Text>(view, "replayTime");
        scrubber_ = scrubber;
        fill_ = seekWidgetByName<Widget>(view, "replayFill");
        knob_ = seekWidgetByName<Widget>(view, "replayKnob");
    } catch (const std::exception& e) {
        // The view has not been handed to the host yet, so a half-wired one is simply dropped
        // here.
        logLine(std::string("replay: ") + e.what());
        return false;
    }
    timeline_ = std::move(timeline);
    view->schedule(
        [this, alive = alive_.watch()] {
            if (!alive.expired()) {
                tick();
            }
        },
        0, kTickTag);
    video_->start();
    host_.show(view, kViewZOrder);
    view_ = view;
    // close() leaves from_ as it was, so without this the new replay would begin where the last
    // one stood.
    from_ = 0;
    play();
    return true;
}

void ReplaySheet::close() {
    playing_ = false;
    if (const NodePtr view = view_.lock()) {
        view->removeFromParent();
    }
    view_.reset();
    video_->stop();
    timeline_.reset();
}

int64_t ReplaySheet::position() const {
    if (!timeline_) {
        return 0;
    }
    if (!playing_) {
        return from_;
    }
    const double elapsed = (host_.director().time() - playStart_) * 1000.0;
    // The small addition keeps floating-point error from losing a millisecond: 199.99999999 would
    // otherwise floor to 199, not 200. With from_ at 4000 and 2.5 s elapsed the result is 6500.
    const int64_t at = from_ + static_cast<int64_t>(std::floor(elapsed + 1e-6));
    return std::min(at, timeline_->duration());
}

void ReplaySheet::seek(int64_t ms) {
    if (!timeline_) {
        return;
    }
    from_ = std::clamp<int64_t>(ms, 0, timeline_->duration());
    // The clock restarts with the new offset, or the time already played would be added to it
    // again.
    playStart_ = host_.director().time();
    show();
}

// Meant for a paused sheet: from_ is not brought up to date here, so calling it during playback
// would jump back to the last starting point.
void ReplaySheet::play() {
    if (!timeline_) {
        return;
    }
    if (from_ >= timeline_->duration()) {
        from_ = 0;  // played to the end: again from the start
    }
    playing_ = true;
    playStart_ = host_.director().time();
    show();
}

void ReplaySheet::pause() {
    // Must come before playing_ is cleared, after which position() returns the old from_.
    from_ = position();
    playing_ = false;
    show();
}

void ReplaySheet::tick() {
    if (!timeline_ || !playing_) {
        return;
    }
    if (position() >= timeline_->duration()) {
        // Pinning from_ to the end lets the final redraw show the full bar and the play picture,
        // and lets play() see that it must start over.
        from_ = timeline_->duration();
        playing_ = false;
    }
    show();
}

void ReplaySheet::show() {
    if (!timeline_) {
        return;
    }
    const int64_t at = position();
    // The picture closes the claw once it has seen it at the bottom of the drop, as a
    // viewer of the whole round would have: a seek shows it the drop's start (claw open)
    // and, when past it, the bottom, before the moment itself.
    if (at >= timeline_->dropAt()) {
        video_->setState(timeline_->stateAt(timeline_->dropAt()));
        if (at >= timeline_->bottomAt()) {
            video_->setState(timeline_->stateAt(timeline_->bottomAt()));
        }
    }
    video_->setState(timeline_->stateAt(at));

    // A timeline of no length shows a full bar instead of dividing by zero.
    const float fraction = timeline_->duration() > 0
                               ? static_cast<float>(at) / static_cast<float>(timeline_->duration())
                               : 1.0f;
    if (auto scrubber = scrubber_.lock()) {
        const float width = scrubber->contentSize().width;
        if (auto fill = fill_.lock()) {
            fill->setContentSize({width * fraction, fill->contentSize().height});
        }
        if (auto knob = knob_.lock()) {
            knob->setPosition(width * fraction, knob->position().y);
        }
    }
    if (auto text = time_.lock()) {
        text->setString(clockText(at) + " / " + clockText(timeline_->duration()));
    }
    if (auto button = play_.lock()) {
        button->loadTextureNormal(playing_ ? "DesktopOverlay/ReplayPause.png"
                                           : "DesktopOverlay/ReplayPlay.png");
    }
}

// Maps the touch to a time by its share of the bar's width: x 100 on a bar 400 wide, over 20000
// ms, seeks to 5000. A finger dragged past either end stays at that end.
void ReplaySheet::seekToTouch(Widget& scrubber, Vec2 world) {
    if (!timeline_) {
        return;
    }
    const float width = scrubber.contentSize().width;
    const float x = scrubber.convertToNodeSpace(world).x;
    const double fraction = width > 0 ? std::clamp(x / width, 0.0f, 1.0f) : 0.0;
    seek(static_cast<int64_t>(std::llround(fraction * static_cast<double>(timeline_->duration()))));
}

}  // namespace pelora
