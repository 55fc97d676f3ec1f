/*
 * Drives Startup from its version request, through an optional asset update, to the hand-over to
 * the main scene. The fixture passes in two callbacks: one stores each update job with its events,
 * so that a test can fire progress, success or error itself, and the other counts hand-overs and
 * notes the clock. A scripted HTTP reply reaches Startup as a task posted to the director, so a
 * test queues the reply and then advances the app before it looks at the result. Saved versions,
 * the platform and files are set up before start(), because run() sends the request at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "native/RecordingNativeBridge.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "src/Startup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/TraceSink.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

// A fresh data folder and resource folder per test, an app context over the headless
// director, and a start-up whose update and main scene the test controls.
class StartupTest : public ::testing::Test {
  protected:
    // The folder name joins the process id and the test name, so test processes running side by
    // side do not share files. The initialisers run in the order the members are declared, not the
    // order written here.
    StartupTest()
        : root_(fs::temp_directory_path() /
                ("pelora-startup-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          files_(root_ / "data"),
          prefs_(Preferences::inMemory()),
          http_([this](std::function<void()> task) { app_.director().post(std::move(task)); }),
          context_({*prefs_, files_, native_, app_.director(), &http_}) {
        // An ofstream does not create missing folders, so this has to come before the address file
        // is written.
        fs::create_directories(root_ / "res" / "config");
        // The stream is a temporary: it is closed, and the text flushed, at the end of this
        // statement, before a test can read the file.
        std::ofstream(root_ / "res" / "config" / "downloadURL.json")
            << R"({"hotupdate_android_txt":"http://u/android.txt","hotupdate_android_zip":"http://u/android.zip",
                  "hotupdate_ios_txt":"http://u/ios.txt","hotupdate_ios_zip":"http://u/ios.zip"})";
        // Start-up puts its three update folders ahead of this entry, which is how the search path
        // comes to four in the first test.
        files_.setSearchPaths({root_ / "res"});
        native_.setReply("LOAD_LOCAL_VERSION", R"({"data":{"nowVersionNum":7}})");
    }
    // Members are destroyed only after this body has run, so the fixture's hold on the start-up is
    // dropped by hand before the folder is removed.
    ~StartupTest() override {
        startup_.reset();
        fs::remove_all(root_);
    }

    // Nothing in the update callback finishes the update. It stays pending until the test calls
    // one of the stored events, so a test decides when, and how often, a download ends.
    void start() {
        startup_ = std::make_shared<Startup>(
            context_, http_,
            [this](const AssetUpdateJob& job, AssetUpdateEvents events) {
                jobs_.push_back(job);
                events_.push_back(std::move(events));
                // A dummy handle for the running update; it is not null, and its value means
                // nothing.
                return std::make_shared<int>(0);
            },
            [this] {
                ++handOvers_;
                handOverTime_ = app_.now();
                auto main = Scene::create();
                // Tells the main scene from "StartupScene" when a test asks for the running
                // scene's name.
                main->setName("MainScene");
                return main;
            });
        startup_->run();
    }

    std::string runningSceneName() { return app_.director().runningScene()->name(); }
    int clearLoadingCalls() {
        return static_cast<int>(native_.callsTo("CLEAR_LOADING_VIEW").size());
    }

    // The order of these members matters: files_ is built from root_, and context_ from prefs_,
    // files_, native_, app_ and http_. Destruction runs the other way, so context_ goes before the
    // objects it was built from.
    fs::path root_;
    test::HeadlessApp app_;
    FileUtils files_;
    std::unique_ptr<Preferences> prefs_;
    RecordingNativeBridge native_;
    test::ScriptedHttpClient http_;
    AppContext context_;
    std::shared_ptr<Startup> startup_;
    // jobs_ and events_ grow together: the same index in both belongs to the same update.
    std::vector<AssetUpdateJob> jobs_;
    std::vector<AssetUpdateEvents> events_;
    int handOvers_ = 0;
    // Stays at -1 until the main scene is asked for, a value the clock cannot give.
    double handOverTime_ = -1;
};

TEST_F(StartupTest, ShowsLoadingViewPutsUpdateFolderFirstAndAsksForTheVersion) {
    // Read before start(), which pushes this entry back from first to fourth place.
    const fs::path before = files_.searchPaths().front();
    start();
    ASSERT_FALSE(native_.callsTo("SHOW_LOADING_VIEW").empty());
    EXPECT_EQ(native_.callsTo("SHOW_LOADING_VIEW")[0].param, "");
    EXPECT_EQ(native_.callsTo("LOAD_LOCAL_VERSION")[0].param, "{}");
    const auto& paths = files_.searchPaths();
    ASSERT_EQ(paths.size(), 4u);
    const fs::path update = files_.writablePath() / "assetUpdate";
    EXPECT_EQ(paths[0], update / "src");
    EXPECT_EQ(paths[1], update / "res");
    // The folder itself, with or without its trailing separator.
    std::string third = paths[2].string();
    if (third.back() == '/')
        third.pop_back();
    EXPECT_EQ(third, update.string());
    EXPECT_EQ(paths[3], before);
    ASSERT_EQ(http_.requests().size(), 1u);
    EXPECT_EQ(http_.request(0).method, "GET");
    // No platform is set in this test, and the iOS address is the one expected; the next test sets
    // Android explicitly.
    EXPECT_EQ(http_.request(0).url, "http://u/ios.txt");
    EXPECT_EQ(runningSceneName(), "StartupScene");
}

TEST_F(StartupTest, AndroidAsksForTheAndroidPair) {
    // Has to precede start(): the address is chosen when the request goes out, inside run().
    context_.session().setTargetPlatform(TargetPlatform::android);
    prefs_->setString("saveUpdateVersion", "v1");
    start();
    http_.respondNext(200, R"({"version":"v2"})");
    app_.advance(0.05);
    ASSERT_EQ(jobs_.size(), 1u);
    EXPECT_EQ(jobs_[0].packageUrl, "http://u/android.zip");
    EXPECT_EQ(jobs_[0].versionUrl, "http://u/android.txt");
    EXPECT_EQ(jobs_[0].storageFolder, files_.writablePath());
    EXPECT_DOUBLE_EQ(jobs_[0].connectTimeoutSeconds, 3.0);
}

// Every way the version check can end hands over exactly once, 0.1 s after finishing.
TEST_F(StartupTest, HandsOverExactlyOnceWhateverTheAnswer) {
    struct Case {
        const char* name;
        long status;  // 0: transport failure
        const char* body;
        bool expectUpdate;
    };
    // The saved version is "v1". The 500 case carries a different version, "v9", to show that a
    // failed status rules out an update whatever the body says. The 206 case shows that 200 is not
    // the one status accepted.
    const Case cases[] = {
        {"same version", 200, R"({"version":"v1"})", false},
        {"empty 204", 204, "", false},
        {"server error", 500, R"({"version":"v9"})", false},
        {"not JSON", 200, "<html>", false},
        {"JSON but not an object", 200, "[1,2]", false},
        {"refused", 0, "", false},
        {"new version", 206, R"({"version":"v2","isDeleteOld":false})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app, bridge and preferences for each case, so the clock starts from zero and no
        // count carries over. Only files_ is shared with the fixture.
        test::HeadlessApp app;
        RecordingNativeBridge native;
        auto prefs = Preferences::inMemory();
        prefs->setString("saveUpdateVersion", "v1");
        test::ScriptedHttpClient http(
            [&](std::function<void()> t) { app.director().post(std::move(t)); });
        AppContext context({*prefs, files_, native, app.director(), &http});
        int handOvers = 0;
        double at = -1;
        int updates = 0;
        auto startup = std::make_shared<Startup>(
            context, http,
            [&](const AssetUpdateJob&, AssetUpdateEvents events) {
                ++updates;
                // Success arrives while the update callback is still running, before Startup has
                // been given the handle, which here is null as well.
                events.success();
                return std::shared_ptr<void>();
            },
            [&] {
                ++handOvers;
                at = app.now();
                return Scene::create();
            });
        startup->run();
        app.advance(1.0);
        c.status == 0 ? http.failNext() : http.respondNext(c.status, c.body);
        app.advance(10.0);
        EXPECT_EQ(handOvers, 1);
        // The reply is queued at 1.0 s, takes a frame (1/60 s) to be delivered, and the hand-over
        // follows 0.1 s later: about 1.117 s, with 0.02 s allowed for frame steps.
        EXPECT_NEAR(at, 1.0 + 1.0 / 60 + 0.1, 0.02);
        EXPECT_EQ(updates, c.expectUpdate ? 1 : 0);
        EXPECT_EQ(native.callsTo("CLEAR_LOADING_VIEW").size(), 1u);
        EXPECT_EQ(native.callsTo("CLEAR_LOADING_VIEW")[0].param, "{'delayTime':1.0}");
    }
}

TEST_F(StartupTest, UpdateSuccessRecordsTheVersionAndErrorKeepsTheOld) {
    prefs_->setString("saveUpdateVersion", "v1");
    start();
    http_.respondNext(200, R"({"version":"v2"})");
    app_.advance(0.5);
    ASSERT_EQ(events_.size(), 1u);
    // A download keeps the start-up screen for as long as it takes.
    app_.advance(30);
    EXPECT_EQ(handOvers_, 0);
    EXPECT_EQ(runningSceneName(), "StartupScene");
    events_[0].progress(50);
    // An error ends start-up just as a success does, but leaves the saved version at "v1", so the
    // next start would again see "v2" as new.
    events_[0].error(3);
    app_.advance(0.2);
    EXPECT_EQ(handOvers_, 1);
    EXPECT_EQ(prefs_->getString("saveUpdateVersion"), "v1");
    EXPECT_EQ(runningSceneName(), "MainScene");

    // A later success (of the same object) records the version without a second hand-over.
    events_[0].success();
    app_.advance(1);
    EXPECT_EQ(prefs_->getString("saveUpdateVersion"), "v2");
    EXPECT_EQ(handOvers_, 1);
}

// Each figure of the download reaches the loading view's bar and the trace; once start-up
// has finished (the view is going), only the trace hears of it.
TEST_F(StartupTest, DownloadProgressMovesTheLoadingBarAndIsTraced) {
    struct Percents : TraceSink {
        void trace(std::string_view kind, const nlohmann::ordered_json& fields) override {
            if (kind == "updateProgress")
                seen.push_back(fields.at("percent").get<int>());
        }
        std::vector<int> seen;
    } trace;
    context_.diagnostics().setTraceSink(&trace);
    start();
    http_.respondNext(200, R"({"version":"v2"})");
    app_.advance(0.5);
    ASSERT_EQ(events_.size(), 1u);
    for (int percent : {0, 40, 100})
        events_[0].progress(percent);
    const auto bar = native_.callsTo(Startup::kLoadingProgressService);
    ASSERT_EQ(bar.size(), 3u);
    EXPECT_EQ(bar[0].param, R"({"percent":0})");
    EXPECT_EQ(bar[1].param, R"({"percent":40})");
    EXPECT_EQ(bar[2].param, R"({"percent":100})");
    EXPECT_EQ(trace.seen, (std::vector<int>{0, 40, 100}));

    events_[0].error(3);
    events_[0].progress(100);
    // The bar stays at three calls after the error, while the trace gains a fourth entry from the
    // same progress call.
    EXPECT_EQ(native_.callsTo(Startup::kLoadingProgressService).size(), 3u);
    EXPECT_EQ(trace.seen.size(), 4u);

    // Progress that arrives after start-up has gone reaches nobody.
    auto late = events_[0].progress;
    startup_.reset();
    late(100);
    EXPECT_EQ(trace.seen.size(), 4u);
    // The sink is a local of this test and context_ outlives it, so it must be detached before the
    // test returns.
    context_.diagnostics().setTraceSink(nullptr);
}

TEST_F(StartupTest, FirstStartCountsAnyVersionAsNew) {
    // No version is saved beforehand, so even "1" differs from what the preferences hold.
    start();
    http_.respondNext(200, R"({"version":"1"})");
    app_.advance(0.1);
    ASSERT_EQ(events_.size(), 1u);
    events_[0].success();
    app_.advance(0.2);
    EXPECT_EQ(prefs_->getString("saveUpdateVersion"), "1");
    EXPECT_EQ(handOvers_, 1);
}

TEST_F(StartupTest, NoReplyHandsOverAfterFiveSecondsAndALateReplyIsIgnored) {
    start();
    app_.advance(4.99);
    EXPECT_FALSE(startup_->isFinished());
    // Crosses the limit: 4.99 + 0.02 = 5.01 s. The hand-over then comes 0.1 s after the time-out,
    // at about 5.1 s.
    app_.advance(0.02);
    EXPECT_TRUE(startup_->isFinished());
    app_.advance(0.2);
    EXPECT_EQ(handOvers_, 1);
    EXPECT_NEAR(handOverTime_, 5.1, 0.02);
    app_.advance(1.0);  // now at 6.2 s: the start-up scene has gone
    http_.respondNext(200, R"({"version":"v5"})");
    app_.advance(1.0);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(handOvers_, 1);
    EXPECT_EQ(clearLoadingCalls(), 1);
}

TEST_F(StartupTest, ReplyJustAfterTheTimeOutStillStartsTheDownloadOnce) {
    start();
    // One frame past the limit: the check has timed out, but the hand-over is still nearly 0.1 s
    // away. A reply in that gap is still acted on, and its success saves "v5" without a second
    // hand-over.
    app_.advance(5.0 + 1.0 / 60);
    ASSERT_TRUE(startup_->isFinished());
    http_.respondNext(200, R"({"version":"v5"})");
    app_.advance(0.04);  // 0.05 s after the time-out, before the hand-over
    EXPECT_EQ(events_.size(), 1u);
    events_[0].success();
    app_.advance(1.0);
    EXPECT_EQ(handOvers_, 1);
    EXPECT_EQ(clearLoadingCalls(), 1);
    EXPECT_EQ(prefs_->getString("saveUpdateVersion"), "v5");
}

TEST_F(StartupTest, DeleteOldRemovesTheUpdateFolderBeforeInstalling) {
    const fs::path update = files_.writablePath() / "assetUpdate";
    fs::create_directories(update / "res");
    // A file inside a subfolder, so the removal has to be recursive.
    std::ofstream(update / "res" / "old.txt") << "old";
    prefs_->setString("saveUpdateVersion", "v1");
    start();
    http_.respondNext(200, R"({"version":"v2","isDeleteOld":true})");
    app_.advance(0.05);
    // Checked while the update is still pending, since the test has not fired success: the folder
    // goes before anything new is reported as installed.
    EXPECT_FALSE(fs::exists(update));
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(StartupTest, MissingAddressesSkipTheCheckButStillHandOver) {
    fs::remove(root_ / "res" / "config" / "downloadURL.json");
    start();
    EXPECT_TRUE(http_.requests().empty());
    // Far less than the five-second time-out: with no request sent, there is no reply to wait for.
    app_.advance(0.2);
    EXPECT_EQ(handOvers_, 1);
}

TEST_F(StartupTest, StartupScreenTakesEveryTouch) {
    start();
    bool reached = false;
    auto below = std::make_shared<TouchListener>();
    // The assignment both records the touch and returns true to claim it.
    below->onBegan = [&](const Touch&) { return reached = true; };
    auto probe = Node::create();
    probe->setTouchListener(below);
    // At z -1 the probe lies beneath the scene's other children, so the tap gets to it only if
    // nothing above takes the touch first.
    app_.director().runningScene()->addChild(probe, -1);
    app_.tapAt({375, 667});
    EXPECT_FALSE(reached);
}

}  // namespace
}  // namespace pelora
