/*
 * Encodes and decodes the authenticated device records that travel inside ordinary cradle records.
 * Encode writes the kind byte, device number, the kind's fields and the nonce into a CKiteRecord
 * payload, tags header plus payload with the device's CSimKeys key, and appends the tag before
 * framing. Decode reverses this: it checks the frame, then the kind, then the length from
 * FieldBytes, then reads the fields and checks the tag. FieldBytes, PutFields and GetFields must
 * agree on each kind's layout.
 */
#include "tools/kite-records/SimRecord.h"

#include "cradle/KiteRecord.h"
#include "tools/kite-records/SimKeys.h"

#include <cstring>

namespace
{

// Counts the bytes between the kind byte and the nonce, device number included. A subscription
// query has 4+1+4+1+2 = 12, so Decode expects 1+12+4 = 17 tagged payload bytes plus the 16-byte
// tag.
std::size_t FieldBytes(CSimRecord::ESimRecordKind nKind)
{
    switch (nKind)
    {
    case CSimRecord::ESRK_CRADLE_CONFIRMATION:
        return 3 + 1 + 1; // identifier, version, confirmed
    case CSimRecord::ESRK_SUBSCRIPTION_QUERY:
        return 4 + 1 + 4 + 1 + 2; // number, type byte, end time, version, battery
    case CSimRecord::ESRK_ACTIVATION_REQUEST:
    case CSimRecord::ESRK_ACTIVATION_DONE:
    case CSimRecord::ESRK_SET_END_TIME:
        return 4 + 4; // number, time
    case CSimRecord::ESRK_TIME_QUERY:
    case CSimRecord::ESRK_SET_CLOCK:
        return 3 + 4; // identifier, time
    case CSimRecord::ESRK_CONFIRM_CRADLE:
        return 3; // identifier
    }
    return 0;
}

// Checked on the raw payload byte, so Decode only casts one of the eight listed values to
// ESimRecordKind.
bool IsKnownKind(std::uint8_t nKind)
{
    switch (nKind)
    {
    case CSimRecord::ESRK_CRADLE_CONFIRMATION:
    case CSimRecord::ESRK_SUBSCRIPTION_QUERY:
    case CSimRecord::ESRK_ACTIVATION_REQUEST:
    case CSimRecord::ESRK_TIME_QUERY:
    case CSimRecord::ESRK_ACTIVATION_DONE:
    case CSimRecord::ESRK_SET_END_TIME:
    case CSimRecord::ESRK_CONFIRM_CRADLE:
    case CSimRecord::ESRK_SET_CLOCK:
        return true;
    default:
        return false;
    }
}

// The key depends on both kind and nDevice, so Decode can only choose it after GetFields has
// filled in the device number.
CSimKeys::Key KeyFor(const CSimRecord& record, std::string_view strSecret)
{
    return CSimRecord::IsCradleKind(record.nKind)
               ? CSimKeys::CradleKey(strSecret, record.nDevice)
               : CSimKeys::TransponderKey(strSecret, record.nDevice);
}

void PutFields(CQBBuffer& payload, const CSimRecord& record)
{
    const bool bCradle = CSimRecord::IsCradleKind(record.nKind);
    payload.PutByte(record.nKind);
    // The device number goes out low byte first: cradle 0x123456 becomes 56 34 12, and only its
    // low 24 bits are sent.
    for (unsigned n = 0; n < (bCradle ? 3u : 4u); ++n)
        payload.PutByte(static_cast<std::uint8_t>(record.nDevice >> (8 * n)));
    switch (record.nKind)
    {
    case CSimRecord::ESRK_CRADLE_CONFIRMATION:
        payload.PutByte(record.nVersion).PutByte(record.nConfirmed);
        break;
    case CSimRecord::ESRK_SUBSCRIPTION_QUERY:
        payload.PutByte(record.nTypeByte)
            .PutLong(record.nTime)
            .PutByte(record.nVersion)
            .PutWord(record.nBattery);
        break;
    case CSimRecord::ESRK_CONFIRM_CRADLE:
        break;
    // Activation request and done, set end time, time query and set clock each carry one 32-bit
    // time.
    default:
        payload.PutLong(record.nTime);
        break;
    }
    payload.PutLong(record.nNonce);
}

// Expects the payload positioned just after the kind byte and record.nKind already set; it reads
// no tag.
void GetFields(CQBBuffer& payload, CSimRecord& record)
{
    const bool bCradle = CSimRecord::IsCradleKind(record.nKind);
    record.nDevice = 0;
    for (unsigned n = 0; n < (bCradle ? 3u : 4u); ++n)
    {
        std::uint8_t nByte = 0;
        payload.GetByte(nByte);
        record.nDevice |= static_cast<std::uint32_t>(nByte) << (8 * n);
    }
    switch (record.nKind)
    {
    case CSimRecord::ESRK_CRADLE_CONFIRMATION:
        payload.GetByte(record.nVersion).GetByte(record.nConfirmed);
        break;
    case CSimRecord::ESRK_SUBSCRIPTION_QUERY:
        payload.GetByte(record.nTypeByte)
            .GetLong(record.nTime)
            .GetByte(record.nVersion)
            .GetWord(record.nBattery);
        break;
    case CSimRecord::ESRK_CONFIRM_CRADLE:
        break;
    default:
        payload.GetLong(record.nTime);
        break;
    }
    payload.GetLong(record.nNonce);
}

// Marker, destination, source, type, reserved, then the payload bytes given.
std::vector<std::uint8_t> TaggedBytes(const CKiteRecord& record, const std::uint8_t* pPayload,
                                      std::size_t nCount)
{
    // The tag covers the header bytes as well as the payload, so changing a header byte such as
    // the destination makes the check fail.
    std::vector<std::uint8_t> bytes(5 + nCount);
    bytes[0] = record.GetMarker();
    bytes[1] = record.GetDestination();
    bytes[2] = record.GetSource();
    bytes[3] = record.GetTypeByte();
    bytes[4] = record.GetReserved();
    if (nCount)
        std::memcpy(bytes.data() + 5, pPayload, nCount);
    return bytes;
}
} // namespace

