#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/RoomLog.h"
#include "server/ServerClock.h"
#include "server/Store.h"

namespace pelora::server {

// The claw machines as they run: rounds with their timers, each machine's room (members
// and its message log) and the simulated players. Everything here is guarded by one
// mutex, the same one the request handler holds around the store, so a start's coins
// and the machine it takes change together and no two starts can both win.
//
// The caller holds mutex() around every call below; messages() waits on it.
class RoomService {
  public:
    using Time = ServerClock::Time;
    // A long poll's reply, given once: at once, when a message for the reader arrives, when
    // its wait is over or when the service stops. Called with the rooms' lock held, so it
    // must only hand the reply on.
    using Answer = std::function<void(nlohmann::json)>;

    // One pushed stream of a room (a room socket). Every frame is JSON text, made once and
    // shared by every watcher it goes to:
    //   {"type":"welcome","head":H,"truncated":B}   first: the log's head as the stream
    //                                                began, and whether `after` was outside
    //                                                the kept log
    //   {"type":"message","seq":N,"message":{...}}  every message the user may read
    //   {"type":"state","n":N,"at":MS,"state":{...}}
    //                                                the /room/state object; N counts the
    //                                                room's state frames (the opening one
    //                                                repeats the last N), so a gap shows what
    //                                                a slow socket dropped; MS is the server's
    //                                                wall clock in milliseconds
    //   {"type":"heartbeat","head":H,"at":MS}
    // push() may be called with the rooms' lock held (always so for welcome and message
    // frames, which keep their order), so it must only queue the frame.
    class Watcher {
      public:
        enum class Kind { Welcome, Message, State, Heartbeat };
        virtual ~Watcher() = default;
        virtual void push(Kind kind, const std::shared_ptr<const std::string>& frame) = 0;
        // The stream cannot go on from this server (its machine moved to another): the
        // reader is to reconnect and resume by seq. Called with the rooms' lock held.
        virtual void lost() {}
    };

    // What a server of a cluster shares of its rooms with the others (Cluster.h). Called
    // with the rooms' lock held.
    class Shared {
      public:
        virtual ~Shared() = default;
        // Whether this server runs the machine's rounds and room now.
        virtual bool runsHere(int64_t machineId) = 0;
        // Whether the server that runs it said a round is on.
        virtual bool busyElsewhere(int64_t machineId) = 0;
        // Inside a start's transaction: the machine is still this server's.
        virtual bool confirmLease(int64_t machineId) = 0;
        // A message appended to the room's log, kept where every server reads it, and its
        // frame, sent to every server's watchers.
        virtual void appended(int64_t machineId, const RoomLog::Entry& entry,
                              const std::string& frame) = 0;
        // A state or heartbeat frame of the room, for every server's watchers.
        virtual void pushed(int64_t machineId, Watcher::Kind kind, const std::string& frame) = 0;
        // The room's kept log as the last server to run it left it, oldest first.
        virtual std::vector<RoomLog::Entry> history(int64_t machineId) = 0;
    };

    struct Settings {
        // The chance that a claw dropped over a prize holds it: 1 wins every round
        // wherever the claw stands, 0 loses every round.
        double winRate = 0.5;
        int bots = 0;
        uint64_t seed = 1;
        // The sequence number before a room's first message (see RoomLog).
        int64_t logBase = 0;
        // Rounds a stopped server left open are finished at start; in a cluster, each
        // machine's when this server takes it over instead (takeOver()).
        bool finishOpenRoundsAtStart = true;
    };

