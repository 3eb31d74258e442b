/*
 * Decodes PNG data held in memory with libpng into a bottom-up bitmap of 1 to 24 bits per pixel.
 * Depending on the picture, it also keeps a separate alpha plane, alpha in the palette entries, or
 * one transparent index. LoadFromMemory sets up the libpng structures and hands the steps to
 * SPngDecoder; an error jump makes the decode return false, and the picture is then reset.
 * ForRatio picks, for a device pixel ratio, the picture itself, a twice-density copy from the
 * resource table, or a cached resampled copy. Draw uses that choice, and DrawPixels blends it into
 * the context pixel by pixel.
 */
#include "ui/ZEBPng.h"

#include "framework/Format.h"
#include "resources/ResourceTable.h"
#include "ui/ZEBResample.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace
{

// Pictures beyond this many pixels are refused: the program's own are far smaller, and a
// damaged file must not make the decoder claim gigabytes.
constexpr png_uint_32 kMaxSide = 8192;
// This is 2 to the 24th, about 16.8 million pixels. A side may reach kMaxSide only when the other
// side is small enough to keep the product within this.
constexpr std::size_t kMaxPixels = std::size_t(1) << 24;
// The largest ancillary chunk libpng may buffer: a chunk length is read from the file, and
// unbounded it lets a few bytes ask for gigabytes.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
// Ancillary chunks the pictures never use. libpng reads some of them whole into one buffer of
// the length the file claims, whatever the limit above; skipped, they cost nothing.
constexpr png_byte kSkippedChunks[] = "sPLT\0iCCP\0tEXt\0zTXt\0iTXt\0pCAL\0sCAL\0eXIf\0hIST";

// The bytes libpng reads from, their count, and how many ReadSource has handed out so far.
struct SPngSource
{
    const std::uint8_t* pData;
    std::size_t nSize;
    std::size_t nRead;
};

void ReadSource(png_structp pPng, png_bytep pOut, png_size_t nLength)
{
    auto* pSource = static_cast<SPngSource*>(png_get_io_ptr(pPng));
    // The check compares against the remaining bytes, and nRead never passes nSize. A short read
    // raises a libpng error, which ends the decode.
    if (nLength > pSource->nSize - pSource->nRead)
        png_error(pPng, "Unexpected end of PNG data");
    std::memcpy(pOut, pSource->pData + pSource->nRead, nLength);
    pSource->nRead += nLength;
}

// libpng's errors end the decode (through the jump set in DecodeRows); warnings are noise
// for pictures that decode anyway.
[[noreturn]] void OnPngError(png_structp pPng, png_const_charp)
{
    // This jumps back to the setjmp in Decode, which then returns false.
    png_longjmp(pPng, 1);
}

void OnPngWarning(png_structp, png_const_charp)
{
}

// Frees the libpng structures however the decode ends.
struct SPngStructs
{
    png_structp pPng = nullptr;
    png_infop pInfo = nullptr;
    ~SPngStructs()
    {
        // The info structure is destroyed along with the read structure when it was created.
        if (pPng != nullptr)
            png_destroy_read_struct(&pPng, pInfo != nullptr ? &pInfo : nullptr, nullptr);
    }
};

} // namespace

// The decoding steps. Everything that owns memory lives in the picture or in this object,
// outside the stack frame that libpng's error jump unwinds, so no destructor is skipped.
struct SPngDecoder
{
    CZEBPng& picture;
    std::vector<std::uint8_t> row;     // one image row as libpng delivers it
    std::vector<std::uint8_t> rows;    // every row, for interlaced pictures with alpha
    std::vector<std::uint8_t> widened; // a 2-bit row widened to 4 bits

    bool Decode(png_structp pPng, png_infop pInfo, SPngSource* pSource);

private:
    void SetPalette(png_structp pPng, png_infop pInfo, int nPixelDepth);
    void SetTransparency(png_structp pPng, png_infop pInfo);
    void StoreAlphaRow(const std::uint8_t* pRgba, int nImageRow);
    void WidenTwoBitRow(int nWidth);
};

