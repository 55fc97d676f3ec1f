/*
 * Runs CurlHttpClient against real HTTP and HTTPS servers on the local machine and checks what its
 * completions receive. A request starts on the test thread, and its completion is posted to a
 * MainQueue, so it runs only while the test pumps that queue. Replies that must be late wait at a
 * gate the test opens, which keeps the order of events under its control. The TLS tests make their
 * own certificates with openssl and pass the one to trust through the client's settings.
 */
#include "platform/net/CurlHttpClient.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tests/net/LocalServer.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/MainQueue.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// Holds a request open until the test lets it go, so slow replies need no sleeping.
class Gate {
  public:
    void waitOpen() {
        std::unique_lock lock(mutex_);
        // The wait ends after ten seconds, so a test that fails before opening the gate cannot
        // block a handler for good. The predicate covers spurious wake-ups and a gate that was
        // opened before the wait began.
        opened_.wait_for(lock, 10s, [this] { return open_; });
    }
    void open() {
        {
            // The flag changes under the mutex; otherwise a waiter could read false, miss the
            // notification and sleep on.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    // Never goes back to false, so after `open` later waits return at once.
    bool open_ = false;
};

// Serves a fixed set of routes and offers `fetch`, which turns the asynchronous client into one
// blocking call that also checks where and when the completion runs.
class CurlHttpClientTest : public ::testing::Test {
  protected:
    CurlHttpClientTest() {
        auto& s = server_.server();
        s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello 娃娃", "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such page", "text/plain");
        });
        s.Get("/moved",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            // Puts the received content type in front of the body, so one string comparison covers
            // both. Status 201 tells this reply from the plain 200 of the GET routes.
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            gate_.waitOpen();
            res.set_content("late", "text/plain");
        });
    }
    // Lets a handler that still waits at the gate finish before the members are destroyed;
    // stopping the server could otherwise take as long as the gate's own time limit.
    ~CurlHttpClientTest() override { gate_.open(); }

    // Sends one request and runs the main queue until its completion arrives.
    HttpResponse fetch(HttpClient& client, const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& contentType = "") {
        std::optional<HttpResponse> reply;
        const auto mainThread = std::this_thread::get_id();
        // Stays true until `get` or `post` has returned, which catches a completion run directly
        // from within the call. It needs no lock because the completion is expected on this same
        // thread, as the first check in `done` confirms.
        bool insideCall = true;
        auto done = [&](const HttpResponse& r) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            EXPECT_FALSE(insideCall) << "completion ran inside the call";
            reply = r;
        };
        // A text that begins with http is used unchanged; anything else is joined to the test
        // server's address.
        const std::string url = path.starts_with("http") ? path : server_.url(path);
        if (method == "GET") {
            client.get(url, done);
        } else {
            client.post(url, body, contentType, done);
        }
        insideCall = false;
        // Pumping the queue here is what lets the completion run at all. If none arrives, the
        // check fails and the caller gets an empty response, so it needs no case of its own for a
        // missing reply.
        EXPECT_TRUE(queue_.runUntil([&] { return reply.has_value(); }));
        return reply.value_or(HttpResponse{});
    }

    // Declared before the server and so destroyed after it: the /slow handler uses the gate for as
    // long as the server runs.
    Gate gate_;
    test::LocalServer server_;
    test::MainQueue queue_;
};

