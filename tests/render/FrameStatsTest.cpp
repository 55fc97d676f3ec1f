#include <gtest/gtest.h>

#include "platform/render/FrameReadout.h"
#include "platform/render/FrameStats.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Node.h"
#include "tests/render/RenderTestSupport.h"

namespace pelora::test {
namespace {

TEST(FrameStats, ReportsEachSecondThatHeldFramesOnceWithItsMeanAndWorst) {
    FrameStats stats;
    EXPECT_EQ(stats.advance(10.0), std::nullopt) << "the first call starts the first second";
    EXPECT_EQ(stats.reportDue(), std::nullopt) << "nothing to report yet";
    stats.add(10.1, 0.002);
    stats.add(10.5, 0.004);
    stats.add(10.9, 0.012);
    ASSERT_EQ(stats.reportDue(), 11.0);
    EXPECT_EQ(stats.advance(10.99), std::nullopt) << "the second has not ended";

    const std::optional<FrameSecond> second = stats.advance(11.0);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->frames, 3);
    EXPECT_NEAR(second->meanMs, 6.0, 1e-9);
    EXPECT_NEAR(second->worstMs, 12.0, 1e-9);
    EXPECT_EQ(stats.latest().frames, 3);
    EXPECT_EQ(stats.advance(11.5), std::nullopt) << "reported once";

    // A frame in the next second, then a long sleep: the frame is reported at the wake,
    // and the last second that ended is an empty one.
    stats.add(11.7, 0.001);
    const std::optional<FrameSecond> late = stats.advance(14.2);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->frames, 1);
    EXPECT_EQ(stats.latest().frames, 0);
    EXPECT_EQ(stats.reportDue(), std::nullopt);
    // Seconds keep their places: the next one ends at 15, not 15.2.
    stats.add(14.5, 0.003);
    EXPECT_EQ(stats.reportDue(), 15.0);
}

TEST(FrameStats, AFrameThatStartsANewSecondClosesTheOldOne) {
    FrameStats stats;
    stats.add(0.0, 0.010);
    stats.add(1.2, 0.020);  // closes the first second without anyone asking
    EXPECT_EQ(stats.latest().frames, 1);
    EXPECT_NEAR(stats.latest().worstMs, 10.0, 1e-9);
    const std::optional<FrameSecond> second = stats.advance(2.0);
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->meanMs, 20.0, 1e-9);
}

TEST(FrameReadout, ShowsTheNumbersOverTheSceneAndSaysWhenItChanged) {
    auto readout = FrameReadout::create();
    EXPECT_EQ(readout->text(), "frame: none drawn");
    EXPECT_TRUE(readout->show({60, 2.04, 7.36}));
    EXPECT_EQ(readout->text(), "frame 2.0 ms mean, 7.4 ms worst");
    EXPECT_FALSE(readout->show({58, 2.01, 7.44})) << "the same text needs no new picture";
    EXPECT_TRUE(readout->show({}));

    // Drawn over the scene, at the top-left of what is visible.
    auto renderer = headless(400, 300, {255, 255, 255, 255});
    renderer->setOverlay(readout);
    auto scene = Node::create();
    renderer->drawFrame(*scene);
    auto frame = renderer->readFrame();
    EXPECT_LT(frame->pixelAt(2, 2).r, 150) << "the plate sits in the top-left corner";
    EXPECT_EQ(frame->pixelAt(399, 299).r, 255) << "and nowhere else";
    readout->setVisible(false);
    renderer->drawFrame(*scene);
    EXPECT_EQ(renderer->readFrame()->pixelAt(2, 2).r, 255) << "a hidden readout is not drawn";
}

}  // namespace
}  // namespace pelora::test