bool SPngDecoder::Decode(png_structp pPng, png_infop pInfo, SPngSource* pSource)
{
    // Every libpng error comes back here through OnPngError and returns false; LoadFromMemory then
    // resets the partly filled picture.
    if (setjmp(png_jmpbuf(pPng)))
        return false;

    png_set_read_fn(pPng, pSource, ReadSource);
    png_set_user_limits(pPng, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(pPng, kMaxChunkBytes);
    // Each chunk name takes five bytes with its separating or final zero, so the array size over
    // five counts the names: 45 bytes give nine.
    png_set_keep_unknown_chunks(pPng, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                static_cast<int>(sizeof(kSkippedChunks) / 5));
    png_read_info(pPng, pInfo);

    png_uint_32 nWidth = 0;
    png_uint_32 nHeight = 0;
    int nBitDepth = 0;
    int nColorType = 0;
    int nInterlace = 0;
    png_get_IHDR(pPng, pInfo, &nWidth, &nHeight, &nBitDepth, &nColorType, &nInterlace, nullptr,
                 nullptr);
    // The product is taken in size_t: 8192 by 4096 is refused as over 2^24, while 4096 by 4096 is
    // exactly the limit and is accepted.
    if (std::size_t(nWidth) * nHeight > kMaxPixels)
        return false;
    // This is the bit depth as the file stores it: 8-bit RGBA has four channels, so 32, and 16-bit
    // grey with alpha also gives 32.
    const int nPixelDepth = nBitDepth * png_get_channels(pPng, pInfo);

    // Pictures without 32 bits per pixel are composited onto a background now; 32-bit ones
    // keep their alpha channel, and a background chunk only names their transparent colour.
    png_color_16p pBackground = nullptr;
    const bool bHasBackground = png_get_bKGD(pPng, pInfo, &pBackground) != 0;
    if (nPixelDepth != 32)
    {
        if (bHasBackground)
        {
            png_set_background(pPng, pBackground, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
        }
        else
        {
            png_color_16 grey{0, 192, 192, 192, 192};
            png_set_background(pPng, &grey, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
        }
        // Colour pictures above 16 bits lose their alpha in compositing, so the rest of the decode
        // treats them as plain RGB.
        if (nPixelDepth > 16)
            nColorType = PNG_COLOR_TYPE_RGB;
    }
    else if (bHasBackground)
    {
        // 16-bit samples keep their high byte, so 0xABCD becomes 0xAB.
        const int nShift = nBitDepth == 16 ? 8 : 0;
        picture.m_crTransparent = ZebRgb(std::uint8_t(pBackground->red >> nShift),
                                         std::uint8_t(pBackground->green >> nShift),
                                         std::uint8_t(pBackground->blue >> nShift));
    }
    png_set_strip_16(pPng);

    // Anything above 16 bits is stored as 24-bit BGR, 16 bits (8-bit grey with alpha, or 16-bit
    // grey) as 8-bit, and lower depths as they are. For example, 16-bit RGB at 48 bits is stored
    // as 24.
    const int nBitCount = nPixelDepth > 16 ? 24 : nPixelDepth == 16 ? 8 : nPixelDepth;
    if (!picture.m_dib.Create(int(nWidth), int(nHeight), nBitCount))
        return false;
    SetPalette(pPng, pInfo, nPixelDepth);
    // Only palette pictures take tRNS, as per-entry alpha; the others already had their
    // transparent colour composited away.
    if (nColorType == PNG_COLOR_TYPE_PALETTE)
        SetTransparency(pPng, pInfo);

    // Only RGBA and 16-bit grey with alpha keep their alpha in m_alpha. Grey with alpha is widened
    // to RGB so that StoreAlphaRow always receives four bytes per pixel.
    const bool bAlpha = nColorType == PNG_COLOR_TYPE_RGB_ALPHA ||
                        (nColorType == PNG_COLOR_TYPE_GRAY_ALPHA && nPixelDepth == 32);
    if (bAlpha)
    {
        if (nColorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        {
            png_set_gray_to_rgb(pPng);
            png_set_expand(pPng);
        }
        png_set_filler(pPng, 255, PNG_FILLER_AFTER);
        picture.m_alpha.assign(std::size_t(nWidth) * nHeight, 0);
    }

    const std::size_t nRowBytes = std::size_t((nPixelDepth + 7) / 8) * nWidth + 10;
    row.assign(nRowBytes, 0);
    // png_set_interlace_handling returns the number of passes (seven for Adam7), and every pass
    // then reads every row.
    const int nPasses = nInterlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(pPng) : 1;
    const int nRows = int(nHeight);
    CZEBxDib& dib = picture.m_dib;
    const std::size_t nStoredBytes = dib.GetRowSize();

    if (bAlpha)
    {
        // In the alpha path, interlaced rows can't be fed back from the BGR bitmap and separate
        // alpha plane, so every row is kept raw until the last pass.
        if (nPasses > 1)
            rows.assign(nRowBytes * nHeight, 0);
        for (int nPass = 0; nPass < nPasses; ++nPass)
        {
            const bool bLast = nPass == nPasses - 1;
            for (int i = 0; i < nRows; ++i)
            {
                // Interlaced pictures keep every row until the last pass has filled it.
                std::uint8_t* pRow = nPasses > 1 ? rows.data() + nRowBytes * i : row.data();
                png_read_row(pPng, pRow, nullptr);
                if (bLast)
                    StoreAlphaRow(pRow, i);
            }
        }
    }
    else
    {
        for (int nPass = 0; nPass < nPasses; ++nPass)
        {
            const bool bLast = nPass == nPasses - 1;
            for (int i = 0; i < nRows; ++i)
            {
                // The bitmap stores rows bottom-up, so image row 0 goes to the last stored row.
                std::uint8_t* pStored = dib.GetStoredRow(nRows - 1 - i);
                // libpng adds this pass's pixels to the row as it stands.
                if (nPass > 0)
                    std::memcpy(row.data(), pStored, nStoredBytes);
                png_read_row(pPng, row.data(), nullptr);
                if (bLast && nColorType == PNG_COLOR_TYPE_RGB)
                {
                    // libpng delivers RGB and the bitmap keeps BGR. The swap happens only on the
                    // last pass, because earlier passes are stored unswapped and fed back, so each
                    // pixel is swapped exactly once.
                    for (std::size_t x = 0; x < nWidth; ++x)
                        std::swap(row[3 * x], row[3 * x + 2]);
                }
                // 2-bit pictures are stored as 4-bit, so only the last pass repacks the row;
                // earlier passes keep libpng's 2-bit layout so it can be fed back.
                if (bLast && nPixelDepth == 2)
                {
                    WidenTwoBitRow(int(nWidth));
                    std::memcpy(pStored, widened.data(), nStoredBytes);
                }
                else
                {
                    std::memcpy(pStored, row.data(), nStoredBytes);
                }
            }
        }
    }

    // The chunks after the image data are read as well, so an error there still fails the decode.
    png_read_end(pPng, nullptr);
    return true;
}

void SPngDecoder::SetPalette(png_structp pPng, png_infop pInfo, int nPixelDepth)
{
    CZEBxDib& dib = picture.m_dib;
    png_colorp pPalette = nullptr;
    int nEntries = 0;
    // The file's palette comes first, cut to the bitmap's size. Without one, 2-bit pictures get
    // the greys 0, 85, 170 and 255, and other palettes get steps of 255 / (size - 1), for example
    // 17 for 16 entries.
    if (png_get_PLTE(pPng, pInfo, &pPalette, &nEntries) != 0 && nEntries > 0)
    {
        for (int i = 0; i < std::min(nEntries, dib.GetPaletteSize()); ++i)
            dib.SetPaletteColor(i, pPalette[i].red, pPalette[i].green, pPalette[i].blue);
    }
    else if (nPixelDepth == 2)
    {
        for (int i = 0; i < 4; ++i)
            dib.SetPaletteColor(i, std::uint8_t(85 * i), std::uint8_t(85 * i),
                                std::uint8_t(85 * i));
    }
    else if (dib.GetPaletteSize() > 1)
    {
        const int nStep = 255 / (dib.GetPaletteSize() - 1);
        for (int i = 0; i < dib.GetPaletteSize(); ++i)
            dib.SetPaletteColor(i, std::uint8_t(i * nStep), std::uint8_t(i * nStep),
                                std::uint8_t(i * nStep));
    }
}

// The tRNS values of a palette picture are alpha values of its entries. (Grey and RGB
// pictures name one transparent colour instead, which the background compositing has
// already replaced.)
void SPngDecoder::SetTransparency(png_structp pPng, png_infop pInfo)
{
    png_bytep pTrans = nullptr;
    int nTrans = 0;
    if (png_get_tRNS(pPng, pInfo, &pTrans, &nTrans, nullptr) == 0 || pTrans == nullptr ||
        nTrans < 1)
        return;
    CZEBxDib& dib = picture.m_dib;
    const int nTaken = std::min(nTrans, dib.GetPaletteSize());
    std::uint8_t* pEntries = dib.GetPalette();
    for (int i = 0; i < nTaken; ++i)
        pEntries[4 * i + 3] = pTrans[i];
    // A tRNS of one entry with alpha 0 becomes transparent index 0. Any other tRNS turns on
    // per-entry alpha, and entries beyond those it lists are made opaque.
    if (nTrans > 1 || pTrans[0] != 0)
    {
        picture.m_bPaletteAlpha = true;
        for (int i = nTaken; i < dib.GetPaletteSize(); ++i)
            pEntries[4 * i + 3] = 255;
    }
    else
    {
        picture.m_nTransparentIndex = 0;
    }
}

void SPngDecoder::StoreAlphaRow(const std::uint8_t* pRgba, int nImageRow)
{
    CZEBxDib& dib = picture.m_dib;
    const int nWidth = dib.GetWidth();
    const int nStoredRow = dib.GetHeight() - 1 - nImageRow;
    // Alpha is indexed by stored row, like the bitmap, which is how GetPixelArgb reads it.
    std::uint8_t* pAlpha = picture.m_alpha.data() + std::size_t(nStoredRow) * nWidth;
    std::uint8_t* pOut = dib.GetStoredRow(nStoredRow);
    for (int x = 0; x < nWidth; ++x, pRgba += 4, pOut += 3)
    {
        pAlpha[x] = pRgba[3];
        // Four bytes of RGBA come in and three bytes of BGR go out per pixel.
        pOut[0] = pRgba[2];
        pOut[1] = pRgba[1];
        pOut[2] = pRgba[0];
    }
}

void SPngDecoder::WidenTwoBitRow(int nWidth)
{
    widened.assign(picture.m_dib.GetRowSize(), 0);
    for (int x = 0; x < nWidth; ++x)
    {
        // The source packs four 2-bit pixels per byte, the first in the high bits, and the output
        // packs two 4-bit pixels per byte, the first in the high nibble. Pixel 5 is read from byte
        // 1 shifted right by 4 and goes into the low nibble of byte 2.
        const int nIndex = row[std::size_t(x) >> 2] >> (6 - 2 * (x & 3)) & 3;
        widened[std::size_t(x) >> 1] |= std::uint8_t(nIndex << ((x & 1) ? 0 : 4));
    }
}

void CZEBPng::Reset()
{
    // Every field and cache returns to its starting value, so a reload never shows an earlier
    // picture's copies.
    m_dib.Copy(CZEBxDib());
    m_alpha.clear();
    m_nTransparentIndex = -1;
    m_crTransparent = 0;
    m_bPaletteAlpha = false;
    m_nResourceId = -1;
    m_dFade = 1.0;
    m_pDouble.reset();
    m_bDoubleLooked = false;
    m_pResized.reset();
    m_dResizedRatio = 0.0;
}

bool CZEBPng::LoadFromResource(int nId)
{
    const std::span<const std::uint8_t> data = CResourceTable::Find("PNG", nId);
    if (data.empty())
    {
        Reset();
        ReportError("Unable to load resource.\r\n");
        return false;
    }
    if (!LoadFromMemory(data))
        return false;
    // The resource id is set only after a successful load; ForRatio uses it to look up the
    // twice-density copy.
    m_nResourceId = nId;
    return true;
}

bool CZEBPng::LoadFromMemory(std::span<const std::uint8_t> data)
{
    Reset();
    SPngSource source{data.data(), data.size(), 0};
    SPngStructs structs;
    structs.pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (structs.pPng == nullptr)
        return false;
    structs.pInfo = png_create_info_struct(structs.pPng);
    if (structs.pInfo == nullptr)
        return false;
    SPngDecoder decoder{*this, {}, {}, {}};
    if (!decoder.Decode(structs.pPng, structs.pInfo, &source))
    {
        // A failed decode may have filled part of the picture, so the picture is cleared.
        Reset();
        return false;
    }
    return true;
}

std::uint8_t CZEBPng::GetAlpha(int nX, int nY) const
{
    if (m_alpha.empty() || nX < 0 || nY < 0 || nX >= GetWidth() || nY >= GetHeight())
        return 0;
    // The alpha plane is row-major in the coordinates given; callers in this file pass the stored
    // row as nY.
    return m_alpha[std::size_t(nY) * GetWidth() + nX];
}

void CZEBPng::SetAlpha(int nX, int nY, std::uint8_t nAlpha)
{
    if (m_alpha.empty() || nX < 0 || nY < 0 || nX >= GetWidth() || nY >= GetHeight())
        return;
    m_alpha[std::size_t(nY) * GetWidth() + nX] = nAlpha;
}

void CZEBPng::Fade(double dDivisor)
{
    FadeAlpha(dDivisor);
    // The total divisor is kept so that a twice-density copy loaded later gets the same fade. The
    // cached copies are dropped so they are made again from the faded alpha.
    m_dFade *= dDivisor;
    m_pDouble.reset();
    m_bDoubleLooked = false;
    m_pResized.reset();
    m_dResizedRatio = 0.0;
}

void CZEBPng::FadeAlpha(double dDivisor)
{
    // Division truncates: a divisor of 2 turns 255 into 127.
    for (std::uint8_t& nAlpha : m_alpha)
        nAlpha = std::uint8_t(nAlpha / dDivisor);
}

const CZEBPng& CZEBPng::ForRatio(double dRatio) const
{
    if (dRatio == 1.0)
        return *this;
    if (!m_bDoubleLooked)
    {
        // The lookup happens once per picture, even when it finds nothing.
        m_bDoubleLooked = true;
        const std::span<const std::uint8_t> data = CResourceTable::Find("PNG@2x", m_nResourceId);
        auto pDouble = std::make_unique<CZEBPng>();
        if (m_nResourceId != -1 && !data.empty() && pDouble->LoadFromMemory(data))
        {
            if (m_dFade != 1.0)
                pDouble->FadeAlpha(m_dFade);
            m_pDouble = std::move(pDouble);
        }
    }
    const int nWidth = CZEBBitmap::ToDevice(GetWidth(), dRatio);
    const int nHeight = CZEBBitmap::ToDevice(GetHeight(), dRatio);
    // The twice-density copy is used as it is only when it matches the device size exactly; for
    // example, a 20 by 10 picture at ratio 2 needs 40 by 20.
    if (m_pDouble != nullptr && m_pDouble->GetWidth() == nWidth &&
        m_pDouble->GetHeight() == nHeight)
        return *m_pDouble;
    // Only one resized copy is cached, for the last ratio asked; asking for another ratio resizes
    // again.
    if (m_pResized != nullptr && m_dResizedRatio == dRatio)
        return *m_pResized;

    // Resized once for this ratio, from the copy for twice the density where there is one.
    const CZEBPng& source = m_pDouble != nullptr ? *m_pDouble : *this;
    const int nFromWidth = source.GetWidth();
    const int nFromHeight = source.GetHeight();
    std::vector<std::uint32_t> pixels(std::size_t(nFromWidth) * std::size_t(nFromHeight));
    for (int y = 0; y < nFromHeight; ++y)
    {
        std::uint32_t* pOut = pixels.data() + std::size_t(y) * std::size_t(nFromWidth);
        const int nRow = nFromHeight - 1 - y;
        // Other bit counts go through GetPixelArgb with image coordinates, which handles palettes
        // and transparency.
        if (source.m_dib.GetBitCount() != 24)
        {
            for (int x = 0; x < nFromWidth; ++x)
                pOut[x] = source.GetPixelArgb(x, y);
            continue;
        }
        // The large pictures are 24-bit: read straight from their rows.
        const std::uint8_t* p = source.m_dib.GetStoredRow(nRow);
        const std::uint8_t* pAlpha =
            source.m_alpha.empty()
                ? nullptr
                : source.m_alpha.data() + std::size_t(nRow) * std::size_t(nFromWidth);
        for (int x = 0; x < nFromWidth; ++x, p += 3)
            pOut[x] = std::uint32_t(pAlpha != nullptr ? pAlpha[x] : 255) << 24 |
                      std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    const std::vector<std::uint32_t> resized =
        ResampleArgb(pixels, nFromWidth, nFromHeight, nWidth, nHeight);
    auto pResized = std::make_unique<CZEBPng>();
    // If resampling or creating the bitmap fails, the picture itself is returned at its own size.
    if (resized.empty() || !pResized->m_dib.Create(nWidth, nHeight, 24))
        return *this;
    // The copy gets an alpha plane only when the source is not opaque, so opaque pictures keep
    // their opaque state.
    if (!source.IsOpaque())
        pResized->m_alpha.assign(resized.size(), 0);
    for (int y = 0; y < nHeight; ++y)
    {
        const int nRow = nHeight - 1 - y;
        std::uint8_t* pOut = pResized->m_dib.GetStoredRow(nRow);
        for (int x = 0; x < nWidth; ++x, pOut += 3)
        {
            const std::uint32_t nPixel = resized[std::size_t(y) * nWidth + x];
            pOut[0] = std::uint8_t(nPixel);
            pOut[1] = std::uint8_t(nPixel >> 8);
            pOut[2] = std::uint8_t(nPixel >> 16);
            if (!pResized->m_alpha.empty())
                pResized->m_alpha[std::size_t(nRow) * nWidth + x] = std::uint8_t(nPixel >> 24);
        }
    }
    m_pResized = std::move(pResized);
    m_dResizedRatio = dRatio;
    return *m_pResized;
}

std::uint32_t CZEBPng::GetPixelArgb(int nX, int nY) const
{
    if (IsEmpty() || nX < 0 || nY < 0 || nX >= GetWidth() || nY >= GetHeight())
        return 0;
    // Image row y is stored as row height - 1 - y, and alpha is looked up by that stored row too.
    const int nRow = GetHeight() - 1 - nY;
    const std::uint32_t nQuad = m_dib.GetQuad(nX, nRow);
    std::uint32_t nAlpha = 255;
    if (!m_alpha.empty())
        nAlpha = GetAlpha(nX, nRow);
    else if (m_bPaletteAlpha)
        nAlpha = nQuad >> 24;
    else if (m_nTransparentIndex >= 0 && m_dib.GetIndex(nX, nRow) == m_nTransparentIndex)
        nAlpha = 0;
    return nAlpha << 24 | (nQuad & 0xFFFFFFu);
}

bool CZEBPng::Draw(CZEBDC* pDC, int nX, int nY, int nWidth, int nHeight) const
{
    if (IsEmpty() || pDC == nullptr || pDC->GetBitmap() == nullptr || !m_bEnabled)
        return false;
    // A size of -1 on either side means the picture's own size.
    if (nWidth == -1)
        nWidth = GetWidth();
    if (nHeight == -1)
        nHeight = GetHeight();
    if (nWidth <= 0 || nHeight <= 0)
        return false;
    // Own size is judged in logical units before the copy for the density is chosen.
    const bool bOwnSize = nWidth == GetWidth() && nHeight == GetHeight();
    const CZEBPng& shown = ForRatio(pDC->GetDevicePixelRatio());
    CZEBRect rc = pDC->ToDevice(CZEBRect::FromSize(nX, nY, nWidth, nHeight));
    // At its own size the copy for the density is drawn pixel for pixel, even where rounding
    // the place makes the rectangle a pixel wider or narrower.
    if (bOwnSize && std::abs(rc.Width() - shown.GetWidth()) <= 1 &&
        std::abs(rc.Height() - shown.GetHeight()) <= 1)
        rc = CZEBRect::FromSize(rc.left, rc.top, shown.GetWidth(), shown.GetHeight());
    return shown.DrawPixels(pDC, rc.left, rc.top, rc.Width(), rc.Height(), m_nAlphaMaximum);
}

bool CZEBPng::DrawPixels(CZEBDC* pDC, int nX, int nY, int nWidth, int nHeight,
                         std::uint8_t nAlphaMaximum) const
{
    const int nPictureWidth = GetWidth();
    const int nPictureHeight = GetHeight();
    if (IsEmpty() || nWidth <= 0 || nHeight <= 0)
        return false;
    const bool bOwnSize = nWidth == nPictureWidth && nHeight == nPictureHeight;
    // At its own size with nothing transparent, the picture is handed to the bitmap's own Draw
    // without blending.
    if (bOwnSize && IsOpaque())
        return m_dib.Draw(pDC, nX, nY);

    // The rectangle is already in device coordinates, so it is cut directly by the device clip
    // box.
    const CZEBRect rcPart =
        CZEBRect::FromSize(nX, nY, nWidth, nHeight).Intersect(pDC->GetDeviceClipBox());
    if (rcPart.IsEmpty())
        return true;

    const int nBitCount = m_dib.GetBitCount();
    const bool bPalette = nBitCount <= 8;
    std::uint32_t palette[256];
    for (int i = 0; i < m_dib.GetPaletteSize(); ++i)
        palette[i] = m_dib.GetPaletteQuad(i);
    const std::uint32_t nTransparentQuad =
        m_nTransparentIndex >= 0 ? m_dib.GetPaletteQuad(m_nTransparentIndex) : 0;
    // Source column of every column of the part (nearest neighbour when scaled).
    std::vector<int> columns(std::size_t(rcPart.Width()));
    for (int x = rcPart.left; x < rcPart.right; ++x)
    {
        const long long nDx = x - nX;
        // Scaled columns round down: a picture 10 wide drawn 20 wide maps columns 0 and 1 to 0,
        // and columns 2 and 3 to 1.
        columns[std::size_t(x - rcPart.left)] =
            bOwnSize ? int(nDx) : int(nDx * nPictureWidth / nWidth);
    }
    for (int y = rcPart.top; y < rcPart.bottom; ++y)
    {
        const long long nDy = y - nY;
        const int nSourceTop =
            bOwnSize ? int(nDy) : int(((nDy + 1) * nPictureHeight + nHeight - 1) / nHeight) - 1;
        const int nRow = nPictureHeight - 1 - nSourceTop;
        const std::uint8_t* pAlphaRow =
            m_alpha.empty() ? nullptr : m_alpha.data() + std::size_t(nRow) * nPictureWidth;
        const std::uint8_t* pSourceRow = m_dib.GetStoredRow(nRow);
        std::uint32_t* pOut = &pDC->PixelAt(rcPart.left, y);
        for (const int nSourceX : columns)
        {
            std::uint32_t* pDst = pOut++;
            const unsigned nA = pAlphaRow != nullptr ? pAlphaRow[nSourceX] : 255u;
            // The weight is out of 256: an alpha maximum of 255 and alpha 255 give 254, so an
            // opaque white pixel over white blends to 254.
            unsigned nWeight = nAlphaMaximum * nA / 256;
            std::uint32_t nQuad;
            if (bPalette)
            {
                nQuad =
                    palette[nBitCount == 8 ? pSourceRow[nSourceX] : m_dib.GetIndex(nSourceX, nRow)];
                if (m_bPaletteAlpha)
                    nWeight = (nQuad >> 24) * nWeight / 256;
                // Pixels whose palette colour equals the transparent entry's colour are skipped,
                // leaving the destination as it is.
                if (m_nTransparentIndex >= 0 && nQuad == nTransparentQuad)
                    continue;
            }
            else
            {
                const std::uint8_t* p = pSourceRow + 3 * std::size_t(nSourceX);
                nQuad = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
            }
            // Uncovered pixels keep the destination exactly (the blend alone would darken
            // it by one step).
            if (nWeight == 0)
                continue;
            const std::uint32_t nDst = *pDst;
            std::uint32_t nBlend = 0xFF000000u;
            for (int nShift = 0; nShift <= 16; nShift += 8)
            {
                const unsigned nD = nDst >> nShift & 0xFF;
                const unsigned nS = nQuad >> nShift & 0xFF;
                // Blue, green and red are each blended by the weight, and the result is stored
                // opaque.
                nBlend |= ((nD * (255 - nWeight) + nS * nWeight) / 256) << nShift;
            }
            *pDst = nBlend;
        }
    }
    return true;
}
