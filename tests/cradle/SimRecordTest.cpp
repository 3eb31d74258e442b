/*
 * Tests CSimRecord, the simulator's signed record layer on top of CKiteRecord frames. Make fills
 * one record per kind, Encode signs it with a key derived from the secret, and Decode returns an
 * ESD_ status that separates good records, bad tags, short or unknown payloads and frames that are
 * not records. The checks also decode each encoded frame on the line to see its addressing. A
 * CKiteProtocol fed each device record must forward its bytes unchanged.
 */
#include "tools/kite-records/SimRecord.h"
#include "tools/kite-records/SimKeys.h"

#include "CradleTestSupport.h"
#include "cradle/KiteProtocol.h"
#include "messaging/MessageCodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using ByteVector = std::vector<std::uint8_t>;

CSimRecord Make(CSimRecord::ESimRecordKind nKind)
{
    CSimRecord record;
    record.nKind = nKind;
    // Cradle kinds carry a 24-bit device number and transponder kinds a 32-bit one, hence the two
    // sizes.
    record.nDevice = CSimRecord::IsCradleKind(nKind) ? 0x123456 : 0x89ABCDEF;
    record.nTime = 1800000000;
    record.nNonce = 0xCAFEF00D;
    // Only the subscription query carries a type byte, version and battery level, so other kinds
    // leave them at their defaults.
    if (nKind == CSimRecord::ESRK_SUBSCRIPTION_QUERY)
    {
        record.nTypeByte = 0x0D;
        record.nVersion = 12;
        record.nBattery = 600;
    }
    if (nKind == CSimRecord::ESRK_CRADLE_CONFIRMATION)
    {
        record.nVersion = 3;
        record.nConfirmed = 1;
        record.nTime = 0;
    }
    if (nKind == CSimRecord::ESRK_CONFIRM_CRADLE)
        record.nTime = 0;
    return record;
}

// The eight kinds the round-trip test encodes and decodes.
const CSimRecord::ESimRecordKind kKinds[] = {
    CSimRecord::ESRK_CRADLE_CONFIRMATION, CSimRecord::ESRK_SUBSCRIPTION_QUERY,
    CSimRecord::ESRK_ACTIVATION_REQUEST,  CSimRecord::ESRK_TIME_QUERY,
    CSimRecord::ESRK_ACTIVATION_DONE,     CSimRecord::ESRK_SET_END_TIME,
    CSimRecord::ESRK_CONFIRM_CRADLE,      CSimRecord::ESRK_SET_CLOCK,
};

// Compares every field Make sets, so a round trip that drops or alters any of them fails.
bool SameFields(const CSimRecord& a, const CSimRecord& b)
{
    return a.nKind == b.nKind && a.nDevice == b.nDevice && a.nTime == b.nTime &&
           a.nVersion == b.nVersion && a.nTypeByte == b.nTypeByte && a.nBattery == b.nBattery &&
           a.nConfirmed == b.nConfirmed && a.nNonce == b.nNonce;
}

TEST(SimRecord, EveryKindRoundTripsAndIsAddressedAsDocumented)
{
    for (auto nKind : kKinds)
    {
        SCOPED_TRACE(static_cast<int>(nKind));
        const CSimRecord record = Make(nKind);
        const ByteVector frame = record.Encode(CSimKeys::kDefaultSecret);
        CSimRecord decoded;
        ASSERT_EQ(CSimRecord::Decode(frame, CSimKeys::kDefaultSecret, decoded), CSimRecord::ESD_OK);
        // Decoding with the same secret must give back each field exactly.
        EXPECT_TRUE(SameFields(decoded, record));

        CKiteRecord line;
        line.SetFrame(frame);
        ASSERT_TRUE(line.Decode());
        EXPECT_EQ(line.GetDestination(), CSimRecord::DestinationOf(nKind));
        EXPECT_EQ(line.GetSource(), CSimRecord::SourceOf(nKind));
        // Every simulated record goes on the line with type byte 0x80, whatever its kind.
        EXPECT_EQ(line.GetTypeByte(), 0x80);
        // Whatever the program relays, it never takes for a status record of its own.
        EXPECT_NE(line.GetDestination() == EKA_PROGRAM ? line.GetPayload().GetData()[0] : 0x03,
                  0x24);
    }
}

