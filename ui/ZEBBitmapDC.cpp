/*
 * Owns a filled picture that the drawing context draws into, until Close hands it over.
 */
#include "ui/ZEBBitmapDC.h"

CZEBBitmapDC::CZEBBitmapDC(int nWidth, int nHeight, const CZEBDC*, ZEBCOLOR crFill)
    : m_pBitmap(std::make_unique<CZEBBitmap>(nWidth, nHeight, crFill))
{
    SelectBitmap(m_pBitmap.get());
}

CZEBBitmapDC::CZEBBitmapDC(int nWidth, int nHeight, double dRatio, ZEBCOLOR crFill)
    : m_pBitmap(CZEBBitmap::ForLogicalSize(nWidth, nHeight, dRatio, crFill))
{
    SelectBitmap(m_pBitmap.get());
}

std::unique_ptr<CZEBBitmap> CZEBBitmapDC::Close()
{
    // Deselected first, so the context keeps no pointer to the released picture.
    SelectBitmap(nullptr);
    ResetClip();
    return std::move(m_pBitmap);
}
