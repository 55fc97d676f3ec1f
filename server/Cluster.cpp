/*
 * Lets several servers share the machines: each machine runs on the server that holds its lease,
 * and the others pass its requests there over the message bus. dispatch() and its helpers send a
 * request and try again while the machine changes hands, and serve() answers on the receiving
 * side. For a room that runs elsewhere, watch() opens a relay, watched() delivers its opening
 * frames and roomFrame() its live ones. relayMutex_ guards the relays kept for sockets here, and
 * stubMutex_ the streams held open for other servers. start() has to run before anything is
 * shared, and stop() undoes it.
 */
#include "server/Cluster.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <ctime>
#include <exception>
#include <future>
#include <iostream>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "server/Envelope.h"
#include "server/FormBody.h"
#include "server/Reply.h"

namespace pelora::server {

namespace {

using Kind = RoomService::Watcher::Kind;
using Response = RequestHandler::Response;

// The endpoints that act on one machine's round or ask for its state.
constexpr std::array<std::string_view, 4> kMachineEndpoints = {
    "startGame.json", "dollCommand.json", "leftGameQueue.json", "queryMachine.json"};

// Set while this thread answers a request another server sent here: it is served here,
// whatever this server thinks of the machine, so a request never goes round in a circle.
thread_local bool servingForwarded = false;

// Marks the thread for one scope. The pool's threads are used again for other work, so the mark
// has to come off however serve() ends, by a return or an exception.
class Forwarded {
  public:
    // std::exchange sets the mark and hands back the old value, which the destructor restores, so
    // nested scopes work.
    Forwarded() : before_(std::exchange(servingForwarded, true)) {}
    ~Forwarded() { servingForwarded = before_; }
    Forwarded(const Forwarded&) = delete;
    Forwarded& operator=(const Forwarded&) = delete;

