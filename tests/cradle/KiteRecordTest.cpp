#include "cradle/KiteRecord.h"

#include "CradleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

using cradletest::Bytes;
using cradletest::FrameOf;

namespace
{
std::string Text(const std::vector<std::uint8_t>& frame)
{
    return {frame.begin(), frame.end()};
}

TEST(KiteRecord, EncodeBuildsTheFrameOnTheLine)
{
    CKiteRecord record;
    record.Begin(EKA_TRANSPONDER, EKA_PROGRAM, CKiteRecord::kRecordType);
    record.GetPayload().PutByte('b').PutByte(0x0A).PutLong(1234567u);
    record.Encode();
    EXPECT_EQ(Text(record.GetFrame()), "\x02"
                                       "48E70108028000620A87D61200"
                                       "\x03");
    EXPECT_EQ(record.GetLength(), 11);

    CKiteRecord empty;
    empty.Begin(EKA_CRADLE, EKA_PROGRAM, CKiteRecord::kRecordType);
    empty.Encode();
    EXPECT_EQ(Text(empty.GetFrame()), "\x02"
                                      "5A5001040280"
                                      "00"
                                      "\x03");
}

struct CDecodeCase
{
    const char* pszName;
    std::vector<std::uint8_t> frame;
    bool bDecodes;
    std::uint8_t nDestination;
    std::vector<std::uint8_t> payload;
};

std::string Lower(std::string str)
{
    std::transform(str.begin(), str.end(), str.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return str;
}

TEST(KiteRecord, DecodeCases)
{
    const std::string strCommand = "\x02"
                                   "48E70108028000620A87D61200"
                                   "\x03";
    const std::vector<std::uint8_t> payload = {0x62, 0x0A, 0x87, 0xD6, 0x12, 0x00};
    std::string strBadCrc = strCommand;
    strBadCrc[1] = '4';
    strBadCrc[2] = '9';

    const CDecodeCase cases[] = {
        {"upper case", Bytes(strCommand), true, EKA_TRANSPONDER, payload},
        {"lower case", Bytes(Lower(strCommand)), true, EKA_TRANSPONDER, payload},
        {"empty payload",
         Bytes("\x02"
               "5A50010402800"
               "0\x03"),
         true,
         EKA_CRADLE,
         {}},
        {"six characters",
         Bytes("\x02"
               "5A50\x03"),
         false,
         0,
         {}},
        {"fewer than seven bytes",
         Bytes("\x02"
               "5A500104028\x03"),
         false,
         0,
         {}},
        {"checksum mismatch", Bytes(strBadCrc), false, 0, {}},
        {"empty", {}, false, 0, {}},
    };
    for (const CDecodeCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CKiteRecord record;
        record.SetFrame(c.frame);
        ASSERT_EQ(record.Decode(), c.bDecodes);
        if (!c.bDecodes)
            continue;
        EXPECT_EQ(record.GetDestination(), c.nDestination);
        EXPECT_EQ(record.GetSource(), EKA_PROGRAM);
        EXPECT_EQ(record.GetTypeByte(), 0x80);
        EXPECT_EQ(record.GetType(), 0x80);
        EXPECT_EQ(record.GetMarker(), 1);
        EXPECT_EQ(record.GetLength(), c.payload.size() + 5);
        const CKiteField& field = record.GetPayload();
        EXPECT_EQ(std::vector<std::uint8_t>(field.GetData(), field.GetData() + field.GetLength()),
                  c.payload);
        EXPECT_EQ(field.GetPosition(), 0u);
        EXPECT_EQ(record.GetFrame(), c.frame); // the frame stays as received
    }
}

// Pairs that are not two hex digits keep the digits before the bad character; an odd trailing
// digit is a byte of its own. Both then have to pass the checksum like any record.
TEST(KiteRecord, DecodeReadsIrregularDigitsLikeTheCradleDoes)
{
    struct CCase
    {
        const char* pszName;
        std::string strTail;   // characters after the header pairs
        std::uint8_t nPayload; // the byte they give
    };
    const CCase cases[] = {
        {"odd last digit", "5", 0x05},
        {"bad second digit", "5G", 0x05},
        {"bad first digit", "G5", 0x00},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CKiteRecord reference;
        reference.Begin(EKA_CRADLE, EKA_PROGRAM, 0x80);
        reference.GetPayload().PutByte(c.nPayload);
        reference.Encode();
        std::string strFrame = Text(reference.GetFrame());
        strFrame.replace(strFrame.size() - 3, 2, c.strTail);

        CKiteRecord record;
        record.SetFrame(Bytes(strFrame));
        ASSERT_TRUE(record.Decode()) << strFrame;
        ASSERT_EQ(record.GetPayload().GetLength(), 1u);
        EXPECT_EQ(record.GetPayload().GetData()[0], c.nPayload);
    }
}

TEST(KiteRecord, CradleStatusIdentifierIsLittleEndian24Bit)
{
    CKiteRecord built;
    built.Begin(EKA_PROGRAM, EKA_CRADLE, 0x80);
    built.GetPayload().PutByte(0x25).PutByte(3).PutByte(0x39).PutByte(0x30).PutByte(0x00);
    built.GetPayload().PutLong(1700000000u).PutByte(0);
    built.Encode();

    CKiteRecord record;
    record.SetFrame(built.GetFrame());
    ASSERT_TRUE(record.Decode());
    CKiteField& payload = record.GetPayload();
    std::uint8_t nSub = 0, nVersion = 0, b0 = 0, b1 = 0, b2 = 0;
    payload.GetByte(nSub).GetByte(nVersion).GetByte(b0).GetByte(b1).GetByte(b2);
    EXPECT_EQ(b0 | b1 << 8 | b2 << 16, 12345);
}
} // namespace
