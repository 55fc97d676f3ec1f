/*
 * Tests how JSON layouts become widget trees, and how those trees are searched, cloned and
 * arranged. A loader turns a layout name into a path and asks its resolver for the text; the tests
 * supply either a folder of the source tree or a map in memory. Lookups come in two forms, one
 * returning null and one throwing a LayoutError, and errorOf turns such an error into text so that
 * its wording can be checked. The later tests build lists and a web view in code; list positions
 * are measured from the bottom left, with y growing upwards.
 */
#include "platform/ui/LayoutLoader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WebView.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora {
namespace {

using ::testing::HasSubstr;

// Layouts served from memory, keyed by their relative path.
LayoutLoader::Resolver memory(std::map<std::string, std::string> files) {
    // The lambda owns the map, so the resolver stays valid after the caller's arguments are gone.
    // A path it does not hold gives nullopt, which the loader reports as a missing file.
    return [files = std::move(files)](const std::string& path) -> std::optional<std::string> {
        auto it = files.find(path);
        if (it == files.end())
            return std::nullopt;
        return it->second;
    };
}

// The UI tests' own layouts, beside them in the source tree.
LayoutLoader fixtureLayouts() {
    // The loader adds layouts/ and .json to the name, so UiFixtureLayer is read from
    // tests/ui/layouts/UiFixtureLayer.json.
    return LayoutLoader(
        LayoutLoader::folderResolver({std::string(PELORA_SOURCE_DIR) + "/tests/ui"}));
}

// Only LayoutError is turned into text; any other exception passes through and fails the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const LayoutError& e) {
        return e.what();
    }
    // Contains none of the expected fragments, so a call that wrongly succeeds fails its check
    // with a readable message.
    return "(no error)";
}

TEST(LayoutLoader, LoadsTheFixtureWithEveryProperty) {
    WidgetPtr root = fixtureLayouts().load("UiFixtureLayer");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->layoutName(), "UiFixtureLayer");
    EXPECT_EQ(root->name(), "Panel_root");
    EXPECT_EQ(root->contentSize(), Size(375, 667));

    // The search includes the widget it starts from. seekWidgetByName throws on a failed lookup,
    // so the pointers below are used without null checks.
    auto panel = seekWidgetByName<Panel>(root, "Panel_root");
    EXPECT_EQ(panel->backgroundColor(), (Color3B{0xff, 0xf6, 0xe9}));

    auto start = seekWidgetByName<Button>(root, "Button_start");
    EXPECT_EQ(start->position(), Vec2(187.5f, 70));
    EXPECT_EQ(start->contentSize(), Size(160, 56));
    EXPECT_EQ(start->anchorPoint(), Vec2(0.5f, 0.5f));
    EXPECT_EQ(start->titleText(), "开始");
    EXPECT_EQ(start->titleColor(), (Color3B{255, 255, 255}));
    EXPECT_FLOAT_EQ(start->titleFontSize(), 22);
    EXPECT_EQ(start->pressedPictureName(), "Demo/ButtonPressed.png");
    EXPECT_TRUE(start->isTouchEnabled());

    auto scroll = seekWidgetByName<ScrollView>(root, "ScrollView_1");
    EXPECT_EQ(scroll->innerContainerSize(), Size(335, 600));
    EXPECT_FALSE(scroll->isScrollBarEnabled());
    auto temple = seekWidgetByName<Panel>(root, "Panel_temple");
    // A ScrollView's children from the layout belong to its inner container, the part that moves,
    // and not to the ScrollView directly.
    EXPECT_EQ(temple->parent(), &scroll->innerContainer());
    EXPECT_TRUE(temple->isTouchEnabled());

    auto name = seekWidgetByName<Text>(root, "Text_name");
    EXPECT_EQ(name->string(), "小黄熊");
    EXPECT_EQ(name->textColor(), (Color3B{0x4a, 0x23, 0x6e}));
    EXPECT_GT(name->contentSize().width, 0);

    auto icon = seekWidgetByName<ImageView>(root, "Image_icon");
    EXPECT_NE(icon->frame(), nullptr);
    EXPECT_EQ(icon->contentSize(), Size(70, 70));

    auto list = seekWidgetByName<ListView>(root, "ListView_1");
    EXPECT_EQ(list->direction(), ScrollView::Direction::Horizontal);
    EXPECT_FLOAT_EQ(list->itemsMargin(), 8);
    // Lookup by name also finds hidden widgets, or this one could not have been reached.
    EXPECT_FALSE(list->isVisible());
}