  private:
    bool before_;
};

// Messages between servers are lists of byte strings, each as its length, ':' and the
// bytes: a request body may hold any byte, so nothing is escaped or guessed.
std::string pack(std::initializer_list<std::string_view> fields) {
    // pack({"ack", "7"}) gives "3:ack1:7", and an empty field is "0:". The length tells where a
    // field ends, so a ':' or a digit inside the bytes does no harm.
    std::string out;
    for (std::string_view f : fields) {
        out += std::to_string(f.size());
        out += ':';
        out += f;
    }
    return out;
}

// Adds one field in the same form as pack(), for messages whose number of fields is not known
// beforehand. unpack() sees no difference between the two.
void packMore(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

// The fields are views into `data`, so the caller has to keep that buffer alive while it uses
// them. Empty input gives an empty list, not a failure, which is why callers also test for empty()
// before taking the first field.
std::optional<std::vector<std::string_view>> unpack(std::string_view data) {
    std::vector<std::string_view> fields;
    while (!data.empty()) {
        size_t length = 0;
        auto [end, error] = std::from_chars(data.data(), data.data() + data.size(), length);
        // The order of the tests counts: `end` is read only once it is known not to be the end of
        // the data.
        if (error != std::errc() || end == data.data() + data.size() || *end != ':') {
            return std::nullopt;
        }
        data.remove_prefix(static_cast<size_t>(end - data.data()) + 1);
        // Without this test substr() would quietly shorten a cut-off message's last field, and
        // remove_prefix() would run past the end.
        if (length > data.size()) {
            return std::nullopt;
        }
        fields.push_back(data.substr(0, length));
        data.remove_prefix(length);
    }
    return fields;
}

// Text that is not wholly a number gives 0, so "12a" is 0 and not 12. Callers use 0 for "none": no
// machine, no watch, no wait. A minus sign is accepted, so they test for > 0 where it matters.
int64_t numberOf(std::string_view text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Three fields, then two for each header, so the count is odd and at least 3. unpackResponse()
// checks exactly that.
std::string packResponse(const Response& response) {
    std::string out = pack({std::to_string(response.status), response.contentType, response.body});
    for (const auto& [name, value] : response.headers) {
        packMore(out, name);
        packMore(out, value);
    }
    return out;
}

Response unavailable() {
    // The app takes this as its network-error path and tries again; by then the machine
    // has a server that answers.
    return {503, Reply::text(Reply::failure(
                     "这台娃娃机的服务器没有回应，请稍后再试 (the server running this machine did "
                     "not answer; try again)",
                     "50000", std::time(nullptr)))};
}

// The answer to a request for a machine this server does not run: it was not served, so
// the sender may send it again to the machine's server.
const std::string& refusedReply() {
    // One field only, where a packed response has at least three, so send() can compare the whole
    // reply without mistaking an answer for a refusal.
    static const std::string refused = pack({"refused"});
    return refused;
}

// No reply at all and a reply that cannot be read both become the 503 answer, so the client gets a
// response either way.
Response unpackResponse(const std::optional<std::string>& reply) {
    if (!reply) {
        return unavailable();
    }
    std::optional<std::vector<std::string_view>> fields = unpack(*reply);
    // Two headers make 3 + 2 * 2 = 7 fields. An even count means a header name without its value.
    if (!fields || fields->size() < 3 || fields->size() % 2 == 0) {
        return unavailable();
    }
    Response response;
    response.status = static_cast<int>(numberOf((*fields)[0]));
    response.contentType = std::string((*fields)[1]);
    response.body = std::string((*fields)[2]);
    for (size_t i = 3; i + 1 < fields->size(); i += 2) {
        response.headers.emplace_back(std::string((*fields)[i]), std::string((*fields)[i + 1]));
    }
    return response;
}

// The letters are what servers send each other, so kindOf() has to know the same ones. The return
// after the switch serves a value outside the four kinds.
char kindLetter(Kind kind) {
    switch (kind) {
        case Kind::Welcome:
            return 'W';
        case Kind::Message:
            return 'M';
        case Kind::State:
            return 'S';
        case Kind::Heartbeat:
            return 'H';
    }
    return 'S';
}

// An unknown letter gives none, and the readers skip that frame instead of failing.
std::optional<Kind> kindOf(std::string_view letter) {
    if (letter == "W") {
        return Kind::Welcome;
    }
    if (letter == "M") {
        return Kind::Message;
    }
    if (letter == "S") {
        return Kind::State;
    }
    if (letter == "H") {
        return Kind::Heartbeat;
    }
    return std::nullopt;
}

// The opening frames of a stream that a socket on another server will carry: gathered as
// the rooms push them, with each message's number; later pushes are not wanted, since the
// room's subject carries every frame to that server.
class Gatherer final : public RoomService::Watcher {
  public:
    // The lock lets a room push from any thread while serve() takes the frames.
    void push(Kind kind, const std::shared_ptr<const std::string>& frame) override {
        std::lock_guard lock(mutex_);
        if (done_) {
            return;
        }
        // The number lets the receiving server drop live messages already covered by the opening.
        // A Welcome carries the newest number as "head": with head 41, a live message 41 is
        // dropped there and 42 is passed on. State and Heartbeat frames have no number and keep 0.
        int64_t seq = 0;
        if (kind == Kind::Welcome || kind == Kind::Message) {
            // The false turns exceptions off: a frame that is not JSON gives a discarded value,
            // fails is_object() and is sent with number 0.
            const nlohmann::json parsed = nlohmann::json::parse(*frame, nullptr, false);
            const char* member = kind == Kind::Welcome ? "head" : "seq";
            if (parsed.is_object() && parsed.contains(member) &&
                parsed[member].is_number_integer()) {
                seq = parsed[member].get<int64_t>();
            }
        }
        frames_.push_back({kind, seq, frame});
    }

    // Appends three fields for each frame, the kind's letter, the number and the text, which
    // watched() reads back in threes. Closing and emptying happen under one lock, so a frame is
    // either in this list or left to the room's subject.
    void take(std::string& out) {
        std::lock_guard lock(mutex_);
        done_ = true;
        for (const Frame& f : frames_) {
            packMore(out, std::string(1, kindLetter(f.kind)));
            packMore(out, std::to_string(f.seq));
            packMore(out, *f.frame);
        }
        frames_.clear();
    }

  private:
    struct Frame {
        Kind kind;
        int64_t seq;
        std::shared_ptr<const std::string> frame;
    };
    std::mutex mutex_;
    // Once set, the object stays registered as a watcher of the room but keeps nothing more, so
    // its memory does not grow while the remote socket is open.
    bool done_ = false;
    std::vector<Frame> frames_;
};

}  // namespace

// Joins nothing yet: subscriptions, leases and the handler's link wait for start(). bus_ refers to
// the object busOwner_ holds, so busOwner_ has to be declared before it in the class, since
// members are built in that order.
Cluster::Cluster(Settings settings, RequestHandler& handler, Store& store)
    : settings_(std::move(settings)),
      handler_(handler),
      store_(store),
      busOwner_(
          std::make_unique<ClusterBus>(settings_.natsUrl, "pelora-server " + settings_.serverId)),
      bus_(*busOwner_),
      leases_(settings_.databaseUrl, settings_.serverId),
      work_(4) {}

// The order is needed. stop() ends new work and sets closing_, so waiting errands give up; join()
// lets the pool's tasks finish; only then may the bus go, because those tasks use it through bus_.
Cluster::~Cluster() {
    stop();
    work_.join();
    busOwner_.reset();
}

std::string Cluster::defaultServerId() {
    // Zero-filled and given one byte less than its size, so the name ends in a null byte even when
    // it is cut.
    std::array<char, 256> host{};
    if (gethostname(host.data(), host.size() - 1) != 0) {
        host = {};
    }
    std::string id;
    for (char c : std::string(host.data())) {
        // A dot becomes '_' here, though validServerId() allows one: host "web.1" with process 812
        // gives "web_1-812".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        id += plain ? c : '_';
    }
    if (id.empty()) {
        id = "server";
    }
    // The process number keeps two servers on one host apart. Cutting the name to 40 leaves room
    // for it within the 64 characters validServerId() allows.
    id = id.substr(0, 40) + "-" + std::to_string(getpid());
    return id;
}

// The id becomes part of a bus subject, where dots separate the parts and no part may be empty.
// Hence no dot at either end and no two in a row.
bool Cluster::validServerId(std::string_view id) {
    if (id.empty() || id.size() > 64 || id.front() == '.' || id.back() == '.') {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        // Reading id[i + 1] stays inside the text, because the last character was already found
        // not to be a dot.
        if (!plain || (c == '.' && id[i + 1] == '.')) {
            return false;
        }
    }
    return true;
}

std::string Cluster::subjectOf(const std::string& serverId) {
    return "pelora.server." + serverId;
}

std::string Cluster::roomSubject(int64_t machineId) {
    return "pelora.room." + std::to_string(machineId);
}

// Takes its steps in an order that matters: the rooms learn of the cluster, the server's own
// subject is heard, the leases start, and only then does the handler begin to route requests
// through here.
void Cluster::start() {
    {
        std::lock_guard lock(handler_.rooms().mutex());
        handler_.rooms().setShared(this);
    }
    // The callback only copies the bytes and hands them to the pool. serve() may wait on the store
    // or the game, and the bus should not be held up by that; the views it is given are not kept.
    serving_ = bus_.subscribe(
        subjectOf(settings_.serverId),
        [this](std::string_view, std::string_view data, std::string_view reply) {
            boost::asio::post(
                work_, [this, request = std::string(data), to = std::string(reply)]() mutable {
                    serve(std::move(request), std::move(to));
                });
        });
    // Requests for this server are heard before any machine is taken.
    bus_.flush(std::chrono::seconds(5));
    MachineLeases::Events events;
    events.gained = [this](int64_t machineId) {
        std::lock_guard lock(handler_.rooms().mutex());
        handler_.rooms().takeOver(machineId);
    };
    // The room is handed over first, then this server forgets the streams it kept for others, and
    // last it tells them with "L". Their sockets come back and by then this server no longer runs
    // the room.
    events.lost = [this](int64_t machineId) {
        {
            std::lock_guard lock(handler_.rooms().mutex());
            handler_.rooms().handOver(machineId);
        }
        dropStubsOf(machineId);
        try {
            // Sockets elsewhere on this room go too, and resume from its new server.
            bus_.publish(roomSubject(machineId), pack({"L"}));
        } catch (const std::exception&) {
            // They learn it from the leases within a second anyway.
        }
    };
    // Two clean-ups hang on the same news: streams held for servers that are gone, and relays here
    // whose room has changed its server.
    events.alive = [this](const std::set<std::string>& alive) {
        dropStubs(alive);
        checkRemote();
    };
    events.busy = [this] {
        std::lock_guard lock(handler_.rooms().mutex());
        return handler_.rooms().busyMachines();
    };
    leases_.start(std::move(events));
    handler_.setCluster(this);
    closing_ = false;
    started_ = true;
}

// Does nothing when the cluster is not started, so the destructor may call it after an explicit
// stop().
void Cluster::stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    // Set before the rest is taken down, so that errands between two tries answer "try again"
    // instead of sending once more.
    closing_ = true;
    handler_.setCluster(nullptr);
    leases_.stop();
    bus_.unsubscribe(serving_);
    {
        std::lock_guard lock(handler_.rooms().mutex());
        handler_.rooms().setShared(nullptr);
    }
    // The relays are taken out under the lock and told without it. A watcher that answers lost()
    // by calling unwatch() would otherwise wait for a lock its own thread holds.
    std::map<int64_t, RemoteRoom> remote;
    {
        std::lock_guard lock(relayMutex_);
        remote.swap(remote_);
    }
    for (auto& [machineId, room] : remote) {
        bus_.unsubscribe(room.subscription);
        for (auto& [id, relay] : room.relays) {
            if (std::shared_ptr<RoomService::Watcher> w = relay.watcher.lock()) {
                w->lost();
            }
        }
    }
}

// Gives the id of the server that runs the machine, taking the lease if nobody has it. Empty means
// that no owner could be settled now, and callers treat that as "try later", not as an error. It
// takes the rooms' mutex itself.
std::string Cluster::ownerOf(int64_t machineId) {
    std::string owner = leases_.owner(machineId);
    if (!owner.empty()) {
        return owner;
    }
    {
        // No lease is made for a machine that does not exist: this server refuses it.
        std::lock_guard lock(handler_.rooms().mutex());
        if (!store_.roomMachine(machineId)) {
            return settings_.serverId;
        }
    }
    try {
        // The result is passed on as it is: it need not be this server, so callers compare it with
        // their own id.
        return leases_.acquire(machineId);
    } catch (const std::exception& e) {
        std::cerr << "pelora-server: taking the lease of machine " << machineId
                  << " failed: " << e.what() << "\n";
        return {};
    }
}

// False means the machine runs here and `done` is not called: the caller serves the request
// itself. True means the answer comes through `done`, where an empty value says that the machine
// moved here meanwhile and the caller has to serve it after all.
bool Cluster::dispatch(int64_t machineId, std::string request, std::chrono::milliseconds timeout,
                       std::function<void(std::optional<Response>)> done) {
    const std::string owner = ownerOf(machineId);
    if (owner == settings_.serverId) {
        return false;
    }
    auto errand = std::make_shared<Errand>();
    errand->machineId = machineId;
    errand->request = std::move(request);
    errand->timeout = timeout;
    // Fixed once for the whole errand. Every further try is measured against it, so a machine that
    // keeps changing hands cannot hold a client for ever.
    errand->giveUp = std::chrono::steady_clock::now() + kTakeoverWait;
    errand->done = std::move(done);
    if (owner.empty()) {
        later(errand);
    } else {
        send(errand, owner);
    }
    return true;
}

// One try, with three ways to end. A refusal or a missing listener means the request was not
// served, so it may go again through later(). Anything else, silence included, is final, because a
// second dollCommand.json or startGame.json could act twice.
void Cluster::send(const std::shared_ptr<Errand>& errand, const std::string& owner) {
    bus_.request(
        subjectOf(owner), errand->request, errand->timeout,
        [this, errand](std::optional<std::string> reply) {
            // Refused unserved: the machine left that server while the request travelled.
            if (reply && *reply == refusedReply()) {
                return later(errand);
            }
            // Nothing heard in time is not sent again: the server may have served it.
            errand->done(unpackResponse(reply));
        },
        // Nobody listens: the server is gone, and the request reached no one.
        [this, errand] { later(errand); });
}

void Cluster::later(const std::shared_ptr<Errand>& errand) {
    constexpr std::chrono::milliseconds kPause{250};
    // The pause is counted in beforehand: with 100 ms left, a wait of 250 ms would end too late,
    // so the client hears at once.
    if (closing_ || std::chrono::steady_clock::now() + kPause > errand->giveUp) {
        return errand->done(unavailable());
    }
    // A timer on the cluster's pool: the wait holds no thread.
    auto timer = std::make_shared<boost::asio::steady_timer>(work_, kPause);
    // The handler holds the timer itself. Without that copy the timer would be destroyed when this
    // function returns, and the wait would be cancelled.
    timer->async_wait([this, errand, timer](const boost::system::error_code&) {
        try {
            resend(errand);
        } catch (const std::exception& e) {
            // Nothing may leave the pool's thread; the client hears "try again".
            std::cerr << "pelora-server: a request for machine " << errand->machineId
                      << " failed: " << e.what() << "\n";
            try {
                errand->done(unavailable());
            } catch (const std::exception&) {
                // It had been answered.
            }
        }
    });
}

// Asks for the owner afresh, since finding a new one is the point of waiting. If the machine has
// come to this server, the empty value tells the caller to serve the request here.
void Cluster::resend(const std::shared_ptr<Errand>& errand) {
    if (closing_) {
        return errand->done(unavailable());
    }
    const std::string owner = ownerOf(errand->machineId);
    if (owner == settings_.serverId) {
        return errand->done(std::nullopt);
    }
    if (owner.empty()) {
        return later(errand);
    }
    send(errand, owner);
}

// The blocking form of forwardCall(): the calling thread sleeps until the answer is in. An empty
// result always means "serve it here", whether nothing was sent or the machine arrived during the
// wait.
std::optional<Response> Cluster::forward(std::string_view endpoint, std::string_view contentType,
                                         std::string_view body, std::string_view clientAddress) {
    auto answered = std::make_shared<std::promise<std::optional<Response>>>();
    std::future<std::optional<Response>> answer = answered->get_future();
    if (!forwardCall(
            endpoint, contentType, body, clientAddress,
            [answered](std::optional<Response> reply) { answered->set_value(std::move(reply)); })) {
        return std::nullopt;
    }
    return answer.get();
}

// Returns false for a request that came from another server and for one that names no machine, and
// the caller then serves it.
bool Cluster::forwardCall(std::string_view endpoint, std::string_view contentType,
                          std::string_view body, std::string_view clientAddress,
                          std::function<void(std::optional<Response>)> done) {
    if (servingForwarded) {
        return false;
    }
    const int64_t machineId = machineOfCall(endpoint, contentType, body);
    if (machineId <= 0) {
        return false;  // not a machine's call, or refused here as it would be anywhere
    }
    // serve() reads these fields by position and accepts "call" only with exactly five, so both
    // ends have to change together.
    return dispatch(machineId, pack({"call", endpoint, contentType, body, clientAddress}),
                    settings_.callTimeout, std::move(done));
}

bool Cluster::forwardRoom(std::string_view action, std::string_view contentType,
                          std::string_view body,
                          const std::function<void(RequestHandler::Response)>& done) {
    if (servingForwarded) {
        return false;
    }
    const int64_t machineId = machineOfRoom(contentType, body);
    if (machineId <= 0) {
        return false;
    }
    // A long poll may rightly stay silent for as long as the client asked, so that time has to be
    // added to the bus's timeout.
    int64_t wait = 0;
    try {
        std::map<std::string, std::string> form = FormBody::fields(contentType, body);
        wait = form.count("wait") != 0 ? numberOf(form["wait"]) : 0;
    } catch (const std::exception&) {
        // machineOfRoom() read the same form.
    }
    // Clamped because the number comes from the client: -5 adds nothing, and a wait above
    // kMaxWaitSeconds adds only kMaxWaitSeconds.
    const auto timeout = settings_.callTimeout + std::chrono::seconds(std::clamp<int64_t>(
                                                     wait, 0, RoomService::kMaxWaitSeconds));
    // The callback may run long after this function has returned, so it owns copies of the action,
    // the type and the body; the views would point at a request that is gone.
    return dispatch(
        machineId, pack({"room", action, contentType, body}), timeout,
        [this, done, action = std::string(action), contentType = std::string(contentType),
         body = std::string(body)](std::optional<Response> reply) {
            if (reply) {
                return done(std::move(*reply));
            }
            // The machine came here while the request waited (on the cluster's pool).
            handler_.handleRoom(action, contentType, body, done);
        });
}

// Gives 0 for an endpoint that is not tied to a machine and for a request that cannot be read. The
// latter is then served locally, where the handler words the error. serve() uses the same
// function, so both ends agree on the machine.
int64_t Cluster::machineOfCall(std::string_view endpoint, std::string_view contentType,
                               std::string_view body) {
    if (std::find(kMachineEndpoints.begin(), kMachineEndpoints.end(), endpoint) ==
        kMachineEndpoints.end()) {
        return 0;
    }
    try {
        return Envelope::parse(FormBody::requestData(contentType, body)).integer("machineId");
    } catch (const std::exception&) {
        return 0;
    }
}

// Room requests carry machineId as a plain form field, not inside an envelope. A missing or
// unreadable one gives 0.
int64_t Cluster::machineOfRoom(std::string_view contentType, std::string_view body) {
    try {
        std::map<std::string, std::string> form = FormBody::fields(contentType, body);
        return form.count("machineId") != 0 ? numberOf(form["machineId"]) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Handles one message from another server on a pool thread. `request` is taken by value because
// every field is a view into it. Calls, room requests and watches are answered on `reply`;
// "unwatch" and "ack" get no answer. A message of unknown shape matches no branch and is dropped.
void Cluster::serve(std::string request, std::string reply) {
    std::optional<std::vector<std::string_view>> fields = unpack(request);
    if (!fields || fields->empty()) {
        return;
    }
    const std::vector<std::string_view>& f = *fields;
    Forwarded forwarded;
    try {
        // A request that finds the machine gone from here (its lease ended while the request
        // travelled) is not served: two servers would run one machine. The sender tries again.
        int64_t machineId = 0;
        if (f[0] == "call" && f.size() == 5) {
            machineId = machineOfCall(f[1], f[2], f[3]);
        } else if (f[0] == "room" && f.size() == 4) {
            machineId = machineOfRoom(f[2], f[3]);
        } else if (f[0] == "watch" && f.size() == 5) {
            machineId = numberOf(f[1]);
        }
        // "unwatch" and "ack" leave machineId at 0 and skip this test, so a stream can still be
        // released after the machine has left.
        if (machineId > 0 && ownerOf(machineId) != settings_.serverId) {
            if (f[0] == "watch") {
                // watched() reads the first field as the watch's id, so a watch is refused with
                // the id 0 and not with refusedReply().
                bus_.publish(reply, pack({"0"}));
            } else {
                bus_.publish(reply, refusedReply());
            }
            return;
        }
        if (f[0] == "call" && f.size() == 5) {
            // If this throws, nothing is published: the sender's wait runs out and its client gets
            // the 503 answer.
            Response response = handler_.handle(f[1], f[2], f[3], f[4]);
            bus_.publish(reply, packResponse(response));
        } else if (f[0] == "room" && f.size() == 4) {
            // A long poll answers later, from whichever thread has its message.
            handler_.handleRoom(f[1], f[2], f[3], [this, reply](Response response) {
                try {
                    bus_.publish(reply, packResponse(response));
                } catch (const std::exception& e) {
                    std::cerr << "pelora-server: a forwarded room reply was lost: " << e.what()
                              << "\n";
                }
            });
        } else if (f[0] == "watch" && f.size() == 5) {
            RequestHandler::RoomSocketRequest room{numberOf(f[1]), numberOf(f[2]), numberOf(f[3])};
            auto gatherer = std::make_shared<Gatherer>();
            // The opening frames land in the gatherer, and take() below puts them after the id in
            // the same reply, so the other server gets both in one piece.
            const int64_t id = handler_.watchRoom(room, gatherer);
            std::string out;
            packMore(out, std::to_string(id));
            gatherer->take(out);
            if (id > 0) {
                std::lock_guard lock(stubMutex_);
                // Keyed by the asking server as well as the id, so dropStubs() can find what a
                // dead server left behind. The entry also holds the gatherer, which keeps it alive
                // while the remote socket is open.
                stubs_[{std::string(f[4]), id}] = {room.machineId, gatherer};
            }
            bus_.publish(reply, out);
        } else if (f[0] == "unwatch" && f.size() == 4) {
            const int64_t machineId = numberOf(f[1]);
            const int64_t id = numberOf(f[2]);
            {
                std::lock_guard lock(stubMutex_);
                stubs_.erase({std::string(f[3]), id});
            }
            // Called after stubMutex_ is released, so the two locks are not held together.
            handler_.unwatchRoom(machineId, id);
        } else if (f[0] == "ack" && f.size() == 4) {
            handler_.acknowledgeRoom({numberOf(f[1]), numberOf(f[2]), 0}, numberOf(f[3]));
        }
    } catch (const std::exception& e) {
        std::cerr << "pelora-server: a request from another server failed: " << e.what() << "\n";
    }
}

// Opens a relay for a socket here on a room elsewhere. None means the room is this server's own; 0
// means it could not be opened now; a negative number is the relay's id. The opening frames arrive
// later, through watched().
std::optional<int64_t> Cluster::watch(const RequestHandler::RoomSocketRequest& request,
                                      std::weak_ptr<RoomService::Watcher> watcher) {
    if (servingForwarded) {
        return std::nullopt;
    }
    const std::string owner = ownerOf(request.machineId);
    if (owner == settings_.serverId) {
        return std::nullopt;
    }
    if (owner.empty()) {
        return 0;  // the socket closes; the reader comes back
    }
    bool stale = false;
    {
        std::lock_guard lock(relayMutex_);
        auto it = remote_.find(request.machineId);
        stale = it != remote_.end() && it->second.owner != owner;
    }
    if (stale) {
        // The room moved since its sockets here opened: they go, and this one starts afresh.
        loseRemote(request.machineId);
    }
    int64_t id = 0;
    bool subscribe = false;
    {
        std::lock_guard lock(relayMutex_);
        RemoteRoom& room = remote_[request.machineId];
        // Only the first socket on a room subscribes. A second one that comes while the first is
        // still subscribing finds a relay there, and so does not subscribe again.
        if (room.subscription == 0 && room.relays.empty()) {
            room.owner = owner;
            subscribe = true;
        } else if (room.owner != owner) {
            // The room's owner changed between the two locks. Joining would mix streams of two
            // servers, so the socket is turned away.
            return 0;
        }
        // Below zero, so unwatch() can tell a relay from a watch of this server's own rooms: with
        // the counter at 7 the id is -7, and the next one -8.
        id = -(nextRelay_++);
        Relay relay;
        relay.userId = request.userId;
        relay.watcher = std::move(watcher);
        room.relays[id] = std::move(relay);
    }
    if (subscribe) {
        const int64_t machineId = request.machineId;
        // Done without relayMutex_, because roomFrame() takes it and frames may come as soon as
        // the subscription stands. The relay is already in place, so such frames wait in its
        // `early` list.
        const int64_t subscription =
            bus_.subscribe(roomSubject(machineId),
                           [this, machineId](std::string_view, std::string_view data,
                                             std::string_view) { roomFrame(machineId, data); });
        // Live frames are heard before the opening ones are asked for, so none falls between.
        bus_.flush(std::chrono::seconds(2));
        std::lock_guard lock(relayMutex_);
        auto it = remote_.find(machineId);
        // The room was dropped while the bus was being flushed. Nobody else knows this
        // subscription's number yet, so it has to be ended here.
        if (it == remote_.end()) {
            bus_.unsubscribe(subscription);
            return 0;
        }
        it->second.subscription = subscription;
    }
    const int64_t machineId = request.machineId;
    bus_.request(subjectOf(owner),
                 pack({"watch", std::to_string(request.machineId), std::to_string(request.userId),
                       std::to_string(request.after), settings_.serverId}),
                 settings_.callTimeout, [this, machineId, id](std::optional<std::string> reply) {
                     watched(machineId, id, std::move(reply));
                 });
    return id;
}

// Completes a relay when the owner's answer is in: first the opening frames, then those that came
// early, then live ones directly. If the opening failed, the socket is told that its stream is
// lost.
void Cluster::watched(int64_t machineId, int64_t id, std::optional<std::string> reply) {
    std::optional<std::vector<std::string_view>> fields;
    if (reply) {
        fields = unpack(*reply);
    }
    // Silence, an unreadable answer and a refusal with "0" all give 0 here and are handled alike.
    const int64_t ownerWatchId = fields && !fields->empty() ? numberOf((*fields)[0]) : 0;
    std::unique_lock lock(relayMutex_);
    auto room = remote_.find(machineId);
    Relay* relay = nullptr;
    if (room != remote_.end()) {
        auto it = room->second.relays.find(id);
        if (it != room->second.relays.end()) {
            relay = &it->second;
        }
    }
    if (relay == nullptr || ownerWatchId <= 0) {
        // The watcher and the owner are copied out while the lock is held, since the entry may be
        // erased and the map may change after unlock(). After that `relay` is only compared with
        // null.
        std::shared_ptr<RoomService::Watcher> watcher = relay ? relay->watcher.lock() : nullptr;
        std::string owner = room != remote_.end() ? room->second.owner : std::string();
        if (relay != nullptr) {
            room->second.relays.erase(id);
        }
        lock.unlock();
        if (watcher) {
            watcher->lost();
        }
        if (relay == nullptr && ownerWatchId > 0 && !owner.empty()) {
            // The socket closed while its stream was being opened.
            bus_.publish(subjectOf(owner),
                         pack({"unwatch", std::to_string(machineId), std::to_string(ownerWatchId),
                               settings_.serverId}));
        }
        return;
    }
    relay->ownerWatchId = ownerWatchId;
    // From here to `ready` the lock stays held, so a live frame in roomFrame() waits and cannot
    // overtake the opening ones.
    std::shared_ptr<RoomService::Watcher> watcher = relay->watcher.lock();
    // Field 0 is the id, then come threes. With 7 fields i takes 1 and 4; the test on i + 2 leaves
    // out an incomplete last group.
    for (size_t i = 1; i + 2 < fields->size(); i += 3) {
        std::optional<Kind> kind = kindOf((*fields)[i]);
        if (!kind) {
            continue;
        }
        const int64_t seq = numberOf((*fields)[i + 1]);
        if (*kind == Kind::Welcome || *kind == Kind::Message) {
            relay->lastSeq = std::max(relay->lastSeq, seq);
        }
        if (watcher) {
            watcher->push(*kind, std::make_shared<const std::string>((*fields)[i + 2]));
        }
    }
    // Early messages may overlap the opening. With lastSeq 41, an early 41 is skipped and 42 is
    // pushed. State and Heartbeat frames have no number and all go through.
    for (const Relay::Early& e : relay->early) {
        if (e.kind == Kind::Message) {
            if (e.seq <= relay->lastSeq) {
                continue;
            }
            relay->lastSeq = e.seq;
        }
        if (watcher) {
            watcher->push(e.kind, e.frame);
        }
    }
    relay->early.clear();
    relay->ready = true;
}

// Takes one live frame from the room's subject: letter, addressee, number and text, as appended()
// and pushed() pack them. The frame is shared by all relays, not copied for each.
void Cluster::roomFrame(int64_t machineId, std::string_view data) {
    std::optional<std::vector<std::string_view>> fields = unpack(data);
    if (!fields || fields->empty()) {
        return;
    }
    // The owner has given the room up (see `lost` in start()), so every relay on it ends.
    if ((*fields)[0] == "L") {
        return loseRemote(machineId);
    }
    std::optional<Kind> kind = kindOf((*fields)[0]);
    if (!kind || fields->size() != 4) {
        return;
    }
    const int64_t to = numberOf((*fields)[1]);
    const int64_t seq = numberOf((*fields)[2]);
    auto frame = std::make_shared<const std::string>((*fields)[3]);
    std::lock_guard lock(relayMutex_);
    auto room = remote_.find(machineId);
    if (room == remote_.end()) {
        return;
    }
    for (auto& [id, relay] : room->second.relays) {
        // An addressee of 0 means everybody; otherwise only that user's sockets get the frame.
        if (to != 0 && relay.userId != to) {
            continue;
        }
        if (!relay.ready) {
            relay.early.push_back({*kind, to, seq, frame});
            continue;
        }
        if (*kind == Kind::Message) {
            // Numbers only grow, so a message at or below the last one was delivered already.
            if (seq <= relay.lastSeq) {
                continue;
            }
            relay.lastSeq = seq;
        }
        if (std::shared_ptr<RoomService::Watcher> watcher = relay.watcher.lock()) {
            watcher->push(*kind, frame);
        }
    }
}

// Returns false only for an id that is not a relay's, which leaves the work to the caller. A relay
// that is already gone still gives true: there is nothing left to do.
bool Cluster::unwatch(int64_t machineId, int64_t id) {
    if (id >= 0) {
        return false;
    }
    int64_t subscription = 0;
    int64_t ownerWatchId = 0;
    std::string owner;
    {
        std::lock_guard lock(relayMutex_);
        auto room = remote_.find(machineId);
        if (room == remote_.end()) {
            return true;
        }
        auto it = room->second.relays.find(id);
        if (it != room->second.relays.end()) {
            ownerWatchId = it->second.ownerWatchId;
            room->second.relays.erase(it);
        }
        owner = room->second.owner;
        // The last socket takes the room's entry with it, so the next one to come subscribes
        // afresh.
        if (room->second.relays.empty()) {
            subscription = room->second.subscription;
            remote_.erase(room);
        }
    }
    // It is 0 while watch() is still subscribing; watch() then finds the entry gone and ends the
    // subscription itself.
    if (subscription != 0) {
        bus_.unsubscribe(subscription);
    }
    if (ownerWatchId > 0) {
        try {
            bus_.publish(subjectOf(owner),
                         pack({"unwatch", std::to_string(machineId), std::to_string(ownerWatchId),
                               settings_.serverId}));
        } catch (const std::exception&) {
            // The room's server lets the stream go when this one's row says it is dead.
        }
    }
    return true;
}

// False means the caller handles it here. The lease is only looked up, not taken through
// ownerOf(): an acknowledgement is no reason to start running a machine. With no owner known it is
// dropped and counts as done.
bool Cluster::acknowledge(const RequestHandler::RoomSocketRequest& request, int64_t seq) {
    if (servingForwarded || leases_.owns(request.machineId)) {
        return false;
    }
    const std::string owner = leases_.owner(request.machineId);
    if (!owner.empty()) {
        try {
            bus_.publish(subjectOf(owner),
                         pack({"ack", std::to_string(request.machineId),
                               std::to_string(request.userId), std::to_string(seq)}));
        } catch (const std::exception&) {
            // An acknowledgement lost is a result shown once more in the lobby, no more.
        }
    }
    return true;
}

void Cluster::loseRemote(int64_t machineId) {
    RemoteRoom room;
    {
        std::lock_guard lock(relayMutex_);
        auto it = remote_.find(machineId);
        if (it == remote_.end()) {
            return;
        }
        // The entry is moved out under the lock, so when two threads get here for one room only
        // the first finds it, and each watcher hears lost() once from here.
        room = std::move(it->second);
        remote_.erase(it);
    }
    bus_.unsubscribe(room.subscription);
    for (auto& [id, relay] : room.relays) {
        if (std::shared_ptr<RoomService::Watcher> watcher = relay.watcher.lock()) {
            watcher->lost();
        }
    }
}

// Compares each relayed room's server with the present lease, which catches a move whose "L"
// message never arrived. The rooms are collected first, because loseRemote() takes the same lock.
void Cluster::checkRemote() {
    std::vector<int64_t> moved;
    {
        std::lock_guard lock(relayMutex_);
        for (const auto& [machineId, room] : remote_) {
            if (leases_.owner(machineId) != room.owner) {
                moved.push_back(machineId);
            }
        }
    }
    for (int64_t machineId : moved) {
        loseRemote(machineId);
    }
}

// Ends the streams held for servers that are no longer alive, since those can send no "unwatch".
// The rooms are told only after stubMutex_ is released.
void Cluster::dropStubs(const std::set<std::string>& alive) {
    std::vector<std::pair<int64_t, int64_t>> gone;
    {
        std::lock_guard lock(stubMutex_);
        for (auto it = stubs_.begin(); it != stubs_.end();) {
            if (alive.count(it->first.first) == 0) {
                gone.emplace_back(it->second.machineId, it->first.second);
                it = stubs_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& [machineId, id] : gone) {
        handler_.unwatchRoom(machineId, id);
    }
}

// Only forgets the entries, with no unwatchRoom(): the room has just been handed over when `lost`
// calls this.
void Cluster::dropStubsOf(int64_t machineId) {
    std::lock_guard lock(stubMutex_);
    std::erase_if(stubs_,
                  [machineId](const auto& entry) { return entry.second.machineId == machineId; });
}

bool Cluster::runsHere(int64_t machineId) {
    return leases_.owns(machineId);
}

bool Cluster::busyElsewhere(int64_t machineId) {
    return leases_.busy(machineId);
}

// Asks the store for the lease under this server's id, where runsHere() and busyElsewhere() ask
// leases_.
bool Cluster::confirmLease(int64_t machineId) {
    return store_.holdsLease(machineId, settings_.serverId);
}

// Keeps a message for the server that may run the room next, then sends it to the relays. Each
// step catches its own failure, so a failed write does not keep the frame from the players, nor
// the other way round.
void Cluster::appended(int64_t machineId, const RoomLog::Entry& entry, const std::string& frame) {
    try {
        store_.appendRoomLog(machineId, {entry.seq, entry.to, entry.message.dump()});
    } catch (const std::exception& e) {
        // The room goes on; a server taking it over later starts past the gap.
        std::cerr << "pelora-server: keeping a room message failed: " << e.what() << "\n";
    }
    try {
        bus_.publish(roomSubject(machineId), pack({"M", std::to_string(entry.to.value_or(0)),
                                                   std::to_string(entry.seq), frame}));
    } catch (const std::exception& e) {
        std::cerr << "pelora-server: sending a room message failed: " << e.what() << "\n";
    }
}

// For frames that are not kept. The two "0" fields mean addressed to everybody and without a
// number, so the relays do not filter them.
void Cluster::pushed(int64_t machineId, Kind kind, const std::string& frame) {
    try {
        bus_.publish(roomSubject(machineId),
                     pack({std::string(1, kindLetter(kind)), "0", "0", frame}));
    } catch (const std::exception&) {
        // A state missed is made good by the next tick.
    }
}

// Gives the new owner the room's kept messages, asking for no more rows than the public and
// private limits together. A row that is not valid JSON is skipped, and if the store fails the
// room starts with an empty log.
std::vector<RoomLog::Entry> Cluster::history(int64_t machineId) {
    std::vector<RoomLog::Entry> entries;
    try {
        for (Store::RoomLogRow& row : store_.roomLog(
                 machineId, static_cast<int64_t>(RoomLog::kKept + RoomLog::kKeptPrivate))) {
            nlohmann::json message = nlohmann::json::parse(row.message, nullptr, false);
            if (!message.is_discarded()) {
                entries.push_back({row.seq, row.to, std::move(message)});
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "pelora-server: reading room " << machineId << "'s log failed: " << e.what()
                  << "\n";
    }
    return entries;
}

}  // namespace pelora::server
