/*
 * Resizes a picture of 0xAARRGGBB words by area averaging in two passes. Shares works out, for
 * each new column or row, which old ones it covers and what fraction of it each supplies.
 * ResampleArgb then sums across each old row at the new width in premultiplied floats, sums those
 * rows down into the new height, and divides colour by alpha at the end.
 */
#include "ui/ZEBResample.h"

#include <algorithm>
#include <cmath>

namespace
{

// For each of nTo new pixels along one side, the old pixels its area covers (from nFirst on)
// and the part of the new pixel each covers (nCount weights from nWeight on in Weights).
struct SSpan
{
    int nFirst;
    int nCount;
    std::size_t nWeight;
};

struct SShares
{
    std::vector<SSpan> spans;
    std::vector<float> weights;
};

// The weights of one span add up to 1. For example, going from 4 old pixels to 3 new ones gives a
// step of 1.333. New pixel 0 covers all of old 0 and a third of old 1, giving weights 0.75 and
// 0.25. New pixel 1 covers two thirds each of old 1 and old 2, giving 0.5 and 0.5.
SShares Shares(int nFrom, int nTo)
{
    SShares shares;
    shares.spans.reserve(static_cast<std::size_t>(nTo));
    const double dStep = double(nFrom) / nTo;
    for (int i = 0; i < nTo; ++i)
    {
        const double dBegin = i * dStep;
        // The end is clamped so that rounding in the last step never reaches past the old side.
        const double dEnd = std::min((i + 1) * dStep, double(nFrom));
        SSpan span{int(dBegin), 0, shares.weights.size()};
        for (int j = span.nFirst; j < nFrom && j < dEnd; ++j)
        {
            const double dPart = std::min(dEnd, j + 1.0) - std::max(dBegin, double(j));
            // Each share is a part of the new pixel's width, not of the old pixel's, hence the
            // division; the floor at 0 keeps a weight from going negative.
            shares.weights.push_back(float(std::max(dPart, 0.0) / (dEnd - dBegin)));
            ++span.nCount;
        }
        shares.spans.push_back(span);
    }
    return shares;
}

std::uint32_t ToByte(float f)
{
    return std::uint32_t(std::clamp(std::lround(f), 0L, 255L));
}

} // namespace

std::vector<std::uint32_t> ResampleArgb(std::span<const std::uint32_t> pixels, int nWidth,
                                        int nHeight, int nToWidth, int nToHeight)
{
    if (nWidth <= 0 || nHeight <= 0 || nToWidth <= 0 || nToHeight <= 0 ||
        pixels.size() < std::size_t(nWidth) * std::size_t(nHeight))
        return {};
    // Premultiplied alpha, red, green, blue per pixel.
    constexpr std::size_t kChannels = 4;
    const SShares columns = Shares(nWidth, nToWidth);
    const SShares rows = Shares(nHeight, nToHeight);
    const std::size_t nToRow = std::size_t(nToWidth) * kChannels;

    // Across first, into rows of the new width.
    std::vector<float> across(nToRow * std::size_t(nHeight), 0.0f);
    for (int y = 0; y < nHeight; ++y)
    {
        const std::uint32_t* pRow = pixels.data() + std::size_t(y) * std::size_t(nWidth);
        float* pOut = across.data() + std::size_t(y) * nToRow;
        for (const SSpan& span : columns.spans)
        {
            const float* pWeight = columns.weights.data() + span.nWeight;
            for (int k = 0; k < span.nCount; ++k)
            {
                const std::uint32_t nPixel = pRow[span.nFirst + k];
                // Colour is weighted by alpha as well as by area, so a fully transparent pixel
                // adds nothing to the colour sums.
                const float fAlpha = float(nPixel >> 24) * pWeight[k];
                pOut[0] += fAlpha;
                pOut[1] += float(nPixel >> 16 & 0xFF) * fAlpha;
                pOut[2] += float(nPixel >> 8 & 0xFF) * fAlpha;
                pOut[3] += float(nPixel & 0xFF) * fAlpha;
            }
            pOut += kChannels;
        }
    }

    // Then down, back to straight alpha.
    std::vector<std::uint32_t> result(std::size_t(nToWidth) * std::size_t(nToHeight), 0);
    std::vector<float> sum(nToRow);
    std::uint32_t* pOut = result.data();
    for (const SSpan& span : rows.spans)
    {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const float* pWeight = rows.weights.data() + span.nWeight;
        for (int k = 0; k < span.nCount; ++k)
        {
            const float* pIn = across.data() + std::size_t(span.nFirst + k) * nToRow;
            for (std::size_t i = 0; i < nToRow; ++i)
                sum[i] += pIn[i] * pWeight[k];
        }
        for (std::size_t i = 0; i < nToRow; i += kChannels, ++pOut)
        {
            const float fAlpha = sum[i];
            // A pixel with no coverage at all stays 0, which also avoids dividing by zero.
            if (fAlpha <= 0.0f)
                continue;
            *pOut = ToByte(fAlpha) << 24 | ToByte(sum[i + 1] / fAlpha) << 16 |
                    ToByte(sum[i + 2] / fAlpha) << 8 | ToByte(sum[i + 3] / fAlpha);
        }
    }
    return result;
}
