/*
 * Checks CKiteCrc's two ways of computing the same 16-bit checksum, Compute and ComputeBitwise,
 * against each other. Fixed inputs pin the expected values, and random data compares the two over
 * many starts and lengths. An optional third argument carries a running value, so a checksum can
 * be continued over later bytes.
 */
#include "cradle/KiteCrc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
struct CCrcCase
{
    std::vector<std::uint8_t> bytes;
    std::uint16_t nExpected;
};

// Copies a C string's characters without its terminating zero.
std::vector<std::uint8_t> Ascii(const char* psz)
{
    return {psz, psz + std::strlen(psz)};
}

TEST(KiteCrc, KnownValues)
{
    const CCrcCase cases[] = {
        {Ascii("123456789"), 0xFEE8}, // published check value
        {{0x01, 0x08, 0x02, 0x80, 0x00, 0x62, 0x0A, 0x87, 0xD6, 0x12, 0x00}, 0xE748}, // 'b' command
        {{0x01, 0x04, 0x02, 0x80, 0x00}, 0x505A}, // empty payload
        {{}, 0x0000},
    };
    for (const CCrcCase& c : cases)
    {
        // The trace names the case by its size, since the bytes themselves are not printed.
        SCOPED_TRACE(testing::Message() << "bytes " << c.bytes.size());
        EXPECT_EQ(CKiteCrc::Compute(c.bytes.data(), c.bytes.size()), c.nExpected);
        EXPECT_EQ(CKiteCrc::ComputeBitwise(c.bytes.data(), c.bytes.size()), c.nExpected);
    }
}

TEST(KiteCrc, TableMatchesBitwiseAndContinues)
{
    // A fixed seed makes the random data, and any failure, repeat from run to run.
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(1000);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    const std::uint16_t nWhole = CKiteCrc::Compute(bytes.data(), bytes.size());
    EXPECT_EQ(nWhole, CKiteCrc::ComputeBitwise(bytes.data(), bytes.size()));
    // Every length and start around the eight-byte steps.
    for (std::size_t nStart = 0; nStart < 9; ++nStart)
        for (std::size_t nLength = 0; nLength < 40; ++nLength)
            ASSERT_EQ(CKiteCrc::Compute(bytes.data() + nStart, nLength, 0x1234),
                      CKiteCrc::ComputeBitwise(bytes.data() + nStart, nLength, 0x1234))
                << nStart << " " << nLength;
    // Leading zero bytes leave an initial value of 0 unchanged (the encoder relies on it).
    const std::uint16_t nHead = CKiteCrc::Compute(bytes.data(), 333);
    // Using the running value of the first 333 bytes as the start for the remaining 667 must give
    // the checksum of all 1000 bytes.
    EXPECT_EQ(CKiteCrc::Compute(bytes.data() + 333, bytes.size() - 333, nHead), nWhole);
    const std::uint8_t zeros[2] = {};
    EXPECT_EQ(CKiteCrc::Compute(bytes.data(), 10, CKiteCrc::Compute(zeros, 2)),
              CKiteCrc::Compute(bytes.data(), 10));
}
} // namespace
