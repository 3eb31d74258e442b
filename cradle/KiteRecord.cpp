#include "cradle/KiteRecord.h"

#include "cradle/KiteCrc.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr std::uint8_t kNotHex = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeHexValues()
{
    std::array<std::uint8_t, 256> values{};
    for (auto& value : values)
        value = kNotHex;
    for (int n = 0; n < 10; ++n)
        values['0' + n] = static_cast<std::uint8_t>(n);
    for (int n = 0; n < 6; ++n)
    {
        values['A' + n] = static_cast<std::uint8_t>(10 + n);
        values['a' + n] = static_cast<std::uint8_t>(10 + n);
    }
    return values;
}

constexpr std::array<std::uint8_t, 256> kHexValues = MakeHexValues();
constexpr char kHexDigits[] = "0123456789ABCDEF";

// One record byte from up to two characters; a character that is no hex digit ends the
// number, so a bad pair yields the value of the digits before it.
std::uint8_t HexPair(const std::uint8_t* pChars, std::size_t nAvailable)
{
    std::uint8_t nValue = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(nAvailable, 2); ++i)
    {
        const std::uint8_t nDigit = kHexValues[pChars[i]];
        if (nDigit == kNotHex)
            break;
        nValue = static_cast<std::uint8_t>(nValue << 4 | nDigit);
    }
    return nValue;
}

#if defined(__SSE2__)
// Sixteen hex digits (either case) into eight bytes; false when a character is no hex digit.
bool DecodeSixteen(const std::uint8_t* pChars, std::uint8_t* pOut)
{
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pChars));
    // Letters folded to lower case; digits already have that bit. Bytes from 0x80 compare as
    // negative and so fail both ranges.
    const __m128i lower = _mm_or_si128(chars, _mm_set1_epi8(0x20));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(chars, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    const __m128i values =
        _mm_or_si128(_mm_and_si128(digit, _mm_sub_epi8(chars, _mm_set1_epi8('0'))),
                     _mm_and_si128(letter, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
    // Each 16-bit lane holds the high digit in its low byte and the low digit above it.
    const __m128i bytes =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4),
                     _mm_srli_epi16(values, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pOut), _mm_packus_epi16(bytes, bytes));
    return _mm_movemask_epi8(_mm_or_si128(digit, letter)) == 0xFFFF;
}
#endif

// The nCount record bytes of the text into pOut. Whole pairs of hex digits take two look-ups
// each (sixteen characters at once where the processor allows); when any character is no hex
// digit, the bytes are read again pair by pair with HexPair's rule, as is a last character
// alone.
void DecodeBytes(const std::uint8_t* pText, std::size_t nText, std::size_t nCount,
                 std::uint8_t* pOut)
{
    std::size_t nFast = std::min(nCount, nText / 2);
    unsigned nBad = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    if (nFast >= 8)
    {
        for (; i + 8 <= nFast; i += 8)
            if (!DecodeSixteen(pText + 2 * i, pOut + i))
                nBad = 0xF0;
        // The last few bytes as the eight that end with them.
        if (i < nFast && !DecodeSixteen(pText + 2 * (nFast - 8), pOut + nFast - 8))
            nBad = 0xF0;
        i = nFast;
    }
#endif
    for (; i < nFast; ++i)
    {
        const std::uint8_t nHigh = kHexValues[pText[2 * i]];
        const std::uint8_t nLow = kHexValues[pText[2 * i + 1]];
        nBad |= nHigh | nLow;
        pOut[i] = static_cast<std::uint8_t>(nHigh << 4 | nLow);
    }
    if (nBad & 0xF0)
        nFast = 0;
    for (i = nFast; i < nCount; ++i)
        pOut[i] = HexPair(pText + 2 * i, nText - 2 * i);
}
} // namespace

CKiteRecord::CKiteRecord() : m_pPayload(std::make_unique<CKiteField>())
{
    m_pPayload->Rewind();
}

CKiteRecord::~CKiteRecord() = default;

