#include "messaging/Message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

std::vector<std::uint8_t> Written(const CQBBuffer& buffer)
{
    return {buffer.GetData(), buffer.GetData() + buffer.GetLength()};
}

TEST(QBBuffer, WritesLittleEndian)
{
    CQBBuffer buffer(32);
    buffer.PutWord(0x1234).PutLong(-1).PutByte(0xAB).PutInt64(std::uint64_t{0x0102030405060708});
    const std::vector<std::uint8_t> expected = {0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB, 0x08,
                                                0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(Written(buffer), expected);
}

TEST(QBBuffer, RoundTripsEveryWidth)
{
    CQBBuffer buffer(32);
    buffer.PutLong(std::uint32_t{0xDEADBEEF}).PutByte(7);
    EXPECT_EQ(buffer.Rewind(), 5u);
    buffer.PutString("")
        .PutString(std::string("kite"))
        .PutBytes(std::vector<std::uint8_t>{1, 2, 3});
    buffer.PutInt64(std::int64_t{-2}).PutWord(0xFFFF);

    buffer.Rewind();
    std::uint32_t nLong = 0;
    std::uint8_t nByte = 0;
    std::string strEmpty = "x", strText;
    std::vector<std::uint8_t> bytes;
    std::int64_t nInt64 = 0;
    std::uint16_t nWord = 0;
    buffer.GetLong(nLong).GetByte(nByte);
    // The string, bytes, int64 and word were written over the first five bytes and on.
    buffer.Rewind();
    buffer.GetString(strEmpty).GetString(strText).GetBytes(bytes).GetInt64(nInt64).GetWord(nWord);
    EXPECT_EQ(strEmpty, "");
    EXPECT_EQ(strText, "kite");
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(nInt64, -2);
    EXPECT_EQ(nWord, 0xFFFF);
    EXPECT_FALSE(buffer.HasOverrun());
}

TEST(QBBuffer, EmptyStringIsFourZeroBytes)
{
    CQBBuffer buffer(32);
    buffer.PutString("");
    EXPECT_EQ(Written(buffer), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(QBBuffer, MessageGrowsOnlyPastItsFirstBlock)
{
    CMessage message(1);
    const std::vector<std::uint8_t> block(1024, 0x5A);
    for (std::uint8_t byte : block)
        message.PutByte(byte);
    EXPECT_EQ(message.GetCapacity(), 1024u);
    message.PutByte(1);
    EXPECT_EQ(message.GetCapacity(), 32768u);
    EXPECT_EQ(message.GetLength(), 1025u);
    // The old bytes survive the move into the new block.
    EXPECT_EQ(std::memcmp(message.GetData(), block.data(), block.size()), 0);
}

TEST(QBBuffer, GrowthStepDoublesAfter32768)
{
    CMessage message(1);
    message.Seek(1000);
    message.PutBytes(std::vector<std::uint8_t>(96)); // 1000 + 4 + 96 = 1100
    EXPECT_EQ(message.GetCapacity(), 32768u);
    message.Seek(32768);
    message.PutByte(1);
    EXPECT_EQ(message.GetCapacity(), 65536u); // step 65536: (32769 / 65536 + 1) * 65536
    message.Seek(65536);
    message.PutByte(1);
    EXPECT_EQ(message.GetCapacity(), 131072u); // step 131072
}

TEST(QBBuffer, SetSizeFixesTheSize)
{
    CQBBuffer buffer(32);
    buffer.PutLong(std::uint32_t{0x04030201});
    buffer.SetSize(10);
    EXPECT_EQ(buffer.GetCapacity(), 32u);
    EXPECT_EQ(buffer.GetLength(), 10u);
    EXPECT_EQ(buffer.GetData()[0], 1);
    EXPECT_EQ(buffer.GetData()[3], 4);

    // Growth is off: a write past the capacity is dropped, the block stays as it was.
    buffer.Seek(30);
    buffer.PutLong(std::uint32_t{0xFFFFFFFF});
    EXPECT_TRUE(buffer.HasOverrun());
    EXPECT_EQ(buffer.GetCapacity(), 32u);
    EXPECT_EQ(buffer.GetPosition(), 30u);
}

TEST(QBBuffer, SetSizeKeepsABlockThatIsLargeEnough)
{
    CQBBuffer buffer(64);
    buffer.PutLong(std::uint32_t{0x04030201}).PutLong(std::uint32_t{0x08070605});
    const std::uint8_t* pBlock = buffer.GetData();

    buffer.SetSize(2);
    EXPECT_EQ(buffer.GetData(), pBlock);
    EXPECT_EQ(buffer.GetCapacity(), 64u);
    // Growing again inside the block: the bytes past the old length read as zero, not as the
    // data that was cut off.
    buffer.SetSize(6);
    EXPECT_EQ(buffer.GetData(), pBlock);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.GetData(), buffer.GetData() + 6),
              (std::vector<std::uint8_t>{1, 2, 0, 0, 0, 0}));

    // Larger than the block: a new one, the kept bytes copied.
    buffer.SetSize(100);
    EXPECT_GE(buffer.GetCapacity(), 100u);
    EXPECT_EQ(buffer.GetLength(), 100u);
    EXPECT_EQ(buffer.GetData()[0], 1);
    EXPECT_EQ(buffer.GetData()[1], 2);
    EXPECT_EQ(buffer.GetData()[2], 0);
}

TEST(QBBuffer, ReadsPastTheLengthYieldZero)
{
    CQBBuffer buffer(32);
    buffer.PutWord(0x0102);
    buffer.Rewind();

    std::uint32_t nLong = 99;
    buffer.GetLong(nLong);
    EXPECT_EQ(nLong, 0u);
    EXPECT_TRUE(buffer.HasOverrun());
    EXPECT_EQ(buffer.GetPosition(), 2u);
    EXPECT_EQ(buffer.GetData()[0], 0x02);

    // A length prefix that claims more than there is yields an empty result.
    CQBBuffer lying(32);
    lying.PutLong(std::uint32_t{1000}).PutByte('x');
    lying.Rewind();
    std::string strText = "old";
    lying.GetString(strText);
    EXPECT_EQ(strText, "");
    EXPECT_TRUE(lying.HasOverrun());
    std::vector<std::uint8_t> bytes = {1};
    lying.Rewind();
    lying.GetBytes(bytes);
    EXPECT_TRUE(bytes.empty());
}

TEST(QBBuffer, SeekReturnsThePreviousOffsetAndClamps)
{
    CQBBuffer buffer(32);
    buffer.PutLong(std::uint32_t{1});
    EXPECT_EQ(buffer.Seek(2), 4u);
    EXPECT_EQ(buffer.Seek(1000), 2u);
    EXPECT_EQ(buffer.GetPosition(), 32u);
    std::uint8_t nByte = 1;
    buffer.GetByte(nByte); // beyond the length: zero, no read outside the block
    EXPECT_EQ(nByte, 0);
}

} // namespace
