/*
 * Takes the player into one machine's room at a time, feeding the claw's state to the video and
 * room messages to the app. Entering starts the picture and posts a join. The join's reply yields
 * the member count and the position from which a socket reads messages and claw state, and if the
 * socket gives up, two pollers take over its work. The stay's data sits in a shared Visit, so a
 * reply that arrives late can still tell whether its own stay has ended. The leave is posted after
 * an accepted join, from exit() or from the join's reply, whichever comes second.
 */
#include "native/desktop/DesktopRoom.h"

#include <cmath>

#include "native/desktop/LenientJson.h"
#include "native/desktop/RoomVideo.h"
#include "platform/net/HttpSession.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Log.h"
#include "platform/storage/Preferences.h"

namespace pelora {

namespace {

using nlohmann::json;

// Turns a JSON id into text whether it was sent as a string or a number. Empty strings, fractions
// and other types give nullopt.
std::optional<std::string> idText(const json& value) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        return text.empty() ? std::nullopt : std::optional<std::string>(std::move(text));
    }
    if (value.is_number_integer() || value.is_number_unsigned()) {
        return std::to_string(value.get<long long>());
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A whole float counts as an id: 12.0 becomes "12", while 12.5 is refused. The bound keeps
        // the cast in range and within the integers a double holds exactly.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15) {
            return std::to_string(static_cast<long long>(number));
        }
    }
    return std::nullopt;
}

}  // namespace

// Digs the id out step by step, so {"machineModel":{"machineId":7}} gives "7" and a missing or
// mistyped level gives nullopt.
std::optional<std::string> machineIdOf(std::string_view dollRecord) {
    const std::optional<json> record = parseLenientJson(dollRecord);
    if (!record || !record->is_object()) {
        return std::nullopt;
    }
    const auto model = record->find("machineModel");
    if (model == record->end() || !model->is_object()) {
        return std::nullopt;
    }
    const auto id = model->find("machineId");
    return id == model->end() ? std::nullopt : idText(*id);
}

// One stay in one room. Replies that come back after the stay ended find it marked left.
struct DesktopRoom::Visit {
    std::string machineId;
    std::string userToken;
    // Set once the server accepts the join. Chat and the leave request depend on it.
    bool joined = false;
    bool left = false;
    std::unique_ptr<RoomSocketReader> socket;
    std::unique_ptr<RoomMessageReader> messages;
    // Empty while the socket carries the claw's state.
    std::unique_ptr<RoomStatePoller> state;
};

DesktopRoom::DesktopRoom(Options options) : options_(std::move(options)) {}

// Once alive_ has expired, a join reply or fallback call that arrives later returns before
// touching this object.
DesktopRoom::~DesktopRoom() {
    exit();
    alive_.expire();
}

std::string DesktopRoom::machineId() const {
    return visit_ ? visit_->machineId : std::string();
}

// Counts the socket and the message poller but not the state poller, so a room shown without
// membership reads as false.
bool DesktopRoom::isReadingMessages() const {
    return visit_ && ((visit_->socket && visit_->socket->isRunning()) ||
                      (visit_->messages && visit_->messages->isRunning()));
}

// A record without a usable id returns before exit(), so the current stay goes on undisturbed.
void DesktopRoom::enter(std::string_view dollRecord) {
    const std::optional<std::string> machine = machineIdOf(dollRecord);
    if (!machine) {
        logLine("room: the doll record names no machineModel.machineId; no room to enter");
        return;
    }
    // Must precede the new visit and the video's start, since exit() marks the current visit left
    // and stops the video.
    exit();
    auto visit = std::make_shared<Visit>();
    visit->machineId = *machine;
    visit_ = visit;

    // The picture does not depend on being a member: it starts whatever the join says.
    if (options_.video) {
        options_.video->start();
        pollState(visit);
    }

    // The token is kept in the visit, so join, chat and leave all name the same user even if the
    // stored one changes meanwhile.
    visit->userToken = options_.preferences ? options_.preferences->getString("userToken") : "";
    if (visit->userToken.empty()) {
        logLine("room: no user token stored; machine " + visit->machineId +
                "'s room is shown without its messages");
        return;
    }
    if (!options_.http) {
        logLine("room: no HTTP client; machine " + visit->machineId + "'s room cannot be joined");
        return;
    }
    const std::string body =
        "machineId=" + formEscape(visit->machineId) + "&userToken=" + formEscape(visit->userToken);
    // The closure holds the visit strongly, so it outlives an exit() that happens before the
    // answer.
    options_.http->post(options_.serverUrl + "/room/join", body, "",
                        [this, alive = alive_.watch(), visit](const HttpResponse& response) {
                            if (!alive.expired()) {
                                joined(visit, response);
                            }
                        });
}

