#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Colours as the drawing code passes them: red in the low byte, then green, then blue
// (0x00BBGGRR).
using ZEBCOLOR = std::uint32_t;

constexpr ZEBCOLOR ZebRgb(std::uint8_t nRed, std::uint8_t nGreen, std::uint8_t nBlue)
{
    return ZEBCOLOR(nRed) | ZEBCOLOR(nGreen) << 8 | ZEBCOLOR(nBlue) << 16;
}

// A 32-bit picture that drawing contexts draw into: one 0xFFRRGGBB word per pixel (the layout
// of QImage::Format_RGB32, so the Qt layer wraps it without copying), rows top first.
// Its device pixel ratio says how many of its pixels make one logical unit across: 1 for
// ordinary screens, 1.25 to 2 and more for screens of high density. The size is in pixels.
class CZEBBitmap
{
public:
    // nWidth x nHeight pixels (negative sizes count as 0) filled with crFill.
    CZEBBitmap(int nWidth, int nHeight, ZEBCOLOR crFill = ZebRgb(255, 255, 255));
    virtual ~CZEBBitmap() = default;

    // A picture for nWidth x nHeight logical units at dRatio pixels a unit (below 1: 1).
    static std::unique_ptr<CZEBBitmap> ForLogicalSize(int nWidth, int nHeight, double dRatio,
                                                      ZEBCOLOR crFill = ZebRgb(255, 255, 255));
    double GetDevicePixelRatio() const { return m_dRatio; }
    // Pixels of logical coordinate nLogical at this picture's ratio (rounded to the nearest, so
    // that rectangles next to each other stay next to each other).
    int ToDevice(int nLogical) const { return ToDevice(nLogical, m_dRatio); }
    static int ToDevice(int nLogical, double dRatio);

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    // Bytes from one row to the next.
    int GetStride() const { return m_nWidth * 4; }

    std::uint32_t* GetBits() { return m_pixels.data(); }
    const std::uint32_t* GetBits() const { return m_pixels.data(); }
    std::uint32_t* GetRow(int nY) { return m_pixels.data() + std::size_t(nY) * m_nWidth; }
    const std::uint32_t* GetRow(int nY) const
    {
        return m_pixels.data() + std::size_t(nY) * m_nWidth;
    }

    // The pixel word at (nX, nY); 0 outside the picture.
    std::uint32_t GetPixel(int nX, int nY) const;

    // Converts between colours and pixel words.
    static std::uint32_t ToPixel(ZEBCOLOR cr)
    {
        return 0xFF000000u | (cr & 0xFFu) << 16 | (cr & 0xFF00u) | (cr >> 16 & 0xFFu);
    }
    static ZEBCOLOR ToColor(std::uint32_t nPixel)
    {
        return ZebRgb(std::uint8_t(nPixel >> 16), std::uint8_t(nPixel >> 8), std::uint8_t(nPixel));
    }

private:
    int m_nWidth;
    int m_nHeight;
    double m_dRatio = 1.0;
    std::vector<std::uint32_t> m_pixels;
};
