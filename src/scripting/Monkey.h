#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/scripting/Script.h"

namespace pelora {

class Node;

// What the monkey looks at before it picks an event.
struct MonkeyView {
    Node* scene = nullptr;  // the running scene; null before the first one
    // The topmost screen shown, if known: most taps go to it and to what lies above it
    // (its dialogs, the native sheets), as a person's would.
    Node* screen = nullptr;
    bool textInputOpen = false;
    // The signed-in player (empty before sign-in): room messages name them now and then,
    // so the room hears of its own player's turn and results.
    std::string userId;
};

// Seeded random use of the app, as Android's monkey does it: each event is a few script
// commands, performed by the script runner one frame after another. Taps on a visible
// widget that takes touches (most of them), taps on random points, drags, holds, key
// presses, text answers while a text input is open, native notifications with good and
// hostile parameters (payment and login results, top-ups, room messages), and waits.
//
// Event i draws only from a generator seeded by (seed, i): a run cut short after K events
// did exactly what the longer run did in its first K, as long as the app showed the same
// screens, and one screen that differed does not change what every later event draws.
class Monkey {
  public:
    Monkey(uint64_t seed, int64_t events);

    bool done() const { return started_ >= events_; }
    // Events handed out so far; the one being played is number eventsStarted().
    int64_t eventsStarted() const { return started_; }
    int64_t events() const { return events_; }

    // The next event's commands, never empty. Call only while !done().
    std::vector<ScriptCommand> nextEvent(const MonkeyView& view);

  private:
    uint64_t seed_;
    int64_t events_;
    int64_t started_ = 0;
};

}  // namespace pelora