// A failed join leaves the visit in place: the picture keeps its state poller, but chat is refused
// because joined stays false.
void DesktopRoom::joined(const std::shared_ptr<Visit>& visit, const HttpResponse& response) {
    const json reply = response.completed && response.status == 200
                           ? readJson(response.body)
                           : json(json::value_t::discarded);
    std::string why = roomRequestFailure(response, reply);
    // On a failure both iterators are set to end() and not read. Past the check below, both point
    // at integers.
    const auto count = why.empty() ? reply.find("memberCount") : reply.end();
    const auto head = why.empty() ? reply.find("head") : reply.end();
    if (why.empty() &&
        (count == reply.end() || !count->is_number_integer() || head == reply.end() ||
         !head->is_number_integer() || head->get<long long>() < 0)) {
        why = "the reply has no memberCount or head";
    }
    if (!why.empty()) {
        logLine("room: joining machine " + visit->machineId + "'s room failed: " + why);
        return;
    }
    visit->joined = true;
    if (visit->left) {
        // Left before the server had answered: the leave waited for the join, so that it
        // cannot overtake it and leave a member behind.
        leave(*visit);
        return;
    }
    options_.deliver("INIT_ROOM_MEMBER_NUM", std::to_string(count->get<long long>()));
    // One socket carries the messages and the claw from here on; the state poller that
    // showed the claw until the join answered ends.
    if (visit->state) {
        visit->state->stop();
        visit->state.reset();
    }
    RoomSocketReader::Options socket;
    socket.serverUrl = options_.serverUrl;
    socket.machineId = visit->machineId;
    socket.userToken = visit->userToken;
    // Reading starts from the head the join reported.
    socket.after = head->get<long long>();
    socket.post = options_.post;
    socket.timing = options_.timing;
    socket.onMessage = [deliver = options_.deliver](const std::string& message) {
        deliver("ON_CMD_MESSAGE_RECEIVED", message);
    };
    if (options_.video) {
        socket.onState = [video = options_.video](const ClawState& claw) { video->setState(claw); };
    }
    // The visit owns the socket, which is given this closure, so a strong pointer here would form
    // a cycle and keep the visit alive.
    socket.onFallback = [this, alive = alive_.watch(),
                         weakVisit = std::weak_ptr<Visit>(visit)](long long after) {
        const std::shared_ptr<Visit> visit = weakVisit.lock();
        if (!alive.expired() && visit && !visit->left) {
            readByPolls(visit, after);
        }
    };
    visit->socket = std::make_unique<RoomSocketReader>(std::move(socket));
}

// Continues from the position the socket hands over. The socket is stopped but not destroyed, as
// this call comes from its own fallback callback.
void DesktopRoom::readByPolls(const std::shared_ptr<Visit>& visit, long long after) {
    if (visit->socket) {
        visit->socket->stop();
    }
    RoomMessageReader::Options reader;
    reader.serverUrl = options_.serverUrl;
    reader.machineId = visit->machineId;
    reader.userToken = visit->userToken;
    reader.after = after;
    reader.post = options_.post;
    reader.timing = options_.timing;
    reader.onMessage = [deliver = options_.deliver](const std::string& message) {
        deliver("ON_CMD_MESSAGE_RECEIVED", message);
    };
    visit->messages = std::make_unique<RoomMessageReader>(std::move(reader));
    if (options_.video && !visit->state) {
        pollState(visit);
    }
}

