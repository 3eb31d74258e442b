#pragma once

#include <algorithm>

// A rectangle in pixels: left and top inside, right and bottom just outside.
struct CZEBRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    static CZEBRect FromSize(int nX, int nY, int nWidth, int nHeight)
    {
        return {nX, nY, nX + nWidth, nY + nHeight};
    }

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }

    // The common part of both (empty when they do not meet).
    CZEBRect Intersect(const CZEBRect& other) const
    {
        return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                std::min(bottom, other.bottom)};
    }

    CZEBRect Offset(int nDx, int nDy) const
    {
        return {left + nDx, top + nDy, right + nDx, bottom + nDy};
    }

    bool operator==(const CZEBRect&) const = default;
};
