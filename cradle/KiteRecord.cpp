#include "cradle/KiteRecord.h"

#include "cradle/KiteCrc.h"

#include <algorithm>
#include <array>
#include <cstring>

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

    std::array<std::uint8_t, kHeaderBytes> header{};
    for (std::size_t i = 0; i < kHeaderBytes; ++i)
        header[i] = HexPair(pText + 2 * i, nText - 2 * i);

    const std::uint32_t nPayload = static_cast<std::uint32_t>(nBytes - kHeaderBytes);
    m_pPayload->SetSize(nPayload);
    std::uint8_t* pPayload = m_pPayload->GetData();
    for (std::size_t i = 0; i < nPayload; ++i)
    {
        const std::size_t nOffset = 2 * (kHeaderBytes + i);
        pPayload[i] = HexPair(pText + nOffset, nText - nOffset);
    }
    m_pPayload->Rewind();

    std::uint16_t nCrc = CKiteCrc::Compute(header.data() + 2, kHeaderBytes - 2);
    nCrc = CKiteCrc::Compute(pPayload, nPayload, nCrc);
    if (nCrc != static_cast<std::uint16_t>(header[0] | header[1] << 8))
        return false;

    m_nMarker = header[2];
    m_nDestination = header[3];
    m_nSource = header[4];
    m_nTypeByte = header[5];
    m_nType = header[5];
    m_nReserved = header[6];
    m_nLength = static_cast<std::uint16_t>(std::min<std::size_t>(nBytes - 2, 0xFFFF));
    return true;
}