TEST_F(CurlHttpClientTest, StatusBodyAndPostFieldsArriveAsSent) {
    CurlHttpClient client(queue_.poster());
    struct Case {
        std::string method, path, body, contentType;
        long status;
        std::string reply;
    };
    // A 404 counts as completed, because `completed` says that a reply arrived, not that it was a
    // good one. /moved shows the target's status and body, so redirects are followed unseen. A
    // POST without a content type goes out as a form, and the 300,000-byte body checks that large
    // data arrives whole in both directions.
    const Case cases[] = {
        {"GET", "/hello", "", "", 200, "hello 娃娃"},
        {"GET", "/missing", "", "", 404, "no such page"},
        {"GET", "/moved", "", "", 200, "hello 娃娃"},
        {"POST", "/echo", "requestData={\"a\":1}", "", 201,
         "application/x-www-form-urlencoded|requestData={\"a\":1}"},
        {"POST", "/echo", "{\"b\":2}", "application/json", 201, "application/json|{\"b\":2}"},
        {"POST", "/echo", std::string(300'000, 'x'), "text/plain", 201,
         "text/plain|" + std::string(300'000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const HttpResponse reply = fetch(client, c.method, c.path, c.body, c.contentType);
        EXPECT_TRUE(reply.completed) << reply.error;
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
    }
}

TEST_F(CurlHttpClientTest, TransportFailuresCompleteWithAnError) {
    CurlHttpClient::Settings quick;
    // Short, because /slow stays shut at the gate throughout this test and can end only through
    // this limit.
    quick.totalTimeout = 200ms;
    CurlHttpClient client(queue_.poster(), quick);
    // Nothing listens on this port, so the connection itself is refused.
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/x";
    const std::string cases[] = {refused, server_.url("/slow"), "not a url", "file:///etc/passwd",
                                 ""};
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        const HttpResponse reply = fetch(client, "GET", url.empty() ? "http:" : url);
        // A transport failure still runs the completion, with a reason and without a body, so
        // callers have one path for every outcome.
        EXPECT_FALSE(reply.completed);
        EXPECT_FALSE(reply.error.empty());
        EXPECT_TRUE(reply.body.empty());
    }
    const HttpResponse slow = fetch(client, "GET", "/slow");
    EXPECT_NE(slow.error.find("timed out"), std::string::npos) << slow.error;
}

TEST_F(CurlHttpClientTest, ManyRequestsRunAtOnceAndEachGetsItsOwnReply) {
    CurlHttpClient client(queue_.poster());
    // Takes the bool `completed` as 0 or 1, so it reaches 1 only if the held request ends with a
    // real reply.
    int slowDone = 0;
    client.get(server_.url("/slow"), [&](const HttpResponse& r) { slowDone = r.completed; });
    // Sized before the requests start, so replies can fill their slots in any order. No lock is
    // needed, since completions run on this thread while the queue is pumped.
    std::vector<std::string> bodies(20);
    int finished = 0;
    for (int i = 0; i < 20; ++i) {
        // The body is the request's own number, so a reply handed to the wrong completion shows up
        // as a mismatch. `i` is captured by value because the loop has moved on by the time the
        // completion runs.
        client.post(server_.url("/echo"), std::to_string(i), "text/plain",
                    [&, i](const HttpResponse& r) {
                        bodies[static_cast<size_t>(i)] = r.body;
                        ++finished;
                    });
    }
    // The held request does not hold up the others.
    ASSERT_TRUE(queue_.runUntil([&] { return finished == 20; }));
    EXPECT_EQ(slowDone, 0);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(bodies[static_cast<size_t>(i)], "text/plain|" + std::to_string(i));
    }
    // Opened only after the twenty replies were checked; opening it earlier would let /slow finish
    // too and prove nothing about waiting.
    gate_.open();
    EXPECT_TRUE(queue_.runUntil([&] { return slowDone == 1; }));
}

TEST_F(CurlHttpClientTest, NoCompletionRunsAfterTheClientIsGone) {
    bool called = false;
    {
        // One reply already posted but not yet run, one still on the wire.
        CurlHttpClient client(queue_.poster());
        client.get(server_.url("/hello"), [&](const HttpResponse&) { called = true; });
        // Waits until the first completion sits in the queue, without running it. This sets up the
        // case where the client is destroyed between posting and running.
        ASSERT_TRUE(queue_.waitForPosted());
        client.get(server_.url("/slow"), [&](const HttpResponse&) { called = true; });
    }
    // The client is gone by now, so the /slow reply is released with nobody left to receive it.
    gate_.open();
    queue_.runPending();
    // A timeout is the expected result here: the 300 ms give a stray completion the chance to show
    // itself.
    EXPECT_FALSE(queue_.runUntil([&] { return called; }, 300ms));
}

// `text` as a gzip stream, as a server sends it with Content-Encoding: gzip.
std::string gzipped(const std::string& text) {
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer in place
    // of its own format, as the Content-Encoding header promises.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives the worst case for this length, so a single call with Z_FINISH must reach
    // the end of the stream, and any other result is an error.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Cuts the worst-case buffer down to the bytes really written.
    out.resize(stream.total_out);
    // Runs before the result is looked at, so zlib's state is freed even when the next step
    // throws.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

TEST_F(CurlHttpClientTest, AReplyPastTheCapIsAbortedAsATransportError) {
    // The bytes served under /plain/N and /gzip/N, built once per size.
    std::map<size_t, std::string> packed;
    // The handlers run on the server's threads and the test reads `packed` at the end, so both
    // take this lock.
    std::mutex packing;
    auto& s = server_.server();
    s.Get(R"(/plain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        // Not a text type, so the server sends it as it stands.
        res.set_content(std::string(std::stoul(req.matches[1]), 'p'), "application/octet-stream");
    });
    s.Get(R"(/gzip/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const size_t size = std::stoul(req.matches[1]);
        std::lock_guard lock(packing);
        // `made` is true only for a size not seen before, so each size is compressed once.
        auto [it, made] = packed.try_emplace(size);
        if (made)
            it->second = gzipped(std::string(size, 'g'));
        res.set_header("Content-Encoding", "gzip");
        res.set_content(it->second, "application/octet-stream");
    });

    // 4 << 20 is 4,194,304 bytes, or 4 MiB.
    constexpr size_t kDefaultCap = 4 << 20;
    EXPECT_EQ(CurlHttpClient::Settings{}.maxReplyBytes, kDefaultCap);
    CurlHttpClient::Settings small;
    small.maxReplyBytes = 1000;
    struct Case {
        std::string path;
        bool smallCap;
        bool completes;
    };
    // The rows sit on both sides of the border: a reply of exactly the cap passes, one byte more
    // does not. The gzip rows show that unpacked bytes are counted, since 1001 equal letters
    // travel as far fewer than 1000 bytes and are refused all the same.
    const Case cases[] = {
        {"/plain/1000", true, true},
        {"/plain/1001", true, false},
        {"/gzip/1000", true, true},
        {"/gzip/1001", true, false},
        {"/plain/" + std::to_string(kDefaultCap), false, true},
        {"/plain/" + std::to_string(kDefaultCap + 1), false, false},
        {"/gzip/" + std::to_string(kDefaultCap), false, true},
        // A bomb: 64 MiB that travel as some 64 KB.
        {"/gzip/" + std::to_string(64 << 20), false, false},
    };
    CurlHttpClient capped(queue_.poster(), small);
    CurlHttpClient standard(queue_.poster());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse reply = fetch(c.smallCap ? capped : standard, "GET", c.path);
        // The number after the last slash is the unpacked size, so the path doubles as the
        // expected length.
        const size_t size = std::stoul(c.path.substr(c.path.rfind('/') + 1));
        EXPECT_EQ(reply.completed, c.completes) << reply.error;
        if (c.completes) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body.size(), size);
        } else {
            // What had arrived before the abort is not handed out, so a cut reply cannot be taken
            // for a whole one.
            EXPECT_TRUE(reply.body.empty());
            const std::string cap = std::to_string(c.smallCap ? 1000 : kDefaultCap);
            EXPECT_EQ(reply.error, "the reply is larger than " + cap + " bytes");
        }
    }
    std::lock_guard lock(packing);
    // The 67,108,864 bytes travel as fewer than 100,000, well under the 4 MiB cap, so a limit on
    // received bytes alone would have let this reply through.
    EXPECT_LT(packed.at(64 << 20).size(), 100'000u) << "the bomb is small on the wire";
}

