/*
 * Runs the built server as a real child process and checks what can be seen from outside: its
 * printed lines, exit codes, HTTP replies and what it leaves in its data folder. Servers are
 * started on port 0, so the system picks a free port and the test learns it from the first printed
 * line; an empty url() therefore stops a test before it uses the port. The TempDir is declared
 * before the server, so the folder outlives the process working in it. Checks of flags and failed
 * starts go through ServerProcess::run, which waits for the program to end.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/Database.h"
#include "server/ServerOptions.h"
#include "server/Store.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestSupport.h"

namespace pelora::server::testing {
namespace {

using nlohmann::json;

constexpr const char* kForm = "application/x-www-form-urlencoded";

// Sends one form to a server on the loopback address and hands back the parsed reply. A missing
// answer is recorded as a test failure and gives a null json, so the caller's own checks fail too
// instead of reading through an empty result. The 200 check also covers refusals, which these
// endpoints report inside the body; a test that expects another status uses http directly.
struct Client {
    explicit Client(int port) : http("127.0.0.1", port) {
        http.set_connection_timeout(5);
        http.set_read_timeout(5);
    }

    json post(const std::string& endpoint, const std::string& data) {
        auto res = http.Post("/" + endpoint, formBody(data), kForm);
        if (!res) {
            ADD_FAILURE() << endpoint << ": no answer";
            return json();
        }
        EXPECT_EQ(res->status, 200) << endpoint;
        return json::parse(res->body, nullptr, false);
    }

    httplib::Client http;
};

// Exit code 0 is the proof that the signal was handled: a process killed by an unhandled SIGTERM
// or SIGINT has no exit code, and waitForExit would give -1. A request is answered first, so the
// stop is tried on a server that has already worked.
TEST(ServerProcess, PrintsItsAddressAndStopsCleanlyOnEitherSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        ServerProcess server({"--port", "0", "--data-dir", dir.path().string()});
        ASSERT_FALSE(server.url().empty()) << "first line: " << server.firstLine();
        EXPECT_EQ(server.firstLine(),
                  "listening on http://127.0.0.1:" + std::to_string(server.port()));
        Client client(server.port());
        json config =
            client.post("getSystemConfig.json", "{'configId':'', 'configType':'MobileConfig'}");
        EXPECT_EQ(config["success"], true);
        server.signal(sig);
        EXPECT_EQ(server.waitForExit(10), 0) << "signal " << sig;
    }
}

// Only the first server is given --start-coins 250. The second runs without it, so a balance of
// 250 there has to come from the data folder, and the token issued by the first must still be
// accepted.
TEST(ServerProcess, KeepsUsersAcrossARestart) {
    TempDir dir;
    std::string token;
    {
        ServerProcess first(
            {"--port", "0", "--data-dir", dir.path().string(), "--start-coins", "250"});
        ASSERT_FALSE(first.url().empty());
        json guest =
            Client(first.port()).post("genUser.json", "{'clientVersion':3, 'platform':'ios'}");
        token = guest["userToken"]["tokenValue"];
        // The first server must have ended before the second opens the same folder, hence the wait
        // for its exit code inside this scope.
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(10), 0);
    }
    ServerProcess second(
        {"--port", "0", "--data-dir", dir.path().string(), "--new-build-version", "0"});
    ASSERT_FALSE(second.url().empty());
    Client client(second.port());
    json scores = client.post("queryUserScore.json", "{'userToken':'" + token + "'}");
    ASSERT_EQ(scores["success"], true) << scores;
    std::vector<json> crystals;
    for (const json& record : scores["resultList"]) {
        if (record["scoreType"] == "crystal") {
            crystals.push_back(record);
        }
    }
    // Exactly one crystal record: a restart that granted the starting coins again as a second
    // record would show here.
    ASSERT_EQ(crystals.size(), 1u) << scores;
    EXPECT_EQ(crystals[0]["scoreValue"], 250);
    // Settings given by flag belong to the run, so the second server reports its own
    // --new-build-version.
    json build = client.post("getSystemConfig.json",
                             "{'configId':'NEW_BUILD_VERSION', 'configType':'MobileConfig'}");
    EXPECT_EQ(build["systemConfigs"][0]["configContent"], "0");
}

// A request the server cannot serve still gets a JSON object with the usual members, whatever its
// HTTP status. The cases fall into four groups: 200 for a form that was read but refused, 413 for
// a body too large to take in, 415 for a wrong content type, and 404 for an unknown path or
// method.
TEST(ServerProcess, AnswersEveryOddRequestWithTheCommonReply) {
    TempDir dir;
    ServerProcess server({"--port", "0", "--data-dir", dir.path().string()});
    ASSERT_FALSE(server.url().empty());
    Client client(server.port());

    // Typed text survives the form exactly: the platform comes back in the reply.
    const std::string typed = "it's a\\b & 1+1=2 100% 娃娃";
    std::string quoted;
    // The request data quotes its strings with single quotes, so a quote or backslash inside the
    // text needs a backslash before it: it's becomes it\'s. The characters & + = and % are left
    // alone here, because they matter to the form encoding, which formBody takes care of.
    for (char c : typed) {
        if (c == '\'' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    json guest = client.post("genUser.json", "{'clientVersion':3, 'platform':'" + quoted + "'}");
    EXPECT_EQ(guest["user"]["platform"], typed);

    // message is only a part of the expected resultDesc, so wording around it can change without
    // touching the table.
    struct Case {
        std::string method, path, contentType, body;
        int status;
        std::string message;
    };
    // The first two rows stand on either side of a second size limit. About 100 KiB is over the
    // 65536 bytes allowed for the data but is still read and refused with an ordinary reply; 2 MiB
    // is cut off with 413.
    const std::vector<Case> cases = {
        {"POST", "/genUser.json", kForm, "requestData=" + std::string(100 * 1024, 'a'), 200,
         "larger than 65536 bytes"},
        {"POST", "/genUser.json", kForm, "requestData=" + std::string(2 * 1024 * 1024, 'a'), 413,
         "larger than"},
        {"POST", "/genUser.json", "application/json", R"({"clientVersion":3})", 415,
         "must be a form (application/x-www-form-urlencoded), not 'application/json'"},
        // What a browser's form with a file field sends: refused by its type, not a fault.
        {"POST", "/genUser.json", "multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"requestData\"\r\n\r\n{}\r\n--XyZ--\r\n",
         415, "not 'multipart/form-data'"},
        {"POST", "/room/chat", "multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"machineId\"\r\n\r\n1\r\n--XyZ--\r\n", 415,
         "not 'multipart/form-data'"},
        {"POST", "/sandbox/confirm", "text/plain", "orderId=1", 415, "must be a form"},
        {"POST", "/genUser.json", kForm, formBody("{'clientVersion':3, 'platform':'ios"), 200,
         "unterminated"},
        {"POST", "/changePromCode.json", kForm,
         formBody("{'userToken':'x', 'discountCode':'PELORA2027'}"), 200, "unknown user token"},
        {"POST", "/startGame.json", kForm, formBody("{}"), 200, "missing field 'userToken'"},
        {"POST", "/room/join", kForm, "machineId=2001", 200, "missing field 'userToken'"},
        {"POST", "/room/join", kForm, "machineId=2001&machineId=2002", 200, "more than one"},
        {"POST", "/room/state", kForm, "machineId=1", 200, "no machine with id 1"},
        {"POST", "/room/nothing", kForm, "", 404, "no POST /room/nothing"},
        {"POST", "/nothing.json", kForm, formBody("{}"), 404, "no endpoint nothing.json"},
        {"GET", "/genUser.json", "", "", 404, "no GET /genUser.json"},
        {"GET", "/", "", "", 404, "no GET /"},
    };
    for (const Case& c : cases) {
        // The body is cut to 40 characters because some cases carry up to 2 MiB, which would bury
        // the failure message.
        SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 40));
        httplib::Result res = c.method == "GET" ? client.http.Get(c.path)
                                                : client.http.Post(c.path, c.body, c.contentType);
        // Without an answer res holds no response, and the checks below would read through it.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        json reply = json::parse(res->body, nullptr, false);
        ASSERT_TRUE(reply.is_object()) << res->body;
        EXPECT_EQ(reply["success"], false);
        EXPECT_NE(reply["resultDesc"].get<std::string>().find(c.message), std::string::npos)
            << reply["resultDesc"];
        // Clients read these members from successes and refusals alike, so a refusal must not
        // leave them out.
        for (const char* member : {"resultView", "resultCode", "returnCode", "serverTime"}) {
            EXPECT_TRUE(reply.contains(member)) << member;
        }
    }
    // The server is still there after all of that.
    EXPECT_EQ(client.post("getSystemConfig.json",
                          "{'configId':'', 'configType':'MobileConfig'}")["success"],
              true);
}

// Eight threads sign in ten guests each at the same time, 80 in all, to show that users and tokens
// are not handed out twice under load. The guest limit is raised to 1000 because at a lower one
// the server could refuse some of the 80.
TEST(ServerProcess, ParallelSignInsEachGetTheirOwnUser) {
    TempDir dir;
    // Every guest comes from this machine's one address.
    ServerProcess server(
        {"--port", "0", "--data-dir", dir.path().string(), "--guests-per-hour", "1000"});
    ASSERT_FALSE(server.url().empty());
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    // One list per thread, made before the threads start. Each thread appends only to its own list
    // and the outer vector never grows, so no lock is needed; the lists are read after every
    // thread has been joined.
    std::vector<std::vector<json>> replies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            httplib::Client http("127.0.0.1", server.port());
            for (int i = 0; i < kEach; ++i) {
                auto res = http.Post("/genUser.json",
                                     formBody("{'clientVersion':1, 'platform':'android'}"), kForm);
                replies[t].push_back(res ? json::parse(res->body, nullptr, false) : json());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<int64_t> users;
    std::set<std::string> tokens;
    for (const auto& list : replies) {
        for (const json& reply : list) {
            ASSERT_EQ(reply["success"], true) << reply;
            users.insert(reply["user"]["userId"].get<int64_t>());
            tokens.insert(reply["userToken"]["tokenValue"].get<std::string>());
        }
    }
    // A set drops duplicates, so a single id or token given out twice would leave 79 entries
    // instead of 80.
    EXPECT_EQ(users.size(), size_t{kThreads * kEach});
    EXPECT_EQ(tokens.size(), size_t{kThreads * kEach});
}

// The first list must be served as PNG; the second must give 404. It holds a missing name, a file
// type that is not served, and paths that climb out of the picture folder, both written plainly
// and percent-encoded, where %2e%2e%2f stands for ../ once decoded.
TEST(ServerProcess, ServesTheDollPicturesAndNothingElse) {
    TempDir dir;
    ServerProcess server({"--port", "0", "--data-dir", dir.path().string()});
    ASSERT_FALSE(server.url().empty());
    httplib::Client client("127.0.0.1", server.port());
    // A card picture, a detail picture, a banner and an avatar of the desktop login.
    for (const char* path :
         {"/pictures/doll_bear.png", "/pictures/doll_bear_detail.png", "/pictures/banner_code.png",
          "/pictures/avatar1.png", "/pictures/avatar2.png", "/pictures/avatar3.png"}) {
        auto picture = client.Get(path);
        ASSERT_TRUE(picture) << path;
        EXPECT_EQ(picture->status, 200) << path;
        EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
        // A PNG file begins with one non-text byte followed by the letters PNG, so the check
        // starts at offset 1. It shows that the body is a picture and not an error text under an
        // image type.
        EXPECT_EQ(picture->body.substr(1, 3), "PNG") << path;
    }
    for (const char* path : {"/pictures/nothing.png", "/pictures/../CMakeCache.txt",
                             "/pictures/%2e%2e%2fCMakeCache.txt", "/pictures/doll_bear.svg",
                             "/pictures/..%2f..%2fserver%2fpelora-server"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

// Passing --exit-after-idle here keeps ServerProcess from adding its own 60 seconds. The wait of
// 15 seconds is far longer than the idle time of 1, to leave room for a slow machine, and no
// signal is sent, so exit code 0 means the server ended by its own decision.
TEST(ServerProcess, StopsByItselfWhenIdle) {
    TempDir dir;
    ServerProcess server(
        {"--port", "0", "--data-dir", dir.path().string(), "--exit-after-idle", "1"});
    ASSERT_FALSE(server.url().empty());
    EXPECT_EQ(server.waitForExit(15), 0);
}

// Two kinds of failure have their own exit codes: 2 for a command line that cannot be understood,
// 1 for a sound command line whose start fails. Messages go to standard error and standard output
// stays empty, so a script waiting for the address line never mistakes an error for it.
TEST(ServerProcess, RefusesBadFlagsWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--port"}, "--port needs a value"},
        {{"--port", "http"}, "--port wants a whole number from 0 to 65535, got \"http\""},
        {{"--port", "70000"}, "--port wants a whole number"},
        {{"--start-coins", "-5"}, "--start-coins wants a whole number"},
        {{"--exit-after-idle", "0"}, "--exit-after-idle wants a whole number from 1"},
        {{"--data-dir", ""}, "--data-dir needs a value"},
        {{"--verbose"}, "unknown flag \"--verbose\""},
        {{"--latency", "10001"}, "--latency wants a whole number from 0 to 10000"},
    };
    for (const Case& c : cases) {
        ServerProcess::Outcome outcome = ServerProcess::run(c.args);
        EXPECT_EQ(outcome.exitCode, 2) << c.message;
        EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
        EXPECT_TRUE(outcome.output.empty());
    }
    // Help that was asked for is a success, so it goes to standard output with code 0.
    ServerProcess::Outcome help = ServerProcess::run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("usage: pelora-server"), std::string::npos);
    EXPECT_NE(help.output.find("publish-pack SOURCE_DIR --version V"), std::string::npos);

    // A web root that is no folder stops the start before the data folder is made.
    TempDir dir;
    ServerProcess::Outcome web =
        ServerProcess::run({"--port", "0", "--data-dir", (dir.path() / "data").string(),
                            "--web-root", (dir.path() / "no-such-build").string()});
    EXPECT_EQ(web.exitCode, 1);
    EXPECT_NE(web.errors.find("no-such-build\" is not a folder"), std::string::npos) << web.errors;
    // The data folder must not exist, which shows that the web root was checked before anything
    // was written.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

// The first half only parses flags and starts nothing, so it can try addresses this machine may
// not have. With no sandbox flag the bind address decides: loopback addresses turn it on, others
// leave it off. --sandbox turns it on for an open address, and --no-sandbox turns it off even for
// the default one.
TEST(ServerProcess, TheSandboxRunsOnlyWhereNobodyElseReachesItUnlessAskedFor) {
    auto sandboxOn = [](std::vector<std::string> args) {
        return ServerOptions::parse(args).sandboxOn();
    };
    EXPECT_TRUE(sandboxOn({}));
    EXPECT_TRUE(sandboxOn({"--bind", "127.0.0.1"}));
    EXPECT_TRUE(sandboxOn({"--bind", "localhost"}));
    EXPECT_TRUE(sandboxOn({"--bind", "::1"}));
    EXPECT_FALSE(sandboxOn({"--bind", "0.0.0.0"}));
    EXPECT_FALSE(sandboxOn({"--bind", "192.168.1.20"}));
    EXPECT_TRUE(sandboxOn({"--bind", "0.0.0.0", "--sandbox"}));
    EXPECT_FALSE(sandboxOn({"--no-sandbox"}));

    // The second half shows that the parsed choice reaches the routes of a running server: on
    // loopback, where the sandbox would otherwise be on, both paths answer 404.
    TempDir dir;
    ServerProcess server({"--port", "0", "--data-dir", dir.path().string(), "--no-sandbox"});
    ASSERT_FALSE(server.url().empty());
    Client client(server.port());
    for (const char* path : {"/sandbox/confirm", "/sandbox/authorize"}) {
        SCOPED_TRACE(path);
        // One body carries the fields for both paths, so the same request serves the whole loop.
        httplib::Result res = client.http.Post(path, "orderId=1&uid=o&secret=x", kForm);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_NE(res->body.find("sandbox is off"), std::string::npos) << res->body;
    }
}

// With a limit of 2 the third sign-in from the same address is refused. It still arrives with HTTP
// status 200, which Client::post checks, and the reason is carried by resultCode.
TEST(ServerProcess, GuestsAreCountedByTheClientsAddress) {
    TempDir dir;
    ServerProcess server(
        {"--port", "0", "--data-dir", dir.path().string(), "--guests-per-hour", "2"});
    ASSERT_FALSE(server.url().empty());
    Client client(server.port());
    const std::string guest = "{'clientVersion':1, 'platform':'android'}";
    EXPECT_EQ(client.post("genUser.json", guest)["success"], true);
    EXPECT_EQ(client.post("genUser.json", guest)["success"], true);
    const json refused = client.post("genUser.json", guest);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["resultCode"], "20012");
}

TEST(ServerProcess, LatencyDelaysEveryReply) {
    TempDir dir;
    ServerProcess server({"--port", "0", "--data-dir", dir.path().string(), "--latency", "300",
                          "--exit-after-idle", "30"});
    ASSERT_FALSE(server.url().empty());
    Client client(server.port());
    // Taken after the server is up, so the time it needs to start cannot count towards the 300 ms.
    // Only a lower bound is checked, since a loaded machine can add delay but not remove it.
    const auto begun = std::chrono::steady_clock::now();
    json reply =
        client.post("getSystemConfig.json", "{'configType':'MobileConfig', 'configId':''}");
    EXPECT_EQ(reply["success"], true);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(300));
}

// The first server stays alive while the second tries its port. The two have separate data
// folders, so the port is the only thing they compete for and the exit code 1 can have no other
// cause in a shared folder.
TEST(ServerProcess, ReportsAPortInUse) {
    TempDir dir;
    ServerProcess first({"--port", "0", "--data-dir", (dir.path() / "a").string()});
    ASSERT_FALSE(first.url().empty());
    ServerProcess::Outcome second = ServerProcess::run(
        {"--port", std::to_string(first.port()), "--data-dir", (dir.path() / "b").string()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.errors.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
              std::string::npos)
        << second.errors;
}

// The operator posts a shipment on the folder of a server that keeps running; the server's
// next answer already tells the player.
TEST(ServerProcess, AdminCommandsWorkOnTheFolderOfARunningServer) {
    TempDir dir;
    const std::string data = dir.path().string();
    std::string token;
    int64_t a = 0;
    {
        // The folder is filled directly through Store before any server runs: one user with a
        // token, two won rounds, and one shipment holding both. The block closes the database
        // again before the server starts; only the token and the first round's id are kept for
        // later.
        Database db((dir.path() / "pelora-server.db").string());
        Store store(db, catalogue());
        const Store::User user = store.createUser({}, 100, "2026-01-01 10:00:00");
        token = store.issueToken(user.userId, "2026-01-01 10:00:00", std::time(nullptr));
        const Store::RoomMachine machine = *store.roomMachine(2001);
        std::vector<int64_t> ids;
        for (int i = 0; i < 2; ++i) {
            ids.push_back(store.openRound(user.userId, machine, 20, "2026-01-01 10:00:00"));
            // The round is closed as won straight away, so that its doll can go into the shipment
            // below.
            store.closeRound(ids.back(), true, "2026-01-01 10:00:00");
        }
        Store::Shipment shipment;
        shipment.userId = user.userId;
        shipment.actionIds = ids;
        shipment.postage = 0;
        store.addShipment(shipment, "2026-01-01 10:00:00");
        a = ids[0];
    }
    ServerProcess server({"--port", "0", "--data-dir", data, "--exit-after-idle", "30"});
    ASSERT_FALSE(server.url().empty());
    Client client(server.port());
    // The same query is sent before and after the command, so the change from SEND to DONE can
    // only come from the posting in between.
    const std::string query =
        "{'userToken':'" + token + "', 'actionId':'" + std::to_string(a) + "'}";
    EXPECT_EQ(client.post("querySendInfo.json", query)["dollSendDetailModel"]["sendStatus"],
              "SEND");

    // The command runs as a second process on the same folder while the server keeps running. The
    // next reply must already show DONE and the parcel number, so the server may not answer from
    // an older copy of the shipment.
    ServerProcess::Outcome posted =
        ServerProcess::run({"--data-dir", data, "admin", "post", std::to_string(a), "SF1001"});
    EXPECT_EQ(posted.exitCode, 0) << posted.errors;
    json info = client.post("querySendInfo.json", query)["dollSendDetailModel"];
    EXPECT_EQ(info["sendStatus"], "DONE");
    EXPECT_EQ(info["expressId"], "SF1001");

    // The same holds for a new code: the running server accepts it at once, pays the 40 given on
    // the command line, and returns the Chinese text unchanged after its way through the
    // arguments, the database and the reply.
    ServerProcess::Outcome added = ServerProcess::run(
        {"--data-dir", data, "admin", "add-prom-code", "RUNNING", "40", "开着也能加"});
    EXPECT_EQ(added.exitCode, 0) << added.errors;
    json code = client.post("changePromCode.json",
                            "{'userToken':'" + token + "', 'discountCode':'RUNNING'}");
    EXPECT_EQ(code["sumValue"], 40) << code;
    EXPECT_EQ(code["text"], "开着也能加");

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Commands that are well formed but clash with the stored data end with 1; malformed ones end
    // with 2. The rows build on the steps above: the shipment is already DONE, and "running"
    // counts as the existing code RUNNING, so codes are compared without regard to case.
    for (const Case& c : std::vector<Case>{
             {{"--data-dir", data, "admin", "post", std::to_string(a), "SF2"}, 1, "is DONE"},
             {{"--data-dir", data, "admin", "settle-appeal", "1", "maybe"}, 2, "refund, grant"},
             {{"--data-dir", data, "admin", "add-prom-code", "running", "1", "x"},
              1,
              "exists already"},
             {{"--data-dir", data, "admin"}, 2, "usage: pelora-server [--data-dir DIR] admin"},
             {{"--data-dir", (dir.path() / "none").string(), "admin", "post", "1", "SF"},
              1,
              "no database at"},
         }) {
        ServerProcess::Outcome outcome = ServerProcess::run(c.args);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.message;
        EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
    }
    // An admin command on a folder without a database must fail without creating it; otherwise a
    // mistyped path would leave an empty folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
}

}  // namespace
}  // namespace pelora::server::testing
