/*
 * Tests of the device-independent bitmap wrapper: how it normalises depth and lays out its block,
 * palette blending, pixel indices with bottom-up row storage, copying and drawing.
 */
#include "ui/ZEBxDib.h"

#include "ui/ZEBBitmapDC.h"

#include <gtest/gtest.h>

TEST(ZEBxDib, CreateNormalisesTheDepth)
{
    struct SCase
    {
        int nAsked, nBits, nPalette;
    };
    // Requested depths round up to 1, 4 or 8 bits with full palettes; 16 and above give 24 bits
    // with no palette.
    const SCase cases[] = {{0, 1, 2},   {1, 1, 2},   {2, 4, 16},  {4, 4, 16},
                           {5, 8, 256}, {8, 8, 256}, {16, 24, 0}, {32, 24, 0}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.nAsked);
        CZEBxDib dib;
        ASSERT_TRUE(dib.Create(13, 3, c.nAsked));
        EXPECT_EQ(dib.GetBitCount(), c.nBits);
        EXPECT_EQ(dib.GetPaletteSize(), c.nPalette);
        // Rows are padded to 4 bytes: 13 pixels at 4 bits is 52 bits, and (52 + 31) / 32 × 4 = 8
        // bytes.
        EXPECT_EQ(dib.GetRowSize(), std::size_t((13 * c.nBits + 31) / 32 * 4));
        // A 40-byte header, 4 bytes per palette entry, then the 3 rows.
        EXPECT_EQ(dib.GetBlock().size(), 40 + 4 * std::size_t(c.nPalette) + 3 * dib.GetRowSize());
    }
    CZEBxDib dib;
    // A zero width fails and leaves the bitmap invalid.
    EXPECT_FALSE(dib.Create(0, 5, 8));
    EXPECT_FALSE(dib.IsValid());
}

TEST(ZEBxDib, BlendPaletteCapsThePercentAt100)
{
    CZEBxDib dib;
    ASSERT_TRUE(dib.Create(1, 1, 1));
    dib.SetPaletteColor(0, 0, 0, 0);
    dib.SetPaletteColor(1, 200, 100, 50);
    // 150 is capped at 100, so every entry becomes the blend colour itself.
    dib.BlendPalette(ZebRgb(10, 20, 30), 150);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(dib.GetPaletteQuad(i), 0x000A141Eu) << i; // red 10, green 20, blue 30

    dib.SetPaletteColor(1, 200, 100, 50);
    dib.BlendPalette(ZebRgb(0, 0, 0), 50);
    // Halfway to black: 200→100 (0x64), 100→50 (0x32), 50→25 (0x19), with red in bits 16 to 23.
    EXPECT_EQ(dib.GetPaletteQuad(1), 0x00643219u);
}

TEST(ZEBxDib, PixelIndexRowsCountFromTheTopAndDraw)
{
    CZEBxDib dib;
    ASSERT_TRUE(dib.Create(2, 2, 8));
    dib.SetPaletteColor(1, 255, 0, 0);
    dib.SetPaletteColor(2, 0, 0, 255);
    dib.SetPaletteColor(300, 1, 1, 1); // outside: ignored
    dib.SetPixelIndex(1, 0, 1);
    dib.SetPixelIndex(0, 1, 2);
    dib.SetPixelIndex(2, 0, 2); // outside: ignored
    // In this 2-row bitmap, y 0 is stored as row 1.
    EXPECT_EQ(dib.GetStoredRow(1)[1], 1) << "the top row is stored last";

    CZEBxDib copy;
    ASSERT_TRUE(copy.Copy(dib));
    CZEBBitmapDC dc(3, 3, nullptr, ZebRgb(9, 9, 9));
    ASSERT_TRUE(copy.Draw(&dc, 1, 1));
    EXPECT_EQ(dc.GetPixel(2, 1), ZebRgb(255, 0, 0));
    EXPECT_EQ(dc.GetPixel(1, 2), ZebRgb(0, 0, 255));
    // Index 0 was never set and draws black; (0,0) lies outside the drawn area and keeps the
    // ground.
    EXPECT_EQ(dc.GetPixel(1, 1), ZebRgb(0, 0, 0));
    EXPECT_EQ(dc.GetPixel(0, 0), ZebRgb(9, 9, 9));

    // Sets every pixel to index 2, so (2,1) turns blue.
    copy.Clear(2);
    copy.Draw(&dc, 1, 1);
    EXPECT_EQ(dc.GetPixel(2, 1), ZebRgb(0, 0, 255));
}
