#pragma once

#include "ui/ZEBDC.h"

#include <memory>

// A drawing context over a new picture of a given size, filled with one colour. The context
// owns the picture until Close hands it to the caller.
class CZEBBitmapDC : public CZEBDC
{
public:
    // pReference (may be null) is the context the new one is compatible with; every context
    // here maps logical units to pixels, so there is nothing to copy from it.
    CZEBBitmapDC(int nWidth, int nHeight, const CZEBDC* pReference = nullptr,
                 ZEBCOLOR crFill = ZebRgb(255, 255, 255));
    // A picture of nWidth x nHeight logical units at dRatio pixels a unit.
    CZEBBitmapDC(int nWidth, int nHeight, double dRatio, ZEBCOLOR crFill = ZebRgb(255, 255, 255));
    ~CZEBBitmapDC() override = default;

    // Deselects the picture and hands it over; the context draws nothing afterwards.
    std::unique_ptr<CZEBBitmap> Close();

private:
    std::unique_ptr<CZEBBitmap> m_pBitmap;
};
