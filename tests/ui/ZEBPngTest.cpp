/*
 * Tests of PNG decoding and drawing: blend arithmetic, palette transparency, scaling, clipping,
 * alpha access, interlaced decoding and rejection of damaged files. Pictures are built in memory
 * with SolidRgba or EncodePng and decoded through Decoded. They are drawn into bitmap contexts,
 * and the contexts' pixels are read back as SRgb.
 */
#include "ui/ZEBPng.h"

#include "PngWriter.h"
#include "ui/ZEBBitmapDC.h"

#include <gtest/gtest.h>

namespace
{

// The colour of a context pixel as red, green, blue.
struct SRgb
{
    int r, g, b;
    // A defaulted equality lets EXPECT_EQ compare colours directly.
    bool operator==(const SRgb&) const = default;
};

// ZEBCOLOR keeps red in the low byte, then green, then blue.
SRgb At(const CZEBDC& dc, int x, int y)
{
    const ZEBCOLOR cr = dc.GetPixel(x, y);
    return {int(cr & 0xFF), int(cr >> 8 & 0xFF), int(cr >> 16 & 0xFF)};
}

// Lets gtest print a mismatch as (r,g,b) instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const SRgb& c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A failed decode is recorded as a non-fatal failure, and the picture is still returned, possibly
// empty, so the caller's own checks still run.
CZEBPng Decoded(const std::vector<std::uint8_t>& file)
{
    CZEBPng png;
    EXPECT_TRUE(png.LoadFromMemory(file));
    return png;
}

} // namespace

