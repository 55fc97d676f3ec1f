// The room channel over HTTP (join, chat, leave, the long poll of messages, state) and the
// checks and hooks of the room socket.

#include "server/RequestHandler.h"

#include <future>
#include <map>
#include <optional>

#include "server/Cluster.h"
#include "server/EndpointRules.h"
#include "server/FormBody.h"
#include "server/Reply.h"

namespace pelora::server {

using namespace endpoints;

// Turns form fields into calls on the room service and wraps what comes back, or what was thrown,
// as a JSON reply. Requests, watches, unwatches and acknowledgements are first offered to the
// cluster, when there is one, and run here only if it declines; the socket check runs here. Local
// work holds the rooms' mutex. For a socket, checkRoomSocket() yields the request that watchRoom()
// and acknowledgeRoom() take, and the id from watchRoom() is what unwatchRoom() needs.
RequestHandler::Response RequestHandler::handleRoom(std::string_view action,
                                                    std::string_view contentType,
                                                    std::string_view body) {
    std::promise<Response> answered;
    std::future<Response> answer = answered.get_future();
    handleRoom(action, contentType, body,
               [&answered](Response response) { answered.set_value(std::move(response)); });
    // Blocks until `done` has run, which for a long poll can take the whole wait. The call above
    // has let go of the rooms' lock by now, so the timer thread can take it and answer.
    return answer.get();
}

void RequestHandler::handleRoom(std::string_view action, std::string_view contentType,
                                std::string_view body, std::function<void(Response)> done) {
    // Once the cluster takes the request, answering through `done` is its job; nothing below may
    // answer as well.
    if (Cluster* cluster = cluster_;
        cluster && cluster->forwardRoom(action, contentType, body, done)) {
        return;
    }
    std::unique_lock lock(rooms_->mutex());
    // Runs overdue drops, results and member timeouts first, so the action meets the room as it
    // stands now.
    rooms_->catchUp();
    std::time_t now = clock_();
    // A long poll answers later, through `done`: its work answers nothing now.
    std::optional<Response> answer =
        guarded("the room channel", now, [&]() -> std::optional<Response> {
            std::map<std::string, std::string> form = FormBody::fields(contentType, body);
            Store::RoomMachine machine = requireMachine(formNumber(form, "machineId"));
            nlohmann::json reply = Reply::success(now);
            // Answered before the token is looked at: the state needs a machine but no signed-in
            // user.
            if (action == "state") {
                reply.update(rooms_->state(machine));
                return Response{200, Reply::text(reply)};
            }
            std::optional<int64_t> user =
                store_.userForToken(formField(form, "userToken"), now, settings_.tokenIdleSeconds);
            if (!user) {
                throw RequestError("unknown user token; sign in again", RequestError::kBadToken);
            }
            if (action == "join") {
                reply.update(rooms_->join(*user, machine));
            } else if (action == "leave") {
                reply.update(rooms_->leave(*user, machine));
            } else if (action == "chat") {
                reply.update(rooms_->chat(*user, machine, formField(form, "chatText")));
            } else if (action == "messages") {
                const int64_t wait = form.count("wait") != 0 ? formNumber(form, "wait") : 0;
                // Checked while still 64 bits wide: 4294967297 would pass as 1 after the cast to
                // int below.
                if (wait < 0 || wait > RoomService::kMaxWaitSeconds) {
                    throw RequestError("wait must be 0 to " +
                                       std::to_string(RoomService::kMaxWaitSeconds) +
                                       " seconds, got " + std::to_string(wait));
                }
                // The callback may run inside this call, when there is something to read or no
                // wait, or long after it has returned. It therefore holds its own copy of `done`
                // and reads the clock again, as `now` may be a full wait old.
                rooms_->messages(*user, machine, formNumber(form, "after"), static_cast<int>(wait),
                                 [this, done](nlohmann::json read) {
                                     nlohmann::json answer = Reply::success(clock_());
                                     answer.update(read);
                                     answer["serverTime"] = Reply::timeText(clock_());
                                     done({200, Reply::text(answer)});
                                 });
                // Empty means the callback answers, so `done` is not called a second time below.
                return std::nullopt;
            } else {
                return Response{404,
                                Reply::text(Reply::failure("no room action " + std::string(action),
                                                           RequestError::kNotFound, now))};
            }
            return Response{200, Reply::text(reply)};
        });
    if (answer) {
        // The rooms' lock is still held here, so `done` must not call anything that takes it
        // again.
        done(std::move(*answer));
    }
}

std::variant<RequestHandler::RoomSocketRequest, RequestHandler::Response>
RequestHandler::checkRoomSocket(std::string_view query) {
    std::lock_guard lock(rooms_->mutex());
    std::time_t now = clock_();
    using Checked = std::variant<RoomSocketRequest, Response>;
    return guarded(
        "the room socket", now,
        [&]() -> Checked {
            std::map<std::string, std::string> form =
                FormBody::fields("application/x-www-form-urlencoded", query);
            RoomSocketRequest request;
            request.machineId = requireMachine(formNumber(form, "machineId")).machineId;
            std::optional<int64_t> user =
                store_.userForToken(formField(form, "userToken"), now, settings_.tokenIdleSeconds);
            if (!user) {
                throw RequestError("unknown user token; sign in again", RequestError::kBadToken);
            }
            request.userId = *user;
            request.after = formNumber(form, "after");
            return request;
        },
        // Whatever is wrong with the query, the upgrade is a bad request.
        [now](const RequestError& e) -> Checked {
            return Response{400, Reply::text(Reply::failure(e.what(), e.code(), now))};
        });
}

int64_t RequestHandler::watchRoom(const RoomSocketRequest& request,
                                  std::weak_ptr<RoomService::Watcher> watcher) {
    if (Cluster* cluster = cluster_) {
        // The watcher is copied, not moved, because the local path still needs it if the cluster
        // declines.
        if (std::optional<int64_t> relayed = cluster->watch(request, watcher)) {
            return *relayed;
        }
    }
    std::lock_guard lock(rooms_->mutex());
    rooms_->catchUp();
    std::optional<Store::RoomMachine> machine = store_.roomMachine(request.machineId);
    if (!machine) {
        // The machine may have gone since checkRoomSocket(). Zero means no watch was made, as when
        // the watcher itself has expired.
        return 0;
    }
    // Sends the backlog and registers the watcher under one lock, so no message falls between the
    // two. With `after` 100 and head 350, all for the whole room, it reads to 300, then to 350.
    return rooms_->watch(request.userId, *machine, request.after, std::move(watcher));
}

void RequestHandler::unwatchRoom(int64_t machineId, int64_t watchId) {
    if (Cluster* cluster = cluster_; cluster && cluster->unwatch(machineId, watchId)) {
        return;
    }
    std::lock_guard lock(rooms_->mutex());
    // An id already removed matches nothing, so a repeated call changes nothing.
    rooms_->unwatch(machineId, watchId);
}

void RequestHandler::acknowledgeRoom(const RoomSocketRequest& request, int64_t seq) {
    if (Cluster* cluster = cluster_; cluster && cluster->acknowledge(request, seq)) {
        return;
    }
    std::lock_guard lock(rooms_->mutex());
    // Covers everything up to `seq`: 40 settles results 12 and 40 if they were handed out, but not
    // 41.
    rooms_->acknowledge(request.userId, request.machineId, seq);
}

}  // namespace pelora::server
