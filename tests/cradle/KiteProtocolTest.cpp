/*
 * Tests Kite framing and record handling. Frames are built with CKiteRecord, fed to a
 * CKiteProtocol in one or more reads, and the messages it posts to a CZEBMessageQueue are drained
 * and compared. The byte-for-byte command example shows the frame layout: STX, the checksum as
 * four hex characters with its low byte first, the record bytes in hex, then ETX. Records for
 * other addresses, and sub-code 0x03 records for this program, are forwarded whole; status records
 * for this program are decoded into messages of their own. Further tests bound the receive buffer,
 * build command frames, and check that reused records carry nothing over between frames.
 */
#include "cradle/KiteProtocol.h"

#include "CradleTestSupport.h"
#include "messaging/MessageCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using cradletest::Bytes;
using cradletest::Drain;
using cradletest::FrameOf;
using cradletest::ReadString;

namespace
{
using ByteVector = std::vector<std::uint8_t>;

// Begin sets destination, source and type, the payload is filled byte by byte, and Encode must run
// before GetFrame returns the finished frame.
ByteVector MakeFrame(std::uint8_t nDestination, std::uint8_t nSource, std::uint8_t nType,
                     const ByteVector& payload)
{
    CKiteRecord record;
    record.Begin(nDestination, nSource, nType);
    for (std::uint8_t b : payload)
        record.GetPayload().PutByte(b);
    record.Encode();
    return record.GetFrame();
}

ByteVector CradleStatusPayload(std::uint8_t nVersion, std::uint32_t nIdentifier,
                               std::uint32_t nClock)
{
    // Layout: sub-code 0x25, the version, the identifier in three bytes low first, the clock in
    // four bytes low first, then a trailing 0xEE, 10 bytes in all. Only the identifier's low three
    // bytes are kept.
    ByteVector payload = {0x25, nVersion, static_cast<std::uint8_t>(nIdentifier),
                          static_cast<std::uint8_t>(nIdentifier >> 8),
                          static_cast<std::uint8_t>(nIdentifier >> 16)};
    for (int i = 0; i < 4; ++i)
        payload.push_back(static_cast<std::uint8_t>(nClock >> (8 * i)));
    payload.push_back(0xEE);
    return payload;
}

ByteVector TransponderStatusPayload()
{
    // 0x24, 4 unused, version 7, number 1234567, end 1800000000, 4 unused, type 0x0D,
    // battery 600, second value 0xBEEF.
    return {0x24, 0xAA, 0xAA, 0xAA, 0xAA, 0x07, 0x87, 0xD6, 0x12, 0x00, 0x00, 0xD2,
            0x49, 0x6B, 0xBB, 0xBB, 0xBB, 0xBB, 0x0D, 0x58, 0x02, 0xEF, 0xBE};
}

// The protocol posts to centre, and Codes drains centre, so each call sees only the messages
// posted since the previous call.
struct CParserFixture : testing::Test
{
    CZEBMessageQueue centre;
    CKiteProtocol protocol{centre};

    void Feed(const ByteVector& bytes) { protocol.Feed(bytes.data(), bytes.size()); }

