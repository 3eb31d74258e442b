#include "ui/ZEBBitmap.h"

#include <algorithm>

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
