/*
 * Drives the desktop pay and share sheets from command to outcome. A test sends a native command
 * through the bridge, taps buttons in a headless scene, then reads the result from recorded
 * notifications, the sandbox's request lists, the share log file, the trace or the launched links.
 * Confirmations travel over real HTTP to a local server, and their replies are posted back to the
 * director, so a test has to keep running frames until the effect it waits for appears. The
 * fixture owns the parts that the bridge points to and must outlive it. Two small suites call the
 * order reader and the web link check directly, with no bridge.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/NativeEntries.h"
#include "native/desktop/DesktopNativeBridge.h"
#include "native/desktop/PaySheet.h"
#include "native/desktop/ShareRequest.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/render/Renderer.h"
#include "platform/storage/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "tests/net/LocalServer.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The demo server's sandbox confirmation, as the pay contract words it, with the answer
// chosen by the test.
class FakeSandbox {
  public:
    // Garbage is still well-formed JSON with status 200; it cannot be understood because success
    // is a string where the contract has a boolean.
    enum class Answer { paid, refused, serverError, garbage };

    FakeSandbox() {
        // The handler runs on a server thread while the test reads from the main thread, hence the
        // lock around the three lists.
        server_.server().Post(
            "/sandbox/confirm", [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(mutex_);
                // A missing parameter is stored as "(none)", so it differs from an empty one and
                // the three lists stay in step, with one entry in each per request.
                orderIds_.push_back(req.has_param("orderId") ? req.get_param_value("orderId")
                                                             : "(none)");
                contentTypes_.push_back(req.get_header_value("Content-Type"));
                secrets_.push_back(req.has_param("paySecret") ? req.get_param_value("paySecret")
                                                              : "(none)");
                switch (answer) {
                    case Answer::paid:
                        res.set_content(R"({"success":true,"coins":60})", "application/json");
                        break;
                    case Answer::refused:
                        res.set_content(R"({"success":false,"coins":0,"resultDesc":"订单不存在"})",
                                        "application/json");
                        break;
                    case Answer::serverError:
                        res.status = 500;
                        break;
                    case Answer::garbage:
                        res.set_content(R"({"success":"yes"})", "application/json");
                        break;
                }
            });
    }

    std::string url() const { return server_.url(""); }
    // Returns a copy made under the lock, so the caller can compare it while another request is
    // being recorded.
    std::vector<std::string> orderIds() {
        std::lock_guard lock(mutex_);
        return orderIds_;
    }
    std::vector<std::string> contentTypes() {
        std::lock_guard lock(mutex_);
        return contentTypes_;
    }
    std::vector<std::string> secrets() {
        std::lock_guard lock(mutex_);
        return secrets_;
    }

    Answer answer = Answer::paid;  // set before the request

  private:
    std::mutex mutex_;
    std::vector<std::string> orderIds_;
    std::vector<std::string> contentTypes_;
    std::vector<std::string> secrets_;
    // Declared last and so destroyed first: the handler uses the mutex and the lists above, which
    // must still exist while the server can run it.
    test::LocalServer server_;
};

// The bridge's HTTP client, counting the replies it has handed back: once a reply is
// counted, whatever it was going to do has been done.
class CountingHttpClient : public HttpClient {
  public:
    // Holds the inner client by reference, so that client has to outlive this one.
    explicit CountingHttpClient(HttpClient& inner) : inner_(inner) {}
    void get(const std::string& url, HttpCallback done) override {
        inner_.get(url, counted(std::move(done)));
    }
    void post(const std::string& url, const std::string& body, const std::string& contentType,
              HttpCallback done) override {
        inner_.post(url, body, contentType, counted(std::move(done)));
    }
    int answered() const { return answered_; }

  private:
    // Wraps a callback so that its reply is counted after the callback has returned. The wrapper
    // captures this object, which must therefore outlive any request still under way. A request
    // made with an empty callback is counted too.
    HttpCallback counted(HttpCallback done) {
        return [this, done = std::move(done)](const HttpResponse& response) {
            if (done)
                done(response);
            ++answered_;
        };
    }
    HttpClient& inner_;
    int answered_ = 0;  // main thread only, where replies arrive
};

// One notification as the bridge sent it; no param at all is kept apart from an empty one.
struct Delivery {
    std::string name;
    std::optional<std::string> param;
};

// Stands in for the app's side of the bridge: notifications are kept in order of arrival, messages
// are dropped and string lookups give an empty string.
class RecordingEntries : public NativeEntries {
  public:
    void deliverNativeNotification(std::string_view name,
                                   const std::optional<std::string>& param) override {
        // The name is copied because the view need not stay valid once this call returns.
        delivered.push_back({std::string(name), param});
    }
    void postMessage(std::string_view, const std::optional<std::string>&) override {}
    std::string getStringByTypeAndKey(std::string_view, std::string_view) override { return {}; }

    // "ALIPAY_NEW_RESULT T", "WXPAY_NEW_RESULT F", ...
    std::vector<std::string> results() const {
        std::vector<std::string> found;
        for (const Delivery& d : delivered) {
            // A notification without a param, or whose JSON has no success, reads as "?". The
            // success value has to be a string: a JSON boolean would make value() throw and fail
            // the test. For example, ALIPAY_NEW_RESULT with {"success":"T"} becomes
            // "ALIPAY_NEW_RESULT T".
            found.push_back(d.name + " " +
                            json::parse(d.param.value_or("{}")).value("success", "?"));
        }
        return found;
    }

    std::vector<Delivery> delivered;
};

// A file that cannot be opened gives an empty string, which json::parse in the callers then
// rejects with an exception.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// An empty orderId leaves the key out of the reply altogether. The case of a key that is present
// but empty is written out by hand in the cancel test.
std::string orderReply(const std::string& orderId, const std::string& price = "6.00",
                       const std::string& subject = "60游戏币") {
    // The pay secret contains a plus and an ampersand, which must be percent-encoded in a form
    // body. Sent raw, the plus would be decoded as a space and the ampersand would end the
    // parameter, so comparing the secret at the sandbox also checks the encoding.
    json reply = {{"success", true},
                  {"resultCode", "00000"},
                  {"price", price},
                  {"productId", "101"},
                  {"subject", subject},
                  {"coins", 60},
                  {"paySecret", "secret+of&" + orderId},
                  {"orderInfo", "app_id=2021&biz_content=%7B%7D&sign=abc"}};
    if (!orderId.empty()) {
        reply["orderId"] = orderId;
    }
    return reply.dump();
}

class PayShareTest : public ::testing::Test {
  protected:
    PayShareTest() { bridge = make(sandbox.url()); }

    std::unique_ptr<DesktopNativeBridge> make(const std::string& serverUrl) {
        DesktopNativeConfig config;
        config.serverUrl = serverUrl;
        config.dataFolder = data.path();
        // Tasks wait in the director's queue until a frame runs them, which is why tests call
        // app.frame() before they look for an answer.
        config.post = [this](std::function<void()> task) { app.director().post(std::move(task)); };
        config.http = &counted;
        config.director = &app.director();
        // A fixed time lets the share tests compare whole log records, including their time field.
        config.clock = [] { return std::time_t{1766440000}; };
        // Keeps command and param as one line in the order sent; the token test finds its lines by
        // index.
        config.trace = [this](std::string_view cmd, std::string_view param) {
            traced.push_back(std::string(cmd) + " " + std::string(param));
        };
        // Records the link even when browserWorks is false, so a failed launch still counts as an
        // attempt.
        config.openBrowser = [this](const std::string& url) {
            launched.push_back(url);
            return browserWorks;
        };
        auto made = std::make_unique<DesktopNativeBridge>(std::move(config));
        made->attachEntries(&entries);
        return made;
    }

    // Wraps the command as the app does, then runs one frame so that work queued for the main
    // thread can happen before the test looks at the scene.
    void send(std::string_view command, std::string_view param) {
        bridge->invorkNativeService("NATIVE_NOTIFICATION", makeNativeCommand(command, param));
        app.frame();
    }

    // Frames, with real time passing for the HTTP client and the server, until `done`; at
    // most `seconds`.
    template <class Done>
    bool runUntil(Done done, double seconds = 5) {
        // The condition is tested before the deadline, so one that already holds returns true
        // without running a frame, and one met by the last frame still counts. The steady clock
        // keeps the limit independent of changes to the system time.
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

    // "(not shown)" covers a name that is not visible and a node that is not a Text. It keeps
    // those apart from a label that is shown but empty, which some tests expect.
    std::string textOf(std::string_view name) {
        auto* text = dynamic_cast<Text*>(app.findVisible(name));
        return text ? text->string() : "(not shown)";
    }

    // Draws the scene as it stands and saves it as a PNG below the build folder. Nothing compares
    // the picture; it is there for a person to look at.
    void shoot(const std::string& name) {
        auto renderer = Renderer::createHeadless({750, 1334});
        const auto folder =
            std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "DesktopSheets";
        std::filesystem::create_directories(folder);
        renderer->drawFrame(app.scene());
        renderer->saveFrame((folder / (name + ".png")).string());
    }

    FakeSandbox sandbox;
    test::HeadlessApp app;
    test::TempFolder data;
    // Declared after app, whose director receives its replies, and before counted, which refers to
    // it. Members are destroyed in reverse order, so neither reference outlives its target.
    CurlHttpClient http{
        [this](std::function<void()> task) { app.director().post(std::move(task)); }};
    CountingHttpClient counted{http};
    RecordingEntries entries;
    std::vector<std::string> traced;
    std::vector<std::string> launched;
    bool browserWorks = true;
    // Last member, so it is destroyed first, while the client, director and entries that it points
    // to still exist.
    std::unique_ptr<DesktopNativeBridge> bridge;
};

// --- The pay sheet --------------------------------------------------------------------------

TEST_F(PayShareTest, PayingConfirmsTheOrderAtTheSandboxAndAnswersT) {
    // The two kits run through identical steps and differ in the title shown and in the name of
    // the notification that carries the answer.
    struct Kit {
        const char* command;
        const char* result;
        const char* title;
    };
    for (const Kit kit : {Kit{"PAY_BY_ALIPAY", "ALIPAY_NEW_RESULT", "支付宝"},
                          Kit{"PAY_BY_WX", "WXPAY_NEW_RESULT", "微信支付"}}) {
        SCOPED_TRACE(kit.command);
        entries.delivered.clear();
        // The sandbox keeps its lists across both rounds, so requests are counted from this
        // starting point: 0 for the first kit, 1 for the second.
        const size_t asked = sandbox.orderIds().size();
        send(kit.command, orderReply("A1b2C3"));
        ASSERT_TRUE(bridge->isPaySheetOpen());
        EXPECT_EQ(textOf("payTitle"), kit.title);
        EXPECT_EQ(textOf("payAmount"), "¥6.00");
        EXPECT_EQ(textOf("paySubject"), "60游戏币");
        EXPECT_EQ(sandbox.orderIds().size(), asked);  // nothing is paid before the tap

        app.tap("paySheetPay");
        app.tap("paySheetPay");  // a second tap while confirming sends nothing more
        EXPECT_TRUE(entries.delivered.empty());
        ASSERT_TRUE(runUntil([&] { return !entries.delivered.empty(); }));
        EXPECT_EQ(entries.results(), std::vector<std::string>{std::string(kit.result) + " T"});
        EXPECT_FALSE(bridge->isPaySheetOpen());
        EXPECT_EQ(app.findVisible("paySheetRoot"), nullptr);
        // Exactly one more request than before, although the pay button was tapped twice.
        ASSERT_EQ(sandbox.orderIds().size(), asked + 1);
        EXPECT_EQ(sandbox.orderIds().back(), "A1b2C3");
        // The order's payment secret, which only the buyer's order reply carried, goes along.
        EXPECT_EQ(sandbox.secrets().back(), "secret+of&A1b2C3");
        EXPECT_EQ(sandbox.contentTypes().back(), "application/x-www-form-urlencoded");
    }
}

TEST_F(PayShareTest, AnOrderNotPaidAnswersFAfterShowingWhy) {
    struct Case {
        const char* name;
        std::optional<FakeSandbox::Answer> answer;  // none: the server cannot be reached
        const char* reason;
    };
    // The unreachable server comes last because that case replaces the bridge. A case placed after
    // it would still talk to the dead address, whatever answer it set on the sandbox.
    const Case cases[] = {
        {"refused", FakeSandbox::Answer::refused, "支付未完成：订单不存在"},
        {"server error", FakeSandbox::Answer::serverError, "支付未完成：支付服务暂不可用"},
        {"unreadable answer", FakeSandbox::Answer::garbage, "支付未完成：支付结果无法确认"},
        {"network error", std::nullopt, "支付未完成：网络连接失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.delivered.clear();
        if (c.answer) {
            sandbox.answer = *c.answer;
        } else {
            bridge = make("http://127.0.0.1:" + std::to_string(test::unusedPort()));
        }
        send("PAY_BY_ALIPAY", orderReply("Order42"));
        app.tap("paySheetPay");
        // Waits for the reason itself, since the reply needs real time and several frames to
        // arrive.
        ASSERT_TRUE(runUntil([&] { return textOf("payStatus") == c.reason; }));
        // The reason stays a moment; the app hears nothing until the sheet closes.
        EXPECT_TRUE(bridge->isPaySheetOpen());
        EXPECT_TRUE(entries.delivered.empty());
        app.tap("paySheetPay");  // no second try on a failed sheet
        // Moves the app's time past the period for which the reason is shown, so the sheet closes
        // by itself without a real wait.
        app.advance(PaySheet::kReasonSeconds);
        app.frame();  // the answer travels through the main-thread queue
        EXPECT_FALSE(bridge->isPaySheetOpen());
        EXPECT_EQ(entries.results(), std::vector<std::string>{"ALIPAY_NEW_RESULT F"});
    }
    // Of the four cases, three reach the sandbox and the network error does not. A total of 3 also
    // shows that the second taps sent nothing.
    EXPECT_EQ(sandbox.orderIds().size(), 3u);
}

// Two ways to end with F and no request: the user cancels a good order, or the reply holds no
// order that could be paid.
TEST_F(PayShareTest, CancelAndUnpayableOrdersAnswerFWithoutAskingTheSandbox) {
    send("PAY_BY_WX", orderReply("W1"));
    app.tap("paySheetCancel");
    app.frame();
    EXPECT_FALSE(bridge->isPaySheetOpen());
    EXPECT_EQ(entries.results(), std::vector<std::string>{"WXPAY_NEW_RESULT F"});

    struct Case {
        const char* name;
        std::string reply;
        const char* reason;
    };
    // A missing order id and an empty one give the same reason, while a reply that cannot be
    // parsed has its own.
    const Case cases[] = {
        {"no order id", orderReply(""), "支付未完成：订单信息不完整"},
        {"an empty order id", R"({"success":true,"orderId":"","price":"6.00"})",
         "支付未完成：订单信息不完整"},
        {"not an order", "'not json", "支付未完成：订单无法读取"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.delivered.clear();
        send("PAY_BY_ALIPAY", c.reply);
        ASSERT_TRUE(bridge->isPaySheetOpen());
        EXPECT_EQ(textOf("payStatus"), c.reason);
        // The pay button must do nothing on a sheet that opened with a reason; the check on the
        // sandbox at the end of the test would show a request.
        app.tap("paySheetPay");
        app.advance(PaySheet::kReasonSeconds);
        app.frame();
        EXPECT_FALSE(bridge->isPaySheetOpen());
        EXPECT_EQ(entries.results(), std::vector<std::string>{"ALIPAY_NEW_RESULT F"});
    }
    // Cancelling while the reason shows answers at once, and only once.
    entries.delivered.clear();
    send("PAY_BY_ALIPAY", orderReply(""));
    app.tap("paySheetCancel");
    // Twice the reason time, so a closing timer that survived the cancel would have fired by now
    // and added a second F.
    app.advance(PaySheet::kReasonSeconds * 2);
    EXPECT_EQ(entries.results(), std::vector<std::string>{"ALIPAY_NEW_RESULT F"});
    EXPECT_TRUE(sandbox.orderIds().empty());
}

TEST_F(PayShareTest, ANewOrderReplacesAnOpenSheetAndTheFirstIsNotAnswered) {
    send("PAY_BY_ALIPAY", orderReply("First1", "6.00", "60游戏币"));
    app.tap("paySheetPay");  // its confirmation is on its way when the next order comes
    // Sent while the first request may still be under way; the new sheet has to take the place of
    // the old one, not lie on top of it.
    send("PAY_BY_WX", orderReply("Second2", "12", "邮费"));
    EXPECT_EQ(app.countVisible("paySheetRoot"), 1u);
    EXPECT_EQ(textOf("paySubject"), "邮费");
    EXPECT_EQ(textOf("payAmount"), "¥12");
    // The purchase waiting in the app is the second one now: an answer for the first would
    // fail it.
    EXPECT_TRUE(entries.results().empty());

    // The first order's late confirmation does not answer for the second.
    ASSERT_TRUE(runUntil([&] { return counted.answered() == 1; }));
    // The sandbox notes an order before the client has its reply, so its list cannot show that the
    // reply was handled. The wait above uses the client's count instead, and the checks below then
    // see the state after the late reply.
    EXPECT_EQ(sandbox.orderIds(), std::vector<std::string>{"First1"});
    EXPECT_TRUE(bridge->isPaySheetOpen());
    EXPECT_TRUE(entries.delivered.empty());
    app.tap("paySheetPay");
    ASSERT_TRUE(runUntil([&] { return entries.delivered.size() == 1; }));
    EXPECT_EQ(entries.results(), std::vector<std::string>{"WXPAY_NEW_RESULT T"});
    // The sandbox confirmed both orders, yet the app got a single answer, under the second order's
    // notification name.
    EXPECT_EQ(sandbox.orderIds(), (std::vector<std::string>{"First1", "Second2"}));
}

TEST_F(PayShareTest, AConfirmationArrivingAfterTheBridgeWentAwayTouchesNothing) {
    send("PAY_BY_ALIPAY", orderReply("Gone1"));
    app.tap("paySheetPay");
    // Destroys the bridge with its request under way. The HTTP client belongs to the fixture and
    // lives on, so the callback really runs after its bridge is gone.
    bridge.reset();
    ASSERT_TRUE(runUntil([&] { return counted.answered() == 1; }));
    EXPECT_EQ(sandbox.orderIds(), std::vector<std::string>{"Gone1"});
    EXPECT_TRUE(entries.delivered.empty());
    EXPECT_EQ(app.findVisible("paySheetRoot"), nullptr);
}

TEST(PayOrderTest, TheSheetShowsThePriceAsTheReplyWritesIt) {
    struct Case {
        const char* reply;
        const char* amount;
        const char* subject;
        const char* orderId;
    };
    // A price is shown as written, whether string or number: "6.00" gives ¥6.00 and 4.5 gives
    // ¥4.5, with no rounding or padding. A null price gives an empty text without the currency
    // sign. With no subject the productId is used, as with P45. Single-quoted text is read as
    // well. A numeric order id becomes text, 987 to "987", while an array counts as no id but
    // still leaves a readable order.
    const Case cases[] = {
        {R"({"orderId":"a1","price":"6.00","subject":"60游戏币"})", "¥6.00", "60游戏币", "a1"},
        {R"({"orderId":"a1","price":6,"subject":"x"})", "¥6", "x", "a1"},
        {R"({"orderId":"a1","price":4.5,"productId":"P45"})", "¥4.5", "P45", "a1"},
        {R"({"orderId":"a1","price":0.05})", "¥0.05", "", "a1"},
        {R"({'orderId':'a1','price':'12','subject':'邮费'})", "¥12", "邮费", "a1"},
        {R"({"orderId":987,"price":null})", "", "", "987"},
        {R"({"orderId":["x"],"price":"6"})", "¥6", "", ""},
    };
    for (const Case& c : cases) {
        const auto order = PayOrder::read(c.reply);
        ASSERT_TRUE(order) << c.reply;
        EXPECT_EQ(order->amount, c.amount) << c.reply;
        EXPECT_EQ(order->subject, c.subject) << c.reply;
        EXPECT_EQ(order->orderId, c.orderId) << c.reply;
    }
    EXPECT_FALSE(PayOrder::read("[1,2]"));
    // Leading spaces are legal JSON, so what is refused here is the length, 70,002 characters, and
    // not the syntax.
    EXPECT_FALSE(PayOrder::read(std::string(70000, ' ') + "{}"));
    // An id of 200 letters does not make the order unreadable. It is read as an empty id, which
    // the sheet treats as incomplete order information.
    EXPECT_EQ(PayOrder::read(R"({"orderId":")" + std::string(200, 'a') + R"("})")->orderId, "");
}

// --- What the app tells the payment kits -----------------------------------------------------

TEST_F(PayShareTest, TheShopAndUserAreKeptAndTheTokenNeverShows) {
    std::vector<std::string> logged;
    // The sink writes to a local vector, so the previous one has to be put back before this
    // function can return. That is done ahead of the assertions, because a failing ASSERT leaves
    // at once.
    const LogSink previous = setLogSink([&](std::string_view line) { logged.emplace_back(line); });
    const std::string token = "tok-5e4f9a0c2b7d4e1f";
    const std::string prestore = R"([{"id":301,"product_id":"PRE30","cash_item_price":"30"}])";
    send("SEND_CASH_DATA_TO_ANDROID", prestore);
    send("SEND_NAME_DATA_TO_ANDROID", prestore);
    send("SEND_USERTOKEN_TO_ANDROID", R"({"userToken":")" + token +
                                          R"(","userId":"10001","WechatName":"小红",)"
                                          R"("WechatIconurl":"http://pics/a.png"})");
    send("SEND_BUYED_TO_ANDROID", "[-1,103,101]");
    // The same token in the other forms the app may write it, or under another name.
    send("SEND_USERTOKEN_TO_ANDROID", "{'userToken':'" + token + "','userId':'10001'}");
    // Cut off in the middle of the string, so no field can be picked out and masked.
    send("SEND_USERTOKEN_TO_ANDROID", "{'userToken':'" + token);
    // A command the shop data has no use for, with the token under a different key; the masking
    // must not depend on either name.
    send("SOME_LATER_COMMAND", R"({"token":")" + token + R"("})");
    setLogSink(previous);

    // The cut-off user command came last of the three and changed nothing: token and id are still
    // those of the one before it.
    const DesktopShopData& shop = bridge->shopData();
    EXPECT_EQ(shop.cashItems, json::parse(prestore));
    EXPECT_EQ(shop.nameItems, json::parse(prestore));
    EXPECT_EQ(shop.bought, json::parse("[-1,103,101]"));
    EXPECT_EQ(shop.userToken, token);
    EXPECT_EQ(shop.userId, "10001");
    EXPECT_EQ(shop.userName, "");  // the second, shorter user replaced the first
    EXPECT_EQ(shop.userIcon, "");

    ASSERT_EQ(traced.size(), 7u);
    // The traced param is written anew from the parsed JSON, so its keys come out sorted, capitals
    // first, and not in the order they were sent.
    EXPECT_EQ(traced[2], R"(SEND_USERTOKEN_TO_ANDROID {"WechatIconurl":"http://pics/a.png",)"
                         R"("WechatName":"小红","userId":"10001","userToken":"***"})");
    // A param that cannot be parsed is replaced as a whole.
    EXPECT_EQ(traced[5], "SEND_USERTOKEN_TO_ANDROID ***");
    EXPECT_EQ(traced[6], R"(SOME_LATER_COMMAND {"token":"***"})");
    for (const std::string& line : traced) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
    // Checks that the log does mention the user; without this, a log that said nothing would pass
    // the search for the token.
    bool toldOfUser = false;
    for (const std::string& line : logged) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        toldOfUser = toldOfUser || line.find("user 10001 (token ***)") != std::string::npos;
    }
    EXPECT_TRUE(toldOfUser);
}

// --- The share sheet -------------------------------------------------------------------------

TEST_F(PayShareTest, ALinkShareShowsWhatWouldBeSharedRecordsItAndOpensOnlyWebLinks) {
    std::vector<std::string> logged;
    const LogSink previous = setLogSink([&](std::string_view line) { logged.emplace_back(line); });
    const std::string url =
        "http://127.0.0.1:8090/online_zww_api/payOther?userId=10001&payOrder=PO77";
    send("SHARE_SNS", json({{"platform", "WechatSession"},
                            {"shareTitle", "Pelora"},
                            {"shareContent", "帮帮我,让我把娃娃带回家！"},
                            {"shareUrl", url}})
                          .dump());
    setLogSink(previous);
    ASSERT_TRUE(bridge->isShareSheetOpen());
    EXPECT_EQ(textOf("shareSheetTitle"), "分享到微信好友");
    EXPECT_EQ(textOf("shareTitleText"), "Pelora");
    EXPECT_EQ(textOf("shareContentText"), "帮帮我,让我把娃娃带回家！");
    EXPECT_EQ(textOf("shareLinkText"), url);
    EXPECT_EQ(app.findVisible("sharePicture"), nullptr);
    EXPECT_TRUE(entries.delivered.empty());  // a share has no answer
    // Parsing the whole file as one value works because the temporary folder has seen a single
    // share so far; a second record would make the parse fail. Keys absent from the share, such as
    // an image, are absent from the record.
    EXPECT_EQ(json::parse(readFile(data / ShareLog::kFileName)),
              json({{"time", 1766440000},
                    {"platform", "WechatSession"},
                    {"title", "Pelora"},
                    {"content", "帮帮我,让我把娃娃带回家！"},
                    {"url", url}}));
    bool said = false;
    for (const std::string& line : logged) {
        said = said || line == "native: share on WechatSession: link " + url;
    }
    EXPECT_TRUE(said);

    app.tap("shareSheetOpen");
    EXPECT_EQ(launched, std::vector<std::string>{url});
    EXPECT_EQ(textOf("shareStatus"), "已在浏览器中打开");
    // The sheet stays open after a launch, so the same button can be tapped again and its status
    // text replaced.
    browserWorks = false;
    app.tap("shareSheetOpen");
    EXPECT_EQ(textOf("shareStatus"), "无法打开浏览器");
    app.tap("shareSheetClose");
    EXPECT_FALSE(bridge->isShareSheetOpen());
    EXPECT_EQ(app.findVisible("shareSheetRoot"), nullptr);

    // A link that is no web address is shown and kept, but never handed on.
    launched.clear();
    // One link for each way to fail: other schemes, a leading dash with a web address behind it,
    // no host, and a space inside.
    for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "-v http://x", "http://",
                             "https://host/a b", "ftp://host/x"}) {
        SCOPED_TRACE(link);
        send("SHARE_SNS", json({{"platform", "QQ"}, {"shareUrl", link}}).dump());
        ASSERT_TRUE(bridge->isShareSheetOpen());
        app.tap("shareSheetOpen");
        EXPECT_EQ(textOf("shareStatus"), "只能打开 http/https 链接");
    }
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(app.countVisible("shareSheetRoot"), 1u);  // each share replaced the last
    send("SHARE_SNS",
         json({{"platform", "Weibo"}, {"shareUrl", "HTTPS://example.com/p?a=1"}}).dump());
    app.tap("shareSheetOpen");
    // The scheme is matched without regard to case, and the link is passed on exactly as it was
    // written.
    EXPECT_EQ(launched, std::vector<std::string>{"HTTPS://example.com/p?a=1"});
}

TEST_F(PayShareTest, APictureShareShowsThePictureAndHasNothingToOpen) {
    const auto picture = data / "shareImage.png";
    std::filesystem::copy_file(
        std::filesystem::path(PELORA_BINARY_DIR) / "res/DesktopOverlay/Avatar1.png", picture);
    send("SHARE_SNS",
         json({{"platform", "WechatTimeline"}, {"shareImageName", picture.string()}}).dump());
    ASSERT_TRUE(bridge->isShareSheetOpen());
    EXPECT_EQ(textOf("shareSheetTitle"), "分享到微信朋友圈");
    EXPECT_EQ(textOf("sharePictureText"), picture.string());
    auto* shown = dynamic_cast<ImageView*>(app.findVisible("sharePicture"));
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->frame(), nullptr);
    EXPECT_EQ(shown->contentSize(), Size(110, 110));  // the square picture fitted to its box
    // Without a link there is no open button at all, unlike a link that is refused when the button
    // is tapped.
    EXPECT_EQ(app.findVisible("shareSheetOpen"), nullptr);
    EXPECT_EQ(textOf("shareStatus"), "");
    EXPECT_EQ(
        json::parse(readFile(data / ShareLog::kFileName)),
        json({{"time", 1766440000}, {"platform", "WechatTimeline"}, {"image", picture.string()}}));
    app.tap("shareSheetClose");
    EXPECT_FALSE(bridge->isShareSheetOpen());

    // A picture that is not there (or not a picture) is said so; the share is still kept.
    std::ofstream(data / "notAPicture.png") << "hello";
    for (const auto& missing : {data / "gone.png", data / "notAPicture.png"}) {
        send("SHARE_SNS", json({{"platform", "QQ"}, {"shareImageName", missing.string()}}).dump());
        ASSERT_TRUE(bridge->isShareSheetOpen());
        EXPECT_EQ(textOf("shareStatus"), "图片无法读取");
    }
    // The log holds one record per line and shares are appended: the good picture and the two
    // unreadable ones make 3.
    std::stringstream lines(readFile(data / ShareLog::kFileName));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
    }
    EXPECT_EQ(count, 3);

    // What cannot be read is neither shown nor kept.
    app.tap("shareSheetClose");
    // Besides text that is not JSON, a share is dropped when it names a platform but has neither
    // link nor picture, or has a link but no platform.
    for (const char* bad :
         {"not json", "{}", R"({"platform":"QQ"})", R"({"shareUrl":"http://x"})"}) {
        send("SHARE_SNS", bad);
        EXPECT_FALSE(bridge->isShareSheetOpen()) << bad;
    }
    EXPECT_TRUE(entries.delivered.empty());
}

TEST(WebLinkTest, OnlyHttpAndHttpsAddressesWithAHostAreWebLinks) {
    struct Case {
        const char* url;
        bool web;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8090/online_zww_api/payOther?userId=1&payOrder=2", true},
        {"https://example.com", true},
        {"HTTP://EXAMPLE.COM/", true},
        {"http://", false},
        {"https:///path", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {" http://example.com", false},
        {"http://example.com/a b", false},
        {"http://example.com/\n", false},
        {"httpx://example.com", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWebLink(c.url), c.web) << c.url;
    }
    EXPECT_FALSE(launchBrowser("file:///etc/passwd"));  // refused before anything starts
}

// --- How the sheets look ---------------------------------------------------------------------

TEST_F(PayShareTest, TheSheetsLookLikeOurSheets) {
    // Each order replaces the sheet before it, so the three pictures need no closing in between.
    send("PAY_BY_ALIPAY", orderReply("A1b2C3d4", "6.00", "60游戏币"));
    shoot("pay-sheet-alipay");
    send("PAY_BY_WX", orderReply("W9x8y7", "12", "邮费"));
    shoot("pay-sheet-wechat");
    // No order id, so the sheet opens with its reason already showing and can be drawn without any
    // request.
    send("PAY_BY_ALIPAY", orderReply(""));
    shoot("pay-sheet-not-paid");
    EXPECT_NE(app.findVisible("payCard"), nullptr);
    // Closes the pay sheet so that it does not appear in the share pictures.
    app.tap("paySheetCancel");

    send("SHARE_SNS", json({{"platform", "WechatSession"},
                            {"shareTitle", "Pelora"},
                            {"shareContent", "我有一个小请求不知当讲不当讲…"},
                            {"shareUrl",
                             "http://127.0.0.1:8090/online_zww_api/"
                             "payOther?userId=1a2b3c4d5e6f&payOrder=PO20251222000123"}})
                          .dump());
    shoot("share-sheet-link");
    const auto picture = data / "shareImage.png";
    std::filesystem::copy_file(
        std::filesystem::path(PELORA_BINARY_DIR) / "res/DesktopOverlay/LoginCard.png", picture);
    send("SHARE_SNS",
         json({{"platform", "WechatTimeline"}, {"shareImageName", picture.string()}}).dump());
    shoot("share-sheet-picture");
    // The checks in this test go no further than the two cards being visible; the look itself is
    // left to the saved pictures.
    EXPECT_NE(app.findVisible("shareCard"), nullptr);
}

}  // namespace
}  // namespace pelora
