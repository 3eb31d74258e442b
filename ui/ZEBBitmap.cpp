/*
 * Allocates a picture's pixel buffer and maps logical units to pixels for high-density screens.
 */
#include "ui/ZEBBitmap.h"

#include <algorithm>
#include <cmath>

CZEBBitmap::CZEBBitmap(int nWidth, int nHeight, ZEBCOLOR crFill)
    : m_nWidth(std::max(nWidth, 0)), m_nHeight(std::max(nHeight, 0)),
      m_pixels(std::size_t(m_nWidth) * std::size_t(m_nHeight), ToPixel(crFill))
{
}

std::uint32_t CZEBBitmap::GetPixel(int nX, int nY) const
{
    if (nX < 0 || nY < 0 || nX >= m_nWidth || nY >= m_nHeight)
        return 0;
    return GetRow(nY)[nX];
}

std::unique_ptr<CZEBBitmap> CZEBBitmap::ForLogicalSize(int nWidth, int nHeight, double dRatio,
                                                       ZEBCOLOR crFill)
{
    // Ratios below 1 are raised to 1, so a picture never has fewer pixels than logical units.
    const double dShown = std::max(dRatio, 1.0);
    auto pBitmap =
        std::make_unique<CZEBBitmap>(ToDevice(nWidth, dShown), ToDevice(nHeight, dShown), crFill);
    pBitmap->m_dRatio = dShown;
    return pBitmap;
}

int CZEBBitmap::ToDevice(int nLogical, double dRatio)
{
    // Example: 101 units at 1.25 give lround(126.25) = 126 pixels; a ratio of exactly 1 skips the
    // rounding.
    return dRatio == 1.0 ? nLogical : int(std::lround(nLogical * dRatio));
}