    // The codes of the messages posted so far, and the frames of the forwarded records.
    // pTypes: of each forwarded record, "logged 0x<type>" or "not logged".
    std::vector<std::uint16_t> Codes(std::vector<ByteVector>* pForwarded = nullptr,
                                     std::vector<std::string>* pLogs = nullptr,
                                     std::vector<std::string>* pTypes = nullptr)
    {
        std::vector<std::uint16_t> codes;
        for (auto& pMessage : Drain(centre))
        {
            codes.push_back(pMessage->GetCode());
            if (pMessage->GetCode() == ECM_FORWARD_RECORD)
            {
                ByteVector frame;
                std::uint8_t nLogged = 0;
                std::uint8_t nType = 0;
                // A forwarded message holds the frame bytes, then a byte saying whether to log the
                // record, then the record type.
                pMessage->GetBytes(frame).GetByte(nLogged).GetByte(nType);
                if (pForwarded)
                    pForwarded->push_back(frame);
                char szType[32];
                // %x prints no leading zero, so type 0x05 reads "logged 0x5".
                std::snprintf(szType, sizeof szType, "logged 0x%x", nType);
                if (pTypes)
                    pTypes->push_back(nLogged != 0 ? szType : "not logged");
            }
            if (pMessage->GetCode() == ECM_LOG && pLogs)
                pLogs->push_back(ReadString(*pMessage));
        }
        return codes;
    }
};

TEST_F(CParserFixture, CutsFramesOutOfTheStream)
{
    const ByteVector relay = MakeFrame(EKA_TRANSPONDER, EKA_PROGRAM, 0x80, {0x62, 0x0A});
    const ByteVector other = MakeFrame(0x10, EKA_TRANSPONDER, 0x42, {0x42, 0x01});
    ByteVector badCrc = relay;
    // Index 2 falls within the four checksum characters after STX, so changing it makes the frame
    // fail its check.
    badCrc[2] ^= 1;
    // Nine bytes: STX, the four checksum characters and the first four characters of the record.
    const ByteVector half(relay.begin(), relay.begin() + 9);
    const ByteVector rest(relay.begin() + 9, relay.end());
    auto concat = [](std::initializer_list<ByteVector> parts)
    {
        ByteVector all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };

    struct CCase
    {
        const char* pszName;
        std::vector<ByteVector> reads;
        std::vector<ByteVector> forwarded;
    };
    const CCase cases[] = {
        {"stray bytes before a frame", {concat({{'x', 0x03}, relay})}, {relay}},
        {"frame split over two reads", {half, rest}, {relay}},
        {"two frames in one read", {concat({relay, other})}, {relay, other}},
        {"bad checksum, then a good frame", {concat({badCrc, other})}, {other}},
        {"ETX before any STX", {concat({{0x03, '1', '2'}, other})}, {other}},
        {"a second STX restarts the frame", {concat({{0x02, 'A', 'B'}, other})}, {}},
        {"no STX at all", {Bytes("0123456789ABCDEF\x03")}, {}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CZEBMessageQueue queue;
        // A fresh parser for each case, so no bytes are left over from the previous case.
        CKiteProtocol parser(queue);
        for (const ByteVector& read : c.reads)
            parser.Feed(read.data(), read.size());
        std::vector<ByteVector> forwarded;
        for (auto& pMessage : Drain(queue))
        {
            if (pMessage->GetCode() != ECM_FORWARD_RECORD)
                continue;
            ByteVector frame;
            pMessage->GetBytes(frame);
            forwarded.push_back(frame);
        }
        EXPECT_EQ(forwarded, c.forwarded);
    }
}

TEST_F(CParserFixture, StreamWithoutStxIsDiscardedAtEachFeed)
{
    Feed(Bytes("garbage without a start"));
    // A feed holding no STX leaves nothing buffered.
    EXPECT_EQ(protocol.GetBufferedBytes(), 0u);
    Feed({0x02, '4', '8'});
    // A feed that begins with STX is kept whole while its ETX is awaited.
    EXPECT_EQ(protocol.GetBufferedBytes(), 3u);
}

// The centre logs the type of a record it forwards (and forwards no faster than a cradle's
// link carries), so the I/O thread posts the record alone.
TEST_F(CParserFixture, RecordForAnotherAddressIsRelayedUnchangedWithItsTypeToLog)
{
    const ByteVector frame = MakeFrame(EKA_TRANSPONDER, EKA_PROGRAM, 0x80, {0x62, 0x0A});
    // A record with an empty payload for another address is still forwarded, with its type to log.
    const ByteVector typed = MakeFrame(0x10, EKA_CRADLE, 0x05, {});
    const ByteVector relay = MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, {0x03, 0x11, 0x22});
    Feed(frame);
    Feed(typed);
    Feed(relay);
    std::vector<ByteVector> forwarded;
    std::vector<std::string> types;
    EXPECT_EQ(Codes(&forwarded, nullptr, &types),
              (std::vector<std::uint16_t>{ECM_FORWARD_RECORD, ECM_FORWARD_RECORD,
                                          ECM_FORWARD_RECORD}));
    // A relay record for this program (sub-code 0x03) has no line of its own.
    EXPECT_EQ(types, (std::vector<std::string>{"logged 0x80", "logged 0x5", "not logged"}));
    EXPECT_EQ(forwarded, (std::vector<ByteVector>{frame, typed, relay}));
}

TEST_F(CParserFixture, CradleStatusIsReported)
{
    Feed(MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, CradleStatusPayload(3, 12345, 1700000000)));
    auto messages = Drain(centre);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0]->GetCode(), ECM_CRADLE_STATUS);
    std::uint32_t nClock = 0, nIdentifier = 0;
    std::uint8_t nVersion = 0;
    // The message holds clock, version and identifier, an order that differs from the payload's.
    messages[0]->GetLong(nClock).GetByte(nVersion).GetLong(nIdentifier);
    EXPECT_EQ(nClock, 1700000000u);
    EXPECT_EQ(nVersion, 3);
    EXPECT_EQ(nIdentifier, 12345u);
    // Position equals length, so the message carries no further fields.
    EXPECT_EQ(messages[0]->GetPosition(), messages[0]->GetLength());
}