// TLS checks use a certificate made for the test by the openssl tool.
class CurlHttpClientTlsTest : public ::testing::Test {
  protected:
    // Writes a key and a self-signed certificate, so the same .pem serves the server as its
    // identity and the client as the authority to trust. `-nodes` leaves the key unencrypted, so
    // it loads without a passphrase. Output is thrown away and the exit status alone tells whether
    // openssl worked.
    static bool makeCertificate(const test::TempFolder& folder, const std::string& name,
                                const std::string& subjectAltName) {
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
            " -addext subjectAltName=" + subjectAltName + " -keyout " +
            (folder / (name + ".key")).string() + " -out " + (folder / (name + ".pem")).string() +
            " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    test::TempFolder folder_;
    test::MainQueue queue_;
};

TEST_F(CurlHttpClientTlsTest, ATransferBegunOnHttpsNeverFollowsARedirectToHttp) {
    ASSERT_TRUE(makeCertificate(folder_, "loopback", "IP:127.0.0.1"));
    const std::string cert = (folder_ / "loopback.pem").string();
    const std::string key = (folder_ / "loopback.key").string();
    test::LocalServer secure(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()),
                             "https");
    test::LocalServer plain;
    // Both servers get the same routes and differ only in what /hello answers, so the body shows
    // on which scheme a chain of redirects ended.
    for (test::LocalServer* server : {&secure, &plain}) {
        const std::string answer = server == &secure ? "secure" : "plain";
        server->server().Get("/hello", [answer](const httplib::Request&, httplib::Response& res) {
            res.set_content(answer, "text/plain");
        });
        server->server().Get("/to-http", [&plain](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plain.url("/hello"));
        });
        server->server().Get("/to-https",
                             [&secure](const httplib::Request&, httplib::Response& res) {
                                 res.set_redirect(secure.url("/hello"));
                             });
    }
    std::string upperCase = secure.url("/to-http");
    upperCase.replace(0, 5, "HTTPS");

    struct Case {
        std::string url;
        std::string body;  // empty: refused
    };
    // Only the step from https down to http is refused. Staying on a scheme or moving up to https
    // is followed, and plain http to http shows that the ban depends on how the transfer began.
    const Case cases[] = {
        {secure.url("/to-http"), ""},        {upperCase, ""},
        {secure.url("/to-https"), "secure"}, {plain.url("/to-https"), "secure"},
        {plain.url("/to-http"), "plain"},
    };
    CurlHttpClient::Settings settings;
    // Without this the self-signed certificate would fail every https row, and the refusals would
    // prove nothing about redirects.
    settings.caBundle = cert;
    CurlHttpClient client(queue_.poster(), settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<HttpResponse> reply;
        client.get(c.url, [&](const HttpResponse& r) { reply = r; });
        ASSERT_TRUE(queue_.runUntil([&] { return reply.has_value(); }));
        // A refused redirect is a failed transfer with an empty body; the redirect reply itself is
        // not passed on as a result.
        EXPECT_EQ(reply->completed, !c.body.empty()) << reply->error;
        EXPECT_EQ(reply->body, c.body);
    }
}