TEST(LayoutLoader, TypedLookupNamesTheLayoutTheWidgetAndTheType) {
    WidgetPtr root = fixtureLayouts().load("UiFixtureLayer");

    EXPECT_NE(findWidgetByName<Text>(root, "Text_title"), nullptr);
    // A more general type finds it too: every widget is a Widget.
    EXPECT_NE(findWidgetByName<Widget>(root, "Button_start"), nullptr);
    // The quiet form answers null for a missing or differently typed widget.
    EXPECT_EQ(findWidgetByName<Text>(root, "Button_nope"), nullptr);
    EXPECT_EQ(findWidgetByName<Button>(root, "Text_title"), nullptr);

    const std::string missing = errorOf([&] { seekWidgetByName<Button>(root, "Button_nope"); });
    EXPECT_THAT(missing, HasSubstr("UiFixtureLayer"));
    EXPECT_THAT(missing, HasSubstr("Button_nope"));
    EXPECT_THAT(missing, HasSubstr("Button"));

    const std::string wrong = errorOf([&] { seekWidgetByName<Button>(root, "Text_title"); });
    EXPECT_THAT(wrong, HasSubstr("UiFixtureLayer"));
    EXPECT_THAT(wrong, HasSubstr("\"Text_title\" is a Text, wanted a Button"));

    // Searching inside a copy taken out of the layout still names the layout.
    auto temple = seekWidgetByName<Panel>(root, "Panel_temple");
    auto copy = temple->clone();
    EXPECT_THAT(errorOf([&] { seekWidgetByName<Text>(copy, "Text_gone"); }),
                HasSubstr("UiFixtureLayer"));
}

TEST(LayoutLoader, AClonedTemplateIsIndependentOfItsOriginal) {
    WidgetPtr root = fixtureLayouts().load("UiFixtureLayer");
    auto scroll = seekWidgetByName<ScrollView>(root, "ScrollView_1");
    auto temple = seekWidgetByName<Panel>(root, "Panel_temple");

    // clone returns a general widget pointer; the cast proves that the copy is a Panel too.
    auto copy = std::dynamic_pointer_cast<Panel>(temple->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->backgroundColor(), temple->backgroundColor());
    EXPECT_TRUE(copy->isTouchEnabled());
    auto copyName = seekWidgetByName<Text>(copy, "Text_name");
    auto copyIcon = seekWidgetByName<ImageView>(copy, "Image_icon");
    EXPECT_EQ(copyName->string(), "小黄熊");
    EXPECT_EQ(copyIcon->pictureName(), "Demo/Doll.png");

    copyName->setString("兔兔");
    copy->setPosition(10, 100);
    copy->setTag(7);
    scroll->innerContainer().addChild(copy);

    auto original = seekWidgetByName<Text>(temple, "Text_name");
    EXPECT_NE(original.get(), copyName.get());
    EXPECT_EQ(original->string(), "小黄熊");
    EXPECT_EQ(temple->position(), Vec2(10, 500));
    EXPECT_EQ(temple->tag(), Node::kInvalidTag);
    // The copied child must hang below the copied panel, not point back at the template.
    EXPECT_EQ(copyName->parent(), copy.get());

    // Taking the template out of the tree must not take the copy, its sibling by now, with it.
    temple->removeFromParent();
    EXPECT_EQ(copyName->string(), "兔兔");
    EXPECT_EQ(copy->parent(), &scroll->innerContainer());
}

TEST(LayoutLoader, ClonesOfEachWidgetKeepTheirOwnState) {
    WidgetPtr root = fixtureLayouts().load("UiFixtureLayer");
    auto button = seekWidgetByName<Button>(root, "Button_start");
    auto copy = std::dynamic_pointer_cast<Button>(button->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->titleText(), "开始");
    copy->setTitleText("再来一次");
    EXPECT_EQ(button->titleText(), "开始");
    EXPECT_EQ(copy->normalPictureName(), button->normalPictureName());

    auto list = ListView::create();
    list->setContentSize({100, 300});
    auto item = Panel::create();
    item->setContentSize({100, 50});
    list->pushBackCustomItem(item);
    auto listCopy = std::dynamic_pointer_cast<ListView>(list->clone());
    ASSERT_NE(listCopy, nullptr);
    EXPECT_EQ(listCopy->itemCount(), 1u);
    // The copy holds a clone of the row. Sharing the row would be wrong, as a node has one parent
    // and removing it from one list would affect the other.
    EXPECT_NE(listCopy->item(0).get(), item.get());
    listCopy->removeItem(0);
    EXPECT_EQ(list->itemCount(), 1u);
}