TEST_F(CParserFixture, TransponderStatusIsReported)
{
    Feed(MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, TransponderStatusPayload()));
    auto messages = Drain(centre);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0]->GetCode(), ECM_TRANSPONDER_STATUS);
    std::uint32_t nNumber = 0, nEnd = 0;
    std::uint8_t nType = 0, nVersion = 0;
    std::uint16_t nBattery = 0, nSecond = 0;
    messages[0]
        ->GetLong(nNumber)
        .GetLong(nEnd)
        .GetByte(nType)
        .GetWord(nBattery)
        .GetWord(nSecond)
        .GetByte(nVersion);
    EXPECT_EQ(nNumber, 1234567u);
    EXPECT_EQ(nEnd, 1800000000u);
    EXPECT_EQ(nType, 0x0D);
    EXPECT_EQ(nBattery, 600);
    EXPECT_EQ(nSecond, 0xBEEF);
    EXPECT_EQ(nVersion, 7);
    EXPECT_EQ(messages[0]->GetPosition(), messages[0]->GetLength());
}

TEST_F(CParserFixture, RecordsForThisProgram)
{
    ByteVector shortCradle = CradleStatusPayload(3, 1, 2);
    // Dropping the trailing 0xEE leaves 9 bytes, one short of a full status.
    shortCradle.pop_back();
    ByteVector shortTransponder = TransponderStatusPayload();
    // Dropping the last byte of the second value leaves 22 bytes.
    shortTransponder.pop_back();
    const ByteVector relay = MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, {0x03, 0x11, 0x22});

    struct CCase
    {
        const char* pszName;
        ByteVector frame;
        std::vector<std::uint16_t> codes;
    };
    const CCase cases[] = {
        {"sub-code 0x03 is relayed without a log line", relay, {ECM_FORWARD_RECORD}},
        {"empty payload", MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, {}), {}},
        {"unknown sub-code", MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, {0x26, 1, 2}), {}},
        {"type other than 0x80",
         MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x81, CradleStatusPayload(1, 1, 1)),
         {}},
        {"cradle status one byte short", MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, shortCradle), {}},
        {"transponder status one byte short",
         MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, shortTransponder),
         {}},
        {"status with extra bytes",
         MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80,
                   []
                   {
                       ByteVector p = CradleStatusPayload(1, 1, 1);
                       p.push_back(9);
                       return p;
                   }()),
         {ECM_CRADLE_STATUS}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // All cases share the fixture; Codes drains the queue, so each case sees only its own
        // messages.
        Feed(c.frame);
        std::vector<ByteVector> forwarded;
        EXPECT_EQ(Codes(&forwarded), c.codes);
        if (!forwarded.empty())
        {
            // A forwarded frame must be the fed frame, unchanged.
            EXPECT_EQ(forwarded[0], c.frame);
        }
    }
}

