/*
 * Implements the drawing context's coordinate mapping, clipping and pixel operations over its
 * selected 32-bit picture. Logical coordinates pass through ToDevice and the window origin to
 * become picture pixels. The clip rectangle is kept in picture pixels, and GetDeviceClipBox turns
 * it back into device coordinates. FillSolidRect, BitBlt and the other drawing code intersect with
 * that box before touching any pixel through PixelAt. Without a picture the clip box is empty, so
 * fills draw nothing and BitBlt returns false.
 */
#include "ui/ZEBDC.h"

#include <algorithm>
#include <cmath>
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

// The picture's extent is narrowed by the clip in picture pixels, then shifted by the device
// origin. With origin (10, 0) at ratio 1, a 100-pixel-wide picture gives left 10 and right 110.
CZEBRect CZEBDC::GetDeviceClipBox() const
{
    if (m_pBitmap == nullptr)
        return {};
    CZEBRect rc{0, 0, m_pBitmap->GetWidth(), m_pBitmap->GetHeight()};
    if (m_rcClip)
        rc = rc.Intersect(*m_rcClip);
    if (rc.IsEmpty())
        return {};
    return rc.Offset(ToDevice(m_nOrgX), ToDevice(m_nOrgY));
}

CZEBRect CZEBDC::GetClipBox() const
{
    const CZEBRect rc = GetDeviceClipBox();
    const double dRatio = GetDevicePixelRatio();
    if (rc.IsEmpty() || dRatio == 1.0)
        return rc;
    // Floor and ceiling widen the box to whole units: device left 3 and right 7 at ratio 2 give
    // logical 1 to 4.
    return {int(std::floor(rc.left / dRatio)), int(std::floor(rc.top / dRatio)),
            int(std::ceil(rc.right / dRatio)), int(std::ceil(rc.bottom / dRatio))};
}

void CZEBDC::IntersectClipRect(const CZEBRect& rcClip)
{
    // The clip is kept in picture pixels, so it stays on the same pixels if the origin is changed
    // later.
    const CZEBRect rcDevice = ToDevice(rcClip).Offset(-ToDevice(m_nOrgX), -ToDevice(m_nOrgY));
    m_rcClip = m_rcClip ? m_rcClip->Intersect(rcDevice) : rcDevice;
}

void CZEBDC::FillSolidRect(const CZEBRect& rc, ZEBCOLOR cr)
{
    const CZEBRect rcPart = ToDevice(rc).Intersect(GetDeviceClipBox());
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
    // In device coordinates: the destination's rectangle, and the source's picture in its
    // device coordinates, then shifted onto this context.
    const CZEBRect rcWanted = ToDevice(CZEBRect::FromSize(nX, nY, nWidth, nHeight));
    const int nSrcOrgX = ToDevice(dcSrc.m_nOrgX);
    const int nSrcOrgY = ToDevice(dcSrc.m_nOrgY);
    const CZEBRect rcSrcPicture = CZEBRect::FromSize(
        nSrcOrgX, nSrcOrgY, dcSrc.m_pBitmap->GetWidth(), dcSrc.m_pBitmap->GetHeight());
    const CZEBRect rcSrc =
        CZEBRect::FromSize(ToDevice(nXSrc), ToDevice(nYSrc), rcWanted.Width(), rcWanted.Height())
            .Intersect(rcSrcPicture);
    // This is the shift from source to destination in device coordinates; rcSrc moved by it is
    // where the copied pixels land, and the destination clip then trims that.
    const int nDx = rcWanted.left - ToDevice(nXSrc);
    const int nDy = rcWanted.top - ToDevice(nYSrc);
    const CZEBRect rcDst = rcSrc.Offset(nDx, nDy).Intersect(GetDeviceClipBox());
    if (rcDst.IsEmpty())
        return true;
    const std::size_t nBytes = std::size_t(rcDst.Width()) * sizeof(std::uint32_t);
    auto copyRow = [&](int y)
    {
        const std::uint32_t* pFrom =
            dcSrc.m_pBitmap->GetRow(y - nDy - nSrcOrgY) + (rcDst.left - nDx - nSrcOrgX);
        // memmove is used because, within one picture, a row copied sideways overlaps itself.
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
    return CZEBBitmap::ToColor(
        m_pBitmap->GetPixel(ToDevice(nX) - ToDevice(m_nOrgX), ToDevice(nY) - ToDevice(m_nOrgY)));
}

void CZEBDC::SetPixel(int nX, int nY, ZEBCOLOR cr)
{
    // The fill covers the whole unit, so at ratio 2 it sets two by two pixels, while GetPixel
    // reads only the first of them.
    FillSolidRect(CZEBRect::FromSize(nX, nY, 1, 1), cr);
}
