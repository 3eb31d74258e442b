/*
 * Tests of the drawing contexts. A bitmap context owns its picture and hands it over on Close.
 * Block copies within one context must survive overlap. A memory context buffers drawing over a
 * region of a target and copies that region back once, when it is destroyed.
 */
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBMemoryDC.h"

#include <gtest/gtest.h>

TEST(ZEBDC, BitBltClipsAndHandlesOverlap)
{
    // Each pixel's red channel is its position plus one, so GetPixel & 0xFF reads back where a
    // value came from.
    CZEBBitmapDC dc(4, 1, nullptr, ZebRgb(0, 0, 0));
    for (int x = 0; x < 4; ++x)
        dc.SetPixel(x, 0, ZebRgb(std::uint8_t(x + 1), 0, 0));
    // Shift right by one within the same picture: a forward copy would smear pixel 0.
    ASSERT_TRUE(dc.BitBlt(1, 0, 4, 1, dc, 0, 0));
    // Copying x 0..3 to x 1..4 on a 4-wide picture: the copy to x 4 is clipped away, x 1..3
    // receive the old 1, 2, 3, and x 0 keeps 1.
    const int want[] = {1, 1, 2, 3};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(int(dc.GetPixel(x, 0) & 0xFF), want[x]) << x;

    CZEBBitmapDC tall(1, 4, nullptr, ZebRgb(0, 0, 0));
    for (int y = 0; y < 4; ++y)
        tall.SetPixel(0, y, ZebRgb(std::uint8_t(y + 1), 0, 0));
    // The same one-step overlap vertically: the column must read 1, 1, 2, 3, like want.
    ASSERT_TRUE(tall.BitBlt(0, 1, 1, 3, tall, 0, 0));
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(int(tall.GetPixel(0, y) & 0xFF), want[y]) << y;
}

TEST(ZEBDC, MemoryContextDrawsInTargetCoordinatesAndCopiesOnce)
{
    CZEBBitmapDC target(10, 10, nullptr, ZebRgb(0, 0, 0));
    {
        CZEBMemoryDC mem(&target, {4, 4, 8, 8});
        // The clip box is the memory context's own rectangle, while drawing stays in target
        // coordinates.
        EXPECT_EQ(mem.GetClipBox(), (CZEBRect{4, 4, 8, 8}));
        mem.FillSolidRect({0, 0, 6, 6}, ZebRgb(255, 0, 0));
        EXPECT_EQ(target.GetPixel(5, 5), ZebRgb(0, 0, 0)) << "nothing reaches the target yet";
    }
    // (5,5) lies in both the fill {0,0,6,6} and the rectangle {4,4,8,8}, so it arrives red only
    // after mem's scope ends.
    EXPECT_EQ(target.GetPixel(5, 5), ZebRgb(255, 0, 0));
    // (6,6) is outside the fill but inside the rectangle: the whole buffer is copied back, and its
    // unfilled part arrives white.
    EXPECT_EQ(target.GetPixel(6, 6), ZebRgb(255, 255, 255)) << "the rest of the rectangle";
    EXPECT_EQ(target.GetPixel(3, 3), ZebRgb(0, 0, 0));
    EXPECT_EQ(target.GetPixel(8, 8), ZebRgb(0, 0, 0));

    // An empty rectangle covers the target's clip box.
    target.IntersectClipRect({1, 2, 3, 4});
    // With no rectangle, the context takes the clip box narrowed just above.
    CZEBMemoryDC whole(&target);
    EXPECT_EQ(whole.GetRect(), (CZEBRect{1, 2, 3, 4}));
}

TEST(ZEBDC, BitmapContextHandsOverItsPicture)
{
    CZEBBitmapDC dc(3, 2, nullptr, ZebRgb(1, 2, 3));
    dc.SetPixel(2, 1, ZebRgb(9, 9, 9));
    // Close moves the bitmap out; afterwards the context has no bitmap and an empty clip box.
    std::unique_ptr<CZEBBitmap> pBitmap = dc.Close();
    ASSERT_NE(pBitmap, nullptr);
    EXPECT_EQ(pBitmap->GetWidth(), 3);
    // ToColor turns a stored bitmap pixel into the colour form ZebRgb makes, so the fill colour
    // can be compared directly.
    EXPECT_EQ(CZEBBitmap::ToColor(pBitmap->GetPixel(0, 0)), ZebRgb(1, 2, 3));
    EXPECT_EQ(CZEBBitmap::ToColor(pBitmap->GetPixel(2, 1)), ZebRgb(9, 9, 9));
    EXPECT_EQ(dc.GetBitmap(), nullptr);
    EXPECT_TRUE(dc.GetClipBox().IsEmpty());
}
