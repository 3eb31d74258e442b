#include "ui/ZEBDC.h"

#include <algorithm>
#include <cstring>

CZEBBitmap* CZEBDC::SelectBitmap(CZEBBitmap* pBitmap)
{
    CZEBBitmap* pOld = m_pBitmap;
    m_pBitmap = pBitmap;
    return pOld;
}

void CZEBDC::SetWindowOrg(int nX, int nY)
{
    m_nOrgX = nX;
    m_nOrgY = nY;
}

CZEBRect CZEBDC::GetClipBox() const
{
    if (m_pBitmap == nullptr)
        return {};
    CZEBRect rc{0, 0, m_pBitmap->GetWidth(), m_pBitmap->GetHeight()};
    if (m_rcClip)
        rc = rc.Intersect(*m_rcClip);
    if (rc.IsEmpty())
        return {};
    return rc.Offset(m_nOrgX, m_nOrgY);
}

void CZEBDC::IntersectClipRect(const CZEBRect& rcClip)
{
    const CZEBRect rcDevice = rcClip.Offset(-m_nOrgX, -m_nOrgY);
    m_rcClip = m_rcClip ? m_rcClip->Intersect(rcDevice) : rcDevice;
}

void CZEBDC::FillSolidRect(const CZEBRect& rc, ZEBCOLOR cr)
{
    const CZEBRect rcPart = rc.Intersect(GetClipBox());
    if (rcPart.IsEmpty())
        return;
    const std::uint32_t nPixel = CZEBBitmap::ToPixel(cr);
    for (int y = rcPart.top; y < rcPart.bottom; ++y)
    {
        std::uint32_t* pRow = &PixelAt(rcPart.left, y);
        std::fill(pRow, pRow + rcPart.Width(), nPixel);
    }
}

bool CZEBDC::BitBlt(int nX, int nY, int nWidth, int nHeight, const CZEBDC& dcSrc, int nXSrc,
                    int nYSrc)
{
    if (m_pBitmap == nullptr || dcSrc.m_pBitmap == nullptr)
        return false;
    // The source's picture in its logical coordinates, then shifted onto this context.
    const CZEBRect rcSrcPicture = CZEBRect::FromSize(
        dcSrc.m_nOrgX, dcSrc.m_nOrgY, dcSrc.m_pBitmap->GetWidth(), dcSrc.m_pBitmap->GetHeight());
    const CZEBRect rcSrc =
        CZEBRect::FromSize(nXSrc, nYSrc, nWidth, nHeight).Intersect(rcSrcPicture);
    const int nDx = nX - nXSrc;
    const int nDy = nY - nYSrc;
    const CZEBRect rcDst = rcSrc.Offset(nDx, nDy).Intersect(GetClipBox());
    if (rcDst.IsEmpty())
        return true;
    const std::size_t nBytes = std::size_t(rcDst.Width()) * sizeof(std::uint32_t);
    auto copyRow = [&](int y)
    {
        const std::uint32_t* pFrom =
            dcSrc.m_pBitmap->GetRow(y - nDy - dcSrc.m_nOrgY) + (rcDst.left - nDx - dcSrc.m_nOrgX);
        std::memmove(&PixelAt(rcDst.left, y), pFrom, nBytes);
    };
    // Within one picture, copy rows in the order that never reads a row already written.
    if (m_pBitmap == dcSrc.m_pBitmap && nDy > 0)
    {
        for (int y = rcDst.bottom - 1; y >= rcDst.top; --y)
            copyRow(y);
    }
    else
    {
        for (int y = rcDst.top; y < rcDst.bottom; ++y)
            copyRow(y);
    }
    return true;
}

ZEBCOLOR CZEBDC::GetPixel(int nX, int nY) const
{
    if (m_pBitmap == nullptr)
        return 0;
    return CZEBBitmap::ToColor(m_pBitmap->GetPixel(nX - m_nOrgX, nY - m_nOrgY));
}

void CZEBDC::SetPixel(int nX, int nY, ZEBCOLOR cr)
{
    FillSolidRect(CZEBRect::FromSize(nX, nY, 1, 1), cr);
}
