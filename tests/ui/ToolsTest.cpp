/*
 * Builds the demo screen and the layout preview for real, with a headless app for the demo and PNG
 * files on disk for the preview. The demo tests look up widgets by name, tap them and check that
 * the tree is released afterwards. The preview tests render layouts into a folder under the build
 * directory and load the pictures back to check their size, so a fault in either writing or
 * loading shows up.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/render/Texture.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "tests/support/HeadlessApp.h"
#include "tools/EngineDemo.h"
#include "tools/LayoutPreview.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

TEST(EngineDemo, ShowsItsRowsAndCountsTaps) {
    test::HeadlessApp app;
    EngineDemo demo{EngineDemo::layouts()};
    app.scene().addChild(demo.root());

    EXPECT_EQ(app.findVisible("Panel_row"), nullptr);  // the template is gone
    EXPECT_NE(app.findVisible("Panel_row_1"), nullptr);
    // The last rows lie below the visible part of the list, so this one is looked up in the tree
    // and not among what is visible.
    EXPECT_NE(findWidgetByName<Widget>(demo.root(), "Panel_row_12"), nullptr);
    auto list = seekWidgetByName<ScrollView>(demo.root(), "ScrollView_rows");
    EXPECT_GT(list->innerContainerSize().height, list->contentSize().height);

    Node& doll = app.require("Image_doll");
    EXPECT_GT(doll.numberOfRunningActions(), 0u);
    // Having an action is not enough; the changed scale shows that it really runs as time passes.
    app.advance(0.3);
    EXPECT_NE(doll.scaleX(), 1.0f);

    app.tap("Button_go");
    app.tap("Button_go");
    EXPECT_EQ(demo.clicks(), 2);
    EXPECT_EQ(seekWidgetByName<Text>(demo.root(), "Text_count")->string(), "点击次数：2");
}

TEST(EngineDemo, NothingOfTheScreenOutlivesIt) {
    test::HeadlessApp app;
    // Weak pointers watch the widgets without owning them, so one that survives the block is held
    // by something else, such as a listener or a running action that forms a cycle.
    std::vector<std::weak_ptr<Widget>> parts;
    {
        EngineDemo demo{EngineDemo::layouts()};
        app.scene().addChild(demo.root());
        for (const char* name : {"Panel_root", "Button_go", "Image_doll", "Text_count",
                                 "ScrollView_rows", "Panel_row_3"}) {
            parts.push_back(seekWidgetByName<Widget>(demo.root(), name));
        }
        app.tap("Button_go");  // a hop is under way when the screen goes
        // Takes the screen out of the scene while the demo still exists. The end of the block then
        // destroys the demo and with it the last expected owner.
        demo.root()->removeFromParent();
    }
    app.advance(1.0);
    for (const auto& part : parts)
        EXPECT_TRUE(part.expired());
}

TEST(LayoutPreview, DrawsALayoutAtEitherSize) {
    const fs::path folder = fs::path(PELORA_BINARY_DIR) / "test-output" / "preview";
    // Clears pictures of an earlier run; an old x.png would otherwise fail the check at the end
    // that a failed render writes nothing.
    fs::remove_all(folder);
    LayoutPreview preview;
    const struct {
        LayoutPreview::Output output;
        int width, height;
    } cases[] = {{LayoutPreview::Output::Design, 750, 1334},
                 {LayoutPreview::Output::Half, 375, 667}};
    for (const auto& c : cases) {
        const fs::path png = folder / (std::to_string(c.width) + ".png");
        preview.render("UiFixtureLayer", png.string(), c.output);
        TexturePtr picture = Texture::load(png.string(), "preview");
        EXPECT_EQ(picture->width(), c.width);
        EXPECT_EQ(picture->height(), c.height);
        // An opaque pixel in the middle shows that something was drawn, as a blank picture would
        // have the right size too.
        EXPECT_EQ(picture->alphaAt(c.width / 2, c.height / 2), 255);
    }
    EXPECT_THROW(
        preview.render("NoSuchLayer", (folder / "x.png").string(), LayoutPreview::Output::Half),
        LayoutError);
    EXPECT_FALSE(fs::exists(folder / "x.png"));
}

// Every layout file of the app, the desktop sheets, the tools and the fixtures is built and
// drawn off-screen, as a screen shows it: a broken file, an unknown key or a picture type
// mistake fails here with the layout's name, before any screen opens it.
TEST(LayoutPreview, EveryLayoutFileBuildsAndDrawsHeadless) {
    const std::vector<std::string> names = LayoutPreview::knownLayoutNames();
    // Guards the loop below: if the search for layouts found nothing, the loop would run zero
    // times and the test would pass.
    for (const char* expected :
         {"bottomLayer", "HudLayer", "LoadingView", "EngineDemoLayer", "UiFixtureLayer"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    const fs::path folder = fs::path(PELORA_BINARY_DIR) / "test-output" / "every-layout";
    LayoutPreview preview;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path png = folder / (name + ".png");
        // A broken layout is recorded as a failure and the loop goes on, so one run names every
        // layout that throws. Its picture is not loaded, since the render did not finish.
        try {
            preview.render(name, png.string(), LayoutPreview::Output::Half);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(Texture::load(png.string(), name)->width(), 375);
    }
}

}  // namespace
}  // namespace pelora