TEST_F(CParserFixture, ReceiveBufferIsBoundedAndKeepsTheLastFrameStart)
{
    // An STX whose ETX never comes, then (past the bound) the start of a real frame.
    const ByteVector frame = MakeFrame(EKA_TRANSPONDER, EKA_PROGRAM, 0x80, {0x62, 0x0A});
    // Fills the whole bound, starting with an STX whose ETX never comes.
    ByteVector flood(CKiteParser::kMaxReceiveBytes, 'F');
    flood[0] = 0x02;
    Feed(flood);
    EXPECT_LE(protocol.GetBufferedBytes(), CKiteParser::kMaxReceiveBytes);
    // These five bytes begin with the frame's STX, so everything before it, the flood included, is
    // dropped, leaving 5 bytes.
    Feed(ByteVector(frame.begin(), frame.begin() + 5));
    EXPECT_EQ(protocol.GetBufferedBytes(), 5u); // only the last STX onwards is kept
    Feed(ByteVector(frame.begin() + 5, frame.end()));
    std::vector<ByteVector> forwarded;
    Codes(&forwarded);
    EXPECT_EQ(forwarded, std::vector<ByteVector>{frame});

    // A single run longer than the bound with no later STX is dropped whole.
    ByteVector run(CKiteParser::kMaxReceiveBytes + 100, 'F');
    run[0] = 0x02;
    Feed(run);
    EXPECT_EQ(protocol.GetBufferedBytes(), 0u);
    Feed(frame);
    forwarded.clear();
    Codes(&forwarded);
    EXPECT_EQ(forwarded, std::vector<ByteVector>{frame});
}

TEST_F(CParserFixture, ManyFramesInOneReadAreAllHandled)
{
    const ByteVector frame = MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, CradleStatusPayload(1, 2, 3));
    ByteVector stream;
    for (int i = 0; i < 5000; ++i)
        stream.insert(stream.end(), frame.begin(), frame.end());
    Feed(stream);
    // Each frame yields exactly one cradle status message, and nothing stays buffered.
    EXPECT_EQ(Codes().size(), 5000u);
    EXPECT_EQ(protocol.GetBufferedBytes(), 0u);
}

TEST(KiteProtocolCommands, BuildCommandMakesTheCommandRecords)
{
    struct CCase
    {
        std::uint16_t nCode;
        std::uint32_t nParameter;
        ByteVector record; // record bytes after the checksum
    };
    // Parameters traced: 0xAB123456 gives 56 34 12, with the top byte dropped; 12345 is 0x3039,
    // giving 39 30 00; 1234567 gives 87 D6 12 00, and the activation adds a further 0x00.
    const CCase cases[] = {
        {ECRM_CONFIRM_CRADLE,
         0xAB123456,
         {0x01, 0x04, 0x02, 0x80, 0x00, 'a', 0x0A, 0x56, 0x34, 0x12}},
        {ECRM_ACTIVATE_TRANSPONDER,
         1234567,
         {0x01, 0x08, 0x02, 0x80, 0x00, 'c', 0x0A, 0x87, 0xD6, 0x12, 0x00, 0x00}},
        {ECRM_REQUEST_SUBSCRIPTION,
         1234567,
         {0x01, 0x08, 0x02, 0x80, 0x00, 'b', 0x0A, 0x87, 0xD6, 0x12, 0x00}},
        {ECRM_SET_CRADLE_TIME, 12345, {0x01, 0x04, 0x02, 0x80, 0x00, 'd', 0x0A, 0x39, 0x30, 0x00}},
    };
    CZEBMessageQueue centre;
    CKiteProtocol protocol(centre);
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.nCode);
        CMessage message(c.nCode);
        message.PutLong(c.nParameter);
        // Rewind moves the read position back to the start, so BuildCommand reads the parameter
        // just written.
        message.Rewind();
        ByteVector frame;
        ASSERT_TRUE(protocol.BuildCommand(message, frame));
        CKiteRecord expected;
        // Bytes 1 to 3 give destination, source and type, and bytes from 5 on are payload. Bytes 0
        // and 4 are not taken from the table.
        expected.Begin(c.record[1], c.record[2], c.record[3]);
        for (std::size_t i = 5; i < c.record.size(); ++i)
            expected.GetPayload().PutByte(c.record[i]);
        expected.Encode();
        EXPECT_EQ(frame, expected.GetFrame());
    }
    // The worked example, byte for byte.
    CMessage request(ECRM_REQUEST_SUBSCRIPTION);
    request.PutLong(1234567u);
    request.Rewind();
    ByteVector frame;
    ASSERT_TRUE(protocol.BuildCommand(request, frame));
    // "48E7" is the checksum 0xE748 with its low byte first, the value the checksum test expects
    // for these same record bytes, which follow in hex.
    EXPECT_EQ(frame, Bytes("\x02"
                           "48E70108028000620A87D61200"
                           "\x03"));

    CMessage other(5);
    other.PutLong(1u);
    other.Rewind();
    // Code 5 is not a command: building is refused, the frame left from the previous call is
    // emptied, and nothing is posted.
    EXPECT_FALSE(protocol.BuildCommand(other, frame));
    EXPECT_TRUE(frame.empty());
    EXPECT_EQ(centre.GetCount(), 0u);
}

