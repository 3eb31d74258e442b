// Decodes every PngSuite image and compares the pixels with the reference RGBA decodes.
//
// The references are straight decodes. The picture decoder composites pictures without 32
// bits per pixel onto their background chunk (else grey 192), so for those the expectation
// is the reference composited the same way; palette pictures keep their tRNS alpha and
// 32-bit pictures their alpha channel, which compare directly. The damaged x*.png files must
// all be rejected.
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBPng.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// The images and their reference decodes, kept in the repository.
fs::path SuiteDir()
{
    return KITE_PNGSUITE_DIR;
}

std::vector<std::uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SEntry
{
    std::string strFile, strStatus;
    int nWidth = 0, nHeight = 0, nBitDepth = 0, nColorType = 0;
    std::string strTrns, strBkgd;
};

std::vector<SEntry> ReadManifest(const fs::path& path)
{
    std::vector<SEntry> entries;
    std::ifstream in(path);
    std::string strLine;
    std::getline(in, strLine); // column names
    while (std::getline(in, strLine))
    {
        std::vector<std::string> cells;
        std::stringstream ss(strLine);
        for (std::string strCell; std::getline(ss, strCell, '\t');)
            cells.push_back(strCell);
        if (cells.size() < 10)
            continue;
        SEntry e;
        e.strFile = cells[0];
        e.strStatus = cells[1];
        if (e.strStatus == "ok")
        {
            e.nWidth = std::stoi(cells[2]);
            e.nHeight = std::stoi(cells[3]);
            e.nBitDepth = std::stoi(cells[4]);
            e.nColorType = std::stoi(cells[5]);
        }
        e.strTrns = cells[7];
        e.strBkgd = cells[8];
        entries.push_back(e);
    }
    return entries;
}

