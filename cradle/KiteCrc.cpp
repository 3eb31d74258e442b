#include "cradle/KiteCrc.h"

#include <array>

namespace
{
constexpr std::uint16_t StepBits(std::uint16_t nCrc, std::uint8_t nByte)
{
    nCrc ^= static_cast<std::uint16_t>(nByte << 8);
    for (int nBit = 0; nBit < 8; ++nBit)
        nCrc = (nCrc & 0x8000) ? static_cast<std::uint16_t>((nCrc << 1) ^ CKiteCrc::kPolynomial)
                               : static_cast<std::uint16_t>(nCrc << 1);
    return nCrc;
}

constexpr std::array<std::uint16_t, 256> MakeTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n)
        table[n] = StepBits(0, static_cast<std::uint8_t>(n));
    return table;
}

// kTables[k][b]: the CRC of byte b followed by k zero bytes, so that eight bytes are folded in
// with eight independent look-ups (kTables[0] is the ordinary byte table).
constexpr std::array<std::array<std::uint16_t, 256>, 8> MakeTables()
{
    std::array<std::array<std::uint16_t, 256>, 8> tables{};
    tables[0] = MakeTable();
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (unsigned n = 0; n < 256; ++n)
        {
            const std::uint16_t nPrevious = tables[k - 1][n];
            tables[k][n] = static_cast<std::uint16_t>((nPrevious << 8) ^ tables[0][nPrevious >> 8]);
        }
    return tables;
}

constexpr std::array<std::array<std::uint16_t, 256>, 8> kTables = MakeTables();
} // namespace

std::uint16_t CKiteCrc::Compute(const std::uint8_t* pData, std::size_t nCount, std::uint16_t nCrc)
{
    // Eight bytes at a time: the register meets the first two, the rest go straight to their
    // tables; the look-ups do not wait for each other.
    const auto& t = kTables;
    for (; nCount >= 8; nCount -= 8, pData += 8)
    {
        const unsigned nHigh = ((nCrc >> 8) ^ pData[0]) & 0xFF;
        const unsigned nLow = (nCrc ^ pData[1]) & 0xFF;
        nCrc = static_cast<std::uint16_t>(t[7][nHigh] ^ t[6][nLow] ^ t[5][pData[2]] ^
                                          t[4][pData[3]] ^ t[3][pData[4]] ^ t[2][pData[5]] ^
                                          t[1][pData[6]] ^ t[0][pData[7]]);
    }
    if (nCount == 1)
        return static_cast<std::uint16_t>((nCrc << 8) ^ t[0][((nCrc >> 8) ^ pData[0]) & 0xFF]);
    if (nCount >= 2)
    {
        // The last two to seven bytes in one step the same way: byte j of k is followed by
        // k - 1 - j bytes, so it takes the table of that many zero bytes.
        const std::size_t k = nCount;
        const unsigned nHigh = ((nCrc >> 8) ^ pData[0]) & 0xFF;
        const unsigned nLow = (nCrc ^ pData[1]) & 0xFF;
        unsigned nValue = t[k - 1][nHigh] ^ t[k - 2][nLow];
        for (std::size_t j = 2; j < k; ++j)
            nValue ^= t[k - 1 - j][pData[j]];
        nCrc = static_cast<std::uint16_t>(nValue);
    }
    return nCrc;
}

std::uint16_t CKiteCrc::ComputeBitwise(const std::uint8_t* pData, std::size_t nCount,
                                       std::uint16_t nCrc)
{
    for (std::size_t i = 0; i < nCount; ++i)
        nCrc = StepBits(nCrc, pData[i]);
    return nCrc;
}