TEST(LayoutLoader, FaultyFilesAreRefusedWithTheLayoutAndTheWidgetNamed) {
    struct Case {
        const char* what;
        std::string json;
        std::string expected;
    };
    // Puts the faulty child under Panel_root, which is why the expected messages name it as
    // Panel_root/ followed by the child's name.
    const auto wrap = [](const std::string& child) {
        return R"({"root": {"type": "Panel", "name": "Panel_root", "children": [)" + child + "]}}";
    };
    // expected is only a fragment of the message. The last case nests 100,000 brackets: the loader
    // must stop at a depth limit, since following each level by recursion could exhaust the stack.
    const Case cases[] = {
        {"bad JSON", "{\"root\": ", "Bad: not valid JSON"},
        {"no root", "{}", "Bad: \"root\" is missing"},
        {"other design size", R"({"designSize": [750, 1334], "root": {"type": "Panel"}})",
         "authored at [375, 667]"},
        {"unknown type", wrap(R"({"type": "Slider", "name": "Slider_1"})"),
         "Bad: Panel_root/Slider_1: unknown type \"Slider\""},
        {"typo in a key", wrap(R"({"type": "Button", "name": "Button_ok", "titel": "好"})"),
         "Bad: Panel_root/Button_ok: unknown key \"titel\""},
        {"key of another type", wrap(R"({"type": "Text", "name": "Text_1", "picture": "a.png"})"),
         "Panel_root/Text_1: unknown key \"picture\""},
        {"bad colour", wrap(R"({"type": "Panel", "name": "P", "backgroundColor": "pink"})"),
         "Panel_root/P: \"backgroundColor\" must be a colour"},
        {"bad position", wrap(R"({"type": "Panel", "name": "P", "position": [1]})"),
         "Panel_root/P: \"position\" must be two numbers"},
        {"opacity out of range", wrap(R"({"type": "Panel", "name": "P", "opacity": 300})"),
         "\"opacity\" must be a whole number from 0 to 255"},
        {"missing picture",
         wrap(R"({"type": "ImageView", "name": "Image_x", "picture": "No/Such.png"})"),
         "Panel_root/Image_x: picture \"No/Such.png\" not found"},
        {"sized text", wrap(R"({"type": "Text", "name": "Text_1", "size": [10, 10]})"),
         "Panel_root/Text_1: a Text takes its size from its text"},
        {"bad direction", wrap(R"({"type": "ScrollView", "name": "S", "direction": "up"})"),
         "\"direction\" must be one of \"vertical\", \"horizontal\", \"both\""},
        {"child not an object", wrap("42"), "Panel_root: a widget must be a JSON object"},
        // The font library refuses such sizes with an error the layout could not name.
        {"font size beyond the fonts",
         wrap(R"({"type": "Text", "name": "Text_1", "fontSize": 2099999})"),
         "Panel_root/Text_1: \"fontSize\" must be from 1 to 200"},
        {"title font size of nothing",
         wrap(R"({"type": "Button", "name": "Button_ok", "titleFontSize": 0})"),
         "Panel_root/Button_ok: \"titleFontSize\" must be from 1 to 200"},
        {"nested without end", wrap(std::string(100'000, '[') + std::string(100'000, ']')),
         "Bad: not valid JSON: nested deeper than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutLoader loader(memory({{"layouts/Bad.json", c.json}}));
        EXPECT_THAT(errorOf([&] { loader.load("Bad"); }), HasSubstr(c.expected));
    }
}

TEST(LayoutLoader, NamesThatCouldLeaveTheLayoutFolderAreRefused) {
    // Records the paths the loader asks for, so the test can see that a refused name never got as
    // far as a lookup.
    std::vector<std::string> asked;
    LayoutLoader loader([&](const std::string& path) -> std::optional<std::string> {
        asked.push_back(path);
        return std::nullopt;
    });
    for (const char* name : {"../config/viewInfoConfig", "/etc/passwd", "a/b", "", "x.json"}) {
        EXPECT_THAT(errorOf([&] { loader.load(name); }), HasSubstr("is not a layout name")) << name;
    }
    EXPECT_TRUE(asked.empty());
    // A well-formed name does reach the resolver, exactly once, and fails there with a different
    // message.
    EXPECT_THAT(errorOf([&] { loader.load("Missing_1"); }),
                HasSubstr("Missing_1: no file layouts/Missing_1.json"));
    EXPECT_EQ(asked, std::vector<std::string>{"layouts/Missing_1.json"});
}

TEST(LayoutLoader, TheFolderResolverTakesTheFirstFolderThatHasTheFile) {
    const std::string tests = std::string(PELORA_SOURCE_DIR) + "/tests/ui";
    LayoutLoader loader(LayoutLoader::folderResolver({"/nonexistent-folder", tests}));
    EXPECT_EQ(loader.load("UiFixtureLayer")->name(), "Panel_root");
}

TEST(WidgetLookup, StopsAtTheRootOfAnotherLayout) {
    // A dialog opened inside a screen: each has its own basePanel and Button_close.
    const char* screen = R"({"root": {"type": "Panel", "name": "Panel_root", "size": [375, 667],
        "children": [{"type": "Panel", "name": "basePanel", "size": [375, 667]},
                     {"type": "Button", "name": "Button_close", "size": [40, 40]}]}})";
    const char* dialog = R"({"root": {"type": "Panel", "name": "dialogRoot", "size": [300, 200],
        "children": [{"type": "Panel", "name": "basePanel", "size": [300, 200],
            "children": [{"type": "Button", "name": "Button_ok", "size": [40, 40]}]}]}})";
    LayoutLoader loader(memory({{"layouts/Screen.json", screen}, {"layouts/Dialog.json", dialog}}));
    WidgetPtr outer = loader.load("Screen");
    WidgetPtr inner = loader.load("Dialog");
    auto outerBase = seekWidgetByName<Panel>(outer, "basePanel");
    outerBase->addChild(inner);  // first in drawing order below the outer's own basePanel

    EXPECT_EQ(findWidgetByName<Panel>(outer, "basePanel"), outerBase);
    EXPECT_EQ(findWidgetByName<Button>(outer, "Button_ok"), nullptr)
        << "the screen must not find the dialog's widgets";
    // The boundary includes the dialog's root itself, not only what lies below it.
    EXPECT_EQ(findWidgetByName<Panel>(outer, "dialogRoot"), nullptr);
    // The throwing form stops at the same boundary, and its message names the layout the search
    // began in.
    EXPECT_THAT(errorOf([&] { seekWidgetByName<Button>(outer, "Button_ok"); }),
                HasSubstr("layout \"Screen\": no widget named \"Button_ok\""));
    // From its own root, the dialog finds its own.
    EXPECT_NE(findWidgetByName<Button>(inner, "Button_ok"), nullptr);
    EXPECT_NE(findWidgetByName<Panel>(inner, "basePanel"), outerBase);
    // A screen held by a plain node (a layer, the scene) is searched from that node too,
    // still without entering the dialog.
    auto holder = Node::create();
    // holder belongs to no layout, so the search may enter the first layout below it, Screen, but
    // must stop at the dialog nested inside.
    holder->addChild(outer);
    EXPECT_NE(WidgetLookup::findNode(*holder, "Button_close"), nullptr);
    EXPECT_EQ(WidgetLookup::findNode(*holder, "Button_ok"), nullptr);
}

