/*
 * Follows the picture detail screen from its record to its removal. The record's picture names
 * become one list panel each, the downloads start once the content has slid in, and each
 * UPDATE_SCROLL_VIEW message counts one arrival until the last one triggers the layout. The
 * fixture plays the native layer by resizing a panel and posting that message, and moves time by
 * hand, so the tests can stop just before and just after each 0.3 second step. Other cases close
 * the screen or drop its parent midway and check that neither the screen nor its message listener
 * survives. The last one draws real frames and samples a few pixels.
 */
#include "src/app/views/DollMain/GoodDetail/GoodDetail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/render/Renderer.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/ScrollManager.h"
#include "src/app/views/DollMain/GoodDetail/GoodDetailRules.h"
#include "tests/app/common/AppFixture.h"

namespace pelora {
namespace {

using nlohmann::json;
using test::kWinH;
using test::kWinW;

TEST(GoodDetailRules, PictureNamesComeFromItemImgOrElseTheCardPicture) {
    // Sixty names, p0 to p59, exceed the limit on detail pictures. The final checks expect the
    // surplus to be cut from the end, leaving p49 as the last name.
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += (i ? "|p" : "p") + std::to_string(i);
    struct Case {
        const char* name;
        json record;
        std::vector<std::string> pictures;
        json itemImgAfter;  // null: no itemImg written
    };
    // The text is split at every bar and empty pieces are kept, so "a||b|" gives four names, two
    // of them empty. An itemImg that is absent, empty or not text falls back to img, which is then
    // written into itemImg as well.
    const Case cases[] = {
        {"three in order", {{"itemImg", "a|b|c"}, {"img", "card"}}, {"a", "b", "c"}, "a|b|c"},
        {"absent", {{"img", "card"}}, {"card"}, "card"},
        {"empty", {{"itemImg", ""}, {"img", "card"}}, {"card"}, "card"},
        {"not a text", {{"itemImg", 7}, {"img", "card"}}, {"card"}, "card"},
        {"empty pieces count", {{"itemImg", "a||b|"}}, {"a", "", "b", ""}, "a||b|"},
        {"neither", {{"itemImg", nullptr}}, {}, nullptr},
        {"not an object", json::array(), {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function may write itemImg into the record it is given, so each case works on a copy
        // of its constant input.
        json record = c.record;
        EXPECT_EQ(detailPictureNames(record), c.pictures);
        // The object test has to come first, because value() throws on JSON that is not an object,
        // such as the array case.
        if (c.itemImgAfter.is_null())
            EXPECT_FALSE(record.is_object() && record.value("itemImg", json()).is_string());
        else
            EXPECT_EQ(record.at("itemImg"), c.itemImgAfter);
    }
    json record = {{"itemImg", many}};
    const auto pictures = detailPictureNames(record);
    // This must stop the test on a mismatch, since back() on an empty vector is undefined.
    ASSERT_EQ(pictures.size(), kMaxDetailPictures);
    EXPECT_EQ(pictures.back(), "p49");
}

class GoodDetailTest : public ::testing::Test, protected test::AppFixture {
  protected:
    // The scene and the caller both hold the screen afterwards. A test that expects it to be freed
    // must let go of the returned pointer too.
    std::shared_ptr<goodDetail> open(const json& record) {
        auto screen = goodDetail::create(context, record);
        app.scene().addChild(screen, 100);
        return screen;
    }
    // What the native layer does when picture `i` arrives: the panel takes the picture's
    // height, and the message follows.
    void arrive(size_t i, float height) {
        // The parent is held weakly. Once the screen has gone, lock() gives null and only the
        // message is posted, which is how the closing tests imitate a late download.
        if (auto panel = native.downloads().at(i).parent.lock())
            panel->setContentSize({panel->contentSize().width, height});
        native.postMessage("UPDATE_SCROLL_VIEW");
    }
    ScrollView& scroll(goodDetail& screen) {
        return *seekWidgetByName<ScrollView>(static_cast<Node&>(screen), "ScrollView_1");
    }
    Node& spinner(goodDetail& screen) { return *WidgetLookup::findNode(screen, "detailSpinner"); }
    // Returns copies of the positions, so a result taken earlier can be compared with the list
    // after further arrivals.
    std::vector<float> itemYs(goodDetail& screen) {
        std::vector<float> ys;
        for (const ItemEntry& entry : screen.loader()->itemList())
            ys.push_back(entry.itemPanel->positionY());
        return ys;
    }
};

TEST_F(GoodDetailTest, LayoutHoldsEveryNameTheScreenLooksUp) {
    using Check = std::function<bool(Node&, const std::string&)>;
    // The pointer argument only carries the type T and its null value is never read. It spares the
    // table the clumsy syntax that explicit template arguments need on a generic lambda.
    auto is = []<class T>(T*) -> Check {
        return [](Node& root, const std::string& name) {
            return findWidgetByName<T>(root, name) != nullptr;
        };
    };
    const std::pair<const char*, Check> names[] = {
        {"Button_close", is((Button*)nullptr)}, {"ScrollView_1", is((ScrollView*)nullptr)},
        {"Panel_temple", is((Panel*)nullptr)},  {"Panel_title", is((Panel*)nullptr)},
        {"Panel_info", is((Panel*)nullptr)},
    };
    // The bare layout is loaded instead of an opened screen, because an opened screen no longer
    // has Panel_temple, Panel_title and Panel_info, as the next test shows.
    WidgetPtr root = context.loadLayout(goodDetail::kLayout);
    for (const auto& [name, check] : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(check(*root, name));
    }
}

TEST_F(GoodDetailTest, OpensOverABackdropWithTheListHiddenBehindASpinner) {
    auto screen = open({{"itemImg", "a|b|c"}});
    ASSERT_FALSE(screen->children().empty());
    // A cast to a reference throws if the first child is not a Panel. Being the first child
    // matters, as the backdrop has to lie beneath the content.
    auto& backdrop = dynamic_cast<Panel&>(*screen->children().front());
    EXPECT_EQ(backdrop.name(), "bgCover");
    EXPECT_TRUE(backdrop.isSwallowTouches());
    EXPECT_EQ(backdrop.contentSize(), Size(kWinW, kWinH));

    EXPECT_FALSE(scroll(*screen).isVisible());
    EXPECT_FALSE(scroll(*screen).isScrollBarEnabled());
    EXPECT_TRUE(scroll(*screen).isBounceEnabled());
    EXPECT_EQ(dynamic_cast<ImageView&>(spinner(*screen)).pictureName(), "HudLayer/LoadingIcon.png");
    EXPECT_EQ(spinner(*screen).position(), Vec2(187.5f, 333.5f));
    for (const char* gone : {"Panel_temple", "Panel_title", "Panel_info"})
        EXPECT_EQ(WidgetLookup::findNode(*screen, gone), nullptr) << gone;
    EXPECT_EQ(screen->loader()->hasNextPage(), false);

    // The content slides up from one window below; the pictures are asked for on arrival.
    Node& content = *WidgetLookup::findNode(*screen, "Panel_root");
    EXPECT_FLOAT_EQ(content.positionY(), -kWinH);
    // Stopping at 0.29 and then adding 0.01 brackets the end of the 0.3 second slide: no download
    // may have started before it, and all three must have started at it.
    app.advance(0.29);
    EXPECT_TRUE(native.downloads().empty());
    const float turned = spinner(*screen).rotation();
    // The spinner has to be turning while the content is still sliding, not only once the
    // downloads begin.
    EXPECT_GT(turned, 90);
    app.advance(0.01);
    EXPECT_FLOAT_EQ(content.positionY(), 0);

    ASSERT_EQ(native.downloads().size(), 3u);
    const char* expected[] = {"a.png", "b.png", "c.png"};
    const auto& items = screen->loader()->itemList();
    ASSERT_EQ(items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& call = native.downloads()[i];
        EXPECT_EQ(call.name, expected[i]);
        EXPECT_EQ(call.placeholder, "Image/PhotoLoading.png");
        EXPECT_EQ(call.index, 5);
        EXPECT_EQ(call.mode, 2);
        EXPECT_EQ(call.parent.lock(), items[i].itemPanel) << "in list order";
        EXPECT_TRUE(items[i].itemPanel->isVisible());
    }
    // The first at the top, each under the one before.
    EXPECT_GT(items[0].itemPanel->positionY(), items[1].itemPanel->positionY());
    EXPECT_GT(items[1].itemPanel->positionY(), items[2].itemPanel->positionY());
}

TEST_F(GoodDetailTest, TheListIsLaidOutOnceAfterTheLastPictureAndShown0Point3sLater) {
    auto screen = open({{"itemImg", "a|b|c"}});
    app.advance(0.3);
    const std::vector<float> before = itemYs(*screen);

    // Only two of the three pictures arrive, and the following second is far longer than the 0.3
    // second delay, so a layout timer started too early would show up here.
    arrive(0, 100);
    arrive(1, 200);
    app.advance(1);
    EXPECT_EQ(screen->arrivedCount(), 2u);
    EXPECT_EQ(itemYs(*screen), before) << "messages before the last only count";
    EXPECT_FALSE(scroll(*screen).isVisible());

    arrive(2, 300);
    app.advance(0.29);
    EXPECT_FALSE(scroll(*screen).isVisible());
    EXPECT_TRUE(spinner(*screen).isVisible());
    app.advance(0.01);
    EXPECT_TRUE(scroll(*screen).isVisible());
    EXPECT_FALSE(spinner(*screen).isVisible());

    // Each picture 12 apart, 15 more below the last.
    EXPECT_EQ(itemYs(*screen), (std::vector<float>{-112, -324, -636}));
    EXPECT_FLOAT_EQ(screen->loader()->itemList().back().totalHeight, 112 + 212 + 312 + 15);
    EXPECT_FLOAT_EQ(scroll(*screen).innerContainerSize().height, 651);
    // The top of the list shows first.
    const ScrollView& view = scroll(*screen);
    // With the origin at the bottom, offsetting the inner container by the view height less 651
    // lines up the two top edges.
    EXPECT_FLOAT_EQ(scroll(*screen).innerContainerPosition().y, view.contentSize().height - 651);

    // A stray message afterwards changes nothing.
    arrive(0, 50);
    app.advance(0.5);
    EXPECT_EQ(itemYs(*screen), (std::vector<float>{-112, -324, -636}));
}

TEST_F(GoodDetailTest, ACardPictureStandsInForMissingDetailPictures) {
    auto screen = open({{"img", "doll_07"}, {"itemId", 7}});
    // The fallback name is written into the screen's own record, and the other fields are kept.
    EXPECT_EQ(screen->record().at("itemImg"), "doll_07");
    EXPECT_EQ(screen->record().at("itemId"), 7);
    app.advance(0.3);
    ASSERT_EQ(native.downloads().size(), 1u);
    EXPECT_EQ(native.downloads()[0].name, "doll_07.png");
    arrive(0, 400);
    app.advance(0.3);
    EXPECT_TRUE(scroll(*screen).isVisible());
}

TEST_F(GoodDetailTest, ARecordWithoutPicturesShowsItsEmptyListInsteadOfSpinning) {
    auto screen = open({{"itemId", 9}});
    // Allows for the 0.3 second slide and another 0.3 seconds after it. With no picture to wait
    // for, no message will ever come, so the screen has to reveal the list by itself.
    app.advance(0.6);
    EXPECT_TRUE(native.downloads().empty());
    EXPECT_TRUE(scroll(*screen).isVisible());
    EXPECT_FALSE(spinner(*screen).isVisible());
}

TEST_F(GoodDetailTest, ClosingBeforeThePicturesArriveLeavesNothingBehind) {
    struct Case {
        const char* name;
        double openFor;
        size_t downloads;
    };
    // At 0.1 seconds the slide is still running and nothing has been requested. At 0.5 seconds all
    // three downloads are out, and one of them is reported before the close.
    const Case cases[] = {
        {"during the slide-in", 0.1, 0},
        {"while loading", 0.5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one native recorder, so without this the counts of sounds and downloads
        // would include those of the case before.
        native.clearRecords();
        std::weak_ptr<goodDetail> weak;
        {
            // The strong pointer lives only in this inner block. Afterwards the test holds just
            // the weak one, so expiry shows that nothing else keeps the screen.
            auto screen = open({{"itemImg", "a|b|c"}});
            weak = screen;
            app.advance(c.openFor);
            if (c.downloads)
                arrive(0, 100);
        }
        app.tap("Button_close");
        ASSERT_EQ(native.effects().size(), 1u);
        EXPECT_EQ(native.effects()[0].path, kClickButtonSound);
        app.tap("Button_close");  // once is enough
        EXPECT_EQ(native.effects().size(), 1u);

        // Closing also takes 0.3 seconds: just before that the screen is still attached, and one
        // frame after it the screen must be destroyed.
        app.advance(0.29);
        ASSERT_FALSE(weak.expired());
        EXPECT_NE(weak.lock()->parent(), nullptr);
        app.advance(0.01);
        app.frame();
        EXPECT_TRUE(weak.expired());
        EXPECT_FALSE(context.notifications().hasMessageListener("UPDATE_SCROLL_VIEW"));
        EXPECT_EQ(native.downloads().size(), c.downloads);

        // The download records outlive the screen, so pictures can still be reported after it has
        // closed. Nothing may react to their messages.
        for (size_t i = 0; i < c.downloads; ++i)
            arrive(i, 200);
        app.advance(1);
        EXPECT_EQ(app.findVisible("ScrollView_1"), nullptr);
    }
    EXPECT_EQ(traces.of("screen").back(),
              (nlohmann::ordered_json{{"name", "goodDetail"}, {"event", "close"}}));
}

TEST_F(GoodDetailTest, ARoomClosedWithTheDetailOpenTakesItsHandlerAlong) {
    auto room = Node::create();
    app.scene().addChild(room);
    auto screen = goodDetail::create(context, {{"itemImg", "a|b"}});
    room->addChild(screen, 100);
    app.advance(0.3);
    std::weak_ptr<goodDetail> weak = screen;
    // The screen is owned by this pointer and by the room. Both have to go, and the close button
    // is never pressed, so the listener must be removed by the destruction itself.
    screen.reset();
    room->removeFromParent();
    room.reset();
    app.frame();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(context.notifications().hasMessageListener("UPDATE_SCROLL_VIEW"));
    arrive(0, 100);
    arrive(1, 100);
    app.advance(1);
}

// A shot of the shown list over a room stand-in, kept for people to look at; the few
// pixels checked are the ones a broken layout gets wrong first.
TEST_F(GoodDetailTest, TheShownListLooksLikeTheDesign) {
    // Stands in for the native layer's picture. The name lets the test find it again inside its
    // panel, and the anchor at the lower left makes it grow from the panel's corner when it is
    // resized.
    native.setImageFactory([](const RecordingNativeBridge::DownloadCall&) {
        auto image = ImageView::create("Demo/Doll.png");
        image->setAnchorPoint({0, 0});
        image->setName("dollPicture");
        return image;
    });
    auto room = Panel::create();
    room->setContentSize({kWinW, kWinH});
    room->setBackgroundColor({40, 160, 200});
    app.scene().addChild(room);
    auto screen = goodDetail::create(context, {{"itemImg", "a|b|c"}});
    room->addChild(screen, 100);
    auto renderer = Renderer::createHeadless({750, 1334});
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "GoodDetail";
    std::filesystem::create_directories(folder);
    // Past the slide but with no picture reported, so this frame shows the spinner.
    app.advance(0.4);
    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "loading.png").string());
    const float heights[] = {300, 180, 260};
    for (size_t i = 0; i < 3; ++i) {
        auto panel = native.downloads().at(i).parent.lock();
        ASSERT_TRUE(panel);
        // arrive() resizes only the panel, so the picture inside has to be given the same height
        // by hand.
        panel->getChildByName("dollPicture")->setContentSize({375, heights[i]});
        arrive(i, heights[i]);
    }
    app.advance(0.6);

    renderer->drawFrame(app.scene());
    renderer->saveFrame((folder / "shown.png").string());
    TexturePtr frame = renderer->readFrame();
    // Rows from the top: the dimmed room above the sheet, the pink header, the cream gap
    // under the first picture.
    const Color4B room_ = frame->pixelAt(20, 50);
    EXPECT_LT(room_.b, 200) << "the room shows through the 20 % backdrop";
    EXPECT_GT(room_.b, 100);
    const Color4B header = frame->pixelAt(20, 160);
    EXPECT_GT(header.r, 230);
    EXPECT_LT(header.g, 140);
    // The first picture spans 600 pixels from 12 (24 pixels) below the header.
    const Color4B gap = frame->pixelAt(20, 214 + 24 + 600 + 12);
    EXPECT_EQ(gap.r, 0xFF);
    EXPECT_EQ(gap.g, 0xF6);
    EXPECT_EQ(gap.b, 0xE9);
}

}  // namespace
}  // namespace pelora
