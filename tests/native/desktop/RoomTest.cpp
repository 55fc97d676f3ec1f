/*
 * Runs the desktop native bridge against an in-process HTTP server, then checks the claw picture,
 * its layout, the reading of claw states and the report sheet without one. In the room tests a
 * command goes in through the bridge, its requests reach the fake server on other threads, and
 * results are posted to the director's queue. RecordingEntries sees them once a test runs frames,
 * so a test that waits must keep frames going unless it wants work left undelivered. The server's
 * log, faults and recorded requests are shared between its handlers and the test thread under one
 * mutex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/NativeEntries.h"
#include "native/desktop/DesktopNativeBridge.h"
#include "native/desktop/DesktopRoom.h"
#include "native/desktop/OverlayHost.h"
#include "native/desktop/ReportSheet.h"
#include "native/desktop/RoomVideo.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/render/Label.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Director.h"
#include "platform/storage/Log.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Button.h"
#include "tests/net/LocalServer.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/TextFit.h"

namespace pelora {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Builds the single message shape that the fake server logs. Tests call it again with the same
// arguments to get the JSON they expect back, so a field added here changes both sides of that
// comparison at once.
json roomMessage(const std::string& type, const std::string& nickName, const std::string& text) {
    return {{"action", "NOTIFICATION"}, {"messageType", type}, {"nickName", nickName},
            {"senderUserId", "10001"},  {"chatText", text},    {"exraJson", json::object()}};
}

// The demo server's room channel as the desktop speaks to it, small enough to see through:
// one machine's log, its members, a claw state, and faults to answer with on request.
class FakeRoomServer {
  public:
    // `form` holds the decoded fields, which httplib fills from the query string as well as from
    // the body. `target` keeps the address as it was requested, so it is the field that shows
    // whether the token travelled in the address.
    struct Request {
        std::string path;
        std::map<std::string, std::string> form;
        std::string target;
        std::string fault;  // what the server answered with instead of the protocol's reply
    };

    // The handlers run on the HTTP server's threads. Each one calls record() before taking mutex_,
    // because record() locks that same non-recursive mutex and would deadlock if called later.
    FakeRoomServer() {
        auto& http = server_.server();
        http.Post("/room/join", [this](const httplib::Request& req, httplib::Response& res) {
            const Request request = record(req);
            // The delay sits after record() and outside the lock. While a join is being held, a
            // test can already find it in requests(), and the other handlers keep answering.
            std::this_thread::sleep_for(joinDelay);
            std::lock_guard lock(mutex_);
            // A refused join returns before anything is appended, so it leaves no message in the
            // log for later polls to find.
            if (request.form.count("userToken") == 0 || request.form.at("userToken") != token) {
                res.set_content(
                    R"({"success":false,"resultDesc":"unknown token","resultCode":"1"})",
                    "application/json");
                return;
            }
            // The join is logged before `head` is read, so `head` includes it. With one older
            // message in the log the join becomes seq 2 and `head` is 2; a client that polls after
            // 2 sees neither the backlog nor its own arrival.
            appendLocked(roomMessage("PLAYER_JOIN_ROOM", "me", ""));
            res.set_content(json({{"success", true},
                                  {"memberCount", othersPresent},
                                  {"head", static_cast<long long>(log_.size())}})
                                .dump(),
                            "application/json");
        });
        http.Post("/room/messages", [this](const httplib::Request& req, httplib::Response& res) {
            const Request request = record(req);
            const long long after = std::stoll(request.form.at("after"));
            const int wait = std::stoi(request.form.at("wait"));
            std::unique_lock lock(mutex_);
            // Each poll uses up at most one fault, and it does so before it would start to wait,
            // so a faulty answer goes out at once. A poll already held when faults are added has
            // passed this check and gets an ordinary reply.
            if (!faults.empty()) {
                const std::string fault = faults.front();
                faults.pop_front();
                markFault(fault);
                if (fault == "http500") {
                    res.status = 500;
                    return;
                }
                if (fault == "garbage") {
                    res.set_content("<html>gateway</html>", "text/html");
                    return;
                }
                if (fault == "refused") {
                    res.set_content(R"({"success":false,"resultDesc":"busy"})", "application/json");
                    return;
                }
                // With `after` 4 this replies from seq 3, so 3 and 4 arrive a second time. The
                // max() matters for small values: `after` 1 would otherwise become -1, and
                // replyLocked would start at seq 0 and index before the log's first entry.
                if (fault == "repeat") {
                    // An answer that starts before what was asked for (a proxy's replay).
                    res.set_content(replyLocked(std::max(0LL, after - 2), false).dump(),
                                    "application/json");
                    return;
                }
                // The messages are the same as in an ordinary reply, with only the `truncated`
                // flag added, and the poll is answered without waiting even if there is nothing
                // new.
                if (fault == "truncated") {
                    res.set_content(replyLocked(after, true).dump(), "application/json");
                    return;
                }
            }
            // Counted under the lock, so once waitingPolls() sees it the poll is past the fault
            // check, and it is either parked or about to be answered. Tests use that to append a
            // message while a poll is held.
            ++waiting_;
            changed_.notify_all();
            // wait_for gives up the mutex while it sleeps, which lets append() and the other
            // handlers in. The condition is tested first, so a log already longer than `after` is
            // answered at once. If the time runs out the reply is still a success, with an empty
            // message list. The fixture's 20 seconds lies under the cap of 25.
            changed_.wait_for(lock, std::chrono::seconds(std::min(wait, 25)), [&] {
                return closing_ || static_cast<long long>(log_.size()) > after;
            });
            --waiting_;
            res.set_content(replyLocked(after, false).dump(), "application/json");
        });
        http.Post("/room/chat", [this](const httplib::Request& req, httplib::Response& res) {
            const Request request = record(req);
            std::lock_guard lock(mutex_);
            // The text goes into the same log as everything else, so the sender gets its own line
            // back through its next poll. The token is not checked here; tests look at the
            // recorded form instead.
            appendLocked(roomMessage("PLAYER_CHAT", "me", request.form.at("chatText")));
            res.set_content(R"({"success":true})", "application/json");
        });
        http.Post("/room/leave", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::lock_guard lock(mutex_);
            appendLocked(roomMessage("PLAYER_LEAVE_ROOM", "me", ""));
            res.set_content(R"({"success":true})", "application/json");
        });
        http.Post("/room/state", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::lock_guard lock(mutex_);
            if (!stateAnswers_) {
                res.status = 503;
                return;
            }
            res.set_content(state.dump(), "application/json");
        });
    }

    // Wakes the held polls so their handlers return now instead of sitting out the rest of their
    // wait. The lock is released at the end of this body, before the members are destroyed, so a
    // woken handler can take it and finish.
    ~FakeRoomServer() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }

    std::string url() const { return server_.url(""); }

    void append(const json& message) {
        std::lock_guard lock(mutex_);
        appendLocked(message);
    }
    void setState(json value) {
        std::lock_guard lock(mutex_);
        state = std::move(value);
    }
    // Whether /room/state answers (a 503 when not); the poller reads it on its own thread.
    void answerState(bool answers) {
        std::lock_guard lock(mutex_);
        stateAnswers_ = answers;
    }
    // Faults are used in the order given, one for each poll that arrives from now on.
    void addFaults(std::initializer_list<const char*> list) {
        std::lock_guard lock(mutex_);
        faults.insert(faults.end(), list.begin(), list.end());
    }
    int waitingPolls() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Returns copies, because handlers may go on adding to requests_ while the test looks at the
    // result.
    std::vector<Request> requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        std::vector<Request> found;
        for (const Request& request : requests_) {
            if (request.path == path) {
                found.push_back(request);
            }
        }
        return found;
    }
    // Gives the joins, leaves and chats in the order they were recorded, each as path and machine,
    // such as "/room/join 2001". State and message polls are left out because how many there are
    // depends on timing.
    std::vector<std::string> order() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> paths;
        for (const Request& request : requests_) {
            if (request.path != "/room/state" && request.path != "/room/messages") {
                const auto machine = request.form.find("machineId");
                paths.push_back(request.path + " " +
                                (machine == request.form.end() ? "" : machine->second));
            }
        }
        return paths;
    }

    // Set before the first request.
    std::string token = "token-of-me";
    int othersPresent = 2;
    std::chrono::milliseconds joinDelay{0};
    json state = {{"success", true},
                  {"phase", "IDLE"},
                  {"claw", {{"x", 0.5}, {"y", 0.5}, {"z", 0}}},
                  {"holding", false},
                  {"prizes", json::array({{{"x", 0.3}, {"y", 0.4}}})},
                  {"secondsLeft", 0}};

  private:
    // Takes mutex_ itself, so the caller must not hold it. If a field occurs more than once, the
    // last value stays in the map.
    Request record(const httplib::Request& req) {
        Request request{req.path, {}, req.target, {}};
        for (const auto& [key, value] : req.params) {
            request.form[key] = value;
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        return request;
    }
    // The last request recorded is the one being answered.
    void markFault(const std::string& fault) {
        // Searches from the newest entry backwards, since state requests may have been recorded
        // after the poll. It picks the right poll as long as the client has one message poll open
        // at a time.
        for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
            if (it->path == "/room/messages") {
                it->fault = fault;
                return;
            }
        }
    }
    // The caller holds mutex_. Notifying on each append is what ends a held poll early; without it
    // the message would wait until the poll's time ran out.
    void appendLocked(const json& message) {
        log_.push_back(message);
        changed_.notify_all();
    }
    // Sequence numbers start at 1, so message `seq` is at log_[seq - 1]. With `after` 5 and seven
    // messages logged, the reply carries seq 6 and 7 from log_[5] and log_[6]. At or past the end
    // it carries an empty list. A reply stops at 200 messages while `head` still gives the full
    // length. The caller holds mutex_.
    json replyLocked(long long after, bool truncated) const {
        json messages = json::array();
        for (long long seq = after + 1; seq <= static_cast<long long>(log_.size()); ++seq) {
            messages.push_back({{"seq", seq}, {"message", log_[seq - 1]}});
            if (messages.size() == 200) {
                break;
            }
        }
        json reply = {{"success", true},
                      {"messages", messages},
                      {"head", static_cast<long long>(log_.size())}};
        if (truncated) {
            reply["truncated"] = true;
        }
        return reply;
    }

    std::mutex mutex_;
    bool stateAnswers_ = true;
    std::condition_variable changed_;
    std::vector<json> log_;
    std::deque<std::string> faults;
    std::vector<Request> requests_;
    int waiting_ = 0;
    bool closing_ = false;
    // Declared last so that it is destroyed first. Its handlers use the mutex, the condition
    // variable and the log above, which have to outlive it.
    test::LocalServer server_;
};

// Keeps, besides the content, the thread that delivered it and how many frames had been drawn at
// that moment, so tests can check where and when a notification came and not just that it came.
struct Delivery {
    std::string name;
    std::optional<std::string> param;
    std::thread::id thread;
    uint64_t framesDrawn;
};

// Stands in for the receiving side of the bridge. `delivered` has no lock, which relies on
// deliveries arriving on the test's own thread; the first room test checks the thread of each one.
class RecordingEntries : public NativeEntries {
  public:
    explicit RecordingEntries(Director& director) : director_(director) {}
    void deliverNativeNotification(std::string_view name,
                                   const std::optional<std::string>& param) override {
        delivered.push_back(
            {std::string(name), param, std::this_thread::get_id(), director_.framesDrawn()});
    }
    void postMessage(std::string_view, const std::optional<std::string>&) override {}
    std::string getStringByTypeAndKey(std::string_view, std::string_view) override { return {}; }

    std::vector<Delivery> named(const std::string& name) const {
        std::vector<Delivery> found;
        std::copy_if(delivered.begin(), delivered.end(), std::back_inserter(found),
                     [&](const Delivery& d) { return d.name == name; });
        return found;
    }
    // Joins text and type with a slash, so a chat reads "一/PLAYER_CHAT" and a join, whose text is
    // empty, reads "/PLAYER_JOIN_ROOM". It dereferences `param`, so each message delivery must
    // carry one.
    std::vector<std::string> messageTexts() const {
        std::vector<std::string> texts;
        for (const Delivery& d : named("ON_CMD_MESSAGE_RECEIVED")) {
            texts.push_back(json::parse(*d.param).value("chatText", "") + "/" +
                            json::parse(*d.param).value("messageType", ""));
        }
        return texts;
    }

    std::vector<Delivery> delivered;

  private:
    Director& director_;
};

// The machine id is a number here, while the test that changes rooms passes "3002" as a string.
// Both forms have to end up as the same kind of text in the `machineId` field.
constexpr const char* kDollRecord =
    R"({"dollId":7,"dollName":"小熊","machineModel":{"machineId":2001,"machineStatus":"FREE"}})";

class RoomTest : public ::testing::Test {
  protected:
    // The members below are already built when this body runs, so the server's address and token
    // exist. Storing the token the server expects makes joins succeed unless a test changes one of
    // the two.
    RoomTest() {
        prefs->setString("userToken", server.token);
        bridge = make();
    }

    std::unique_ptr<DesktopNativeBridge> make() {
        DesktopNativeConfig config;
        config.serverUrl = server.url();
        config.pictureUrl = server.url() + "/pictures";
        config.dataFolder = data.path();
        // Work posted by the bridge goes onto the director's queue and stays there until a frame
        // runs, which is how the tests control when results are delivered.
        config.post = [this](std::function<void()> task) { app.director().post(std::move(task)); };
        config.http = &http;
        config.director = &app.director();
        config.preferences = prefs.get();
        // Much longer than the three-second limits in the exit test. A stop that merely waited for
        // the held poll to end would overrun them, so passing shows that the poll was cut short.
        config.roomTiming.pollWaitSeconds = 20;
        // The short periods below keep the tests quick: several failed polls and their retries
        // have to fit into the five seconds that runUntil allows by default.
        config.roomTiming.statePeriod = std::chrono::milliseconds(20);
        config.roomTiming.firstRetry = std::chrono::milliseconds(20);
        config.roomTiming.maxRetry = std::chrono::milliseconds(80);
        auto made = std::make_unique<DesktopNativeBridge>(std::move(config));
        made->attachEntries(&entries);
        return made;
    }

    void send(std::string_view command, std::string_view param) {
        bridge->invorkNativeService("NATIVE_NOTIFICATION", makeNativeCommand(command, param));
    }

    // Runs frames (with real time passing for the workers and the server) until `done`,
    // at most `seconds`.
    template <class Done>
    bool runUntil(Done done, double seconds = 5) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            app.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void runFor(double seconds) {
        runUntil([] { return false; }, seconds);
    }
    // Waits until `done` with the main thread's queue left alone, so what the workers
    // hand it stays undelivered; at most `seconds`.
    template <class Done>
    bool waitWithoutFrames(Done done, double seconds = 5) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Counts room messages of every type, so another player's PLAYER_JOIN_ROOM adds one just as a
    // chat does.
    size_t messageCount() const { return entries.named("ON_CMD_MESSAGE_RECEIVED").size(); }

    // The order of these members matters. The bridge holds pointers to the client, director,
    // preferences and entries, so it comes last and is destroyed first. The server comes first and
    // outlives whatever may still be talking to it.
    FakeRoomServer server;
    test::HeadlessApp app;
    test::TempFolder data;
    std::unique_ptr<Preferences> prefs = Preferences::inMemory();
    CurlHttpClient http{
        [this](std::function<void()> task) { app.director().post(std::move(task)); }};
    RecordingEntries entries{app.director()};
    std::unique_ptr<DesktopNativeBridge> bridge;
};

TEST_F(RoomTest, EnteringJoinsWithTheTokenAndDeliversTheRoomInOrderOnTheMainThread) {
    server.append(roomMessage("PLAYER_CHAT", "old", "before my time"));
    send("ENTER_ROOM", kDollRecord);
    ASSERT_TRUE(runUntil([&] { return !entries.named("INIT_ROOM_MEMBER_NUM").empty(); }));
    EXPECT_EQ(*entries.named("INIT_ROOM_MEMBER_NUM")[0].param, "2");
    const auto joins = server.requests("/room/join");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].form.at("machineId"), "2001");
    EXPECT_EQ(joins[0].form.at("userToken"), server.token);
    EXPECT_EQ(joins[0].target.find(server.token), std::string::npos);  // never in the address

    // Some arrive while a poll waits, some together in one reply.
    ASSERT_TRUE(runUntil([&] { return server.waitingPolls() > 0; }));
    server.append(roomMessage("PLAYER_CHAT", "小红", "一"));
    ASSERT_TRUE(runUntil([&] { return messageCount() == 1; }));
    server.append(roomMessage("PLAYER_CHAT", "小红", "二"));
    server.append(roomMessage("PLAYER_JOIN_ROOM", "小蓝", ""));
    server.append(roomMessage("PLAYER_CHAT", "小蓝", "三 & =?%"));
    ASSERT_TRUE(runUntil([&] { return messageCount() == 4; }));
    // Runs on a little after the fourth message, so that a message delivered twice would show up
    // in the list compared below.
    runFor(0.1);

    EXPECT_EQ(entries.messageTexts(),
              (std::vector<std::string>{"一/PLAYER_CHAT", "二/PLAYER_CHAT", "/PLAYER_JOIN_ROOM",
                                        "三 & =?%/PLAYER_CHAT"}));
    const json first = json::parse(*entries.named("ON_CMD_MESSAGE_RECEIVED")[0].param);
    // The whole object is compared, not just the text, so the bridge has to hand on every field of
    // the message as the server sent it.
    EXPECT_EQ(first, roomMessage("PLAYER_CHAT", "小红", "一"));
    for (const Delivery& d : entries.delivered) {
        EXPECT_EQ(d.thread, std::this_thread::get_id()) << d.name;
    }
    // Every poll after the first asks from the last message it had.
    const auto polls = server.requests("/room/messages");
    EXPECT_EQ(polls.front().form.at("after"), "2");  // the backlog and the own join skipped
    EXPECT_EQ(polls.front().form.at("userToken"), server.token);
}

TEST_F(RoomTest, FailedAndOddPollsResumeWithoutLosingOrDoublingAMessage) {
    std::vector<std::string> logged;
    const LogSink previous = setLogSink([&](std::string_view line) { logged.emplace_back(line); });
    send("ENTER_ROOM", kDollRecord);
    ASSERT_TRUE(runUntil([&] { return server.waitingPolls() > 0; }));
    server.append(roomMessage("PLAYER_CHAT", "a", "1"));
    ASSERT_TRUE(runUntil([&] { return messageCount() == 1; }));
    // The first three answers carry no messages and must be retried. The last two do carry
    // messages, either repeating earlier ones or flagged as truncated, and must neither double nor
    // stop the room.
    server.addFaults({"http500", "garbage", "refused", "repeat", "truncated"});
    server.append(roomMessage("PLAYER_CHAT", "a", "2"));
    server.append(roomMessage("PLAYER_CHAT", "a", "3"));
    // Three messages alone would not show that the faults were used up. A newly arriving poll is
    // held only when the fault queue is empty, so waiting for one as well makes sure that all five
    // have been answered before the next message is sent.
    ASSERT_TRUE(runUntil([&] { return messageCount() == 3 && server.waitingPolls() > 0; }));
    server.append(roomMessage("PLAYER_CHAT", "a", "4"));
    ASSERT_TRUE(runUntil([&] { return messageCount() == 4; }));
    runFor(0.2);
    // The sink captures `logged` by reference, so it is replaced before that vector goes out of
    // scope.
    setLogSink(previous);

    EXPECT_EQ(entries.messageTexts(), (std::vector<std::string>{"1/PLAYER_CHAT", "2/PLAYER_CHAT",
                                                                "3/PLAYER_CHAT", "4/PLAYER_CHAT"}));
    // A poll after a failed one asks again from the same place, never from scratch, and
    // no poll goes back.
    const auto polls = server.requests("/room/messages");
    int failed = 0;
    // Each poll is compared with the one after it, so the loop ends one short of the last. The
    // positions are compared as numbers because as text "10" would sort before "9".
    for (size_t i = 0; i + 1 < polls.size(); ++i) {
        EXPECT_LE(std::stoll(polls[i].form.at("after")), std::stoll(polls[i + 1].form.at("after")));
        const std::string& fault = polls[i].fault;
        if (fault == "http500" || fault == "garbage" || fault == "refused") {
            ++failed;
            EXPECT_EQ(polls[i + 1].form.at("after"), polls[i].form.at("after")) << fault;
        }
    }
    // Guards the loop itself: if the faults had not been recorded, the checks inside the branch
    // would have passed without running.
    EXPECT_EQ(failed, 3);
    const auto said = [&](const std::string& part) {
        return std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    };
    EXPECT_TRUE(said("HTTP 500"));
    // This server has no room socket: the room is read by polls from the join's head.
    EXPECT_TRUE(said("reading the room by polls from seq"));
    EXPECT_TRUE(said("reading again after"));
    EXPECT_TRUE(said("no longer holds what followed seq"));
    for (const std::string& line : logged) {
        EXPECT_EQ(line.find(server.token), std::string::npos) << line;
    }
}

TEST_F(RoomTest, ExitLeavesStopsAtOnceAndNothingArrivesAfterIt) {
    send("ENTER_ROOM", kDollRecord);
    ASSERT_TRUE(runUntil([&] { return server.waitingPolls() > 0; }));
    // A message already handed to the main thread but not yet delivered when the room ends.
    server.append(roomMessage("PLAYER_CHAT", "a", "late"));
    ASSERT_TRUE(runUntil([&] { return app.director().mainQueue()->pending() > 0; }, 5));
    ASSERT_EQ(messageCount(), 0u);

    // The worker's next poll is held by the server for its whole wait (20 s), unless the
    // exit cancels it.
    ASSERT_TRUE(waitWithoutFrames([&] {
        return server.requests("/room/messages").size() == 2 && server.waitingPolls() == 1;
    }));
    ASSERT_EQ(messageCount(), 0u);
    const auto before = Clock::now();
    send("EXIT_ROOM", "''");
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
    EXPECT_FALSE(bridge->room()->isInRoom());
    EXPECT_FALSE(bridge->room()->isReadingMessages());

    server.append(roomMessage("PLAYER_CHAT", "a", "after exit"));
    ASSERT_TRUE(runUntil([&] { return !server.requests("/room/leave").empty(); }));
    runFor(0.3);
    // Zero covers both messages: "late", which was queued before the exit, and "after exit", which
    // was logged after it. Ending the room has to void deliveries that are already queued.
    EXPECT_EQ(messageCount(), 0u);
    const auto leaves = server.requests("/room/leave");
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].form.at("machineId"), "2001");
    EXPECT_EQ(leaves[0].form.at("userToken"), server.token);
    EXPECT_FALSE(bridge->video()->isShown());
    EXPECT_EQ(app.findVisible(RoomVideo::kRootName), nullptr);

    // Shutting the bridge down while a poll is held does not wait for it either.
    send("ENTER_ROOM", kDollRecord);
    ASSERT_TRUE(runUntil([&] { return server.waitingPolls() > 0; }));
    const auto shutdown = Clock::now();
    bridge.reset();
    EXPECT_LT(Clock::now() - shutdown, std::chrono::seconds(3));
}

TEST_F(RoomTest, ALeaveBeforeTheJoinAnsweredWaitsForItAndAnotherRoomLeavesTheFirst) {
    // Long enough that both commands are sent while the join is still unanswered. The leave has to
    // wait for that answer, or the server could see the leave first and keep the player in the
    // room.
    server.joinDelay = std::chrono::milliseconds(150);
    send("ENTER_ROOM", kDollRecord);
    send("EXIT_ROOM", "''");
    ASSERT_TRUE(runUntil([&] { return !server.requests("/room/leave").empty(); }));
    runFor(0.1);
    EXPECT_EQ(server.order(), (std::vector<std::string>{"/room/join 2001", "/room/leave 2001"}));
    // The join did succeed, but by then the room had been left, so neither the member count nor
    // any message poll may follow from it.
    EXPECT_TRUE(entries.named("INIT_ROOM_MEMBER_NUM").empty());
    EXPECT_TRUE(server.requests("/room/messages").empty());

    server.joinDelay = std::chrono::milliseconds(0);
    send("ENTER_ROOM", kDollRecord);
    ASSERT_TRUE(runUntil([&] { return bridge->room()->isReadingMessages(); }));
    send("ENTER_ROOM", R"({"machineModel":{"machineId":"3002"}})");
    EXPECT_EQ(bridge->room()->machineId(), "3002");
    ASSERT_TRUE(runUntil([&] { return bridge->room()->isReadingMessages(); }));
    // One leave comes from the EXIT_ROOM above, the other from entering 3002 while still in 2001.
    ASSERT_TRUE(runUntil([&] { return server.requests("/room/leave").size() == 2; }));
    // The first room's leave and the second room's join go out at once, on connections of
    // their own: the server may hear them in either order.
    std::vector<std::string> order = server.order();
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
              (std::vector<std::string>{"/room/join 2001", "/room/leave 2001", "/room/join 2001"}));
    // Only the last two entries may come in either order, so just those are sorted; "join" sorts
    // before "leave" and gives a fixed list. The first three must already stand in exactly this
    // order.
    std::sort(order.begin() + 3, order.end());
    EXPECT_EQ(std::vector<std::string>(order.begin() + 3, order.end()),
              (std::vector<std::string>{"/room/join 3002", "/room/leave 2001"}));
    // There were three entries but only two member counts, because the first entry was left before
    // its join was answered.
    EXPECT_TRUE(runUntil([&] { return entries.named("INIT_ROOM_MEMBER_NUM").size() == 2; }));
}

TEST_F(RoomTest, ChatIsPostedWithTheTextAndTheTokenOnly) {
    send("SEND_HX_MESSAGE", "{'chatText':'too early','messageType':'PLAYER_CHAT'}");
    send("ENTER_ROOM", kDollRecord);
    ASSERT_TRUE(runUntil([&] { return bridge->room()->isReadingMessages(); }));
    send("SEND_HX_MESSAGE", R"({"chatText":"你好 & 再见","messageType":"PLAYER_CHAT",)"
                            R"("nickName":"小红","senderUserId":"10001"})");
    // An empty text and a text that is not JSON must both be dropped without a request. Together
    // with the chat sent before entering, that leaves exactly one post.
    send("SEND_HX_MESSAGE", R"({"chatText":"","messageType":"PLAYER_CHAT"})");
    send("SEND_HX_MESSAGE", "not json");
    ASSERT_TRUE(runUntil([&] { return messageCount() == 1; }));
    const auto chats = server.requests("/room/chat");
    ASSERT_EQ(chats.size(), 1u);
    // Comparing the whole map shows that `nickName` and `senderUserId` are not passed on to the
    // server, only these three fields.
    EXPECT_EQ(chats[0].form, (std::map<std::string, std::string>{{"machineId", "2001"},
                                                                 {"userToken", server.token},
                                                                 {"chatText", "你好 & 再见"}}));
    EXPECT_EQ(entries.messageTexts(), std::vector<std::string>{"你好 & 再见/PLAYER_CHAT"});
}

TEST_F(RoomTest, AnUnknownTokenJoinsNothingButTheVideoStillShows) {
    prefs->setString("userToken", "someone else");
    send("ENTER_ROOM", kDollRecord);
    ASSERT_TRUE(runUntil([&] { return bridge->video()->isShown(); }));
    runFor(0.2);
    EXPECT_TRUE(entries.named("INIT_ROOM_MEMBER_NUM").empty());
    EXPECT_TRUE(server.requests("/room/messages").empty());
    // State is asked for by machine id alone. That is why the picture can appear for a user whose
    // join was refused, and the exact match also shows that the token is not sent along.
    EXPECT_EQ(server.requests("/room/state").back().form,
              (std::map<std::string, std::string>{{"machineId", "2001"}}));
    send("EXIT_ROOM", "''");
    runFor(0.1);
    EXPECT_TRUE(server.requests("/room/leave").empty());  // never a member
}

TEST_F(RoomTest, PlayVideoBeginComesOncePerEntryAfterTheFirstFrameIsDrawn) {
    const auto begins = [&] { return entries.named("PLAY_VIDEO_BEGIN").size(); };
    server.answerState(false);
    send("ENTER_ROOM", kDollRecord);
    runFor(0.3);
    EXPECT_EQ(begins(), 0u);  // no state, no picture
    EXPECT_FALSE(bridge->video()->isShown());

    // The picture is there but nothing draws yet (no renderer): still nothing has begun.
    server.answerState(true);
    ASSERT_TRUE(runUntil([&] { return bridge->video()->isShown(); }));
    runFor(0.2);
    EXPECT_EQ(begins(), 0u);

    auto renderer = Renderer::createHeadless({750, 1334});
    renderer->attach(app.director());
    const uint64_t drawnBefore = app.director().framesDrawn();
    ASSERT_TRUE(runUntil([&] { return begins() > 0; }));
    // The frame count was taken at delivery, so a value above `drawnBefore` proves that a frame
    // had been drawn before the notification came.
    EXPECT_GT(entries.named("PLAY_VIDEO_BEGIN")[0].framesDrawn, drawnBefore);
    // The claw moving on draws more frames but begins nothing more.
    for (double x : {0.1, 0.9, 0.4}) {
        json state = server.state;
        state["claw"]["x"] = x;
        server.setState(state);
        // 375 is the middle of the 750-wide picture, so this waits until the claw stands clearly
        // to one side. The short run afterwards leaves time for further states and frames, any of
        // which could wrongly announce a second beginning.
        ASSERT_TRUE(runUntil(
            [&] { return std::abs(bridge->video()->layout().claw.position.x - 375) > 10; }));
        runFor(0.05);
    }
    EXPECT_EQ(begins(), 1u);

    send("EXIT_ROOM", "''");
    send("ENTER_ROOM", kDollRecord);
    ASSERT_TRUE(runUntil([&] { return begins() == 2; }));
    runFor(0.2);
    EXPECT_EQ(begins(), 2u);
}

TEST_F(RoomTest, TheCameraSwitchShowsTheCaseFromTheSide) {
    json state = server.state;
    state["claw"] = {{"x", 0.15}, {"y", 0.9}, {"z", 0}};
    server.setState(state);
    send("ENTER_ROOM", kDollRecord);
    ASSERT_TRUE(runUntil([&] { return bridge->video()->isShown(); }));
    Node* claw = app.findVisible("desktopVideoClaw");
    ASSERT_NE(claw, nullptr);
    // From the front the claw is on the left; from the side camera (the front of the case on
    // its left) the claw near the back is on the right.
    EXPECT_LT(claw->positionX(), 300);
    send("CHANGE_CAMERA", "'sub'");
    EXPECT_EQ(bridge->video()->camera(), RoomCamera::side);
    // No frame runs between the command and this check, so the switch has to move the claw within
    // the command itself.
    EXPECT_GT(claw->positionX(), 450);
    send("CHANGE_CAMERA", "'main'");
    EXPECT_LT(claw->positionX(), 300);
    send("SET_LIVE_ACC_MODE", "'1'");  // accepted, changes nothing
    EXPECT_LT(claw->positionX(), 300);
}

// --- The picture itself, without a server ---------------------------------------------------

ClawState clawAt(float x, float y, float z, bool holding = false, std::string phase = "PLAYING") {
    ClawState state;
    state.phase = std::move(phase);
    state.x = x;
    state.y = y;
    state.z = z;
    state.holding = holding;
    for (int i = 0; i < 9; ++i) {
        state.prizes.push_back({0.12f + 0.1f * static_cast<float>(i), (i % 3) * 0.4f + 0.1f});
    }
    return state;
}

// Tries the four corners of the case from both cameras, since the extremes are where the claw
// would first poke through a wall or miss the pile.
TEST(RoomVideoLayoutTest, TheClawStaysInsideTheCaseAndDropsOntoThePileInBothViews) {
    for (RoomCamera camera : {RoomCamera::front, RoomCamera::side}) {
        for (float x : {0.0f, 1.0f}) {
            for (float y : {0.0f, 1.0f}) {
                const auto top = RoomVideoLayout::of(clawAt(x, y, 0), camera);
                const auto bottom = RoomVideoLayout::of(clawAt(x, y, 1), camera);
                // The claw reaches 75 to each side at scale 1, so at scale 0.8 it needs 60 on
                // either side of its position to stay between the walls.
                const float halfWidth = 75 * top.claw.scale;
                EXPECT_GE(top.claw.position.x - halfWidth, RoomVideoLayout::kInsideLeft);
                EXPECT_LE(top.claw.position.x + halfWidth, RoomVideoLayout::kInsideRight);
                // Dropped, the claw's lowest point sits on the pile under it, below where it
                // hung, and the cable grew by what it fell.
                const float clawBottom =
                    bottom.claw.position.y - RoomVideoLayout::kClawHeight * bottom.claw.scale;
                EXPECT_NEAR(clawBottom, bottom.shadow.position.y - 40 * bottom.claw.scale, 20);
                EXPECT_LT(bottom.claw.position.y, top.claw.position.y - 300);
                // y grows upwards, so a claw that falls by 400 has a position 400 lower and must
                // hang on a cable 400 longer; otherwise a gap or an overlap would show between the
                // two.
                EXPECT_NEAR(bottom.cableLength - top.cableLength,
                            top.claw.position.y - bottom.claw.position.y, 0.01);
                EXPECT_EQ(top.carriage.position.x, top.claw.position.x);
            }
        }
    }
    // Across and deep swap between the views; the far side looks smaller.
    const auto front = RoomVideoLayout::of(clawAt(0.1f, 0.9f, 0), RoomCamera::front);
    const auto side = RoomVideoLayout::of(clawAt(0.1f, 0.9f, 0), RoomCamera::side);
    EXPECT_LT(front.claw.position.x, 375);
    EXPECT_GT(side.claw.position.x, 375);
    EXPECT_LT(front.claw.scale, 0.85f);
    EXPECT_LT(side.claw.scale, 0.85f);
    // Seen from the side, depth comes from x: at 0.9 the claw is close and nearly full size, while
    // at 0.1 above it was far and smaller. From the front, y plays that part.
    EXPECT_GT(RoomVideoLayout::of(clawAt(0.9f, 0.1f, 0), RoomCamera::side).claw.scale, 0.95f);
}

TEST(ClawStateTest, RepliesAreReadIntoTheCase) {
    struct Case {
        const char* reply;
        std::optional<ClawState> expected;
    };
    // What the first reply below should become: x 3 is cut to 1, y -1 is raised to 0, the prize's
    // y 7 is cut to 1, and the "junk" entry is skipped without spooling the rest. Values such as
    // 0.25 and 0.5 are exact in binary, so plain equality works.
    ClawState clamped;
    clamped.phase = "DROPPING";
    clamped.x = 1;
    clamped.y = 0;
    clamped.z = 0.5f;
    clamped.holding = true;
    clamped.prizes = {{0.25f, 1}};
    clamped.secondsLeft = 12;
    // After the good reply come the ones that must give no state: a refusal, a success without a
    // claw, a `success` that is text and not a boolean, and a reply that is not an object.
    const Case cases[] = {
        {R"({"success":true,"phase":"DROPPING","claw":{"x":3,"y":-1,"z":0.5},"holding":true,)"
         R"("prizes":[{"x":0.25,"y":7},"junk"],"secondsLeft":12})",
         clamped},
        {R"({"success":false,"resultDesc":"no machine"})", std::nullopt},
        {R"({"success":true,"phase":"IDLE"})", std::nullopt},
        {R"({"success":"yes","claw":{"x":0,"y":0,"z":0}})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClawState::fromReply(json::parse(c.reply)), c.expected) << c.reply;
    }
    // This reply has no phase, holding or secondsLeft and must still be read, with its 500 prizes
    // cut down to the limit.
    json many = {{"success", true}, {"claw", {{"x", 0}, {"y", 0}, {"z", 0}}}};
    many["prizes"] = json::array();
    for (int i = 0; i < 500; ++i) {
        many["prizes"].push_back({{"x", 0.5}, {"y", 0.5}});
    }
    EXPECT_EQ(ClawState::fromReply(many)->prizes.size(), ClawState::kMaxPrizes);
}

TEST(RoomVideoTest, ThePictureLooksLikeAClawMachine) {
    test::HeadlessApp app;
    auto host = OverlayHost::create(app.director(), OverlayHost::kUnderlayZOrder, "under");
    int firstFrames = 0;
    RoomVideo video(*host, [&] { ++firstFrames; });
    auto renderer = Renderer::createHeadless({750, 1334});
    // The pictures are saved so that a person can look at them; the checks below go by the scene's
    // nodes and not by the saved pixels.
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "DesktopVideo";
    std::filesystem::create_directories(folder);
    struct Shot {
        const char* name;
        RoomCamera camera;
        ClawState state;
    };
    const Shot shots[] = {
        {"front-middle", RoomCamera::front, clawAt(0.5f, 0.5f, 0)},
        {"front-left-near", RoomCamera::front, clawAt(0.1f, 0.05f, 0.1f)},
        {"front-right-far", RoomCamera::front, clawAt(0.95f, 1.0f, 0)},
        {"front-dropped", RoomCamera::front, clawAt(0.4f, 0.4f, 1, false, "DROPPING")},
        {"front-rising-holding", RoomCamera::front, clawAt(0.4f, 0.4f, 0.3f, true, "DROPPING")},
        {"side-middle", RoomCamera::side, clawAt(0.5f, 0.5f, 0)},
        {"side-front-near", RoomCamera::side, clawAt(0.9f, 0.1f, 0.4f)},
        {"side-dropped-holding", RoomCamera::side, clawAt(0.3f, 0.7f, 0.9f, true, "DROPPING")},
    };
    video.start();
    for (const Shot& shot : shots) {
        video.setCamera(shot.camera);
        video.setState(shot.state);
        app.frame();
        renderer->drawFrame(app.scene());
        renderer->saveFrame((folder / (std::string(shot.name) + ".png")).string());
        // The claw shows closed when it holds something or is practically at the bottom.
        // "front-dropped" closes through z 1 alone, while "front-rising-holding" is at z 0.3 and
        // closes only because it holds a prize.
        const bool closed = shot.state.holding || shot.state.z >= 0.95f;
        ASSERT_NE(app.findVisible("desktopVideoClaw"), nullptr) << shot.name;
        EXPECT_EQ(app.findVisible("desktopVideoClawClosed") != nullptr, closed) << shot.name;
        EXPECT_EQ(app.findVisible("desktopVideoHeldPrize") != nullptr, shot.state.holding)
            << shot.name;
        EXPECT_EQ(app.countVisible("desktopVideoPrize"), shot.state.prizes.size()) << shot.name;
    }
    // Eight shots were drawn, with changes of camera among them, and the callback for the first
    // frame must still have run just once.
    EXPECT_EQ(firstFrames, 1);
    video.stop();
    EXPECT_EQ(app.findVisible(RoomVideo::kRootName), nullptr);
    host->shutDown();
}

TEST(RoomVideoTest, TheClawGlidesBetweenStatesAtACamerasRateAndARestingClawDrawsNothing) {
    test::HeadlessApp app;
    auto host = OverlayHost::create(app.director(), OverlayHost::kUnderlayZOrder, "under");
    // The callback is optional: this test passes none, and the video has to draw its first frame
    // without it.
    RoomVideo video(*host, nullptr);
    auto renderer = Renderer::createHeadless({750, 1334});
    renderer->attach(app.director());
    video.start();
    video.setState(clawAt(0.2f, 0.5f, 0));
    app.advance(0.5);
    const Node* claw = app.findVisible("desktopVideoClaw");
    ASSERT_NE(claw, nullptr);

    // Two seconds of steering: a state every 0.1 s, each a little to the right.
    const uint64_t drawnBefore = app.director().framesDrawn();
    std::vector<float> shown;
    float x = 0.2f;
    // Twenty states of six frames each make 120 frames in two seconds, during which x goes from
    // 0.2 to about 0.6.
    for (int state = 0; state < 20; ++state) {
        x += 0.02f;
        video.setState(clawAt(x, 0.5f, 0));
        for (int f = 0; f < 6; ++f) {
            app.frame();
            shown.push_back(claw->positionX());
        }
    }
    const uint64_t drawn = app.director().framesDrawn() - drawnBefore;
    // The bounds tie the frames drawn to the picture rate and not to the 120 frames run. The slack
    // of one above and six below allows for where the first and last pictures fall.
    EXPECT_LE(drawn, 2u * RoomVideo::kPicturesPerSecond + 1);
    EXPECT_GE(drawn, 2u * RoomVideo::kPicturesPerSecond - 6);
    // In between, the claw stood at more places than the states named, always moving right.
    std::vector<float> places = shown;
    // unique() drops only neighbours that are equal, turning 3, 3, 4 into 3, 4. As the positions
    // are also checked to be in rising order, what is left are distinct places; more than 40 of
    // them from 20 states shows that the claw moved between states.
    places.erase(std::unique(places.begin(), places.end()), places.end());
    EXPECT_GT(places.size(), 40u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    app.advance(0.5);
    // Once the states stop, the claw must come to rest exactly where the layout puts the last one,
    // with no remainder of the glide left over.
    EXPECT_FLOAT_EQ(claw->positionX(),
                    RoomVideoLayout::of(clawAt(x, 0.5f, 0), RoomCamera::front).claw.position.x);

    // The same state again and again, as a poll of an idle machine brings it: no pictures.
    const uint64_t drawnAtRest = app.director().framesDrawn();
    for (int state = 0; state < 10; ++state) {
        video.setState(clawAt(x, 0.5f, 0));
        app.advance(0.1);
    }
    EXPECT_EQ(app.director().framesDrawn(), drawnAtRest);

    // A jump (a replay sought, a camera switched) is shown at once.
    video.setState(clawAt(0.9f, 0.5f, 0));
    // Read without running a frame, so setState itself must have placed the claw. The step here is
    // about 0.3, against 0.02 for the states that glided.
    EXPECT_FLOAT_EQ(claw->positionX(),
                    RoomVideoLayout::of(clawAt(0.9f, 0.5f, 0), RoomCamera::front).claw.position.x);
    video.stop();
    host->shutDown();
}

// --- The report sheet -------------------------------------------------------------------------

class ReportSheetTest : public ::testing::Test {
  protected:
    // Only the data folder and the director are set. The report sheet has to work with no server
    // address, HTTP client or preferences.
    ReportSheetTest() {
        DesktopNativeConfig config;
        config.dataFolder = data.path();
        config.director = &app.director();
        bridge = std::make_unique<DesktopNativeBridge>(std::move(config));
        bridge->attachEntries(&entries);
    }
    // Runs one frame after the command, so the sheet can be looked up and tapped as soon as this
    // returns.
    void report() {
        bridge->invorkNativeService("NATIVE_NOTIFICATION",
                                    makeNativeCommand("REPORT_QUESTION", "''"));
        app.frame();
    }

    test::HeadlessApp app;
    test::TempFolder data;
    RecordingEntries entries{app.director()};
    std::unique_ptr<DesktopNativeBridge> bridge;
};

TEST_F(ReportSheetTest, AChosenReasonIsAnsweredWithItsTextAndCancelAnswersNothing) {
    for (size_t i = 0; i < ReportSheet::kReasons.size(); ++i) {
        entries.delivered.clear();
        report();
        ASSERT_TRUE(bridge->isReportSheetOpen());
        const std::string button = ReportSheet::reasonButtonName(i);
        auto* shown = dynamic_cast<Button*>(app.findVisible(button));
        ASSERT_NE(shown, nullptr) << button;
        EXPECT_EQ(shown->titleLabel()->string(), ReportSheet::kReasons[i]);
        app.tap(button);
        // The answer must not be delivered from within the tap, while the button is still handling
        // it; it comes with the next frame.
        EXPECT_TRUE(entries.delivered.empty());  // after the tap has returned
        app.frame();
        EXPECT_FALSE(bridge->isReportSheetOpen());
        ASSERT_EQ(entries.delivered.size(), 1u) << button;
        EXPECT_EQ(entries.delivered[0].name, "REPORT_TO_KIVO");
        EXPECT_EQ(entries.delivered[0].param, std::string(ReportSheet::kReasons[i]));
    }
    // The loop compares the buttons with kReasons itself and would accept any wording. This pins
    // the actual text of the first reason.
    EXPECT_EQ(std::string(ReportSheet::kReasons[0]), "娃娃机没有反应");

    entries.delivered.clear();
    report();
    report();  // asked twice: one sheet
    EXPECT_EQ(app.countVisible("reportSheetRoot"), 1u);
    app.tap("reportCancel");
    // Waits well beyond one frame, so an answer that came late after cancelling would also be
    // caught.
    app.advance(0.5);
    EXPECT_FALSE(bridge->isReportSheetOpen());
    EXPECT_TRUE(entries.delivered.empty());
}

TEST_F(ReportSheetTest, TheSheetLooksLikeOurSheets) {
    report();
    auto renderer = Renderer::createHeadless({750, 1334});
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "DesktopVideo";
    std::filesystem::create_directories(folder);
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "report-sheet.png").string());
    EXPECT_NE(app.findVisible("reportCard"), nullptr);
    // An empty report means that no text was found to misfit; otherwise the report itself becomes
    // the failure message.
    const std::string misfit = test::misfitReport(app.scene());
    EXPECT_TRUE(misfit.empty()) << misfit;
}

}  // namespace
}  // namespace pelora