// Every message posted so far: its code and its payload bytes.
std::vector<std::pair<std::uint16_t, ByteVector>> Posted(CZEBMessageQueue& queue)
{
    std::vector<std::pair<std::uint16_t, ByteVector>> posted;
    for (auto& pMessage : Drain(queue))
        posted.emplace_back(
            pMessage->GetCode(),
            ByteVector(pMessage->GetData(), pMessage->GetData() + pMessage->GetLength()));
    return posted;
}

// The parser reuses its records from frame to frame: in any sequence, fed frame by frame or all
// in one read, each frame reports exactly what it reports to a parser that saw nothing before.
TEST(KiteProtocolReuse, EachFrameReportsWhatItReportsAlone)
{
    ByteVector transponderPayload = TransponderStatusPayload();
    const ByteVector transponder =
        MakeFrame(EKA_PROGRAM, EKA_TRANSPONDER, 0x80, transponderPayload);
    const ByteVector shortTransponder =
        MakeFrame(EKA_PROGRAM, EKA_TRANSPONDER, 0x80,
                  ByteVector(transponderPayload.begin(), transponderPayload.begin() + 10));
    const ByteVector cradle =
        MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, CradleStatusPayload(3, 0x123456, 1700000000));
    const ByteVector otherType =
        MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x81, CradleStatusPayload(4, 0x654321, 1800000000));
    const ByteVector empty = MakeFrame(EKA_PROGRAM, EKA_CRADLE, 0x80, {});
    const ByteVector relay = MakeFrame(EKA_TRANSPONDER, EKA_PROGRAM, 0x80, {0x62, 0x0A});
    const ByteVector longRelay = MakeFrame(0x10, EKA_TRANSPONDER, 0x42, ByteVector(40, 0x5A));
    const ByteVector subRelay = MakeFrame(EKA_PROGRAM, EKA_TRANSPONDER, 0x80, {0x03, 1, 2});
    ByteVector badCrc = transponder;
    // Index 5 is the first hex character of the record, after STX and the checksum. Swapping '0'
    // and '1' keeps it a hex digit but breaks the checksum.
    badCrc[5] = badCrc[5] == '0' ? '1' : '0';

    struct CCase
    {
        const char* pszName;
        std::vector<ByteVector> frames;
    };
    const CCase cases[] = {
        {"a long relay, then a short one", {longRelay, relay, longRelay}},
        {"a status, then one too short", {transponder, shortTransponder, transponder}},
        {"a status, then an empty payload", {cradle, empty, cradle}},
        {"a bad checksum between two statuses", {transponder, badCrc, cradle}},
        {"another type after a status", {cradle, otherType, subRelay}},
        {"every kind, twice",
         {transponder, shortTransponder, cradle, otherType, empty, relay, longRelay, subRelay,
          badCrc, transponder, shortTransponder, cradle, otherType, empty, relay, longRelay,
          subRelay, badCrc}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        std::vector<std::pair<std::uint16_t, ByteVector>> expected;
        ByteVector all;
        for (const ByteVector& frame : c.frames)
        {
            // The expected messages come from a fresh parser for each frame.
            CZEBMessageQueue queue;
            CKiteProtocol alone(queue);
            alone.Feed(frame.data(), frame.size());
            for (auto& posted : Posted(queue))
                expected.push_back(std::move(posted));
            all.insert(all.end(), frame.begin(), frame.end());
        }

        CZEBMessageQueue queue;
        CKiteProtocol protocol(queue);
        for (const ByteVector& frame : c.frames)
            protocol.Feed(frame.data(), frame.size());
        EXPECT_EQ(Posted(queue), expected) << "frame by frame";
        // The same parser, after the frame-by-frame pass, gets every frame in one read, and its
        // reused records must still report the same messages.
        protocol.Feed(all.data(), all.size());
        EXPECT_EQ(Posted(queue), expected) << "in one read";
    }
}

