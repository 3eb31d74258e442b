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

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();
} // namespace

std::uint16_t CKiteCrc::Compute(const std::uint8_t* pData, std::size_t nCount, std::uint16_t nCrc)
{
    for (std::size_t i = 0; i < nCount; ++i)
        nCrc = static_cast<std::uint16_t>((nCrc << 8) ^ kTable[((nCrc >> 8) ^ pData[i]) & 0xFF]);
    return nCrc;
}

std::uint16_t CKiteCrc::ComputeBitwise(const std::uint8_t* pData, std::size_t nCount,
                                       std::uint16_t nCrc)
{
    for (std::size_t i = 0; i < nCount; ++i)
        nCrc = StepBits(nCrc, pData[i]);
    return nCrc;
}
