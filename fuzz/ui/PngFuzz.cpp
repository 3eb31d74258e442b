// Decodes arbitrary bytes as a PNG picture and draws whatever decodes, at its own size and
// scaled, so the row, palette and alpha paths all see the decoded data.
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBPng.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    CZEBPng png;
    if (!png.LoadFromMemory({pData, nSize}))
        return 0;
    CZEBBitmapDC dc(32, 32);
    png.Draw(&dc, -3, -2);
    png.Draw(&dc, 5, 7, 17, 9);
    png.SetAlpha(0, 0, 1);
    return 0;
}
