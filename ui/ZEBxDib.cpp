/*
 * Holds a bitmap in one byte block laid out as a Windows device-independent bitmap: a header, then
 * a palette of four-byte blue, green, red, reserved entries, then rows stored bottom first, each
 * padded to RowSize. Create lays out and zero-fills the block. The setters write palette entries
 * and pixels into it, GetIndex and GetQuad read them back, and Draw copies the visible part into
 * the context as opaque pixels.
 */
#include "ui/ZEBxDib.h"

#include <algorithm>
#include <cstring>

namespace
{

// Bitmaps larger than this many pixels are refused (a quarter of a gigabyte at 24 bits).
constexpr std::size_t kMaxPixels = std::size_t(1) << 26;

// Rounds a requested depth up to one the bitmap supports: 2 becomes 4, 16 or 32 become 24, and 0
// or less becomes 1.
int NormalisedBitCount(int nBitCount)
{
    if (nBitCount <= 1)
        return 1;
    if (nBitCount <= 4)
        return 4;
    if (nBitCount <= 8)
        return 8;
    return 24;
}

void PutLe16(std::uint8_t* p, std::uint16_t n)
{
    p[0] = std::uint8_t(n);
    p[1] = std::uint8_t(n >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t n)
{
    PutLe16(p, std::uint16_t(n));
    PutLe16(p + 2, std::uint16_t(n >> 16));
}

} // namespace

bool CZEBxDib::Create(int nWidth, int nHeight, int nBitCount)
{
    // The bitmap is emptied first, so a refused size leaves an empty block with all sizes 0.
    m_block.clear();
    m_nWidth = m_nHeight = m_nBitCount = m_nPaletteSize = 0;
    m_nRowSize = 0;
    // The product is taken in size_t, so large sides cannot overflow int before the limit check.
    if (nWidth < 1 || nHeight < 1 || std::size_t(nWidth) * std::size_t(nHeight) > kMaxPixels)
        return false;

    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_nBitCount = NormalisedBitCount(nBitCount);
    // The palette has 2, 16 or 256 entries; 24-bit pixels hold their colours directly.
    m_nPaletteSize = m_nBitCount == 24 ? 0 : 1 << m_nBitCount;
    m_nRowSize = RowSize(nWidth, m_nBitCount);
    const std::size_t nImageSize = m_nRowSize * std::size_t(nHeight);
    // The block is zero-filled, so every palette entry starts black and every pixel starts at
    // index 0.
    m_block.assign(kHeaderSize + 4 * std::size_t(m_nPaletteSize) + nImageSize, 0);

    std::uint8_t* pHeader = m_block.data();
    // Header fields go at their standard offsets; offset 16, the compression field, stays 0 for
    // uncompressed rows.
    PutLe32(pHeader, kHeaderSize);
    PutLe32(pHeader + 4, std::uint32_t(nWidth));
    PutLe32(pHeader + 8, std::uint32_t(nHeight)); // positive: bottom row first
    PutLe16(pHeader + 12, 1);
    PutLe16(pHeader + 14, std::uint16_t(m_nBitCount));
    PutLe32(pHeader + 20, std::uint32_t(nImageSize));
    PutLe32(pHeader + 32, std::uint32_t(m_nPaletteSize));
    return true;
}

void CZEBxDib::SetPaletteColor(int nIndex, std::uint8_t nRed, std::uint8_t nGreen,
                               std::uint8_t nBlue)
{
    if (!IsValid() || nIndex < 0 || nIndex >= m_nPaletteSize)
        return;
    std::uint8_t* pEntry = GetPalette() + 4 * nIndex;
    pEntry[0] = nBlue;
    pEntry[1] = nGreen;
    pEntry[2] = nRed;
    pEntry[3] = 0;
}

void CZEBxDib::SetPixelIndex(int nX, int nY, std::uint8_t nIndex)
{
    if (!IsValid() || m_nPaletteSize == 0 || nX < 0 || nY < 0 || nX >= m_nWidth || nY >= m_nHeight)
        return;
    // One byte per pixel: the bitmaps the controls fill this way are 8-bit.
    const std::size_t nOffset = std::size_t(nX);
    // nY counts from the top while the block counts from the bottom, so in a picture 4 rows high,
    // nY 0 is stored row 3.
    if (nOffset < m_nRowSize)
        GetStoredRow(m_nHeight - 1 - nY)[nOffset] = nIndex;
}

void CZEBxDib::BlendPalette(ZEBCOLOR cr, int nPercent)
{
    if (!IsValid())
        return;
    const int nPct = std::clamp(nPercent, 0, 100);
    // ZEBCOLOR keeps red in the low byte and blue in the third byte.
    const int nRed = int(cr & 0xFF);
    const int nGreen = int(cr >> 8 & 0xFF);
    const int nBlue = int(cr >> 16 & 0xFF);
    std::uint8_t* pEntry = GetPalette();
    for (int i = 0; i < m_nPaletteSize; ++i, pEntry += 4)
    {
        // This is an integer mix that takes nPct percent of the colour. For example, red 200 over
        // an entry of 100 at 25 percent gives (5000 + 7500) / 100 = 125.
        pEntry[0] = std::uint8_t((nBlue * nPct + pEntry[0] * (100 - nPct)) / 100);
        pEntry[1] = std::uint8_t((nGreen * nPct + pEntry[1] * (100 - nPct)) / 100);
        pEntry[2] = std::uint8_t((nRed * nPct + pEntry[2] * (100 - nPct)) / 100);
    }
}

void CZEBxDib::Clear(std::uint8_t nByte)
{
    // This fills the padding bytes at the end of each row too.
    if (IsValid())
        std::memset(GetBits(), nByte, m_nRowSize * std::size_t(m_nHeight));
}

bool CZEBxDib::Copy(const CZEBxDib& other)
{
    if (&other == this)
        return IsValid();
    if (!other.IsValid())
    {
        m_block.clear();
        m_nWidth = m_nHeight = m_nBitCount = m_nPaletteSize = 0;
        m_nRowSize = 0;
        return false;
    }
    // Create sets the size fields; copying the whole block then brings over header, palette and
    // pixels in one go.
    if (!Create(other.m_nWidth, other.m_nHeight, other.m_nBitCount))
        return false;
    m_block = other.m_block;
    return true;
}

int CZEBxDib::GetIndex(int nX, int nRow) const
{
    const std::uint8_t* pRow = GetStoredRow(nRow);
    switch (m_nBitCount)
    {
    case 1:
        // The leftmost pixel is in the high bit: x 10 is bit 5 of byte 1.
        return pRow[nX >> 3] >> (7 - (nX & 7)) & 1;
    case 4:
        // Even x is in the high nibble, odd x in the low one.
        return pRow[nX >> 1] >> ((nX & 1) ? 0 : 4) & 0xF;
    case 8:
        return pRow[nX];
    default:
        return 0;
    }
}

std::uint32_t CZEBxDib::GetPaletteQuad(int nIndex) const
{
    if (!IsValid() || nIndex < 0 || nIndex >= m_nPaletteSize)
        return 0;
    const std::uint8_t* pEntry = GetPalette() + 4 * nIndex;
    return std::uint32_t(pEntry[0]) | std::uint32_t(pEntry[1]) << 8 |
           std::uint32_t(pEntry[2]) << 16 | std::uint32_t(pEntry[3]) << 24;
}

std::uint32_t CZEBxDib::GetQuad(int nX, int nRow) const
{
    if (m_nBitCount == 24)
    {
        const std::uint8_t* p = GetStoredRow(nRow) + 3 * std::size_t(nX);
        // The row's blue, green and red bytes become 0x00RRGGBB, the same layout GetPaletteQuad
        // gives.
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
    }
    return GetPaletteQuad(GetIndex(nX, nRow));
}

bool CZEBxDib::Draw(CZEBDC* pDC, int nX, int nY) const
{
    if (pDC == nullptr || !IsValid())
        return false;
    const CZEBRect rcPart =
        CZEBRect::FromSize(nX, nY, m_nWidth, m_nHeight).Intersect(pDC->GetDeviceClipBox());
    if (rcPart.IsEmpty())
        return true;
    // The palette as pixel words, looked up once.
    std::uint32_t palette[256];
    for (int i = 0; i < m_nPaletteSize; ++i)
        palette[i] = 0xFF000000u | (GetPaletteQuad(i) & 0xFFFFFFu);
    for (int y = rcPart.top; y < rcPart.bottom; ++y)
    {
        // Converts device y to a stored row: with nY 5 in a picture 10 high, y 5 is the top row,
        // which is stored row 9.
        const int nRow = m_nHeight - 1 - (y - nY);
        const std::uint8_t* pRow = GetStoredRow(nRow);
        std::uint32_t* pOut = &pDC->PixelAt(rcPart.left, y);
        const int nFirst = rcPart.left - nX;
        const int nEnd = rcPart.right - nX;
        if (m_nBitCount == 24)
        {
            for (const std::uint8_t* p = pRow + 3 * std::size_t(nFirst);
                 p < pRow + 3 * std::size_t(nEnd); p += 3)
                *pOut++ = 0xFF000000u | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
        }
        else if (m_nBitCount == 8)
        {
            for (int x = nFirst; x < nEnd; ++x)
                *pOut++ = palette[pRow[x]];
        }
        else
        {
            for (int x = nFirst; x < nEnd; ++x)
                *pOut++ = palette[GetIndex(x, nRow)];
        }
    }
    return true;
}
