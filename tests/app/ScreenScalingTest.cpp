#include "app/ScreenScaling.h"

#include <gtest/gtest.h>

namespace
{

TEST(ScreenScalingTest, FactorsForTheScreensResolution)
{
    struct SCase
    {
        int nDpiX, nDpiY;
        int nScaleX, nScaleY; // percent
    };
    // clang-format off
    const SCase cases[] = {
        {96, 96, 100, 100},   // the template's own resolution: nothing changes
        {0, 0, 100, 100},     // unreadable: taken as 96
        {0, 120, 108, 125},   // one unreadable axis
        {120, 120, 133, 125},
        {144, 144, 158, 150},
        {192, 192, 208, 200},
        {72, 72, 83, 75},
        {96, 120, 108, 125},  // one axis off is enough for the extra 8 % across
        {120, 96, 133, 100},
        {97, 97, 109, 101},   // 101.04 rounds down
        {95, 95, 107, 99},    // 98.96 rounds up
        {12, 108, 21, 113},   // 12.5 and 112.5 round up, as a multiply-divide rounds
    };
    // clang-format on
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.nDpiX << " x " << c.nDpiY << " dpi");
        const SScreenScaling scaling = SScreenScaling::ForDpi(c.nDpiX, c.nDpiY);
        EXPECT_EQ(scaling.nScaleX, c.nScaleX);
        EXPECT_EQ(scaling.nScaleY, c.nScaleY);
        EXPECT_EQ(scaling.IsIdentity(), c.nScaleX == 100 && c.nScaleY == 100);
    }
}

TEST(ScreenScalingTest, ControlsShrinkByTheFactorsAndTruncate)
{
    // At 120 dpi: 100/133 across, 100/125 down.
    const SScreenScaling scaling = SScreenScaling::ForDpi(120, 120);
    struct SCase
    {
        int nValue, nX, nY;
    };
    // clang-format off
    const SCase cases[] = {
        {0, 0, 0},
        {1, 0, 0},
        {133, 100, 106},
        {125, 93, 100},
        {417, 313, 333}, // 313.53 and 333.6 both truncate
        {779, 585, 623},
        {-10, -7, -8},   // towards zero, as a cast truncates
    };
    // clang-format on
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.nValue);
        EXPECT_EQ(scaling.ScaleX(c.nValue), c.nX);
        EXPECT_EQ(scaling.ScaleY(c.nValue), c.nY);
    }

    const SScreenScaling identity = SScreenScaling::ForDpi(96, 96);
    for (int n : {0, 1, 417, 779})
    {
        EXPECT_EQ(identity.ScaleX(n), n);
        EXPECT_EQ(identity.ScaleY(n), n);
    }
}

} // namespace