// Keeps, for every record handed to it, which record object carried it and what that record
// held, then gives the record back for reuse as the protocol does.
class CHeldBytesParser : public CKiteParser
{
public:
    void OnRecordsReady() override
    {
        // Takes every ready record, notes its address and held bytes, and hands it back through
        // RecycleRecord so the next frame can reuse it.
        while (std::unique_ptr<CKiteRecord> pRecord = TakeRecord())
        {
            m_handled.push_back({pRecord.get(), pRecord->GetHeldBytes()});
            RecycleRecord(std::move(pRecord));
        }
    }
    std::vector<std::pair<const CKiteRecord*, std::size_t>> m_handled;
};

// A record reused after carrying a huge frame gives its large blocks back: the next small frame
// is carried by the same record, which then holds a few KiB at most.
TEST(KiteParserReuse, ARecordGivesBackTheBlocksOfAHugeFrame)
{
    const ByteVector small = MakeFrame(EKA_TRANSPONDER, EKA_PROGRAM, 0x80, {0x62, 0x0A});
    const ByteVector huge = MakeFrame(EKA_TRANSPONDER, EKA_PROGRAM, 0x80, ByteVector(30000, 0x5A));
    ByteVector badHuge = huge;
    badHuge[5] = badHuge[5] == '0' ? '1' : '0';
    const std::size_t nMostKept = 3 * CKiteRecord::kKeptBlockBytes; // frame, bytes, payload
    struct CCase
    {
        const char* pszName;
        ByteVector first;
        std::size_t nPiece; // fed in pieces of this size (0: whole)
    };
    const CCase cases[] = {
        {"a huge record", huge, 0},
        {"a huge record in reads of 8 KiB", huge, 8192},
        {"a huge frame with a bad checksum", badHuge, 0},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CHeldBytesParser parser;
        // A piece size of 0 means the first frame is fed whole.
        const std::size_t nPiece = c.nPiece ? c.nPiece : c.first.size();
        for (std::size_t n = 0; n < c.first.size(); n += nPiece)
            parser.Feed(c.first.data() + n, std::min(nPiece, c.first.size() - n));
        parser.Feed(small.data(), small.size());
        ASSERT_FALSE(parser.m_handled.empty());
        // The last record handled is the one that carried the small frame.
        const auto [pRecord, nHeld] = parser.m_handled.back();
        EXPECT_LE(nHeld, nMostKept);
        // A huge frame with a bad checksum is never handed over, so only the small frame is
        // handled, and the reuse check is skipped.
        if (parser.m_handled.size() == 2)
        {
            EXPECT_GE(parser.m_handled.front().second, huge.size()); // it did carry the frame
            EXPECT_EQ(parser.m_handled.front().first, pRecord);      // and is the one reused
        }
    }

    // Frames of ordinary size keep their blocks from one frame to the next.
    CHeldBytesParser parser;
    const ByteVector medium = MakeFrame(EKA_TRANSPONDER, EKA_PROGRAM, 0x80, ByteVector(1000, 1));
    parser.Feed(medium.data(), medium.size());
    parser.Feed(small.data(), small.size());
    ASSERT_EQ(parser.m_handled.size(), 2u);
    // After a 1000-byte frame, the small frame's record holds exactly what it held before, so
    // blocks of ordinary size are kept rather than given back.
    EXPECT_EQ(parser.m_handled[1].second, parser.m_handled[0].second);
}
} // namespace
