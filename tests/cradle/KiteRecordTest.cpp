/*
 * Tests CKiteRecord's line framing: encoding builds an STX, upper-case hex and ETX frame, and
 * decoding checks the length and checksum before it fills the header fields and the payload. The
 * payload is a CKiteField written with PutByte/PutLong and read back with GetByte/Seek/GetBytes.
 * Decode cases cover case-insensitive digits, irregular digit pairs and too-short or corrupted
 * frames. A record decoded a second time must hold only the new frame.
 */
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
// Turns a frame's bytes into a string so that failures print the frame as readable text.
std::string Text(const std::vector<std::uint8_t>& frame)
{
    return {frame.begin(), frame.end()};
}

TEST(KiteRecord, EncodeBuildsTheFrameOnTheLine)
{
    CKiteRecord record;
    record.Begin(EKA_TRANSPONDER, EKA_PROGRAM, CKiteRecord::kRecordType);
    // PutLong writes little-endian, so 1234567 (0x0012D687) appears on the line as 87 D6 12 00
    // after the 62 and 0A bytes.
    record.GetPayload().PutByte('b').PutByte(0x0A).PutLong(1234567u);
    record.Encode();
    // The literal is split after "\x02" because a C++ hex escape takes every hex digit that
    // follows it.
    EXPECT_EQ(Text(record.GetFrame()), "\x02"
                                       "48E70108028000620A87D61200"
                                       "\x03");
    // The length counts the 6 payload bytes plus 5 more, giving 11.
    EXPECT_EQ(record.GetLength(), 11);

    CKiteRecord empty;
    empty.Begin(EKA_CRADLE, EKA_PROGRAM, CKiteRecord::kRecordType);
    empty.Encode();
    EXPECT_EQ(Text(empty.GetFrame()), "\x02"
                                      "5A5001040280"
                                      "00"
                                      "\x03");
}

// One decode scenario: the raw frame, whether Decode should accept it, and the destination and
// payload expected when it does.
struct CDecodeCase
{
    const char* pszName;
    std::vector<std::uint8_t> frame;
    bool bDecodes;
    std::uint8_t nDestination;
    std::vector<std::uint8_t> payload;
};

// Lowers every character, so the lower-case case differs from the upper-case one only in its hex
// letters.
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
    // Only the first two digits change, so the frame still parses but its checksum no longer
    // matches.
    std::string strBadCrc = strCommand;
    strBadCrc[1] = '4';
    strBadCrc[2] = '9';

    // The "fewer than seven bytes" frame has 11 digits, which give six bytes once the odd trailing
    // digit counts as a byte of its own.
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
        // Every accepted case here has a length of five more than its payload, e.g. 6 + 5 = 11 for
        // the command frame.
        EXPECT_EQ(record.GetLength(), c.payload.size() + 5);
        const CKiteField& field = record.GetPayload();
        EXPECT_EQ(std::vector<std::uint8_t>(field.GetData(), field.GetData() + field.GetLength()),
                  c.payload);
        // Decode leaves the payload cursor at its start, so a reader's first Get returns the first
        // payload byte.
        EXPECT_EQ(field.GetPosition(), 0u);
        EXPECT_EQ(record.GetFrame(), c.frame); // the frame stays as received
    }
}

