// The cradle's wire format pinned by frames written out by hand from the record layout (STX,
// upper-case hex of: CRC-16 low byte first, marker, destination, source, type, reserved,
// payload; ETX), not by the program's own encoder: a mistake made the same way in the encoder
// and the parser (a byte order, the checksum) fails here although both sides still agree.
#include "cradle/KiteProtocol.h"
#include "cradle/KiteRecord.h"

#include "CradleTestSupport.h"
#include "messaging/MessageCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using cradletest::Bytes;
using cradletest::Drain;

namespace
{
using ByteVector = std::vector<std::uint8_t>;

ByteVector Frame(const std::string& strHex)
{
    return Bytes("\x02" + strHex + "\x03");
}

// Every command this program sends to the cradle, with its frame on the line.
struct SCommandCase
{
    const char* pszName;
    std::uint16_t nCode;
    std::uint32_t nParameter;
    const char* pszFrame;
    std::uint8_t nDestination;
    ByteVector payload;
};

const SCommandCase kCommands[] = {
    // CRC 0x74B7 | 01 04 02 80 00 | 'a' 0A, identifier's low three bytes (0xAB is dropped)
    {"confirm cradle", ECRM_CONFIRM_CRADLE, 0xAB123456, "B7740104028000610A563412", EKA_CRADLE,
     {0x61, 0x0A, 0x56, 0x34, 0x12}},
    // CRC 0xCB41 | 01 08 02 80 00 | 'c' 0A, number 1234567 = 0x0012D687, 00
    {"activate transponder", ECRM_ACTIVATE_TRANSPONDER, 1234567, "41CB0108028000630A87D6120000",
     EKA_TRANSPONDER, {0x63, 0x0A, 0x87, 0xD6, 0x12, 0x00, 0x00}},
    // CRC 0xE748 | 01 08 02 80 00 | 'b' 0A, number 1234567
    {"request subscription", ECRM_REQUEST_SUBSCRIPTION, 1234567, "48E70108028000620A87D61200",
     EKA_TRANSPONDER, {0x62, 0x0A, 0x87, 0xD6, 0x12, 0x00}},
    // CRC 0x4324 | 01 04 02 80 00 | 'd' 0A, identifier 0x01020304's low three bytes
    {"set cradle time", ECRM_SET_CRADLE_TIME, 0x01020304, "24430104028000640A040302", EKA_CRADLE,
     {0x64, 0x0A, 0x04, 0x03, 0x02}},
};

TEST(WireFormat, EachCommandGoesOnTheLineAsWrittenByHand)
{
    CZEBMessageQueue centre;
    CKiteProtocol protocol(centre);
    for (const SCommandCase& c : kCommands)
    {
        SCOPED_TRACE(c.pszName);
        CMessage message(c.nCode);
        message.PutLong(c.nParameter);
        message.Rewind();
        ByteVector frame;
        ASSERT_TRUE(protocol.BuildCommand(message, frame));
        EXPECT_EQ(std::string(frame.begin(), frame.end()), "\x02" + std::string(c.pszFrame) + "\x03");

        // Read back, the same frame gives its header and payload.
        CKiteRecord record;
        record.SetFrame(Frame(c.pszFrame));
        ASSERT_TRUE(record.Decode());
        EXPECT_EQ(record.GetMarker(), 1);
        EXPECT_EQ(record.GetDestination(), c.nDestination);
        EXPECT_EQ(record.GetSource(), EKA_PROGRAM);
        EXPECT_EQ(record.GetType(), CKiteRecord::kRecordType);
        EXPECT_EQ(record.GetReserved(), 0);
        const CKiteField& payload = record.GetPayload();
        EXPECT_EQ(ByteVector(payload.GetData(), payload.GetData() + payload.GetLength()),
                  c.payload);
    }
}

// A field of a report as the centre reads it from the message, in order.
struct SField
{
    int nBytes; // 1, 2 or 4
    std::uint32_t nValue;
};

// Every record this program reads from the cradle, with what reaches the centre: the fields of
// a status report, or the frame itself when it is relayed to the web service.
struct SReportCase
{
    const char* pszName;
    const char* pszFrame;
    std::uint16_t nCode;
    std::vector<SField> fields;
};

const SReportCase kReports[] = {
    // CRC 0x0701 | 01 02 04 80 00 | 25, version 07, identifier 39 30 00 (12345),
    // clock 00 D2 49 6B (1800000000), one byte not used
    {"cradle status",
     "01070102048000250739300000D2496B00",
     ECM_CRADLE_STATUS,
     {{4, 1800000000}, {1, 7}, {4, 12345}}},
    // The same in lower-case digits.
    {"cradle status, lower case",
     "01070102048000250739300000d2496b00",
     ECM_CRADLE_STATUS,
     {{4, 1800000000}, {1, 7}, {4, 12345}}},
    // CRC 0x266B | 01 02 08 80 00 | 24, four not used, version 05, number B1 CB 74 00
    // (7654321), end 00 B3 3F 71 (1900000000), four not used, type 0D, battery E0 01 (480),
    // second value 34 12
    {"transponder status",
     "6B260102088000240000000005B1CB740000B33F71000000000DE0013412",
     ECM_TRANSPONDER_STATUS,
     {{4, 7654321}, {4, 1900000000}, {1, 0x0D}, {2, 480}, {2, 0x1234}, {1, 5}}},
    // CRC 0xA8D0 | 01 02 04 80 00 | 03 11 22: sub-code 3 is relayed unread
    {"relay to the service", "D0A80102048000031122", ECM_FORWARD_RECORD, {}},
    // CRC 0x73EF | 01 08 02 80 00 | 77 0A: a record for another address is relayed unread
    {"record for the transponder", "EF730108028000770A", ECM_FORWARD_RECORD, {}},
};

TEST(WireFormat, EachRecordWrittenByHandReachesTheCentreWithItsFields)
{
    for (const SReportCase& c : kReports)
    {
        SCOPED_TRACE(c.pszName);
        CZEBMessageQueue centre;
        CKiteProtocol protocol(centre);
        const ByteVector frame = Frame(c.pszFrame);
        protocol.Feed(frame.data(), frame.size());
        std::vector<std::unique_ptr<CMessage>> reports;
        for (auto& pMessage : Drain(centre))
            if (pMessage->GetCode() != ECM_LOG)
                reports.push_back(std::move(pMessage));
        ASSERT_EQ(reports.size(), 1u);
        CMessage& report = *reports[0];
        ASSERT_EQ(report.GetCode(), c.nCode);
        if (c.nCode == ECM_FORWARD_RECORD)
        {
            ByteVector forwarded;
            report.GetBytes(forwarded);
            EXPECT_EQ(forwarded, frame);
            continue;
        }
        for (const SField& field : c.fields)
        {
            std::uint32_t nValue = 0;
            if (field.nBytes == 1)
            {
                std::uint8_t n = 0;
                report.GetByte(n);
                nValue = n;
            }
            else if (field.nBytes == 2)
            {
                std::uint16_t n = 0;
                report.GetWord(n);
                nValue = n;
            }
            else
                report.GetLong(nValue);
            EXPECT_EQ(nValue, field.nValue);
        }
        EXPECT_EQ(report.GetPosition(), report.GetLength()) << "fields left unread";
    }
}

// A single digit changed anywhere in a hand-written frame breaks its checksum: the record is
// dropped, not reported with a wrong field.
TEST(WireFormat, AFrameWithAWrongDigitIsDropped)
{
    const std::string strFrame = "6B260102088000240000000005B1CB740000B33F71000000000DE0013412";
    for (std::size_t nDigit = 0; nDigit < strFrame.size(); ++nDigit)
    {
        SCOPED_TRACE(nDigit);
        std::string strWrong = strFrame;
        strWrong[nDigit] = strWrong[nDigit] == '0' ? '1' : '0';
        CZEBMessageQueue centre;
        CKiteProtocol protocol(centre);
        const ByteVector frame = Frame(strWrong);
        protocol.Feed(frame.data(), frame.size());
        EXPECT_EQ(centre.GetCount(), 0u);
    }
}
} // namespace
