/*
 * Checks text from the line breaker up to the drawn pixels. Wrapping is tested as a plain function
 * with an invented width measure, so those results don't depend on a font. The later tests use the
 * real shared font: they lay out labels, draw them with a headless renderer, then read back sizes,
 * render counts or the frame itself. The font library is one shared object, so a handler installed
 * on it must be removed before the test that owns the handler's captured variables ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/render/FontLibrary.h"
#include "platform/render/Label.h"
#include "platform/render/TextWrap.h"
#include "tests/render/RenderTestSupport.h"

namespace pelora::test {
namespace {

// One unit per ASCII byte, two per character beyond it: enough to reason about breaks.
float fakeWidth(std::string_view s) {
    // Counts lead bytes rather than bytes: "娃" is the three bytes E5 A8 83, where E5 adds 2 and
    // the two continuation bytes add nothing, so the character measures 2 and "ab娃" measures 4.
    float w = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            w += 1;
        } else if ((c & 0xC0) != 0x80) {
            w += 2;
        }
    }
    return w;
}

// One row of the wrapping table. A width of 0 turns wrapping off, though newlines still break, and
// the description is printed when the row fails.
struct WrapCase {
    const char* what;
    std::string text;
    float width;
    std::vector<std::string> lines;
};

class Wrapping : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, BreaksWhereTheScriptAllows) {
    const WrapCase& c = GetParam();
    // The measure is passed in as a function, so the expected breaks can be worked out by hand
    // from the rules of fakeWidth.
    EXPECT_EQ(wrapText(c.text, c.width, fakeWidth), c.lines) << c.what;
}

// Worked widths: four Chinese characters fill 8 exactly, so a line may be as wide as the limit.
// With width 4, "你好" would fit, but the comma after it may not start a line, so "好" moves down
// with it. In the mixed case "Pikachu 娃" would need 7 + 1 + 2 = 10, over the limit of 9. Tests are
// named by index because the descriptions hold spaces, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Text, Wrapping,
    ::testing::Values(
        WrapCase{"chinese breaks between any characters",
                 "欢迎来到娃娃机房间",
                 8,
                 {"欢迎来到", "娃娃机房", "间"}},
        WrapCase{"latin breaks at spaces and drops them",
                 "claw machine fun",
                 9,
                 {"claw", "machine", "fun"}},
        WrapCase{
            "a word wider than the line breaks inside", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        WrapCase{
            "closing punctuation never starts a line", "你好，朋友", 4, {"你", "好，", "朋友"}},
        WrapCase{"mixed scripts", "抓到了 Pikachu 娃娃", 9, {"抓到了", "Pikachu", "娃娃"}},
        WrapCase{"newlines always break, empty lines kept", "ab\n\ncd", 0, {"ab", "", "cd"}},
        WrapCase{"no width means no wrapping", "欢迎来到娃娃机房间", 0, {"欢迎来到娃娃机房间"}},
        WrapCase{"a character wider than the line stands alone", "娃娃", 1, {"娃", "娃"}},
        WrapCase{"broken UTF-8 is kept, never read past", "ab\xE5\xA8", 100, {"ab\xE5\xA8"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The family name depends on which fonts the machine has, so either of two name fragments is
// accepted. The name alone proves little, hence the measured Chinese character after it.
TEST(Text, FontIsTheCjkFontFromFontconfig) {
    FontLibrary& fonts = FontLibrary::shared();
    EXPECT_TRUE(fonts.family().find("CJK") != std::string::npos ||
                fonts.family().find("WenQuanYi") != std::string::npos)
        << fonts.family() << " from " << fonts.path();
    EXPECT_GT(fonts.measure("娃", 24), 0) << "the font has no Chinese glyphs";
}

TEST(Text, LongChineseLineWrapsAt220AndGrowsWithItsLines) {
    // The sentence has 29 characters. At about 24 units each, a 220 line holds about nine of them,
    // so it must wrap, while the seven characters of the first label fit on one line.
    const std::string sentence = "恭喜玩家小熊抓到了一只超级可爱的粉色兔子娃娃，快来围观吧！";
    auto one = Label::create("小熊进入了房间", 24, 220);
    auto label = Label::create(sentence, 24, 220);
    auto longer = Label::create(sentence + sentence, 24, 220);

    // The single-line label supplies the line height that the later height checks multiply, so a
    // second line here would spoil them.
    ASSERT_EQ(one->lineCount(), 1u);
    EXPECT_GE(label->lineCount(), 2u);
    EXPECT_GT(longer->lineCount(), label->lineCount());
    for (const auto& l : {one, label, longer}) {
        // With a wrap width set, the content box keeps that width however short the text is, while
        // textSize gives the width the lines really take.
        EXPECT_EQ(l->contentSize().width, 220);
        EXPECT_LE(l->textSize().width, 220);
    }
    const float lineHeight = one->contentSize().height;
    EXPECT_GT(lineHeight, 20);
    EXPECT_FLOAT_EQ(label->contentSize().height, lineHeight * label->lineCount());
    EXPECT_FLOAT_EQ(longer->contentSize().height, lineHeight * longer->lineCount());

    std::string joined;
    // Joining the lines can give back the sentence only because it has no spaces or newlines;
    // wrapping drops the spaces it breaks at.
    for (const std::string& line : label->lines()) {
        joined += line;
    }
    EXPECT_EQ(joined, sentence) << "wrapping lost or added characters";
}

TEST(Text, UnwrappedSizeIsTheTextsOwnAndScalesWithFontSize) {
    auto small = Label::create("抓娃娃", 20);
    auto big = Label::create("抓娃娃", 40);
    EXPECT_GT(small->contentSize().width, 40);
    // Hinting rounds each size on its own, so the sizes only scale to within a few percent.
    EXPECT_NEAR(big->contentSize().width / small->contentSize().width, 2, 0.08);
    // A tolerance of 0.08 on a ratio of 2 is 4 percent, so 1.92 to 2.08 passes.
    EXPECT_NEAR(big->contentSize().height / small->contentSize().height, 2, 0.08);
    // Empty text takes no room in either direction, not even the height of one blank line.
    auto empty = Label::create("", 20);
    EXPECT_EQ(empty->contentSize(), Size(0, 0));
}

TEST(Text, RendersAgainOnlyWhenTheTextChanges) {
    auto renderer = headless(400, 200);
    auto label = Label::create("房间里有3个人", 24);
    label->setPosition(10, 100);
    renderer->drawFrame(*label);
    // The first frame renders the glyphs once. This is the count the later checks start from.
    ASSERT_EQ(label->renderCount(), 1);

    label->setColor({255, 0, 0});
    label->setPosition(20, 80);
    label->setString("房间里有3个人");
    renderer->drawFrame(*label);
    EXPECT_EQ(label->renderCount(), 1) << "colour, position or the same string redrew the glyphs";

    // The changes are applied to the same label one after another and are not undone, so each must
    // raise the count by exactly one over the frame before.
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"string", [&] { label->setString("房间里有4个人"); }},
        {"font size", [&] { label->setFontSize(30); }},
        {"wrap width", [&] { label->setWrapWidth(100); }},
        {"on-screen size", [&] { label->setScale(2); }},
    };
    int expected = 1;
    for (const Change& c : changes) {
        c.apply();
        // The frame must come before the count is read, since the check is on what drawing the
        // changed label costs.
        renderer->drawFrame(*label);
        EXPECT_EQ(label->renderCount(), ++expected) << c.what;
    }
}

// The web build draws with a small cut of its font until the whole one arrives.
TEST(Text, AReplacedFontLaysTextOutAgainAndADrawnMissingGlyphIsToldOncePerFont) {
    FontLibrary& fonts = FontLibrary::shared();
    // Path and face index are copied before the font is reopened, so that the very same font can
    // be loaded again and compared against.
    const std::string path = fonts.path();
    const int faceIndex = fonts.faceIndex();
    int told = 0;
    fonts.setMissingGlyphHandler([&] { ++told; });
    auto renderer = headless(400, 200);
    // A character from the last private-use plane, which no font maps.
    const std::string missing = "娃\U0010FFFD";
    auto known = Label::create("房间里有3个人", 24);
    auto unknown = Label::create(missing, 24);
    renderer->drawFrame(*known);
    EXPECT_EQ(told, 0) << "text the font holds was told as missing";
    // The two bytes after "ab" start a three-byte character that never ends. That is damaged text,
    // not a character the font lacks, so the handler must stay quiet.
    auto broken = Label::create("ab\xE5\xA8", 24);
    renderer->drawFrame(*broken);
    EXPECT_EQ(told, 0) << "broken UTF-8 was told as a missing character";
    // The added "!" gives this label its own string, so drawing it meets the missing character a
    // second time under the same font, and the count must still stop at 1.
    auto unknownAgain = Label::create(missing + "!", 24);
    EXPECT_EQ(told, 0) << "text only laid out, never drawn, was told";
    renderer->drawFrame(*unknown);
    renderer->drawFrame(*unknownAgain);
    EXPECT_EQ(told, 1);

    const int generation = fonts.generation();
    const int renders = known->renderCount();
    // Reopening the same file still counts as a new font. The generation goes up by one, which
    // makes the unchanged label render again and lets the missing character be told once more.
    fonts.reopen(path, faceIndex);
    EXPECT_EQ(fonts.generation(), generation + 1);
    renderer->drawFrame(*known);
    EXPECT_EQ(known->renderCount(), renders + 1) << "the label kept the old font's picture";
    renderer->drawFrame(*unknown);
    EXPECT_EQ(told, 2) << "the new font's missing glyph went untold";

    // A font that cannot be opened leaves the one in use as it was.
    EXPECT_THROW(fonts.reopen("/nonexistent/font.otf"), std::runtime_error);
    EXPECT_EQ(fonts.path(), path);
    EXPECT_EQ(fonts.generation(), generation + 1);
    EXPECT_GT(fonts.measure("娃", 24), 0);
    // The handler holds a reference to the local counter, and the shared library outlives this
    // test, so it has to be cleared here.
    fonts.setMissingGlyphHandler({});
}

TEST(Text, LabelDrawsInItsColourInsideItsBox) {
    auto renderer = headless(300, 100);
    auto label = Label::create("娃娃娃娃", 40);
    label->setColor({255, 0, 0});
    label->setPosition(10, 20);
    renderer->drawFrame(*label);
    auto frame = renderer->readFrame();
    int red = 0, outside = 0;
    const Size box = label->contentSize();
    // Background pixels are pure black and skipped. Whatever is left must have no green, as
    // smoothed edges of red glyphs on black are only darker reds.
    for (int y = 0; y < frame->height(); ++y) {
        for (int x = 0; x < frame->width(); ++x) {
            const Color4B p = frame->pixelAt(x, y);
            if (p.r == 0 && p.g == 0 && p.b == 0) {
                continue;
            }
            EXPECT_EQ(p.g, 0);
            // Frame rows count from the top but node positions count from the bottom, so the row
            // is flipped: in a frame 100 high, row 0 is y 99. The box is then widened by one pixel
            // on each side for smoothed edges.
            const float dx = static_cast<float>(x),
                        dy = static_cast<float>(frame->height() - 1 - y);
            const bool inside =
                dx >= 9 && dx <= 11 + box.width && dy >= 19 && dy <= 21 + box.height;
            (inside ? red : outside) += 1;
        }
    }
    EXPECT_GT(red, 200) << "no glyphs drawn";
    EXPECT_EQ(outside, 0) << "text drawn outside its content box";
}

// Latin text hinted at a small size runs wider than the same text measured at its design
// size scaled down; the last letters must still be drawn, on the side the alignment says.
TEST(Text, SmallOnScreenTextKeepsItsLastLetters) {
    const std::string text = "frame 1.5 ms mean, 1.9 ms worst";
    // Size 24 at scale 0.5 appears as size 12 on screen, so this is the width the drawn glyphs
    // really take.
    const int onScreen = FontLibrary::shared().measure(text, 12);
    struct Case {
        TextAlignment alignment;
        const char* what;
    };
    for (const Case c : {Case{TextAlignment::Left, "left"}, Case{TextAlignment::Center, "centre"},
                         Case{TextAlignment::Right, "right"}}) {
        auto renderer = headless(400, 100);
        auto label = Label::create(text, 24);
        label->setAlignment(c.alignment);
        label->setAnchorPoint({0, 0});
        label->setScale(0.5f);
        label->setPosition(20, 20);
        const float box = label->contentSize().width * 0.5f;
        // If the hinted text were no wider than its box, nothing could be cut off and the checks
        // below would pass without testing anything.
        ASSERT_GT(onScreen, box + 2) << "the case needs text hinted wider than its box";
        renderer->drawFrame(*label);
        auto frame = renderer->readFrame();
        // The bounds start inverted, so a frame with no bright pixel leaves right at -1 and fails
        // the assertion after the scan. Faint edge pixels of 128 or less don't count.
        int left = frame->width(), right = -1;
        for (int y = 0; y < frame->height(); ++y) {
            for (int x = 0; x < frame->width(); ++x) {
                if (frame->pixelAt(x, y).r > 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        ASSERT_GE(right, 0) << c.what;
        // The share of the overhang that falls on the left. With a box of 100 and glyphs 110 wide,
        // the run would start at 20, 15 or 10 for left, centre and right.
        const float align = c.alignment == TextAlignment::Left     ? 0.0f
                            : c.alignment == TextAlignment::Center ? 0.5f
                                                                   : 1.0f;
        // Where the run of glyphs starts: the box's left, centre or right minus its share.
        const float start = 20 + (box - static_cast<float>(onScreen)) * align;
        EXPECT_NEAR(left, start, 3) << c.what;
        EXPECT_NEAR(right, start + static_cast<float>(onScreen), 3) << c.what << ": cut short";
    }
}

}  // namespace
}  // namespace pelora::test