TEST(SimRecord, RecordsThatWereNotMadeWithTheKeyAreRefused)
{
    // Encoding with another secret gives a tag the default key cannot verify.
    const CSimRecord record = Make(CSimRecord::ESRK_SET_END_TIME);
    CSimRecord decoded;
    EXPECT_EQ(
        CSimRecord::Decode(record.Encode("another secret"), CSimKeys::kDefaultSecret, decoded),
        CSimRecord::ESD_BAD_TAG);

    // Another transponder's number with this transponder's tag: the key no longer matches.
    CKiteRecord original;
    // The copy below flips the low bit of payload byte 1 and is encoded afresh, so its line
    // checksum is valid and only the tag check can refuse it.
    original.SetFrame(record.Encode(CSimKeys::kDefaultSecret));
    ASSERT_TRUE(original.Decode());
    CKiteRecord forged;
    forged.Begin(original.GetDestination(), original.GetSource(), original.GetTypeByte());
    const CKiteField& payload = original.GetPayload();
    for (std::uint32_t i = 0; i < payload.GetLength(); ++i)
        forged.GetPayload().PutByte(i == 1 ? static_cast<std::uint8_t>(payload.GetData()[i] ^ 1)
                                           : payload.GetData()[i]);
    forged.Encode();
    EXPECT_EQ(CSimRecord::Decode(forged.GetFrame(), CSimKeys::kDefaultSecret, decoded),
              CSimRecord::ESD_BAD_TAG);

    CKiteRecord shortRecord;
    shortRecord.Begin(EKA_TRANSPONDER, CSimRecord::kWebServiceAddress, 0x80);
    // A one-byte kind and a four-byte value are too few bytes for the record, giving ESD_SHORT
    // rather than a tag check.
    shortRecord.GetPayload().PutByte('E').PutLong(1u);
    shortRecord.Encode();
    EXPECT_EQ(CSimRecord::Decode(shortRecord.GetFrame(), CSimKeys::kDefaultSecret, decoded),
              CSimRecord::ESD_SHORT);

    CKiteRecord other;
    other.Begin(EKA_TRANSPONDER, EKA_PROGRAM, 0x80);
    // A well-formed line record whose payload is not a simulated record kind.
    other.GetPayload().PutByte('b');
    other.Encode();
    EXPECT_EQ(CSimRecord::Decode(other.GetFrame(), CSimKeys::kDefaultSecret, decoded),
              CSimRecord::ESD_UNKNOWN_KIND);
    // A frame holding a single byte is not a line record at all.
    EXPECT_EQ(CSimRecord::Decode(cradletest::Bytes("\x02"
                                                   "00\x03"),
                                 CSimKeys::kDefaultSecret, decoded),
              CSimRecord::ESD_NOT_A_RECORD);
}

TEST(SimRecord, KeysDifferPerDeviceAndKind)
{
    // Keys change with the device number, between transponders and cradles, and with the secret.
    EXPECT_NE(CSimKeys::TransponderKey("s", 1), CSimKeys::TransponderKey("s", 2));
    EXPECT_NE(CSimKeys::TransponderKey("s", 1), CSimKeys::CradleKey("s", 1));
    EXPECT_NE(CSimKeys::TransponderKey("s", 1), CSimKeys::TransponderKey("t", 1));
    // Key derivation is deterministic: the same inputs give the same key.
    EXPECT_EQ(CSimKeys::CradleKey("s", 7), CSimKeys::CradleKey("s", 7));
}

// What the program does with each record the devices send: relay it unread, with the record
// type in the log line for records addressed to the web service.
TEST(SimRecord, TheProgramRelaysEveryDeviceRecord)
{
    for (auto nKind : {CSimRecord::ESRK_CRADLE_CONFIRMATION, CSimRecord::ESRK_SUBSCRIPTION_QUERY,
                       CSimRecord::ESRK_ACTIVATION_REQUEST, CSimRecord::ESRK_TIME_QUERY,
                       CSimRecord::ESRK_ACTIVATION_DONE})
    {
        SCOPED_TRACE(static_cast<int>(nKind));
        CZEBMessageQueue centre;
        CKiteProtocol protocol(centre);
        const ByteVector frame = Make(nKind).Encode(CSimKeys::kDefaultSecret);
        // The whole frame is fed at once, and the messages the protocol queues are drained
        // afterwards.
        protocol.Feed(frame.data(), frame.size());
        auto messages = cradletest::Drain(centre);
        ASSERT_FALSE(messages.empty());
        // Other messages may come first; the forward must be the last one queued.
        auto& pForward = messages.back();
        ASSERT_EQ(pForward->GetCode(), ECM_FORWARD_RECORD);
        ByteVector relayed;
        pForward->GetBytes(relayed);
        // The relayed bytes must be the frame exactly as received, not a re-encoded copy.
        EXPECT_EQ(relayed, frame);
    }
}
} // namespace