// One RGBA pixel over one background: the blend truncates with α = 255 × A / 256.
TEST(ZEBPngDraw, BlendsEachChannelWithTheTruncatedWeight)
{
    struct SCase
    {
        const char* pszName;
        SRgb src;
        int nAlpha;
        SRgb dst;
        SRgb want;
    };
    // Every case with nonzero alpha fits (src × α + dst × (255 − α)) / 256: over white, 200 gives
    // (50800 + 255) / 256 = 199. A zero alpha is expected to keep 17, not 17 × 255 / 256 = 16.
    const SCase cases[] = {
        // A = 255 gives α = 254: over black (src × 254) / 256, over white (255 + src × 254) / 256.
        {"opaque over black", {200, 100, 1}, 255, {0, 0, 0}, {198, 99, 0}},
        {"opaque white over black", {255, 255, 255}, 255, {0, 0, 0}, {253, 253, 253}},
        {"opaque over white", {200, 100, 1}, 255, {255, 255, 255}, {199, 100, 1}},
        {"opaque black over white", {0, 0, 0}, 255, {255, 255, 255}, {0, 0, 0}},
        {"transparent keeps the destination", {200, 100, 1}, 0, {17, 34, 51}, {17, 34, 51}},
        // A = 128: α = 127; (10 × 128 + 250 × 127) / 256 = 129.
        {"half over grey", {250, 250, 250}, 128, {10, 10, 10}, {129, 129, 129}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const CZEBPng png = Decoded(SolidRgba(1, 1, std::uint8_t(c.src.r), std::uint8_t(c.src.g),
                                              std::uint8_t(c.src.b), std::uint8_t(c.nAlpha)));
        CZEBBitmapDC dc(
            3, 3, nullptr,
            ZebRgb(std::uint8_t(c.dst.r), std::uint8_t(c.dst.g), std::uint8_t(c.dst.b)));
        ASSERT_TRUE(png.Draw(&dc, 1, 1));
        EXPECT_EQ(At(dc, 1, 1), c.want);
        // The picture is 1 × 1 drawn at (1,1) on a 3 × 3 context, so the corner must keep the
        // background.
        EXPECT_EQ(At(dc, 0, 0), c.dst) << "only the picture's own pixel changes";
    }
}

TEST(ZEBPngDraw, AlphaMaximumScalesTheWeight)
{
    CZEBPng png = Decoded(SolidRgba(1, 1, 255, 255, 255, 255));
    png.SetAlphaMaximum(128); // α = 128 × 255 / 256 = 127
    CZEBBitmapDC dc(1, 1, nullptr, ZebRgb(0, 0, 0));
    png.Draw(&dc, 0, 0);
    // 255 × 127 / 256 = 126.5, truncated to 126.
    EXPECT_EQ(At(dc, 0, 0), (SRgb{126, 126, 126}));
}

TEST(ZEBPngDraw, PaletteWithoutTransparencyIsCopiedExactly)
{
    SPngSpec spec;
    spec.nWidth = 2;
    spec.nColorType = PNG_COLOR_TYPE_PALETTE;
    spec.palette = {{250, 10, 20}, {1, 2, 3}};
    // Index 1 then index 0: the order shows the indices are mapped, not stored colours.
    spec.pixels = {1, 0};
    const CZEBPng png = Decoded(EncodePng(spec));
    EXPECT_EQ(png.GetDib().GetBitCount(), 8);
    EXPECT_EQ(png.GetTransparentIndex(), -1);
    EXPECT_FALSE(png.IsPaletteAlphaEnabled());
    CZEBBitmapDC dc(2, 1, nullptr, ZebRgb(0, 0, 0));
    ASSERT_TRUE(png.Draw(&dc, 0, 0));
    // Unlike RGBA pictures, the colours arrive without the 254/256 loss.
    EXPECT_EQ(At(dc, 0, 0), (SRgb{1, 2, 3}));
    EXPECT_EQ(At(dc, 1, 0), (SRgb{250, 10, 20}));
}

TEST(ZEBPngDraw, PaletteTransparencyRules)
{
    // A single tRNS value 0 makes index 0 the transparent index; other pixels blend at 254.
    SPngSpec spec;
    spec.nWidth = 2;
    spec.nColorType = PNG_COLOR_TYPE_PALETTE;
    spec.palette = {{255, 0, 0}, {0, 0, 255}};
    spec.trans = {0};
    spec.pixels = {0, 1};
    const CZEBPng keyed = Decoded(EncodePng(spec));
    EXPECT_EQ(keyed.GetTransparentIndex(), 0);
    EXPECT_FALSE(keyed.IsPaletteAlphaEnabled());
    CZEBBitmapDC dc(2, 1, nullptr, ZebRgb(0, 255, 0));
    keyed.Draw(&dc, 0, 0);
    // Index 0 leaves the green ground untouched; index 1's blue is 255 × 254 / 256 = 253.
    EXPECT_EQ(At(dc, 0, 0), (SRgb{0, 255, 0}));
    EXPECT_EQ(At(dc, 1, 0), (SRgb{0, 0, 253}));

    // Several values are palette alpha; entries past them are opaque.
    spec.trans = {128};
    spec.palette.push_back({0, 255, 0});
    spec.nWidth = 3;
    spec.pixels = {0, 1, 2};
    const CZEBPng faded = Decoded(EncodePng(spec));
    EXPECT_TRUE(faded.IsPaletteAlphaEnabled());
    EXPECT_EQ(faded.GetTransparentIndex(), -1);
    CZEBBitmapDC dc2(3, 1, nullptr, ZebRgb(0, 0, 0));
    faded.Draw(&dc2, 0, 0);
    // α = 254, then × 128 / 256 = 127 for entry 0; entries 1 and 2 keep 254 × 255 / 256 = 253.
    EXPECT_EQ(At(dc2, 0, 0), (SRgb{126, 0, 0}));
    // Entry 0 gives 255 × 127 / 256 = 126; entries 1 and 2 give 255 × 253 / 256 = 252.
    EXPECT_EQ(At(dc2, 1, 0), (SRgb{0, 0, 252}));
    EXPECT_EQ(At(dc2, 2, 0), (SRgb{0, 252, 0}));
}

// A 2 x 2 picture with four distinct opaque colours (RGB, so drawn straight at own size).
std::vector<std::uint8_t> Quadrants()
{
    SPngSpec spec;
    spec.nWidth = 2;
    spec.nHeight = 2;
    spec.nColorType = PNG_COLOR_TYPE_RGB;
    // Rows go top first, three bytes per pixel: red 10 and 20 on top, 30 and 40 below.
    spec.pixels = {10, 0, 0, 20, 0, 0, /**/ 30, 0, 0, 40, 0, 0};
    return EncodePng(spec);
}

TEST(ZEBPngDraw, OwnSizeAndNearestNeighbourScaling)
{
    const CZEBPng png = Decoded(Quadrants());
    CZEBBitmapDC own(4, 4, nullptr, ZebRgb(0, 0, 0));
    // -1 for width and height draws at the picture's own size; the red values come out exact, and
    // (3,3) keeps the ground.
    ASSERT_TRUE(png.Draw(&own, 1, 1, -1, -1));
    EXPECT_EQ(At(own, 1, 1).r, 10);
    EXPECT_EQ(At(own, 2, 1).r, 20);
    EXPECT_EQ(At(own, 1, 2).r, 30);
    EXPECT_EQ(At(own, 2, 2).r, 40);
    EXPECT_EQ(At(own, 3, 3).r, 0);

    // Scaled to 3 x 3: columns floor(dx × 2 / 3) = 0, 0, 1; rows ceil((dy + 1) × 2 / 3) - 1 =
    // 0, 1, 1. The opaque picture is blended at α = 254 over black.
    CZEBBitmapDC scaled(3, 3, nullptr, ZebRgb(0, 0, 0));
    ASSERT_TRUE(png.Draw(&scaled, 0, 0, 3, 3));
    // The rows 0, 1, 1 and columns 0, 0, 1 pick 10, 20, 30, 40, which the 254/256 blend turns into
    // 9, 19, 29, 39.
    const int want[3][3] = {{9, 9, 19}, {29, 29, 39}, {29, 29, 39}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(At(scaled, x, y).r, want[y][x]) << "x=" << x << " y=" << y;
}

TEST(ZEBPngDraw, StaysInsideTheClipBox)
{
    const CZEBPng png = Decoded(SolidRgba(4, 4, 255, 255, 255, 255));
    CZEBBitmapDC dc(4, 4, nullptr, ZebRgb(0, 0, 0));
    dc.IntersectClipRect({1, 1, 3, 3});
    // The scaled picture covers the whole context, but only the clip box's four pixels turn to 255
    // × 254 / 256 = 253.
    ASSERT_TRUE(png.Draw(&dc, -2, -2, 8, 8));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const bool bInside = x >= 1 && x < 3 && y >= 1 && y < 3;
            EXPECT_EQ(At(dc, x, y).r, bInside ? 253 : 0) << "x=" << x << " y=" << y;
        }
}

TEST(ZEBPngDraw, DrawsNothingWhenItCannot)
{
    CZEBPng empty;
    CZEBBitmapDC dc(2, 2, nullptr, ZebRgb(0, 0, 0));
    // A picture that was never loaded draws nothing and reports false.
    EXPECT_FALSE(empty.Draw(&dc, 0, 0));

    CZEBPng png = Decoded(SolidRgba(1, 1, 255, 255, 255, 255));
    EXPECT_FALSE(png.Draw(nullptr, 0, 0));
    // A zero width is refused, as are a null context and a disabled picture; the pixel stays black
    // throughout.
    EXPECT_FALSE(png.Draw(&dc, 0, 0, 0, 1));
    png.SetEnabled(false);
    EXPECT_FALSE(png.Draw(&dc, 0, 0));
    EXPECT_EQ(At(dc, 0, 0), (SRgb{0, 0, 0}));
}

TEST(ZEBPngAlpha, RowsCountFromTheBottomAndOutsideIsIgnored)
{
    SPngSpec spec;
    spec.nWidth = 2;
    spec.nHeight = 2;
    // Four bytes per pixel with alpha last: the top row's alphas are 11 and 22, the bottom row's
    // 33 and 44.
    spec.pixels = {0, 0, 0, 11, 0, 0, 0, 22, /**/ 0, 0, 0, 33, 0, 0, 0, 44};
    CZEBPng png = Decoded(EncodePng(spec));
    ASSERT_TRUE(png.HasAlphaChannel());
    EXPECT_EQ(png.GetAlpha(0, 0), 33); // bottom row first
    EXPECT_EQ(png.GetAlpha(1, 1), 22);
    EXPECT_EQ(png.GetAlpha(2, 0), 0);
    EXPECT_EQ(png.GetAlpha(0, -1), 0);
    png.SetAlpha(1, 0, 99);
    // Coordinates outside the picture are ignored by SetAlpha and read as 0 by GetAlpha.
    png.SetAlpha(5, 5, 99);
    EXPECT_EQ(png.GetAlpha(1, 0), 99);
    // SetAlpha(1, 0) changed the bottom-right pixel, and GetPixelArgb reaches it at y 1:
    // GetPixelArgb counts rows from the top.
    EXPECT_EQ(png.GetPixelArgb(1, 1) >> 24, 99u);

    CZEBPng opaque = Decoded(Quadrants());
    opaque.SetAlpha(0, 0, 7);
    // Without an alpha channel SetAlpha does nothing and GetAlpha reads 0.
    EXPECT_EQ(opaque.GetAlpha(0, 0), 0) << "no alpha channel";
}

TEST(ZEBPngDecode, InterlacedMatchesProgressive)
{
    // Odd sizes so every Adam7 pass has rows and columns of its own.
    for (const int nColorType : {PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_RGB})
    {
        SCOPED_TRACE(nColorType);
        SPngSpec spec;
        spec.nWidth = 13;
        spec.nHeight = 11;
        spec.nColorType = nColorType;
        const int nChannels = nColorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
        for (int i = 0; i < spec.nWidth * spec.nHeight * nChannels; ++i)
            spec.pixels.push_back(std::uint8_t(i * 37 + 11));
        const CZEBPng plain = Decoded(EncodePng(spec));
        spec.bInterlaced = true;
        const CZEBPng interlaced = Decoded(EncodePng(spec));
        for (int y = 0; y < spec.nHeight; ++y)
            for (int x = 0; x < spec.nWidth; ++x)
                ASSERT_EQ(plain.GetPixelArgb(x, y), interlaced.GetPixelArgb(x, y))
                    << "x=" << x << " y=" << y;
        const std::uint8_t* p = spec.pixels.data();
        // Ties the decoded top-left pixel to the first three source bytes, red, green and blue, so
        // both decodes cannot agree on the same wrong order.
        EXPECT_EQ(plain.GetPixelArgb(0, 0) & 0xFFFFFFu,
                  std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
}

TEST(ZEBPngDecode, RejectsDamagedFilesAndStaysEmpty)
{
    const std::vector<std::uint8_t> good = SolidRgba(8, 8, 1, 2, 3, 4);
    struct SCase
    {
        const char* pszName;
        std::vector<std::uint8_t> data;
    };
    std::vector<std::uint8_t> badCrc = good;
    // Signature 8 + length 4 + type 4 + header data 13 = 29, the first checksum byte.
    badCrc[29] ^= 0xFF; // inside the header chunk's checksum
    // An ancillary chunk whose length field reads 0x73737373: found by fuzzing, it made the
    // decoder allocate 1.9 GB before finding the data missing.
    const std::vector<std::uint8_t> hugeChunk = {
        0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 'I', 'H', 'D', 'R', 0, 0, 0,
        0x20, 0, 0, 0, 0x20, 8, 6, 0, 0, 0, 's', 'z', 'z', 0xf4, 0, 0, 0, 0x0c, 's', 's', 's', 's',
        's', 's', 's', 's', 's', 's', 's', 's', 's', 's', 's', 's', 's', 's', 's', 's', 's', 's',
        's', 's', 's', 'P', 'L', 'T', 'E', 0, 0xff, 0, 0xff, 0, 0, 0xff, 0xff, 0, 0, 0, 0xff};
    const SCase cases[] = {
        {"a chunk claiming gigabytes", hugeChunk},
        {"empty", {}},
        {"signature only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8)},
        {"cut in the image data", std::vector<std::uint8_t>(good.begin(), good.end() - 20)},
        {"header checksum", badCrc},
        {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CZEBPng png;
        // Each case first loads a good file, so the failed load must also discard the earlier
        // picture.
        ASSERT_TRUE(png.LoadFromMemory(good));
        EXPECT_FALSE(png.LoadFromMemory(c.data));
        EXPECT_TRUE(png.IsEmpty());
        CZEBBitmapDC dc(1, 1);
        // An empty picture must refuse to draw, not draw the discarded data.
        EXPECT_FALSE(png.Draw(&dc, 0, 0));
    }
}

TEST(ZEBPngResource, MissingResourceIsReported)
{
    CZEBPng png;
    testing::internal::CaptureStderr();
    // The failure is reported on stderr as well as by the false result, and the picture stays
    // empty.
    EXPECT_FALSE(png.LoadFromResource(12345));
    const std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(strErr.find("Unable to load resource.\r\n"), std::string::npos) << strErr;
    EXPECT_TRUE(png.IsEmpty());
}
