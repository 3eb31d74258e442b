#pragma once

#include "ui/ZEBBitmap.h"
#include "ui/ZEBRect.h"

#include <optional>

// A drawing context: draws into the 32-bit picture selected into it. Coordinates are logical;
// the window origin maps logical (x, y) to pixel (x - origin x, y - origin y) of the picture.
// Every drawing operation stays inside the clip box (the picture, narrowed by a clip
// rectangle when one is set). The context does not own its picture.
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

    // The visible part in logical coordinates (empty without a picture).
    CZEBRect GetClipBox() const;
    // Narrows drawing to rcClip (logical coordinates) from now on.
    void IntersectClipRect(const CZEBRect& rcClip);
    // Drawing may reach the whole picture again.
    void ResetClip() { m_rcClip.reset(); }

    void FillSolidRect(const CZEBRect& rc, ZEBCOLOR cr);
    // Copies nWidth x nHeight pixels from (nXSrc, nYSrc) of dcSrc to (nX, nY) here; the
    // source's pixels outside its picture are left out.
    bool BitBlt(int nX, int nY, int nWidth, int nHeight, const CZEBDC& dcSrc, int nXSrc, int nYSrc);

    ZEBCOLOR GetPixel(int nX, int nY) const;
    void SetPixel(int nX, int nY, ZEBCOLOR cr);

    // The picture's pixel word at logical (nX, nY), which must lie inside the clip box.
    std::uint32_t& PixelAt(int nX, int nY) { return m_pBitmap->GetRow(nY - m_nOrgY)[nX - m_nOrgX]; }

private:
    CZEBBitmap* m_pBitmap;
    int m_nOrgX = 0;
    int m_nOrgY = 0;
    std::optional<CZEBRect> m_rcClip; // in picture pixels
};
