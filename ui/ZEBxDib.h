#pragma once

#include "ui/ZEBDC.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A device-independent bitmap in one memory block: the 40-byte bitmap info header, the
// palette (blue, green, red, alpha-or-reserved per entry), then the pixel rows, bottom row
// first, each padded to a multiple of 4 bytes. Bits per pixel are 1, 4, 8 (with 2, 16, 256
// palette entries) or 24 (no palette).
class CZEBxDib
{
public:
    CZEBxDib() = default;
    CZEBxDib(const CZEBxDib&) = delete;
    CZEBxDib& operator=(const CZEBxDib&) = delete;
    CZEBxDib(CZEBxDib&&) = default;
    CZEBxDib& operator=(CZEBxDib&&) = default;
    virtual ~CZEBxDib() = default;

    // Allocates a cleared bitmap; nBitCount is normalised (0..1 -> 1, 2..4 -> 4, 5..8 -> 8,
    // more -> 24). False for sizes below 1 or too large to address.
    bool Create(int nWidth, int nHeight, int nBitCount);
    // Entry nIndex := blue, green, red, 0; ignored outside the palette.
    void SetPaletteColor(int nIndex, std::uint8_t nRed, std::uint8_t nGreen, std::uint8_t nBlue);
    // Byte nIndex at column nX of row nY counted from the top (8-bit bitmaps); ignored
    // outside the picture or without palette.
    void SetPixelIndex(int nX, int nY, std::uint8_t nIndex);
    // Moves every palette entry toward cr by nPercent (capped at 100).
    void BlendPalette(ZEBCOLOR cr, int nPercent);
    // Fills every pixel byte with nByte.
    void Clear(std::uint8_t nByte = 0);
    // Becomes a copy of other (size, depth, palette and rows).
    bool Copy(const CZEBxDib& other);
    // Copies the whole bitmap, pixel for pixel, to device (nX, nY) of the context (the same
    // as logical at one pixel a unit), clipped to its clip box.
    bool Draw(CZEBDC* pDC, int nX, int nY) const;

    bool IsValid() const { return !m_block.empty(); }
    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetBitCount() const { return m_nBitCount; }
    int GetPaletteSize() const { return m_nPaletteSize; }
    std::size_t GetRowSize() const { return m_nRowSize; }

    // Palette entries (4 bytes each: blue, green, red, alpha).
    std::uint8_t* GetPalette() { return m_block.data() + kHeaderSize; }
    const std::uint8_t* GetPalette() const { return m_block.data() + kHeaderSize; }
    // Row nRow as stored (0 is the bottom row).
    std::uint8_t* GetBits() { return GetPalette() + 4 * std::size_t(m_nPaletteSize); }
    const std::uint8_t* GetBits() const { return GetPalette() + 4 * std::size_t(m_nPaletteSize); }
    std::uint8_t* GetStoredRow(int nRow) { return GetBits() + std::size_t(nRow) * m_nRowSize; }
    const std::uint8_t* GetStoredRow(int nRow) const
    {
        return GetBits() + std::size_t(nRow) * m_nRowSize;
    }
    // The whole block: header, palette, rows.
    const std::vector<std::uint8_t>& GetBlock() const { return m_block; }

    // Palette index of pixel (nX, row nRow as stored); 0 for 24-bit bitmaps.
    int GetIndex(int nX, int nRow) const;
    // Blue, green, red, alpha-or-reserved of pixel (nX, row nRow as stored) packed as
    // 0xAARRGGBB: the palette entry, or the stored colour with 0 on top.
    std::uint32_t GetQuad(int nX, int nRow) const;

    // Palette entry nIndex packed as 0xAARRGGBB; 0 outside the palette.
    std::uint32_t GetPaletteQuad(int nIndex) const;

    static constexpr std::size_t kHeaderSize = 40;
    // Row size in bytes of a bitmap nWidth pixels wide.
    static std::size_t RowSize(int nWidth, int nBitCount)
    {
        return (std::size_t(nWidth) * std::size_t(nBitCount) + 31) / 32 * 4;
    }

private:
    std::vector<std::uint8_t> m_block;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitCount = 0;
    int m_nPaletteSize = 0;
    std::size_t m_nRowSize = 0;
};
