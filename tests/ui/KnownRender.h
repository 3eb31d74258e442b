#pragma once

#include "ui/ZEBBitmap.h"
#include "ui/ZEBPng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

// Renders compared with their known pictures, tests/data/renders/<name>: pictures, text and
// lines to the pixel (RGB). A test writes its render into <build>/ui-renders/ as well; when a
// drawing changes on purpose, look at the new render there and copy it over the known one.

// A part of a render left out of the comparison (in the render's pixels): what follows the
// release or blinks.
struct SLeftOut
{
    int nLeft, nTop, nWidth, nHeight;

    bool Contains(int nX, int nY) const
    {
        return nX >= nLeft && nX < nLeft + nWidth && nY >= nTop && nY < nTop + nHeight;
    }
};

inline std::string RenderHex(std::uint32_t nPixel)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, "#%06X", unsigned(nPixel & 0xFFFFFF));
    return sz;
}

// pixelAt(x, y) gives the render's pixel as 0x..RRGGBB; only the low 24 bits count.
template <class PixelAt>
void ExpectKnownRender(const std::string& strName, int nWidth, int nHeight, PixelAt pixelAt,
                       std::initializer_list<SLeftOut> leftOut = {})
{
    SCOPED_TRACE("known render " + strName);
    const std::filesystem::path path =
        std::filesystem::path(KITE_TEST_DATA_DIR) / "renders" / strName;
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(file), {}};
    CZEBPng known;
    ASSERT_TRUE(known.LoadFromMemory(data))
        << path << " is missing or no picture: look at the render in the build's ui-renders/ "
        << "and copy it there";
    ASSERT_EQ(known.GetWidth(), nWidth) << "the render's width";
    ASSERT_EQ(known.GetHeight(), nHeight) << "the render's height";
    int nWrong = 0;
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            bool bLeftOut = false;
            for (const SLeftOut& area : leftOut)
                bLeftOut = bLeftOut || area.Contains(x, y);
            const std::uint32_t nHave = std::uint32_t(pixelAt(x, y)) & 0xFFFFFF;
            const std::uint32_t nWant = known.GetPixelArgb(x, y) & 0xFFFFFF;
            if (!bLeftOut && nHave != nWant && nWrong++ < 3)
                ADD_FAILURE() << "at " << x << "," << y << ": " << RenderHex(nHave) << ", want "
                              << RenderHex(nWant);
        }
    EXPECT_EQ(nWrong, 0) << "pixels differ from " << path;
}

inline void ExpectKnownRender(const std::string& strName, const CZEBBitmap& render,
                              std::initializer_list<SLeftOut> leftOut = {})
{
    ExpectKnownRender(
        strName, render.GetWidth(), render.GetHeight(),
        [&](int nX, int nY) { return render.GetPixel(nX, nY); }, leftOut);
}
