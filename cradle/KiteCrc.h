#pragma once

#include <cstddef>
#include <cstdint>

// The cradle records' checksum: CRC-16 with polynomial 0x8005, initial value 0, most
// significant bit first, no reflection, no final XOR (check value 0xFEE8 for "123456789").
class CKiteCrc
{
public:
    // Table-driven (eight bytes per step, then the rest in one step). nCrc continues a running
    // value (0 starts one).
    static std::uint16_t Compute(const std::uint8_t* pData, std::size_t nCount,
                                 std::uint16_t nCrc = 0);

    // The same value computed bit by bit; the reference the table is checked against.
    static std::uint16_t ComputeBitwise(const std::uint8_t* pData, std::size_t nCount,
                                        std::uint16_t nCrc = 0);

    static constexpr std::uint16_t kPolynomial = 0x8005;
};