bool CSimRecord::IsCradleKind(ESimRecordKind nKind)
{
    return nKind == ESRK_CRADLE_CONFIRMATION || nKind == ESRK_TIME_QUERY ||
           nKind == ESRK_CONFIRM_CRADLE || nKind == ESRK_SET_CLOCK;
}

// Records from the web service are addressed to a device. The others go to the web service, except
// the cradle confirmation, which goes to the program.
std::uint8_t CSimRecord::DestinationOf(ESimRecordKind nKind)
{
    switch (nKind)
    {
    case ESRK_CRADLE_CONFIRMATION:
        return EKA_PROGRAM; // the program relays it as sub-code 0x03
    case ESRK_CONFIRM_CRADLE:
    case ESRK_SET_CLOCK:
        return EKA_CRADLE;
    case ESRK_SET_END_TIME:
        return EKA_TRANSPONDER;
    default:
        return kWebServiceAddress;
    }
}

// Only records a device sends name that device as source; every record from the web service
// carries kWebServiceAddress.
std::uint8_t CSimRecord::SourceOf(ESimRecordKind nKind)
{
    switch (nKind)
    {
    case ESRK_CRADLE_CONFIRMATION:
    case ESRK_TIME_QUERY:
        return EKA_CRADLE;
    case ESRK_SUBSCRIPTION_QUERY:
    case ESRK_ACTIVATION_REQUEST:
    case ESRK_ACTIVATION_DONE:
        return EKA_TRANSPONDER;
    default:
        return kWebServiceAddress;
    }
}

std::vector<std::uint8_t> CSimRecord::Encode(std::string_view strSecret) const
{
    CKiteRecord record;
    record.Begin(DestinationOf(nKind), SourceOf(nKind), CKiteRecord::kRecordType);
    CKiteField& payload = record.GetPayload();
    PutFields(payload, *this);
    // The tag is computed before it is appended, over the header and the fields through the nonce
    // only.
    const auto tagged = TaggedBytes(record, payload.GetData(), payload.GetLength());
    const CSimKeys::Tag tag =
        CSimKeys::MakeTag(KeyFor(*this, strSecret), tagged.data(), tagged.size());
    for (std::uint8_t nByte : tag)
        payload.PutByte(nByte);
    // Framing comes last, so the frame includes the tag.
    record.Encode();
    return record.GetFrame();
}

CSimRecord::ESimDecode CSimRecord::Decode(const std::vector<std::uint8_t>& frame,
                                          std::string_view strSecret, CSimRecord& result)
{
    CKiteRecord record;
    record.SetFrame(frame);
    if (!record.Decode())
        return ESD_NOT_A_RECORD;
    CKiteField& payload = record.GetPayload();
    if (payload.GetLength() == 0 || !IsKnownKind(payload.GetData()[0]))
        return ESD_UNKNOWN_KIND;
    CSimRecord decoded;
    decoded.nKind = static_cast<ESimRecordKind>(payload.GetData()[0]);
    const std::size_t nSigned = 1 + FieldBytes(decoded.nKind) + 4;
    // Bytes after the tag are not checked; only a payload shorter than the layout plus the tag is
    // refused.
    if (payload.GetLength() < nSigned + kTagBytes)
        return ESD_SHORT;
    payload.Seek(1);
    GetFields(payload, decoded);
    CSimKeys::Tag tag{};
    std::memcpy(tag.data(), payload.GetData() + nSigned, tag.size());
    // Rebuilt from the received header and the first nSigned payload bytes, exactly as Encode
    // tagged them.
    const auto tagged = TaggedBytes(record, payload.GetData(), nSigned);
    if (!CSimKeys::CheckTag(KeyFor(decoded, strSecret), tagged.data(), tagged.size(), tag))
        return ESD_BAD_TAG;
    // result is written only on ESD_OK; on any failure the caller's record stays as it was.
    result = decoded;
    return ESD_OK;
}