    // The server's own round limit, from the start reply: the app's count-in and its
    // 30-second countdown, plus network time, fit inside it.
    static constexpr Time kRoundLimit{40'000};
    static constexpr Time kCountIn{2'400};
    static constexpr Time kAppCountdown{30'000};
    // From the drop to the result: down, grab, up.
    static constexpr Time kDropDown{1'200};
    static constexpr Time kDropGrab{300};
    static constexpr Time kDropTime{3'000};
    // The play-again window from the result, with grace for the app's own 10 seconds.
    static constexpr Time kPlayAgain{12'000};
    static constexpr Time kMemberTimeout{60'000};
    static constexpr int kMaxWaitSeconds = 25;
    static constexpr size_t kMaxChatChars = 100;
    // A watched machine's state goes out this often while a round runs, and within this
    // long of any change otherwise.
    static constexpr Time kStateInterval{100};
    // Each watcher's heartbeat; it also keeps the watcher's membership fresh.
    static constexpr Time kHeartbeat{5'000};
    // A player says at most this many lines in any kChatWindow, in all rooms together:
    // more than anyone types, few enough that no one floods a room.
    static constexpr size_t kChatLines = 5;
    static constexpr Time kChatWindow{10'000};
    static constexpr double kStep = 0.05;
    static constexpr double kReach = 0.09;  // how near a prize the claw must stand
    static constexpr int kBotsPerRoom = 3;
    // The WeChat ids of the simulated players: this prefix and their number from 1.
    static constexpr std::string_view kBotIdPrefix = "pelora-demo-bot-";
    // How long a lost round's consolation offer stands, in wall-clock seconds.
    static constexpr std::time_t kConsolationSeconds = 600;
    // A replay keeps this many direction commands; a round with more says it is cut short.
    static constexpr size_t kMaxReplayCommands = 2000;
    static constexpr const char* kSpendLimitReached = "今日已达到消费限额";

    // `wallClock` gives the date and time kept with records, the day a spending limit
    // counts and the end of a consolation offer.
    RoomService(Store& store, Settings settings, ServerClock& clock,
                std::function<std::time_t()> wallClock);
    ~RoomService();
    RoomService(const RoomService&) = delete;
    RoomService& operator=(const RoomService&) = delete;

    // A room message in the form the app reads; `senderUserId` 0 sends it empty.
    static nlohmann::json roomMessage(const std::string& type, const std::string& nickName,
                                      int64_t senderUserId, const std::string& chatText,
                                      nlohmann::json exraJson);

    std::mutex& mutex() { return mutex_; }
    // Ends every long poll and the timer thread; calls that follow answer at once.
    void stop();

    // Runs every timer that is due by now. Requests call it first, so what they see never
    // depends on when the timer thread last woke.
    void catchUp();
    // Whether catching up at `now` could change anything: a timer or a member's time-out is
    // due by then. Asked without the lock, by requests that touch no room but must see what
    // catching up would have written; it may say yes when nothing is due, never no when
    // something is.
    bool dueNow() const { return clock_.now().count() >= due_.load(std::memory_order_acquire); }

    // "FREE", "WORK" or "CHECK".
    std::string machineStatus(const Store::RoomMachine& machine);

    // Throws RequestError with the reason when the start is refused.
    void start(int64_t userId, const Store::RoomMachine& machine);
    void command(int64_t userId, const Store::RoomMachine& machine, const std::string& word);
    void leaveQueue(int64_t userId, int64_t machineId);

    nlohmann::json join(int64_t userId, const Store::RoomMachine& machine);
    nlohmann::json leave(int64_t userId, const Store::RoomMachine& machine);
    nlohmann::json chat(int64_t userId, const Store::RoomMachine& machine, const std::string& text);
    nlohmann::json state(const Store::RoomMachine& machine);
    // The long poll: answers through `answer` (see Answer) and never holds the caller.
    void messages(int64_t userId, const Store::RoomMachine& machine, int64_t after, int waitSeconds,
                  Answer answer);

    // Starts a pushed stream of the room for `userId` after `after`: the welcome, every
    // message after it the user may read, the state now, then whatever follows, until
    // unwatch() or the watcher is gone. A result handed to a watcher counts as delivered
    // once the reader acknowledges a number at or past it (acknowledge()), opens a stream or
    // reads after it, or leaves. Returns the id for unwatch().
    int64_t watch(int64_t userId, const Store::RoomMachine& machine, int64_t after,
                  std::weak_ptr<Watcher> watcher);
    void unwatch(int64_t machineId, int64_t id);
    // The user's reader has everything up to `seq` of the machine's log.
    void acknowledge(int64_t userId, int64_t machineId, int64_t seq);
    // Where each room's share of a state tick is handed out (an event loop's threads);
    // none: on the timer thread, one watcher after another.
    using FanOut = std::function<void(int64_t machineId, std::function<void()>)>;
    void setFanOut(FanOut fanOut) { fanOut_ = std::move(fanOut); }

    // In a cluster: what is shared with the other servers; set before the first request.
    void setShared(Shared* shared) { shared_ = shared; }
    // The machine is this server's now: the rounds left open on it are recorded lost (as a
    // restart does), and its room resumes from the shared log at its next use.
    void takeOver(int64_t machineId);
    // The machine is another server's now: its long polls are answered, its watchers told
    // to go, and what this server knew of it forgotten.
    void handOver(int64_t machineId);
    // The machines with a round on them.
    std::vector<int64_t> busyMachines() const;

    // For tests: long polls waiting now, and how many times a message has woken one
    // (readable without the lock).
    int waitingPolls() const { return waiting_; }
    // For tests: streams being pushed now.
    size_t watchers();
    int64_t wokenPolls() const { return woken_; }
    // For tests: the members of a room, bots included.
    std::vector<int64_t> members(int64_t machineId);
    std::vector<int64_t> botIds() const;

  private:
    enum class Phase { Idle, Playing, Dropping, Result };

    struct Prize {
        double x = 0, y = 0;
    };

    struct Round {
        int64_t roundId = 0;
        int64_t userId = 0;
        std::string nickName;
        bool bot = false;
        Time started{};
        Time dropped{};
        bool won = false;
        bool guaranteed = false;      // won by the doll's guarantee
        std::optional<size_t> prize;  // the one it holds
        bool leaveAtResult = false;
        // The replay: the pile and the claw as the round began, every direction command
        // with its time from the start, and the drop.
        std::vector<Prize> startPrizes;
        double startX = 0, startY = 0;
        struct Command {
            Time at{};
            std::string word;
            double x = 0, y = 0;  // where the claw stood after it
        };
        std::vector<Command> commands;
        bool commandsCut = false;
        bool droppedByServer = false;
        double dropX = 0, dropY = 0;
    };

    // A player's result that their stream has not acknowledged yet (see messages()).
    struct Unacknowledged {
        int64_t seq = 0;
        int64_t roundId = 0;
        bool returned = false;  // a read has handed it out
    };

    // A long poll waiting in a room; a message answers it only when it is one for its reader.
    struct Waiter {
        int64_t id = 0;
        int64_t userId = 0;
        int64_t after = 0;
        Answer answer;
    };

    struct Watch {
        int64_t id = 0;
        int64_t userId = 0;
        std::weak_ptr<Watcher> watcher;
    };

    struct Member {
        std::string nickName;
        Time lastSeen{};
        bool bot = false;
    };

    struct Machine {
        int64_t machineId = 0;
        bool offSite = false;  // the catalogue says someone elsewhere holds it
        bool loaded = false;   // in a cluster: its log has been read from the shared one
        RoomLog log{0};
        std::map<int64_t, Member> members;
        Phase phase = Phase::Idle;
        std::optional<Round> round;
        Time resultAt{};
        Time freedAt{};
        int64_t lastPlayer = 0;
        uint64_t generation = 0;  // every change of phase; a stale timer sees it moved on
        double x = 0, y = 0;
        std::vector<Prize> prizes;
        std::map<int64_t, std::vector<Unacknowledged>> unacknowledged;  // by user
        std::vector<Waiter> waiters;
        std::vector<Watch> watches;
        std::string lastState;  // the state text last pushed to its watchers
        Time lastHeartbeat{};
        bool wakePending = false;  // waiting readers are to be answered
        int64_t stateTicks = 0;    // state frames sent to every watcher
        bool ticking = false;      // its state ticks are scheduled
    };

    struct Bot {
        int64_t userId = 0;
        std::string nickName;
        int64_t machineId = 0;  // 0: in no room
        uint64_t visit = 0;     // every room it enters; a stale timer sees it moved on
    };

    // A state tick's frame and the watchers it goes to; the timer thread hands it out
    // without the lock.
    struct Outgoing {
        std::shared_ptr<const std::string> frame;
        Watcher::Kind kind = Watcher::Kind::State;
        int64_t machineId = 0;
        std::vector<std::weak_ptr<Watcher>> to;
    };

    using Action = std::function<void(Time)>;

    Store& store_;
    Settings settings_;
    ServerClock& clock_;
    std::function<std::time_t()> wallClock_;
    std::mutex mutex_;
    std::condition_variable wake_;  // the timer thread
    bool stopping_ = false;
    int64_t nextWaiter_ = 1;
    std::vector<Outgoing> outgoing_;
    FanOut fanOut_;
    Shared* shared_ = nullptr;
    std::atomic<int> waiting_{0};
    std::atomic<int64_t> woken_{0};
    std::map<int64_t, std::vector<Time>> chatTimes_;  // each player's lines in the window
    std::map<int64_t, Machine> machines_;             // never erased: long polls hold references
    std::multimap<Time, Action> timers_;
    // Never later than the earliest timer or member time-out (see dueNow); 0 until the
    // first catch-up has looked.
    std::atomic<Time::rep> due_{0};
    std::vector<Bot> bots_;
    std::mt19937_64 resultRandom_;
    std::mt19937_64 botRandom_;
    int listener_ = 0;
    std::thread thread_;

    void run();
    // `at` falls due: dueNow() says so from then on.
    void dueAt(Time at);
    // Hands out the state ticks' frames; lets go of the lock while it does.
    void deliver(std::unique_lock<std::mutex>& lock);
    // One room's state tick. Each room ticks at a phase of its own within the interval, so
    // ten thousand watchers of a hundred rooms are written to a room at a time, not all in
    // one burst ten times a second.
    void tick(int64_t machineId, Time at);
    Time firstTick(int64_t machineId) const;
    // The state frame, or none when it is unchanged and not `always` wanted; `tick`: one of
    // the room's numbered frames that every watcher gets.
    std::shared_ptr<const std::string> stateFrame(Machine& m, bool always, bool tick);
    nlohmann::json read(Machine& m, int64_t userId, int64_t after);
    void answerWaiters(Machine& m, bool all);
    void touch(Machine& m, int64_t userId);
    nlohmann::json stateOf(Machine& m);
    Time nextDeadline() const;
    void runDue(Time now);
    void schedule(Time at, Action action);

    std::string wallTime() const;
    Machine& machineFor(const Store::RoomMachine& machine);
    void forget(Machine& m);
    int64_t append(Machine& m, nlohmann::json message, std::optional<int64_t> to = std::nullopt);
    void home(Machine& m);

    void beginRound(Machine& m, int64_t userId, int64_t roundId, bool bot, Time at);
    void move(Machine& m, const std::string& word, Time at);
    void drop(Machine& m, Time at, bool byServer = false);
    std::string replayText(const Machine& m, const Store::RoomMachine* rm) const;
    // The user's stream has every result up to `after` that a read handed out; `all`:
    // every result a read handed out (the reader leaves in order).
    void acknowledge(Machine& m, int64_t userId, int64_t after, bool all = false);
    void sendResult(Machine& m, Time at);
    void free(Machine& m, Time at);
    size_t realMembers(const Machine& m) const;
    void removeMember(Machine& m, int64_t userId);

    // Simulated players.
    void loadBots();
    Bot* bot(int64_t userId);
    double uniform(double low, double high);
    Time after(Time at, double lowSeconds, double highSeconds);
    void realJoined(Machine& m, Time at);
    void realLeft(Machine& m, Time at);
    void botArrive(int64_t machineId, Time at);
    void botChat(int64_t botId, uint64_t visit, Time at);
    void botPlay(int64_t botId, uint64_t visit, Time at);
    void botSteer(int64_t botId, int64_t roundId, Time at);
    void botLeave(int64_t botId, uint64_t visit, Time at);
};

}  // namespace pelora::server
