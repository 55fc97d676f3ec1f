#pragma once

#include <string>

namespace pelora {

// The room as the panels it hosts during a round see it: the claw controls read the
// camera and the machine and mark the drop; the result card ends or repeats the round.
// The room is a node that owns its panels, so a panel holds its host weakly.
class RoomHost {
  public:
    virtual ~RoomHost() = default;

    // True while the front camera is shown: the direction words depend on it.
    virtual bool isCameraMain() const = 0;
    // The machine of this visit, as every request of the room sends it.
    virtual const std::string& machineId() const = 0;

    // The claw has dropped: only the first result message after this opens a result card.
    virtual void setWaitingResult(bool waiting) = 0;
    // The cover over the controls from the drop until the round ends.
    virtual void showCatchingCover() = 0;
    // The server answered a direction command `seconds` after it was sent, on the app's
    // clock. It may come after the controls have gone: the room, not the panel, shows it.
    virtual void directionAnswered(const std::string& command, double seconds) = 0;

    // The round ends and the room goes back to its idle look (the panels are removed).
    virtual void gameOver() = 0;
    // The round ends and a new one is started at once, as play-again does.
    virtual void restart() = 0;
    // Leaves the machine's queue on the server.
    virtual void leftGameQueue() = 0;
};

}  // namespace pelora