TEST_F(CurlHttpClientTlsTest, PeerAndHostAreVerified) {
    ASSERT_TRUE(makeCertificate(folder_, "loopback", "IP:127.0.0.1"));
    ASSERT_TRUE(makeCertificate(folder_, "elsewhere", "DNS:elsewhere.example"));
    struct Case {
        std::string served, trusted;
        bool completes;
    };
    // The two failing rows each miss one condition, a trusted issuer or a matching host, and the
    // last row meets both. Each check is thus shown to work without help from the other.
    const Case cases[] = {
        {"loopback", "", false},            // unknown issuer
        {"elsewhere", "elsewhere", false},  // trusted, but made for another host
        {"loopback", "loopback", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.served + " trusting " + c.trusted);
        const std::string cert = (folder_ / (c.served + ".pem")).string();
        const std::string key = (folder_ / (c.served + ".key")).string();
        // Each row needs a new server, because the certificate is given when the server is built.
        test::LocalServer server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()),
                                 "https");
        server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure", "text/plain");
        });
        CurlHttpClient::Settings settings;
        // An empty name leaves the client's default trust in place, which does not include a
        // certificate made a moment ago.
        if (!c.trusted.empty()) {
            settings.caBundle = (folder_ / (c.trusted + ".pem")).string();
        }
        CurlHttpClient client(queue_.poster(), settings);
        std::optional<HttpResponse> reply;
        client.get(server.url("/hello"), [&](const HttpResponse& r) { reply = r; });
        ASSERT_TRUE(queue_.runUntil([&] { return reply.has_value(); }));
        EXPECT_EQ(reply->completed, c.completes) << reply->error;
        // The server would answer `secure` in every row, so an empty body shows that the reply was
        // not delivered when verification failed.
        EXPECT_EQ(reply->body, c.completes ? "secure" : "");
    }
}

}  // namespace
}  // namespace pelora
