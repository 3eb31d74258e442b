// Drawing for screens of higher density: contexts over pictures of a device pixel ratio above
// 1, the pictures made for twice the density, and the smooth resizing used in between.
#include "resources/ResourceTable.h"
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBPng.h"
#include "ui/ZEBResample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

constexpr ZEBCOLOR kRed = ZebRgb(255, 0, 0);
constexpr ZEBCOLOR kWhite = ZebRgb(255, 255, 255);

// Pixels of the picture with the colour.
int Count(const CZEBBitmap& bitmap, ZEBCOLOR cr)
{
    int nCount = 0;
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x)
            nCount += bitmap.GetPixel(x, y) == CZEBBitmap::ToPixel(cr);
    return nCount;
}

CZEBPng LoadDouble(int nId)
{
    CZEBPng png;
    EXPECT_TRUE(png.LoadFromMemory(CResourceTable::Find("PNG@2x", nId))) << nId;
    return png;
}

} // namespace

// A logical rectangle covers its rounded device pixels at every ratio: filled, copied and
// clipped alike, so rectangles next to each other leave no seam.
TEST(DensityContext, LogicalRectanglesCoverTheirDevicePixels)
{
    for (const double dRatio : {1.0, 1.25, 1.5, 2.0})
    {
        SCOPED_TRACE(dRatio);
        const auto dev = [&](int n) { return int(std::lround(n * dRatio)); };
        CZEBBitmapDC dc(20, 10, dRatio, kWhite);
        ASSERT_EQ(dc.GetBitmap()->GetWidth(), dev(20));
        ASSERT_EQ(dc.GetBitmap()->GetHeight(), dev(10));

        dc.FillSolidRect({3, 1, 7, 5}, kRed);
        dc.FillSolidRect({7, 1, 11, 5}, kRed);
        EXPECT_EQ(Count(*dc.GetBitmap(), kRed), (dev(11) - dev(3)) * (dev(5) - dev(1)));
        EXPECT_EQ(dc.GetPixel(10, 4), kRed);
        EXPECT_EQ(dc.GetPixel(11, 4), kWhite);

        // Copied ten units down to the right, inside a clip that ends at unit 14.
        dc.IntersectClipRect({0, 0, 14, 10});
        ASSERT_TRUE(dc.BitBlt(9, 5, 8, 4, dc, 3, 1));
        EXPECT_EQ(dc.GetPixel(9, 5), kRed);
        EXPECT_EQ(dc.GetPixel(13, 8), kRed);
        EXPECT_EQ(dc.GetPixel(14, 8), kWhite) << "outside the clip";
        // In units, the clip box takes in every unit the device clip touches.
        const CZEBRect rcClip = dc.GetClipBox();
        EXPECT_EQ(rcClip.Intersect({0, 0, 14, 10}), (CZEBRect{0, 0, 14, 10}));
        EXPECT_LE(rcClip.right, 15);
        EXPECT_LE(rcClip.bottom, 11);
    }
}

// At twice the density a picture of the program is drawn from its copy made for it, pixel for
// pixel; at one pixel a unit from the picture itself.
TEST(DensityPictures, DrawnFromTheCopyForTwiceTheDensity)
{
    for (const int nId : {133, 152, 157}) // a dot, a palette flag, a button
    {
        SCOPED_TRACE(nId);
        CZEBPng png;
        ASSERT_TRUE(png.LoadFromResource(nId));
        const CZEBPng doubled = LoadDouble(nId);
        ASSERT_EQ(doubled.GetWidth(), 2 * png.GetWidth());

        CZEBBitmapDC dc(40, 40, 2.0, kWhite);
        ASSERT_TRUE(png.Draw(&dc, 3, 5));
        CZEBBitmapDC want(80, 80, nullptr, kWhite);
        ASSERT_TRUE(doubled.Draw(&want, 6, 10));
        int nWrong = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                nWrong += dc.GetBitmap()->GetPixel(x, y) != want.GetBitmap()->GetPixel(x, y);
        EXPECT_EQ(nWrong, 0);
    }
}

// In between, the copy for twice the density is brought down smoothly, once: the faded copies
// of a button fade there too.
TEST(DensityPictures, InBetweenRatiosResizeTheDoubleCopySmoothly)
{
    CZEBPng png;
    ASSERT_TRUE(png.LoadFromResource(133)); // 22 x 22
    CZEBPng faded;
    ASSERT_TRUE(faded.LoadFromResource(133));
    faded.Fade(2.5);
    for (const double dRatio : {1.25, 1.5, 3.0})
    {
        SCOPED_TRACE(dRatio);
        CZEBBitmapDC dc(30, 30, dRatio, kWhite);
        ASSERT_TRUE(png.Draw(&dc, 0, 0));
        CZEBBitmapDC fadedDc(30, 30, dRatio, kWhite);
        ASSERT_TRUE(faded.Draw(&fadedDc, 0, 0));
        const int nSide = int(std::lround(22 * dRatio));
        // Covered inside the picture's square only; the fading lightens every covered pixel.
        int nCovered = 0, nLighter = 0;
        for (int y = 0; y < dc.GetBitmap()->GetHeight(); ++y)
            for (int x = 0; x < dc.GetBitmap()->GetWidth(); ++x)
            {
                const std::uint32_t nPixel = dc.GetBitmap()->GetPixel(x, y) & 0xFFFFFF;
                if (nPixel == 0xFFFFFF)
                    continue;
                EXPECT_TRUE(x < nSide && y < nSide) << x << "," << y;
                ++nCovered;
                const std::uint32_t nFaded = fadedDc.GetBitmap()->GetPixel(x, y) & 0xFFFFFF;
                nLighter +=
                    (nFaded >> 8 & 0xFF) + (nFaded & 0xFF) > (nPixel >> 8 & 0xFF) + (nPixel & 0xFF);
            }
        EXPECT_GT(nCovered, nSide * nSide / 2);
        EXPECT_GT(nLighter, nCovered * 9 / 10);
    }
}

TEST(DensityResample, AveragesTheAreaEachNewPixelCovers)
{
    struct SCase
    {
        const char* pszWhat;
        std::vector<std::uint32_t> pixels;
        int nWidth, nHeight, nToWidth, nToHeight;
        std::vector<std::uint32_t> want;
    };
    const SCase cases[] = {
        {"same size", {0xFF102030, 0x80405060}, 2, 1, 2, 1, {0xFF102030, 0x80405060}},
        {"halved", {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000}, 2, 2, 1, 1, {0xFF808080}},
        // Uncovered neighbours weigh nothing in the colour: red stays red, half covered.
        {"edge over nothing", {0xFFFF0000, 0x00000000}, 2, 1, 1, 1, {0x80FF0000}},
        // Two thirds: each new pixel covers one old pixel whole and half of the middle one.
        {"two thirds", {0xFF000000, 0xFF0000FF, 0xFF0000FF}, 3, 1, 2, 1, {0xFF000055, 0xFF0000FF}},
        {"nothing covered", {0x00000000, 0x00000000}, 2, 1, 1, 1, {0x00000000}},
        {"too few pixels", {0xFF000000}, 2, 1, 1, 1, {}},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(ResampleArgb(c.pixels, c.nWidth, c.nHeight, c.nToWidth, c.nToHeight), c.want)
            << c.pszWhat;
}
