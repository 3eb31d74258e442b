#pragma once

#include "ui/ZEBBitmap.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <cstdint>
#include <vector>

// Test pictures made on the fly: encodes rows (top first, packed as libpng expects for the
// colour type and depth) into a PNG file in memory.
struct SPngSpec
{
    int nWidth = 1;
    int nHeight = 1;
    int nBitDepth = 8;
    int nColorType = PNG_COLOR_TYPE_RGB_ALPHA;
    bool bInterlaced = false;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> trans;  // palette alpha values
    std::vector<std::uint8_t> pixels; // rows top first, no padding
};

inline std::vector<std::uint8_t> EncodePng(const SPngSpec& spec)
{
    std::vector<std::uint8_t> out;
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = png_create_info_struct(pPng);
    if (setjmp(png_jmpbuf(pPng)))
    {
        png_destroy_write_struct(&pPng, &pInfo);
        return {};
    }
    png_set_write_fn(
        pPng, &out,
        [](png_structp p, png_bytep pData, png_size_t n)
        {
            auto* pOut = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            pOut->insert(pOut->end(), pData, pData + n);
        },
        nullptr);
    png_set_IHDR(pPng, pInfo, spec.nWidth, spec.nHeight, spec.nBitDepth, spec.nColorType,
                 spec.bInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(pPng, pInfo, spec.palette.data(), int(spec.palette.size()));
    if (!spec.trans.empty())
        png_set_tRNS(pPng, pInfo, spec.trans.data(), int(spec.trans.size()), nullptr);
    png_write_info(pPng, pInfo);
    const std::size_t nRowBytes = png_get_rowbytes(pPng, pInfo);
    const int nPasses = png_set_interlace_handling(pPng);
    for (int nPass = 0; nPass < nPasses; ++nPass)
    {
        for (int y = 0; y < spec.nHeight; ++y)
            png_write_row(pPng, spec.pixels.data() + nRowBytes * y);
    }
    png_write_end(pPng, nullptr);
    png_destroy_write_struct(&pPng, &pInfo);
    return out;
}

// A one-colour RGBA picture.
inline std::vector<std::uint8_t> SolidRgba(int nWidth, int nHeight, std::uint8_t r, std::uint8_t g,
                                           std::uint8_t b, std::uint8_t a)
{
    SPngSpec spec;
    spec.nWidth = nWidth;
    spec.nHeight = nHeight;
    for (int i = 0; i < nWidth * nHeight; ++i)
        spec.pixels.insert(spec.pixels.end(), {r, g, b, a});
    return EncodePng(spec);
}

// Writes a 32-bit picture as an RGB PNG file (for looking at renders); false on failure.
inline bool WriteBitmapPng(const std::string& strPath, const CZEBBitmap& bitmap)
{
    SPngSpec spec;
    spec.nWidth = bitmap.GetWidth();
    spec.nHeight = bitmap.GetHeight();
    spec.nColorType = PNG_COLOR_TYPE_RGB;
    spec.pixels.reserve(std::size_t(spec.nWidth) * spec.nHeight * 3);
    for (int y = 0; y < spec.nHeight; ++y)
        for (int x = 0; x < spec.nWidth; ++x)
        {
            const std::uint32_t n = bitmap.GetRow(y)[x];
            spec.pixels.insert(spec.pixels.end(),
                               {std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        }
    const std::vector<std::uint8_t> file = EncodePng(spec);
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (pFile == nullptr)
        return false;
    const bool bOk = std::fwrite(file.data(), 1, file.size(), pFile) == file.size();
    return std::fclose(pFile) == 0 && bOk;
}

// Where the tests leave their renders: <build>/ui-renders (KITE_BUILD_DIR overrides the build
// tree the tests were compiled for). Created when missing.
inline std::filesystem::path RenderDir()
{
    const char* pszBuild = std::getenv("KITE_BUILD_DIR");
    const std::filesystem::path dir =
        std::filesystem::path(pszBuild != nullptr ? pszBuild : KITE_TEST_BUILD_DIR) / "ui-renders";
    std::filesystem::create_directories(dir / "pictures");
    return dir;
}