// Pairs that are not two hex digits keep the digits before the bad character; an odd trailing
// digit is a byte of its own. Both then have to pass the checksum like any record. The same
// holds wherever the pair stands in a long record, whose digits are read many at a time.
TEST(KiteRecord, DecodeReadsIrregularDigitsLikeTheCradleDoes)
{
    struct CCase
    {
        const char* pszName;
        std::string strTail;   // the characters that stand for one payload byte
        std::uint8_t nPayload; // the byte they give
    };
    // A bad first character keeps no digit, giving 0x00; a bad second character keeps the first,
    // giving 0x0n.
    const CCase cases[] = {
        {"odd last digit", "5", 0x05},
        {"bad second digit", "5G", 0x05},
        {"bad first digit", "G5", 0x00},
        {"below the digits", "/5", 0x00},
        {"above the digits", "5:", 0x05},
        {"below the capitals", "@5", 0x00},
        {"below the small letters", "5`", 0x05},
        {"past the small letters", "g5", 0x00},
        {"a byte above 0x7F",
         "\xB5"
         "5",
         0x00},
        {"mixed case", "aF", 0xAF},
    };
    struct CLayout
    {
        std::size_t nLength; // payload bytes
        std::size_t nAt;     // the one written with the case's characters
    };
    // These put the odd pair at the start, the middle and the end of short and long payloads.
    const CLayout layouts[] = {{1, 0}, {20, 0}, {20, 9}, {20, 19}, {33, 32}};
    for (const CCase& c : cases)
        for (const CLayout& layout : layouts)
        {
            const bool bLast = layout.nAt + 1 == layout.nLength;
            // A single digit in the middle would shift every later digit by one, so it is tested
            // only as the last byte.
            if (c.strTail.size() == 1 && !bLast)
                continue; // a digit alone only ends a record
            SCOPED_TRACE(std::string(c.pszName) + " at " + std::to_string(layout.nAt) + " of " +
                         std::to_string(layout.nLength));
            std::vector<std::uint8_t> payload(layout.nLength);
            for (std::size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<std::uint8_t>(i * 37 + 11);
            payload[layout.nAt] = c.nPayload;
            CKiteRecord reference;
            reference.Begin(EKA_CRADLE, EKA_PROGRAM, 0x80);
            for (std::uint8_t b : payload)
                reference.GetPayload().PutByte(b);
            // The reference is encoded with the byte the odd pair should decode to, so its
            // checksum still matches only if Decode reads the pair as that byte.
            reference.Encode();
            std::string strFrame = Text(reference.GetFrame());
            // One character for STX, then two hex characters per byte: with nAt = 9 the pair
            // starts at 1 + 2 * (kHeaderBytes + 9).
            strFrame.replace(1 + 2 * (CKiteRecord::kHeaderBytes + layout.nAt), 2, c.strTail);

            CKiteRecord record;
            record.SetFrame(Bytes(strFrame));
            ASSERT_TRUE(record.Decode()) << strFrame;
            const CKiteField& field = record.GetPayload();
            EXPECT_EQ(
                std::vector<std::uint8_t>(field.GetData(), field.GetData() + field.GetLength()),
                payload);
        }
}

TEST(KiteRecord, CradleStatusIdentifierIsLittleEndian24Bit)
{
    CKiteRecord built;
    built.Begin(EKA_PROGRAM, EKA_CRADLE, 0x80);
    built.GetPayload().PutByte(0x25).PutByte(3).PutByte(0x39).PutByte(0x30).PutByte(0x00);
    // The fields after the identifier are written only so the record looks complete; the test does
    // not read them.
    built.GetPayload().PutLong(1700000000u).PutByte(0);
    built.Encode();

    CKiteRecord record;
    record.SetFrame(built.GetFrame());
    ASSERT_TRUE(record.Decode());
    CKiteField& payload = record.GetPayload();
    std::uint8_t nSub = 0, nVersion = 0, b0 = 0, b1 = 0, b2 = 0;
    payload.GetByte(nSub).GetByte(nVersion).GetByte(b0).GetByte(b1).GetByte(b2);
    // The three bytes 0x39, 0x30, 0x00 combine lowest first into 0x003039, which is 12345.
    EXPECT_EQ(b0 | b1 << 8 | b2 << 16, 12345);
}

// A record is reused from frame to frame: decoded again, it holds the new frame alone, whatever
// the one before it held or whatever its reader did with it.
TEST(KiteRecord, DecodingAgainHoldsOnlyTheNewFrame)
{
    auto frame = [](std::uint8_t nDestination, std::uint8_t nType, std::size_t nPayload)
    {
        CKiteRecord built;
        built.Begin(nDestination, EKA_CRADLE, nType);
        for (std::size_t i = 0; i < nPayload; ++i)
            built.GetPayload().PutByte(static_cast<std::uint8_t>(0xA0 + i));
        built.Encode();
        return built.GetFrame();
    };
    // The frames differ in destination, type and payload size (40, 0, 3 and 17 bytes), so a reused
    // record must both grow and shrink its payload.
    const std::vector<std::uint8_t> frames[] = {frame(EKA_TRANSPONDER, 0x80, 40),
                                                frame(EKA_PROGRAM, 0x81, 0),
                                                frame(EKA_PROGRAM, 0x80, 3), frame(0x10, 0x42, 17)};
    for (const auto& first : frames)
        for (const auto& second : frames)
        {
            SCOPED_TRACE(Text(first) + " then " + Text(second));
            // A record that decodes only the second frame is the baseline the reused one must
            // match.
            CKiteRecord fresh;
            fresh.SetFrame(second);
            ASSERT_TRUE(fresh.Decode());

            CKiteRecord reused;
            reused.SetFrame(first);
            ASSERT_TRUE(reused.Decode());
            std::vector<std::uint8_t> tooMuch;
            reused.GetPayload().Seek(reused.GetPayload().GetLength());
            // Reading past the end sets the payload's overrun flag, which the second Decode must
            // clear.
            reused.GetPayload().GetBytes(tooMuch); // reads past the end
            reused.SetFrame(second);
            ASSERT_TRUE(reused.Decode());

            EXPECT_EQ(reused.GetFrame(), second);
            EXPECT_EQ(reused.GetDestination(), fresh.GetDestination());
            EXPECT_EQ(reused.GetSource(), fresh.GetSource());
            EXPECT_EQ(reused.GetType(), fresh.GetType());
            EXPECT_EQ(reused.GetLength(), fresh.GetLength());
            const CKiteField& payload = reused.GetPayload();
            const CKiteField& expected = fresh.GetPayload();
            EXPECT_EQ(std::vector<std::uint8_t>(payload.GetData(),
                                                payload.GetData() + payload.GetLength()),
                      std::vector<std::uint8_t>(expected.GetData(),
                                                expected.GetData() + expected.GetLength()));
            EXPECT_EQ(payload.GetPosition(), 0u);
            EXPECT_FALSE(payload.HasOverrun());
        }
}
} // namespace
