#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native/desktop/RoomChannel.h"
#include "platform/base/Lifetime.h"
#include "platform/net/HttpClient.h"

namespace pelora {

class Preferences;
class RoomVideo;

// The claw room on the desktop: joining and leaving the machine's room on the demo server,
// its messages, its chat and the live picture of the machine. Main thread only; the polling
// runs on the room's own workers.
class DesktopRoom {
  public:
    struct Options {
        // The demo server; the room channel lives under serverUrl + "/room/".
        std::string serverUrl;
        // Joins, leaves and chat; must outlive the room. Null: no room can be joined.
        HttpClient* http = nullptr;
        MainThreadPoster post;
        // Where the user's token is read at each join; may be null (no join then).
        const Preferences* preferences = nullptr;
        // The picture of the machine; may be null.
        RoomVideo* video = nullptr;
        // A notification for the app, delivered after the current call has returned.
        std::function<void(std::string name, std::optional<std::string> param)> deliver;
        RoomTiming timing;
    };

    explicit DesktopRoom(Options options);
    ~DesktopRoom();
    DesktopRoom(const DesktopRoom&) = delete;
    DesktopRoom& operator=(const DesktopRoom&) = delete;

    // The doll record the room was opened for, with its machineModel.machineId. A room
    // open already is left first.
    void enter(std::string_view dollRecord);
    // Leaves the room and stops the picture; nothing of the room arrives afterwards.
    void exit();
    // {chatText, ...}: the server takes the sender's name and id from the token.
    void sendChat(std::string_view param);
    // 'main' or 'sub'.
    void changeCamera(std::string_view param);

    bool isInRoom() const { return visit_ != nullptr; }
    // The machine of the room open now; empty when none is.
    std::string machineId() const;
    bool isReadingMessages() const;

  private:
    struct Visit;

    void joined(const std::shared_ptr<Visit>& visit, const HttpResponse& response);
    // The long poll and the state poller, for a server without the room socket.
    void readByPolls(const std::shared_ptr<Visit>& visit, long long after);
    void pollState(const std::shared_ptr<Visit>& visit);
    // Tells the server the member has gone; only for a visit the server has joined.
    void leave(const Visit& visit);
    void post(const std::string& endpoint, const std::string& body, std::string what);

    Options options_;
    std::shared_ptr<Visit> visit_;
    LifetimeToken alive_;
};

// The machine id of a doll record (its machineModel.machineId, a number or a text);
// nothing when the record has none.
std::optional<std::string> machineIdOf(std::string_view dollRecord);

}  // namespace pelora