TEST(ListView, StacksItemsFromTheTopWithTheirMargin) {
    auto list = ListView::create();
    list->setContentSize({200, 300});
    list->setItemsMargin(10);
    std::vector<PanelPtr> rows;
    for (float h : {100.0f, 50.0f, 120.0f}) {
        auto row = Panel::create();
        row->setContentSize({200, h});
        rows.push_back(row);
        list->pushBackCustomItem(row);
    }
    // 100 + 10 + 50 + 10 + 120 = 290: smaller than the view, which stays 300 tall.
    EXPECT_EQ(list->innerContainerSize(), Size(200, 300));
    // Positions are each row's lower left corner, filled from the top of the 300: 300 - 100 = 200,
    // then 200 - 10 - 50 = 140, then 140 - 10 - 120 = 10.
    EXPECT_EQ(rows[0]->position(), Vec2(0, 200));
    EXPECT_EQ(rows[1]->position(), Vec2(0, 140));
    EXPECT_EQ(rows[2]->position(), Vec2(0, 10));

    auto tall = Panel::create();
    tall->setContentSize({100, 200});
    list->insertCustomItem(tall, 1);
    // Now 100 + 200 + 50 + 120 and three margins of 10 make 500, more than the view, so the inner
    // container grows. The new row starts at 500 - 100 - 10 - 200 = 190 and is centred at x = (200
    // - 100) / 2 = 50.
    EXPECT_EQ(list->innerContainerSize(), Size(200, 500));
    EXPECT_EQ(list->indexOf(*tall), 1);
    EXPECT_EQ(tall->position(), Vec2(50, 190));  // centred across the list
    EXPECT_EQ(rows[2]->position(), Vec2(0, 0));

    list->removeItem(0);
    EXPECT_EQ(list->itemCount(), 3u);
    EXPECT_EQ(rows[0]->parent(), nullptr);
    // 200 + 50 + 120 + 2 * 10 = 390. The rows below the removed one keep their y, because y counts
    // from the bottom: 390 - 200 = 190 for tall, then 190 - 10 - 50 = 130.
    EXPECT_EQ(list->innerContainerSize(), Size(200, 390));
    EXPECT_EQ(tall->position(), Vec2(50, 190));
    EXPECT_EQ(rows[1]->position(), Vec2(0, 130));
    list->removeItem(9);  // out of range: nothing
    EXPECT_EQ(list->itemCount(), 3u);
}

