#pragma once

#include "ui/ZEBBitmap.h"
#include "ui/ZEBRect.h"

#include <optional>

// A drawing context: draws into the 32-bit picture selected into it. Coordinates are logical;
// the window origin maps logical (x, y) to pixel (x - origin x, y - origin y) of the picture
// when the picture has one pixel a unit. A picture of a higher device pixel ratio r holds
// everything r times the size: its device coordinates are the logical ones times r (rounded),
// and logical (x, y) lands on its pixel (r x - r origin x, r y - r origin y). Every drawing
// operation stays inside the clip box (the picture, narrowed by a clip rectangle when one is
// set). The context does not own its picture.
class CZEBDC
{
public:
    explicit CZEBDC(CZEBBitmap* pBitmap = nullptr) : m_pBitmap(pBitmap) {}
    CZEBDC(const CZEBDC&) = delete;
    CZEBDC& operator=(const CZEBDC&) = delete;
    virtual ~CZEBDC() = default;

    // Selects pBitmap and returns the picture selected before.
    CZEBBitmap* SelectBitmap(CZEBBitmap* pBitmap);
    CZEBBitmap* GetBitmap() const { return m_pBitmap; }

    // Logical (nX, nY) becomes the picture's top-left pixel.
    void SetWindowOrg(int nX, int nY);
    int GetWindowOrgX() const { return m_nOrgX; }
    int GetWindowOrgY() const { return m_nOrgY; }

    // Pixels a logical unit of the selected picture (1 without one).
    double GetDevicePixelRatio() const
    {
        return m_pBitmap != nullptr ? m_pBitmap->GetDevicePixelRatio() : 1.0;
    }
    // Logical coordinates to device coordinates.
    int ToDevice(int nLogical) const
    {
        return CZEBBitmap::ToDevice(nLogical, GetDevicePixelRatio());
    }
    CZEBRect ToDevice(const CZEBRect& rc) const
    {
        return {ToDevice(rc.left), ToDevice(rc.top), ToDevice(rc.right), ToDevice(rc.bottom)};
    }

    // The visible part in logical coordinates, widened to whole units (empty without a
    // picture).
    CZEBRect GetClipBox() const;
    // The visible part in device coordinates.
    CZEBRect GetDeviceClipBox() const;
    // Narrows drawing to rcClip (logical coordinates) from now on.
    void IntersectClipRect(const CZEBRect& rcClip);
    // Drawing may reach the whole picture again.
    void ResetClip() { m_rcClip.reset(); }

    void FillSolidRect(const CZEBRect& rc, ZEBCOLOR cr);
    // Copies nWidth x nHeight units from (nXSrc, nYSrc) of dcSrc to (nX, nY) here, pixel for
    // pixel (both pictures of this context's ratio); the source's pixels outside its picture
    // are left out.
    bool BitBlt(int nX, int nY, int nWidth, int nHeight, const CZEBDC& dcSrc, int nXSrc, int nYSrc);

    // The colour at logical (nX, nY) (its first pixel), and the unit at (nX, nY) filled.
    ZEBCOLOR GetPixel(int nX, int nY) const;
    void SetPixel(int nX, int nY, ZEBCOLOR cr);

    // The picture's pixel word at device (nX, nY), which must lie inside the device clip box.
    std::uint32_t& PixelAt(int nX, int nY)
    {
        return m_pBitmap->GetRow(nY - ToDevice(m_nOrgY))[nX - ToDevice(m_nOrgX)];
    }

private:
    CZEBBitmap* m_pBitmap;
    int m_nOrgX = 0;
    int m_nOrgY = 0;
    std::optional<CZEBRect> m_rcClip; // in picture pixels
};