int Channels(int nColorType)
{
    switch (nColorType)
    {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// The background the decoder composites onto, as 8-bit red, green, blue.
std::array<int, 3> Background(const SEntry& e)
{
    if (e.strBkgd == "-" || e.nColorType == 3)
        return {192, 192, 192};
    const auto field = [&](std::size_t i)
    { return std::stoi(e.strBkgd.substr(4 * i, 4), nullptr, 16); };
    if (e.nColorType == 0 || e.nColorType == 4)
    {
        const int nGrey = field(0);
        const int nScaled = e.nBitDepth == 16 ? nGrey >> 8 : nGrey * 255 / ((1 << e.nBitDepth) - 1);
        return {nScaled, nScaled, nScaled};
    }
    const int nShift = e.nBitDepth == 16 ? 8 : 0;
    return {field(0) >> nShift, field(1) >> nShift, field(2) >> nShift};
}

// Checks one decoded picture; returns a description of the first difference, or "".
std::string Compare(const SEntry& e, const CZEBPng& png, const std::vector<std::uint8_t>& ref)
{
    if (png.GetWidth() != e.nWidth || png.GetHeight() != e.nHeight)
        return "size";
    if (ref.size() != 4 * std::size_t(e.nWidth) * std::size_t(e.nHeight))
        return "reference decode missing or of another size";
    const int nDepth = e.nBitDepth * Channels(e.nColorType);
    const bool bStraight = nDepth == 32 || e.nColorType == 3;
    const std::array<int, 3> bg = Background(e);
    for (int y = 0; y < e.nHeight; ++y)
    {
        for (int x = 0; x < e.nWidth; ++x)
        {
            const std::uint8_t* pRef = ref.data() + 4 * (std::size_t(y) * e.nWidth + x);
            const std::uint32_t nGot = png.GetPixelArgb(x, y);
            const int got[4] = {int(nGot >> 16 & 0xFF), int(nGot >> 8 & 0xFF), int(nGot & 0xFF),
                                int(nGot >> 24)};
            int want[4];
            int nTolerance = 0;
            const int nA = pRef[3];
            for (int c = 0; c < 3; ++c)
            {
                if (bStraight || nA == 255)
                    want[c] = pRef[c];
                else
                    want[c] = (pRef[c] * nA + bg[c] * (255 - nA) + 127) / 255;
            }
            want[3] = bStraight ? nA : 255;
            // Partly covered pixels of 16-bit pictures are composited at 16 bits, then cut.
            if (!bStraight && nA != 0 && nA != 255)
                nTolerance = 1;
            for (int c = 0; c < 4; ++c)
            {
                if (std::abs(got[c] - want[c]) > nTolerance)
                {
                    std::ostringstream os;
                    os << "x=" << x << " y=" << y << " channel "
                       << "RGBA"[c] << ": got " << got[c] << " want " << want[c];
                    return os.str();
                }
            }
        }
    }
    return "";
}

// Draws the picture over black at its own size and checks every pixel against the blend
// of what the picture holds; returns the first difference, or "".
std::string CheckDraw(const CZEBPng& png)
{
    CZEBBitmapDC dc(png.GetWidth(), png.GetHeight(), nullptr, ZebRgb(0, 0, 0));
    if (!png.Draw(&dc, 0, 0))
        return "not drawn";
    const bool bOpaque =
        !png.HasAlphaChannel() && !png.IsPaletteAlphaEnabled() && png.GetTransparentIndex() < 0;
    for (int y = 0; y < png.GetHeight(); ++y)
    {
        for (int x = 0; x < png.GetWidth(); ++x)
        {
            const std::uint32_t nHeld = png.GetPixelArgb(x, y);
            const unsigned nA = nHeld >> 24;
            // α = 255 × A / 256; palette alpha scales the 254 of an opaque pixel instead.
            unsigned nWeight = png.IsPaletteAlphaEnabled() ? nA * 254 / 256 : 255 * nA / 256;
            if (bOpaque)
                nWeight = 256;
            const ZEBCOLOR crGot = dc.GetPixel(x, y);
            for (int nShift = 0; nShift <= 16; nShift += 8)
            {
                const unsigned nSource = nHeld >> (16 - nShift) & 0xFF; // red, green, blue
                const unsigned nWant = nSource * nWeight / 256;
                if ((crGot >> nShift & 0xFF) != nWant)
                    return "draw differs at x=" + std::to_string(x) + " y=" + std::to_string(y);
            }
        }
    }
    return "";
}

} // namespace

TEST(PngSuite, DecodesEveryImageAsTheReferencesSay)
{
    const fs::path dir = SuiteDir();
    // Missing data is a failure: the suite is part of the repository.
    ASSERT_TRUE(fs::exists(dir / "manifest.tsv")) << "PngSuite data missing at " << dir;
    const std::vector<SEntry> entries = ReadManifest(dir / "manifest.tsv");
    ASSERT_GT(entries.size(), 150u);
    int nDecoded = 0;
    int nRejected = 0;
    for (const SEntry& e : entries)
    {
        SCOPED_TRACE(e.strFile);
        // A missing damaged file would pass as rejected.
        ASSERT_TRUE(fs::exists(dir / e.strFile)) << "image missing";
        CZEBPng png;
        const bool bLoaded = png.LoadFromMemory(ReadFile(dir / e.strFile));
        if (e.strStatus != "ok")
        {
            EXPECT_FALSE(bLoaded) << "a damaged file was accepted";
            EXPECT_TRUE(png.IsEmpty());
            nRejected += !bLoaded;
            continue;
        }
        ASSERT_TRUE(bLoaded);
        const fs::path refPath = dir / (e.strFile.substr(0, e.strFile.size() - 4) + ".rgba");
        EXPECT_EQ(Compare(e, png, ReadFile(refPath)), "");
        EXPECT_EQ(CheckDraw(png), "");
        ++nDecoded;
    }
    RecordProperty("decoded", nDecoded);
    RecordProperty("rejected", nRejected);
}