TEST(ListView, RemovingARowKeepsWhatWasScrolledPast) {
    auto list = ListView::create();
    list->setContentSize({200, 100});
    for (int i = 0; i < 10; ++i) {
        auto row = Panel::create();
        row->setContentSize({200, 50});
        list->pushBackCustomItem(row);
    }
    // Ten rows of 50 make 500, and the view shows 100, so 400 can scroll.
    list->jumpToPercentVertical(50);  // 200 scrolled past of 400
    list->removeLastItem();
    // At the top, y is the view height less the content height: 100 - 450 = -350 with nine rows.
    // The distance from there is what has been scrolled past, so y must move from -200 to -150 to
    // keep it at 200.
    EXPECT_FLOAT_EQ(list->innerContainerPosition().y - (100 - 450), 200);
}

TEST(ListView, HorizontalListsRunLeftToRight) {
    auto list = ListView::create();
    list->setDirection(ScrollView::Direction::Horizontal);
    list->setContentSize({300, 100});
    list->setItemsMargin(5);
    auto a = Panel::create();
    a->setContentSize({60, 40});
    auto b = Panel::create();
    b->setContentSize({60, 100});
    list->pushBackCustomItem(a);
    list->pushBackCustomItem(b);
    // Items are centred across the list, (100 - 40) / 2 = 30, and follow each other along it: b
    // starts at 60 + 5 = 65.
    EXPECT_EQ(a->position(), Vec2(0, 30));
    EXPECT_EQ(b->position(), Vec2(65, 0));
}

TEST(WebView, HandsOnlyWebAddressesToTheBrowser) {
    std::vector<std::string> opened;
    // The opener is shared by all web views and captures a local vector here, so the previous one
    // is kept and put back at the end.
    WebView::UrlOpener previous = WebView::setUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto web = WebView::create();
    web->setContentSize({375, 500});

    web->loadURL("https://m.kuaidi100.com/result.jsp?nu=123");
    EXPECT_EQ(web->status(), WebView::Status::Opened);
    EXPECT_THAT(web->message(), HasSubstr("https://m.kuaidi100.com/result.jsp?nu=123"));
    // Other schemes, an address without a host, a space and a line break are each refused.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "http://a b",
                            "HTTPS://x.cn\n--flag"}) {
        web->loadURL(bad);
        EXPECT_EQ(web->status(), WebView::Status::Refused) << bad;
    }
    // Still one entry: the refused addresses never reached the opener.
    EXPECT_EQ(opened, std::vector<std::string>{"https://m.kuaidi100.com/result.jsp?nu=123"});

    // An opener answering false stands for a browser that did not start, which must be told apart
    // from an address that was refused.
    WebView::setUrlOpener([](const std::string&) { return false; });
    web->loadURL("http://example.com/");
    EXPECT_EQ(web->status(), WebView::Status::OpenFailed);
    WebView::setUrlOpener(std::move(previous));
}

}  // namespace
}  // namespace pelora
