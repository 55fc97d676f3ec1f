/*
 * Follows the result of the player's last round from the server's reply to the card shown over the
 * lobby. The first test checks the parsing alone: a reply becomes an optional card, and a doll id
 * becomes a catalogue query. The fixture then opens a real lobby, which sends its requests on its
 * own; a test answers the queryLastRound.json request and looks at the widgets, the queries and
 * the screen traces that follow. The catalogue text and the list of queries belong to the fixture
 * and are shared with the lobby through a callback, so a test sets the catalogue before it
 * answers.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollMain/LastRound/LastRoundLayer.h"
#include "src/app/views/DollMain/LastRound/LastRoundRules.h"
#include "src/app/views/DollMain/MainLayer/MainLayer.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/views/DollMain/SignInApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

std::string lastRoundReply(const std::string& outcome = "FAIL") {
    return json{{"success", true},
                {"lastRound",
                 {{"actionId", 41},
                  {"dollId", 2},
                  {"dollName", "奶糖兔兔"},
                  {"machineId", 2002},
                  {"isSuccess", outcome},
                  {"time", "2024-05-06 21:14:05"}}}}
        .dump();
}

TEST(LastRoundRules, OnlyAFinishedRoundMakesACard) {
    // The result is an optional, so it must be asserted before the fields are read; going through
    // an empty one would be undefined behaviour.
    auto card = lastRound::lastRoundOf(json::parse(lastRoundReply("SUCCESS")));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->dollId, 2);
    EXPECT_EQ(card->dollName, "奶糖兔兔");
    EXPECT_TRUE(card->won);
    EXPECT_EQ(card->time, "2024-05-06 21:14:05");
    EXPECT_FALSE(lastRound::lastRoundOf(json::parse(lastRoundReply("FAIL")))->won);

    // An empty result covers a null or absent round, a round still "PLAYING", one without an
    // outcome, and JSON of the wrong shape, including an array at the top level.
    for (const char* reply : {R"({"success":true,"lastRound":null})", R"({"success":true})",
                              R"({"lastRound":{"isSuccess":"PLAYING","dollId":2}})",
                              R"({"lastRound":{"dollId":2}})", R"({"lastRound":"FAIL"})", "[]"})
        EXPECT_FALSE(lastRound::lastRoundOf(json::parse(reply))) << reply;

    // A doll id that is not a number leaves the picture out, not the card.
    auto odd = lastRound::lastRoundOf(
        json::parse(R"({"lastRound":{"isSuccess":"FAIL","dollId":"2; drop table doll_item"}})"));
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->dollId);
    EXPECT_EQ(lastRound::dollQuery(2),
              "select t.img as itemImg,t.img_detail as imgDetail,t.name as itemName from "
              "doll_item t where t.biz_id = 2");
}

// The lobby over a plain scene, with a stand-in catalogue that records what it is asked.
class LastRoundTest : public ::testing::Test, public SignInApp {
  protected:
    // The user and the theme data are put in place here, before open() creates a lobby that reads
    // from the same context.
    LastRoundTest() {
        preferences->setString("userId", "10001");
        preferences->setString("userToken", "t-1");
        context.setMainDataManager(MainDataManager::load(files));
    }

    mainLayer& open() {
        host = Scene::create();
        app.director().replaceScene(host);
        app.frame();
        lobby = mainLayer::create(context);
        // The reader goes in between create and addChild, so it is there before the lobby joins
        // the scene. It captures the fixture and reads the catalogue at call time, so a later
        // change to that member still takes effect.
        lobby->setCatalogueReader([this](AppContext&, std::string_view query) {
            queries.emplace_back(query);
            return catalogue;
        });
        host->addChild(lobby, 1);
        app.frame();
        return *lobby;
    }
    // Counts direct children of the lobby by name, so a card hung anywhere else would not be
    // found.
    size_t cards() {
        size_t count = 0;
        for (const auto& child : lobby->children())
            count += child->name() == LastRoundLayer::kName ? 1 : 0;
        return count;
    }
    // The cast is unchecked: the name must belong to a Text widget.
    std::string textOf(const char* name) { return static_cast<Text&>(app.require(name)).string(); }

    std::shared_ptr<mainLayer> lobby;
    std::optional<std::string> catalogue =
        R"([{"itemImg":"doll_bunny","imgDetail":"360x480","itemName":"奶糖兔兔"}])";
    std::vector<std::string> queries;
};

TEST_F(LastRoundTest, TheLobbyAsksBesideItsDollsAndShowsARoundOnceUntilClosed) {
    open();
    EXPECT_EQ(requestsTo("queryDoll.json"), 1u);
    EXPECT_EQ(requestsTo("queryLastRound.json"), 1u);
    // The fixture's token is "t-1", yet the recorded body shows '***' in its place.
    EXPECT_EQ(lastBody("queryLastRound.json"), "requestData={'userToken':'***'}");

    reply("queryLastRound.json", lastRoundReply("FAIL"));
    ASSERT_EQ(cards(), 1u);
    EXPECT_EQ(textOf("lastRoundTitle"), "上一局结果");
    EXPECT_EQ(textOf("lastRoundName"), "奶糖兔兔");
    EXPECT_EQ(textOf("lastRoundResult"), "没有抓中");
    EXPECT_EQ(textOf("lastRoundTime"), "2024-05-06 21:14:05");
    // Comparing the whole list proves that the card asks the catalogue exactly once, and for the
    // doll id 2 from the reply.
    EXPECT_EQ(queries, std::vector<std::string>{lastRound::dollQuery(2)});
    EXPECT_TRUE(app.findVisible("lastRoundDoll"));
    EXPECT_EQ(static_cast<ImageView&>(app.require("lastRoundResultPill")).pictureName(),
              "DollMain/LastRoundLost.png");
    // Asserted first because back() on an empty list is undefined behaviour.
    ASSERT_FALSE(traces.of("screen").empty());
    EXPECT_EQ(traces.of("screen").back()["name"], "LastRoundLayer");
    EXPECT_EQ(traces.of("screen").back()["event"], "open");

    app.tap("lastRoundClose");
    app.frame();
    EXPECT_EQ(cards(), 0u);
    EXPECT_FALSE(app.findVisible("lastRoundTitle"));
    EXPECT_EQ(traces.of("screen").back()["event"], "close");
    // The lobby itself stays as it was.
    EXPECT_EQ(lobby->parent(), host.get());
}

TEST_F(LastRoundTest, AWonRoundSaysSoAndUsesTheServersNameWithoutACatalogueRow) {
    // With no catalogue row the name can only come from the reply's dollName, and the picture has
    // nothing to show, so it stays hidden.
    catalogue = "[]";
    open();
    reply("queryLastRound.json", lastRoundReply("SUCCESS"));
    ASSERT_EQ(cards(), 1u);
    EXPECT_EQ(textOf("lastRoundResult"), "抓中啦！");
    EXPECT_EQ(textOf("lastRoundName"), "奶糖兔兔");
    EXPECT_FALSE(app.findVisible("lastRoundDoll"));
}

TEST_F(LastRoundTest, NoRoundAFailureOrALateReplyShowNothing) {
    open();
    reply("queryLastRound.json", R"({"success":true,"lastRound":null})");
    EXPECT_EQ(cards(), 0u);

    // A failure is quiet: the lobby does not toast about a notice the player never asked for.
    auto second = mainLayer::create(context);
    host->addChild(second, 2);
    reply("queryLastRound.json", R"({"success":false,"resultDesc":"unknown user token"})");
    EXPECT_TRUE(toasts().empty());
    second->removeFromParent();

    // A lobby gone before its reply: nothing is shown and nothing breaks.
    auto third = mainLayer::create(context);
    std::weak_ptr<mainLayer> watch = third;
    // The request's index is taken while the lobby is alive, so that the reply can still be
    // delivered to that request afterwards. The lobby was never added to a scene, which leaves
    // this pointer as the owner to drop; the expiry check proves that the reply really comes too
    // late.
    const size_t index = pending("queryLastRound.json");
    third.reset();
    app.frame();
    ASSERT_TRUE(watch.expired());
    http.respond(index, 200, lastRoundReply());
    app.frame();
    EXPECT_FALSE(app.findVisible("lastRoundTitle"));
}

// Both cards over the lobby, kept for people to look at.
TEST_F(LastRoundTest, TheCardLooksLikeOurCards) {
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "LastRound";
    std::filesystem::create_directories(folder);
    auto renderer = Renderer::createHeadless({750, 1334});
    open();
    reply("queryLastRound.json", lastRoundReply("FAIL"));
    app.advance(0.2);
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "lost.png").string());
    // The pixels are read from the losing card's frame, before the winning card is drawn. Heights
    // are counted from the bottom and turned into rows: 760 becomes 574 and 1000 becomes 334.
    TexturePtr frame = renderer->readFrame();
    // The card is white in its middle, its title band pink (left of the white title).
    const Color4B middle = frame->pixelAt(120, 1334 - 760);
    // Limits instead of exact colours leave room for small rendering differences: near white needs
    // more than 240 of 255, and the pink band needs high red with clearly lower green.
    EXPECT_GT(middle.r, 240);
    EXPECT_GT(middle.g, 240);
    const Color4B band = frame->pixelAt(220, 1334 - 1000);
    EXPECT_GT(band.r, 230);
    EXPECT_LT(band.g, 140);

    // This card is built directly instead of through a reply. The losing card is still open, so
    // the new one is added at order 200 to be drawn over it.
    auto won = LastRoundLayer::create(
        context, *lastRound::lastRoundOf(json::parse(lastRoundReply("SUCCESS"))),
        [this](AppContext&, std::string_view) { return catalogue; });
    lobby->addChild(won, 200);
    app.advance(0.2);
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "won.png").string());
}

}  // namespace
}  // namespace pelora::test
