#pragma once

#include "ui/ZEBDC.h"
#include "ui/ZEBxDib.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// A PNG picture of the program: decoded once (from the resource table or from memory) into a
// device-independent bitmap plus an optional alpha channel, then drawn any number of times,
// blended over what the context already holds.
//
// Decoding follows the pictures' conventions: a picture without 32 bits per pixel is
// composited onto its background chunk (else grey 192) at decode time; 16-bit channels are
// cut to 8; 32-bit pictures (RGBA, and grey-alpha at 16 bits per channel) keep an alpha
// channel; palette pictures keep their tRNS values as palette alpha, or a single 0 as the
// transparent index 0.
//
// Drawn into a picture of a higher device pixel ratio, a resource picture draws its copy made
// for twice the density (resource "PNG@2x"): as it is at a ratio of 2, smoothly resized at
// other ratios (made once per ratio and kept). A picture without such a copy is resized from
// itself.
class CZEBPng
{
public:
    CZEBPng() = default;
    CZEBPng(const CZEBPng&) = delete;
    CZEBPng& operator=(const CZEBPng&) = delete;
    CZEBPng(CZEBPng&&) = default;
    CZEBPng& operator=(CZEBPng&&) = default;
    virtual ~CZEBPng() = default;

    // Decodes resource ("PNG", nId). A missing resource is reported ("Unable to load
    // resource.") and gives false, as does a picture that does not decode; the picture is
    // then empty.
    bool LoadFromResource(int nId);
    // Decodes the PNG file in data; false (and an empty picture) when it is not a valid PNG.
    bool LoadFromMemory(std::span<const std::uint8_t> data);

    // Draws the picture with its top-left corner at logical (nX, nY), scaled to nWidth x
    // nHeight units (-1: the picture's own width or height) by nearest neighbour, inside the
    // clip box. False when there is nothing to draw.
    bool Draw(CZEBDC* pDC, int nX, int nY, int nWidth = -1, int nHeight = -1) const;

    // Alpha byte of pixel nX of row nY counted bottom first, as the bitmap stores rows; 0
    // without alpha channel or outside the picture.
    std::uint8_t GetAlpha(int nX, int nY) const;
    // Stores an alpha byte; ignored without alpha channel or outside the picture.
    void SetAlpha(int nX, int nY, std::uint8_t nAlpha);
    // Divides every alpha byte by dDivisor (truncated), in the copies for other densities
    // too; nothing without alpha channel.
    void Fade(double dDivisor);

    bool IsEmpty() const { return !m_dib.IsValid(); }
    int GetWidth() const { return m_dib.GetWidth(); }
    int GetHeight() const { return m_dib.GetHeight(); }
    const CZEBxDib& GetDib() const { return m_dib; }
    bool HasAlphaChannel() const { return !m_alpha.empty(); }
    bool IsPaletteAlphaEnabled() const { return m_bPaletteAlpha; }
    int GetTransparentIndex() const { return m_nTransparentIndex; }
    // Red, green, blue of a 32-bit picture's background chunk (0 without one).
    ZEBCOLOR GetTransparentColor() const { return m_crTransparent; }

    // Scales every alpha value: 255 draws the picture as it is, 0 not at all.
    void SetAlphaMaximum(std::uint8_t nMaximum) { m_nAlphaMaximum = nMaximum; }
    std::uint8_t GetAlphaMaximum() const { return m_nAlphaMaximum; }
    // A disabled picture draws nothing.
    void SetEnabled(bool bEnabled) { m_bEnabled = bEnabled; }
    bool IsEnabled() const { return m_bEnabled; }

    // Colour and coverage of pixel (nX, nY counted from the top) as the picture holds them,
    // 0xAARRGGBB: the alpha channel, palette alpha or transparent index, else 255.
    std::uint32_t GetPixelArgb(int nX, int nY) const;

private:
    friend struct SPngDecoder;
    void Reset();
    void FadeAlpha(double dDivisor);
    // The picture to draw at dRatio pixels a unit: this one at 1, else a copy for the density.
    const CZEBPng& ForRatio(double dRatio) const;
    // Draws at device (nX, nY), nWidth x nHeight device pixels.
    bool DrawPixels(CZEBDC* pDC, int nX, int nY, int nWidth, int nHeight,
                    std::uint8_t nAlphaMaximum) const;
    bool IsOpaque() const { return m_nTransparentIndex < 0 && m_alpha.empty() && !m_bPaletteAlpha; }

    CZEBxDib m_dib;
    std::vector<std::uint8_t> m_alpha; // width x height, rows bottom first
    int m_nTransparentIndex = -1;
    ZEBCOLOR m_crTransparent = 0;
    std::uint8_t m_nAlphaMaximum = 255;
    bool m_bPaletteAlpha = false;
    bool m_bEnabled = true;
    int m_nResourceId = -1;
    double m_dFade = 1.0;
    // Copies for screens of higher density, made at the first draw that needs them.
    mutable std::unique_ptr<CZEBPng> m_pDouble; // resource "PNG@2x"
    mutable bool m_bDoubleLooked = false;
    mutable std::unique_ptr<CZEBPng> m_pResized; // for m_dResizedRatio
    mutable double m_dResizedRatio = 0.0;
};