// Callers check options_.video first, because the callback uses it without a test.
void DesktopRoom::pollState(const std::shared_ptr<Visit>& visit) {
    RoomStatePoller::Options state;
    state.serverUrl = options_.serverUrl;
    state.machineId = visit->machineId;
    state.post = options_.post;
    state.timing = options_.timing;
    state.onState = [video = options_.video](const ClawState& claw) { video->setState(claw); };
    visit->state = std::make_unique<RoomStatePoller>(std::move(state));
}

void DesktopRoom::exit() {
    // Taking the visit out first means a repeated exit() finds nothing and returns.
    const std::shared_ptr<Visit> visit = std::move(visit_);
    visit_.reset();
    if (!visit) {
        return;
    }
    visit->left = true;
    if (visit->socket) {
        visit->socket->stop();
    }
    if (visit->messages) {
        visit->messages->stop();
    }
    if (visit->state) {
        visit->state->stop();
    }
    if (options_.video) {
        options_.video->stop();
    }
    // With the join still unanswered nothing is posted here; joined() sees the left mark and posts
    // the leave itself.
    if (visit->joined) {
        leave(*visit);
    }
}

// Works from the visit passed in, because exit() has already cleared visit_.
void DesktopRoom::leave(const Visit& visit) {
    post("room/leave",
         "machineId=" + formEscape(visit.machineId) + "&userToken=" + formEscape(visit.userToken),
         "leaving machine " + visit.machineId + "'s room");
}

// Text missing, empty or not a string is dropped with a log line, as is chat before the join is
// accepted.
void DesktopRoom::sendChat(std::string_view param) {
    const std::optional<json> request = parseLenientJson(param);
    std::string text;
    if (request && request->is_object()) {
        if (const auto member = request->find("chatText");
            member != request->end() && member->is_string()) {
            text = member->get<std::string>();
        }
    }
    if (text.empty()) {
        logLine("room: a chat message without chatText is not sent");
        return;
    }
    if (!visit_ || !visit_->joined) {
        logLine("room: a chat message outside a joined room is not sent");
        return;
    }
    post("room/chat",
         "machineId=" + formEscape(visit_->machineId) +
             "&userToken=" + formEscape(visit_->userToken) + "&chatText=" + formEscape(text),
         "chat in machine " + visit_->machineId + "'s room");
}

void DesktopRoom::changeCamera(std::string_view param) {
    const std::optional<json> value = parseLenientJson(param);
    // Both a JSON string and bare text work: "sub" with or without its quotes selects the side
    // camera.
    std::string camera =
        value && value->is_string() ? value->get<std::string>() : std::string(param);
    if (!options_.video) {
        return;
    }
    if (camera == "sub") {
        options_.video->setCamera(RoomCamera::side);
    } else if (camera == "main") {
        options_.video->setCamera(RoomCamera::front);
    } else {
        logLine("room: unknown camera '" + camera.substr(0, 40) + "'");
    }
}

// The closure captures the description and not this object, so it can run after the room is
// destroyed. The description goes to the log, so callers keep the token out of it.
void DesktopRoom::post(const std::string& endpoint, const std::string& body, std::string what) {
    if (!options_.http) {
        return;
    }
    // The answer only matters when it says no: nothing waits for it. It is logged even after
    // the room has gone, since the log is the only place a failed leave can show.
    options_.http->post(options_.serverUrl + "/" + endpoint, body, "",
                        [what = std::move(what)](const HttpResponse& response) {
                            const std::string why =
                                roomRequestFailure(response, readJson(response.body));
                            if (!why.empty()) {
                                logLine("room: " + what + " failed: " + why);
                            }
                        });
}

}  // namespace pelora
