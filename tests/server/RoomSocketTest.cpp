/*
 * Checks the live stream of a room, where the server pushes welcome, state, message and heartbeat
 * frames instead of waiting to be polled. The first tests attach a RecordingWatcher straight to
 * the RequestHandler through watch(), move the room's clock by hand and compare the frames with
 * what other readers get. The later ones put the same room behind a real HttpServer with
 * ServedRoom and connect a RoomSocketClient to it. In both halves a reader resumes by giving the
 * last seq it saw, and a round's result counts as delivered only once it is acknowledged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/HttpServer.h"
#include "tests/server/RoomSocketClient.h"
#include "tests/server/RoomTestSupport.h"

namespace pelora::server {
namespace {

using nlohmann::json;
using testing::Reader;
using testing::RoomServer;
using testing::RoomSocketClient;
using namespace std::chrono_literals;

// A room stream's frames as a watcher gets them, in order.
class RecordingWatcher final : public RoomService::Watcher {
  public:
    // Can be called from the server's timer thread while the test is in take(), so both hold the
    // mutex when they touch frames_.
    void push(Kind, const std::shared_ptr<const std::string>& frame) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(json::parse(*frame));
    }

    // The frames since the last call. The timer thread hands state frames over shortly
    // after each tick, so this waits until a while passes with nothing new.
    std::vector<json> take() {
        // No real size equals SIZE_MAX, so the first look never ends the loop: a call takes at
        // least two looks, 40 ms, and at most 50, about a second.
        size_t seen = SIZE_MAX;
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(20ms);
            // Held only for the comparison and released before the next sleep, so that push() is
            // not kept out while this waits.
            std::lock_guard lock(mutex_);
            if (frames_.size() == seen) {
                break;
            }
            seen = frames_.size();
        }
        std::lock_guard lock(mutex_);
        // Hands the frames over and leaves the list empty in one step under the lock, so a frame
        // lands either in this call's result or in the next one's.
        return std::exchange(frames_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<json> frames_;
};

// Picks the frames of one type and keeps their order. Each frame must have a type, since
// operator[] on a const json does not cater for a missing key.
std::vector<json> ofType(const std::vector<json>& frames, const std::string& type) {
    std::vector<json> out;
    for (const json& f : frames) {
        if (f["type"] == type) {
            out.push_back(f);
        }
    }
    return out;
}

// Holds what is needed to work with one stream later: the request for acknowledging, the id for
// unwatching. An id of 0 stands for no stream.
struct Stream {
    std::shared_ptr<RecordingWatcher> watcher = std::make_shared<RecordingWatcher>();
    RequestHandler::RoomSocketRequest request;
    int64_t id = 0;
};

// Opens a stream without a network: the query is checked first, and the checked request is what
// gets watched.
Stream watch(RoomServer& server, const RoomServer::Player& p, int64_t machine, int64_t after) {
    Stream s;
    auto checked = server.handler().checkRoomSocket("machineId=" + std::to_string(machine) +
                                                    "&userToken=" + p.token +
                                                    "&after=" + std::to_string(after));
    // std::get throws if the check returned a refusal, so a bad query ends the test here.
    s.request = std::get<RequestHandler::RoomSocketRequest>(checked);
    s.id = server.handler().watchRoom(s.request, s.watcher);
    EXPECT_NE(s.id, 0);
    return s;
}

// Asks for the player's last round, which is null once its result counts as delivered; the tests
// use that to tell whether an acknowledgement worked.
json lastRound(RoomServer& s, const RoomServer::Player& p) {
    return s.call("queryLastRound.json", "{'userToken':'" + p.token + "', 'userId':" +
                                             std::to_string(p.userId) + "}")["lastRound"];
}

TEST(RoomStream, AStreamResumedAfterACutGetsEveryMessageOnceInOrder) {
    RoomServer server({.winRate = 0});
    RoomServer::Player p = server.guest();
    RoomServer::Player other = server.guest();
    // The same player's stream read by long polls without a cut, to compare with.
    Reader whole(server, p, RoomServer::kBunny);
    std::vector<json> seen;
    // Keeps just the messages, because how many state frames arrive depends on timing and a long
    // poll has none to compare with.
    auto take = [&](Stream& s) {
        for (const json& f : ofType(s.watcher->take(), "message")) {
            seen.push_back(f);
        }
    };

    // Starts where the long-poll reader stands, so both must end up with the same list.
    Stream first = watch(server, p, RoomServer::kBunny, whole.after());
    std::vector<json> opening = first.watcher->take();
    ASSERT_GE(opening.size(), 2u);
    EXPECT_EQ(opening[0],
              (json{{"type", "welcome"}, {"head", whole.after()}, {"truncated", false}}));
    EXPECT_EQ(opening[1]["type"], "state");
    EXPECT_EQ(opening[1]["state"]["phase"], "IDLE");
    // Joining the second player makes one message and the chat line below another, which are the
    // two expected in seen.
    Reader theirs(server, other, RoomServer::kBunny);
    server.room("chat", {{"machineId", "2003"}, {"userToken", other.token}, {"chatText", "嗨"}});
    take(first);
    ASSERT_EQ(seen.size(), 2u);

    // The cut: a whole round and the room's talk happen while the socket is gone.
    server.handler().unwatchRoom(first.request.machineId, first.id);
    ASSERT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
    server.command(p, RoomServer::kBunny, "LEFT");
    server.command(p, RoomServer::kBunny, "CATCH");
    server.advance(3);
    for (const char* line : {"一", "二", "三"}) {
        server.room("chat",
                    {{"machineId", "2003"}, {"userToken", other.token}, {"chatText", line}});
    }
    // After unwatchRoom the old watcher gets nothing more; what was said meanwhile has to come
    // from the log when the stream resumes.
    EXPECT_TRUE(ofType(first.watcher->take(), "message").empty());
    server.leaveQueue(p, RoomServer::kBunny);

    // Resumes from the last seq received, not from the room's head, which has moved on during the
    // cut.
    Stream resumed = watch(server, p, RoomServer::kBunny, seen.back()["seq"]);
    take(resumed);
    // Live again: what comes now follows at once.
    server.room("chat", {{"machineId", "2003"}, {"userToken", other.token}, {"chatText", "四"}});
    take(resumed);

    // The first read since this reader was made, so it returns the whole span in one go, including
    // what the stream missed while it was cut.
    std::vector<json> expected = whole.read();
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i]["message"], expected[i]);
        if (i > 0) {
            // This player may see every message here, the private result included, so the numbers
            // run without a gap. Another player's stream would have one where the result is.
            EXPECT_EQ(seen[i]["seq"].get<int64_t>(), seen[i - 1]["seq"].get<int64_t>() + 1);
        }
    }
    // Handed out is not delivered; acknowledged it is.
    server.handler().acknowledgeRoom(resumed.request, seen.back()["seq"]);
    EXPECT_TRUE(lastRound(server, p).is_null());
}

TEST(RoomStream, AResultGoesToItsPlayerAloneAndCountsOnceAcknowledged) {
    // The cases differ only in what happens after the push; delivered says whether the result is
    // then settled.
    struct Case {
        std::string name;
        // What the player's reader does once the result has been pushed to it.
        std::function<void(RoomServer&, Stream&, int64_t resultSeq)> after;
        bool delivered;
    };
    // Acknowledging a number covers everything up to and including it. With the result at 10,
    // acknowledging 11 or 10 settles it and 9 does not, and neither does a push followed by a
    // dropped socket.
    const std::vector<Case> cases = {
        {"acknowledged past it",
         [](RoomServer& s, Stream& st, int64_t seq) {
             s.handler().acknowledgeRoom(st.request, seq + 1);
         },
         true},
        {"acknowledged up to it",
         [](RoomServer& s, Stream& st, int64_t seq) {
             s.handler().acknowledgeRoom(st.request, seq);
         },
         true},
        {"acknowledged before it",
         [](RoomServer& s, Stream& st, int64_t seq) {
             s.handler().acknowledgeRoom(st.request, seq - 1);
         },
         false},
        {"the socket dropped unacknowledged",
         [](RoomServer& s, Stream& st, int64_t) {
             s.handler().unwatchRoom(st.request.machineId, st.id);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that no case finds a result settled by the one before.
        RoomServer server({.winRate = 0});
        RoomServer::Player p = server.guest();
        RoomServer::Player other = server.guest();
        const int64_t head = server.join(p, RoomServer::kBunny)["head"];
        server.join(other, RoomServer::kBunny);
        Stream mine = watch(server, p, RoomServer::kBunny, head);
        Stream theirs = watch(server, other, RoomServer::kBunny, head);
        // Clears the opening frames and the second player's join, which both streams replay
        // because they start from the first player's head.
        mine.watcher->take();
        theirs.watcher->take();
        ASSERT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
        server.command(p, RoomServer::kBunny, "CATCH");
        server.advance(3);

        std::vector<json> got = ofType(mine.watcher->take(), "message");
        // The start of the round, the private result and the public announcement. If the start is
        // number n, these are n, n + 1 and n + 2, and the other player gets n and n + 2.
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[1]["message"]["messageType"], "PLAY_RESULT");
        EXPECT_EQ(got[2]["message"]["messageType"], "PLAYER_CATCH_RESULT");
        std::vector<json> others = ofType(theirs.watcher->take(), "message");
        ASSERT_EQ(others.size(), 2u);
        EXPECT_EQ(others[1]["message"]["messageType"], "PLAYER_CATCH_RESULT");
        EXPECT_EQ(others[1]["seq"], got[2]["seq"]);  // a gap where the result was, not a loss

        c.after(server, mine, got[1]["seq"]);
        EXPECT_EQ(lastRound(server, p).is_null(), c.delivered) << lastRound(server, p);
    }
}

TEST(RoomStream, StateGoesTenTimesASecondInARoundAndOnChangeOtherwise) {
    RoomServer server({.winRate = 0});
    RoomServer::Player p = server.guest();
    const int64_t head = server.join(p, RoomServer::kBunny)["head"];
    Stream s = watch(server, p, RoomServer::kBunny, head);
    s.watcher->take();

    // Idle and unchanged: nothing but the heartbeat, every 5 s.
    for (int i = 0; i < 60; ++i) {
        server.advance(0.1);
    }
    std::vector<json> idle = s.watcher->take();
    EXPECT_TRUE(ofType(idle, "state").empty());
    ASSERT_EQ(ofType(idle, "heartbeat").size(), 1u);
    // Nothing was said, so the heartbeat still reports the number of the player's own join.
    EXPECT_EQ(ofType(idle, "heartbeat")[0]["head"], head);

    ASSERT_EQ(server.start(p, RoomServer::kBunny)["success"], true);
    // One second in ten steps. Each should give a state frame, and the upper limit of 12 leaves
    // room for those sent because something changed.
    for (int i = 0; i < 10; ++i) {
        server.advance(0.1);
        server.command(p, RoomServer::kBunny, "RIGHT");
    }
    std::vector<json> states = ofType(s.watcher->take(), "state");
    ASSERT_GE(states.size(), 10u);
    EXPECT_LE(states.size(), 12u);
    EXPECT_EQ(states.front()["state"]["phase"], "COUNTDOWN");
    // The newest frame shows the claw where /room/state has it.
    json now = server.state(RoomServer::kBunny);
    server.advance(0.1);
    states = ofType(s.watcher->take(), "state");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["state"]["claw"], now["claw"]);
    // Needs a number in the trillions, as milliseconds since 1970 are; the same time in seconds
    // would be far too small.
    EXPECT_GT(states.back()["at"].get<int64_t>(), 1'700'000'000'000);
}

TEST(RoomStream, AnAfterOutsideTheKeptLogSaysTruncatedAndStartsAtTheOldest) {
    RoomServer server;
    RoomServer::Player p = server.guest();
    const int64_t head = server.join(p, RoomServer::kBunny)["head"];
    // 50 past the end of the log, as from a reader whose number belongs to another run. The join
    // is the only message kept, so the stream starts there.
    Stream s = watch(server, p, RoomServer::kBunny, head + 50);
    std::vector<json> frames = s.watcher->take();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0]["truncated"], true);
    std::vector<json> messages = ofType(frames, "message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["seq"], head);
    EXPECT_EQ(messages[0]["message"]["messageType"], "PLAYER_JOIN_ROOM");
}

// --- Over the network ---

// The room server above behind the real HTTP and WebSocket face on 127.0.0.1.
class ServedRoom {
  public:
    // The initializers run in the order the members are declared below, so the directory and the
    // room exist before http_ is given the path and the handler.
    explicit ServedRoom(RoomServer::Settings settings = {})
        : room_(settings), http_(room_.handler(), dir_.path().string()) {
        // Port 0 lets the system choose a free one. Binding before the thread starts means port()
        // is right as soon as the constructor returns.
        port_ = http_.bind("127.0.0.1", 0);
        // run() keeps this thread until the server is stopped; finished_ then tells stop() that
        // there is nothing left to ask for.
        thread_ = std::thread([this] {
            http_.run();
            finished_ = true;
        });
    }
    // Destroying a std::thread that is still joinable ends the program, so the server is always
    // stopped and joined first.
    ~ServedRoom() { stop(); }

    void stop() {
        // Asks again until the server takes the request, or until run() has returned by itself. A
        // second call, such as the destructor's after an explicit stop(), finds finished_ set and
        // the thread joined, and does nothing.
        while (!finished_ && !http_.stop()) {
            std::this_thread::sleep_for(1ms);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    RoomServer& room() { return room_; }
    HttpServer& http() { return http_; }
    int port() const { return port_; }

    std::string target(const RoomServer::Player& p, int64_t machine, int64_t after) const {
        return "/room/socket?machineId=" + std::to_string(machine) + "&userToken=" + p.token +
               "&after=" + std::to_string(after);
    }

  private:
    testing::TempDir dir_;
    RoomServer room_;
    HttpServer http_;
    int port_ = 0;
    // Written by the server's thread and read by whichever thread calls stop(), hence atomic.
    std::atomic<bool> finished_ = false;
    std::thread thread_;
};

TEST(RoomSocket, RefusesABadQueryWithAReadableReply) {
    ServedRoom served;
    RoomServer::Player p = served.room().guest();
    struct Case {
        std::string target;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"/room/socket?machineId=2003&userToken=nobody&after=0", "unknown user token"},
        {"/room/socket?machineId=1&userToken=" + p.token + "&after=0", "no machine with id 1"},
        {"/room/socket?machineId=2003&userToken=" + p.token, "missing field 'after'"},
        {"/room/socket?machineId=2003&userToken=" + p.token + "&after=x", "after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // A new client for each case, as one client holds one connection and keeps its closed
        // state.
        RoomSocketClient client;
        RoomSocketClient::Opened opened = client.open(served.port(), c.target);
        // The refusal comes as a plain HTTP answer in place of the 101, so a client can read the
        // reason in the body.
        EXPECT_EQ(opened.status, 400);
        // With false as the last argument a body that is not JSON gives a discarded value instead
        // of an exception, and the check below can then print it.
        json reply = json::parse(opened.body, nullptr, false);
        ASSERT_TRUE(reply.is_object()) << opened.body;
        EXPECT_EQ(reply["success"], false);
        EXPECT_NE(reply["resultDesc"].get<std::string>().find(c.reason), std::string::npos)
            << reply["resultDesc"];
    }
}

TEST(RoomSocket, StreamsTheRoomAndResumesFromTheLastSeqAfterADrop) {
    ServedRoom served;
    RoomServer& room = served.room();
    RoomServer::Player p = room.guest();
    RoomServer::Player other = room.guest();
    room.join(other, RoomServer::kBunny);  // only a member chats
    // Joined second, so head is the number of this player's own join and the first chat line is
    // head + 1.
    const int64_t head = room.join(p, RoomServer::kBunny)["head"];
    int64_t last = head;
    {
        RoomSocketClient socket;
        ASSERT_EQ(socket.open(served.port(), served.target(p, RoomServer::kBunny, head)).status,
                  101);
        std::optional<json> welcome = socket.next();
        ASSERT_TRUE(welcome);
        EXPECT_EQ((*welcome)["type"], "welcome");
        // Waits until the opening state has arrived, so the stream is known to be running before
        // anything is said.
        ASSERT_TRUE(socket.nextOf("state"));
        room.room("chat", {{"machineId", "2003"}, {"userToken", other.token}, {"chatText", "一"}});
        std::optional<json> chat = socket.nextOf("message");
        ASSERT_TRUE(chat);
        EXPECT_EQ((*chat)["seq"], head + 1);
        EXPECT_EQ((*chat)["message"]["chatText"], "一");
        // Kept for the second socket. The first goes out of scope right after this without sending
        // an ack, which is the drop.
        last = (*chat)["seq"];
    }
    // Said while no socket was open.
    room.room("chat", {{"machineId", "2003"}, {"userToken", other.token}, {"chatText", "二"}});
    RoomSocketClient socket;
    ASSERT_EQ(socket.open(served.port(), served.target(p, RoomServer::kBunny, last)).status, 101);
    room.room("chat", {{"machineId", "2003"}, {"userToken", other.token}, {"chatText", "三"}});
    std::vector<std::string> texts;
    // Ends when 500 ms pass without a message; frames of other types are skipped and do not extend
    // that time.
    while (std::optional<json> frame = socket.nextOf("message", 500ms)) {
        texts.push_back((*frame)["message"]["chatText"]);
    }
    // The first line is not repeated, the second comes out of the log, and the third was said with
    // the new socket open.
    EXPECT_EQ(texts, (std::vector<std::string>{"二", "三"}));
}

TEST(RoomSocket, AStoppingServerClosesItsSocketsAtOnce) {
    auto served = std::make_unique<ServedRoom>();
    RoomServer::Player p = served->room().guest();
    RoomSocketClient socket;
    ASSERT_EQ(socket.open(served->port(), served->target(p, RoomServer::kBunny, 0)).status, 101);
    // One frame received shows that the stream is up, so the stop really meets an open socket.
    ASSERT_TRUE(socket.next());
    const auto asked = std::chrono::steady_clock::now();
    // stop() blocks until the server's thread has ended, so it runs on its own thread while this
    // one keeps reading; the client notices the close only while its event loop runs.
    std::thread stopper([&] { served->stop(); });
    EXPECT_TRUE(socket.closedWithin(5s));
    // Joined before served is destroyed, because the thread is using it. The time below therefore
    // covers the whole shutdown and not just the closing of the socket.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
}

}  // namespace
}  // namespace pelora::server