void CKiteRecord::Begin(std::uint8_t nDestination, std::uint8_t nSource, std::uint8_t nType)
{
    m_nMarker = 1;
    m_nDestination = nDestination;
    m_nSource = nSource;
    m_nTypeByte = nType;
    m_nType = nType;
    m_nReserved = 0;
    m_frame = {0, 0, m_nMarker, nDestination, nSource, nType, m_nReserved};
}

void CKiteRecord::Encode()
{
    const std::uint8_t* pPayload = m_pPayload->GetData();
    m_frame.insert(m_frame.end(), pPayload, pPayload + m_pPayload->GetLength());
    // Over the whole vector: the two zero placeholders leave a CRC with initial value 0 as is.
    const std::uint16_t nCrc = CKiteCrc::Compute(m_frame.data(), m_frame.size());
    m_frame[0] = static_cast<std::uint8_t>(nCrc & 0xFF);
    m_frame[1] = static_cast<std::uint8_t>(nCrc >> 8);
    m_nLength = static_cast<std::uint16_t>(std::min<std::size_t>(m_frame.size() - 2, 0xFFFF));

    std::vector<std::uint8_t> line;
    line.reserve(2 * m_frame.size() + 2);
    line.push_back(EKF_STX);
    for (std::uint8_t nByte : m_frame)
    {
        line.push_back(static_cast<std::uint8_t>(kHexDigits[nByte >> 4]));
        line.push_back(static_cast<std::uint8_t>(kHexDigits[nByte & 0x0F]));
    }
    line.push_back(EKF_ETX);
    m_frame = std::move(line);
}

bool CKiteRecord::Decode()
{
    const std::size_t nChars = m_frame.size();
    if (nChars < kHeaderBytes)
        return false;
    // Characters between STX (index 0) and ETX (the last index); an odd last one is a byte alone.
    const std::uint8_t* pText = m_frame.data() + 1;
    const std::size_t nText = nChars - 2;
    const std::size_t nBytes = (nText + 1) / 2;
    if (nBytes < kHeaderBytes)
        return false;

    // All record bytes at once, into a block the record keeps for the next frame.
    if (m_bytes.size() < nBytes)
        m_bytes.resize(nBytes);
    std::uint8_t* pBytes = m_bytes.data();
    DecodeBytes(pText, nText, nBytes, pBytes);
    if (CKiteCrc::Compute(pBytes + 2, nBytes - 2) !=
        static_cast<std::uint16_t>(pBytes[0] | pBytes[1] << 8))
        return false;

    // A record reused for another frame keeps its payload block; only a payload that was read
    // past its end is replaced, so that its overrun flag does not carry over.
    if (m_pPayload->HasOverrun())
        m_pPayload = std::make_unique<CKiteField>();
    const std::uint32_t nPayload = static_cast<std::uint32_t>(nBytes - kHeaderBytes);
    m_pPayload->SetSize(nPayload);
    if (nPayload != 0)
        std::memcpy(m_pPayload->GetData(), pBytes + kHeaderBytes, nPayload);
    m_pPayload->Rewind();

    m_nMarker = pBytes[2];
    m_nDestination = pBytes[3];
    m_nSource = pBytes[4];
    m_nTypeByte = pBytes[5];
    m_nType = pBytes[5];
    m_nReserved = pBytes[6];
    m_nLength = static_cast<std::uint16_t>(std::min<std::size_t>(nBytes - 2, 0xFFFF));
    return true;
}

std::size_t CKiteRecord::GetHeldBytes() const
{
    return m_frame.capacity() + m_bytes.capacity() + m_pPayload->GetCapacity();
}

void CKiteRecord::GiveBackLargeBlocks()
{
    if (m_frame.capacity() > kKeptBlockBytes)
        std::vector<std::uint8_t>().swap(m_frame);
    if (m_bytes.capacity() > kKeptBlockBytes)
        std::vector<std::uint8_t>().swap(m_bytes);
    if (m_pPayload->GetCapacity() > kKeptBlockBytes)
        m_pPayload = std::make_unique<CKiteField>();
}
