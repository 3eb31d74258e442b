// The program's pictures: every id the windows use is there, decodes, has the size and form
// the layout needs, and draws as its known render (tests/data/renders/, KnownRender.h); the
// renders are written into the build tree for a look:
//   <build>/ui-renders/pictures/<id>.png   each picture on the window's light grey
//   <build>/ui-renders/pictures.png        all of them, twice the size, on light and dark
// The main window itself is rendered by its own tests (main-window-*.png), from the real
// window.
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBPng.h"

#include "KnownRender.h"
#include "PngWriter.h"
#include "resources/ResourceTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace
{

namespace fs = std::filesystem;

enum class EForm
{
    RGBA,
    PALETTE,
    RGB
};

struct SPicture
{
    int nId;
    int nWidth;
    int nHeight;
    EForm form;
    const char* pszWhat;
};

// Sizes follow the controls that show them (dialog units × 6/4 and × 13/8).
const SPicture kPictures[] = {
    {128, 128, 128, EForm::RGBA, "program icon"},
    {130, 24, 24, EForm::RGBA, "brand mark in the footer"},
    {131, 36, 36, EForm::RGBA, "cradle programmed"},
    {132, 22, 22, EForm::RGBA, "red dot"},
    {133, 22, 22, EForm::RGBA, "green dot"},
    {134, 22, 22, EForm::RGBA, "grey dot"},
    {140, 779, 560, EForm::RGB, "main window background"},
    {145, 40, 201, EForm::RGBA, "battery gauge"},
    {146, 170, 180, EForm::RGBA, "no or unknown transponder"},
    {149, 170, 180, EForm::RGBA, "transponder Terra Grip"},
    {150, 36, 36, EForm::RGBA, "warning"},
    {152, 24, 22, EForm::PALETTE, "any other language"},
    {153, 24, 22, EForm::PALETTE, "German"},
    {154, 24, 22, EForm::PALETTE, "Dutch"},
    {155, 24, 22, EForm::PALETTE, "Russian"},
    {156, 24, 22, EForm::PALETTE, "English"},
    {157, 26, 26, EForm::RGBA, "help button"},
    {158, 158, 24, EForm::RGBA, "activate button"},
    {159, 36, 36, EForm::RGBA, "transponder in good order"},
    {161, 24, 22, EForm::PALETTE, "French"},
    {162, 24, 22, EForm::PALETTE, "Italian"},
    {163, 24, 22, EForm::PALETTE, "Spanish"},
    {164, 92, 24, EForm::RGBA, "dialog and link button"},
    {166, 24, 22, EForm::PALETTE, "Japanese"},
    {170, 7, 9, EForm::PALETTE, "dialog background tile"},
    {172, 26, 26, EForm::RGBA, "notifications button"},
    {174, 170, 180, EForm::RGBA, "transponder Zephyr One"},
    {175, 170, 180, EForm::RGBA, "transponder Duo Lane"},
    {176, 170, 180, EForm::RGBA, "transponder Apex Elite"},
    {178, 24, 22, EForm::PALETTE, "Chinese"},
};

CZEBPng Load(int nId)
{
    CZEBPng png;
    EXPECT_TRUE(png.LoadFromResource(nId)) << nId;
    return png;
}

} // namespace

TEST(Pictures, EveryPictureHasItsSizeAndForm)
{
    std::vector<int> listed;
    for (const SPicture& p : kPictures)
    {
        SCOPED_TRACE(std::to_string(p.nId) + " " + p.pszWhat);
        listed.push_back(p.nId);
        const CZEBPng png = Load(p.nId);
        EXPECT_EQ(png.GetWidth(), p.nWidth);
        EXPECT_EQ(png.GetHeight(), p.nHeight);
        switch (p.form)
        {
        case EForm::RGBA:
            EXPECT_TRUE(png.HasAlphaChannel());
            break;
        case EForm::PALETTE:
            EXPECT_EQ(png.GetDib().GetBitCount(), 8);
            break;
        case EForm::RGB:
            EXPECT_EQ(png.GetDib().GetBitCount(), 24);
            EXPECT_FALSE(png.HasAlphaChannel());
            break;
        }
    }
    EXPECT_EQ(CResourceTable::GetIds("PNG"), listed) << "a picture without a row here";
}

TEST(Pictures, DrawEveryPictureAsItsKnownRender)
{
    const fs::path dir = RenderDir();
    constexpr ZEBCOLOR kLight = ZebRgb(0xEE, 0xF2, 0xEC);
    constexpr ZEBCOLOR kDark = ZebRgb(0x1E, 0x27, 0x22);

    // The contact sheet: a light band and a dark band, every picture twice the size on each.
    const int nSheetWidth = 1200;
    int nX = 10, nY = 10, nRow = 0;
    struct SPlace
    {
        int nId, nX, nY;
    };
    std::vector<SPlace> places;
    for (const SPicture& p : kPictures)
    {
        if (p.nId == 140)
            continue;
        if (nX + 2 * p.nWidth > nSheetWidth - 10)
        {
            nX = 10;
            nY += nRow + 12;
            nRow = 0;
        }
        places.push_back({p.nId, nX, nY});
        nX += 2 * p.nWidth + 12;
        nRow = std::max(nRow, 2 * p.nHeight);
    }
    const int nBand = nY + nRow + 10;
    CZEBBitmapDC sheet(nSheetWidth, 2 * nBand, nullptr, kLight);
    sheet.FillSolidRect({0, nBand, nSheetWidth, 2 * nBand}, kDark);

    for (const SPicture& p : kPictures)
    {
        SCOPED_TRACE(p.nId);
        const CZEBPng png = Load(p.nId);
        CZEBBitmapDC dc(png.GetWidth(), png.GetHeight(), nullptr, kLight);
        ASSERT_TRUE(png.Draw(&dc, 0, 0));
        std::unique_ptr<CZEBBitmap> pBitmap = dc.Close();
        const std::string strName = "pictures/" + std::to_string(p.nId) + ".png";
        EXPECT_TRUE(WriteBitmapPng((dir / strName).string(), *pBitmap));
        ExpectKnownRender(strName, *pBitmap);
        for (const SPlace& place : places)
        {
            if (place.nId != p.nId)
                continue;
            png.Draw(&sheet, place.nX, place.nY, 2 * png.GetWidth(), 2 * png.GetHeight());
            png.Draw(&sheet, place.nX, nBand + place.nY, 2 * png.GetWidth(), 2 * png.GetHeight());
        }
    }
    const std::unique_ptr<CZEBBitmap> pSheet = sheet.Close();
    EXPECT_TRUE(WriteBitmapPng((dir / "pictures.png").string(), *pSheet));
    ExpectKnownRender("pictures.png", *pSheet);
}
