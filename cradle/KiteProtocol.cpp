/*
 * Translates between decoded cradle records and the communication centre's messages.
 * OnRecordsReady drains the parser's queue. HandleRecord routes each record, by destination and
 * then by payload sub-code, to a Post method that fills a CMessage and posts it to m_centre. In
 * the other direction, BuildCommand looks up the message code in kCommands and builds the frame
 * with the parser's BeginRecord and EndRecord.
 */
#include "cradle/KiteProtocol.h"

#include "messaging/Message.h"
#include "messaging/MessageCodes.h"
#include "messaging/ZEBMessageQueue.h"

#include <memory>

namespace
{
// The payload of a command is its letter, then the fixed byte, then the low nParameterBytes bytes
// of the 32-bit parameter (low byte first), then an optional zero byte.
struct CCommandLayout
{
    std::uint16_t nCode;
    std::uint8_t nDestination;
    std::uint8_t nLetter;
    unsigned nParameterBytes;
    bool bTrailingZero;
};

constexpr CCommandLayout kCommands[] = {
    {ECRM_CONFIRM_CRADLE, EKA_CRADLE, 'a', 3, false},
    {ECRM_ACTIVATE_TRANSPONDER, EKA_TRANSPONDER, 'c', 4, true},
    {ECRM_REQUEST_SUBSCRIPTION, EKA_TRANSPONDER, 'b', 4, false},
    {ECRM_SET_CRADLE_TIME, EKA_CRADLE, 'd', 3, false},
};
} // namespace

CKiteProtocol::CKiteProtocol(CZEBMessageQueue& centre, std::uint8_t nFixedByte)
    : m_centre(centre), m_nFixedByte(nFixedByte)
{
}

CKiteProtocol::~CKiteProtocol() = default;

void CKiteProtocol::OnRecordsReady()
{
    while (std::unique_ptr<CKiteRecord> pRecord = TakeRecord())
    {
        // The record is handled before it is recycled, because recycling may free its large
        // blocks.
        HandleRecord(*pRecord);
        RecycleRecord(std::move(pRecord));
    }
}

void CKiteProtocol::HandleRecord(CKiteRecord& record)
{
    // Records for another address are forwarded without their payload being read, and with type
    // logging on.
    if (record.GetDestination() != EKA_PROGRAM)
    {
        PostForward(record, true);
        return;
    }
    CKiteField& payload = record.GetPayload();
    if (record.GetTypeByte() != CKiteRecord::kRecordType || payload.GetLength() == 0)
        return;
    // Rewind starts reading at the payload's first byte, which is the sub-code; the status readers
    // continue after it.
    payload.Rewind();
    std::uint8_t nSubCode = 0;
    payload.GetByte(nSubCode);
    switch (nSubCode)
    {
    case ESC_RELAY:
        PostForward(record, false);
        break;
    case ESC_CRADLE_STATUS:
        // A payload shorter than the layout is dropped rather than read past its end.
        if (payload.GetLength() >= kCradleStatusBytes)
            PostCradleStatus(payload);
        break;
    case ESC_TRANSPONDER_STATUS:
        if (payload.GetLength() >= kTransponderStatusBytes)
            PostTransponderStatus(payload);
        break;
    default:
        break;
    }
}

void CKiteProtocol::PostForward(const CKiteRecord& record, bool bTypeLogged)
{
    auto pMessage = std::make_unique<CMessage>(ECM_FORWARD_RECORD);
    pMessage->PutBytes(record.GetFrame());
    pMessage->PutByte(bTypeLogged ? 1 : 0).PutByte(static_cast<std::uint8_t>(record.GetType()));
    m_centre.Post(std::move(pMessage));
}

void CKiteProtocol::PostCradleStatus(CKiteField& payload)
{
    // Payload: 0x25, version, identifier (24-bit), clock (32-bit), one unused byte.
    std::uint8_t nVersion = 0;
    std::uint8_t identifier[3] = {};
    std::uint32_t nClock = 0;
    payload.GetByte(nVersion).GetByte(identifier[0]).GetByte(identifier[1]).GetByte(identifier[2]);
    payload.GetLong(nClock);
    // The first identifier byte is the lowest: the bytes 0x01, 0x02, 0x03 give 0x030201.
    const std::uint32_t nIdentifier = identifier[0] | identifier[1] << 8 | identifier[2] << 16;

    auto pMessage = std::make_unique<CMessage>(ECM_CRADLE_STATUS);
    // The message carries the clock, then the version, then the identifier, which is not the
    // payload's order.
    pMessage->PutLong(nClock).PutByte(nVersion).PutLong(nIdentifier);
    m_centre.Post(std::move(pMessage));
}

void CKiteProtocol::PostTransponderStatus(CKiteField& payload)
{
    // Payload: 0x24, 4 unused, version, number, end time, 4 unused, type byte, battery
    // minutes, second 16-bit value.
    std::uint32_t nUnused = 0;
    std::uint8_t nVersion = 0;
    std::uint32_t nNumber = 0;
    std::uint32_t nEndTime = 0;
    std::uint8_t nTypeByte = 0;
    std::uint16_t nBattery = 0;
    std::uint16_t nSecond = 0;
    // The unused fields are read into nUnused only to step past them. The 23 bytes are the
    // sub-code plus 4+1+4+4+4+1+2+2.
    payload.GetLong(nUnused).GetByte(nVersion).GetLong(nNumber).GetLong(nEndTime);
    payload.GetLong(nUnused).GetByte(nTypeByte).GetWord(nBattery).GetWord(nSecond);

    auto pMessage = std::make_unique<CMessage>(ECM_TRANSPONDER_STATUS);
    pMessage->PutLong(nNumber).PutLong(nEndTime).PutByte(nTypeByte);
    pMessage->PutWord(nBattery).PutWord(nSecond).PutByte(nVersion);
    m_centre.Post(std::move(pMessage));
}

bool CKiteProtocol::BuildCommand(CMessage& message, std::vector<std::uint8_t>& frame)
{
    frame.clear();
    for (const CCommandLayout& command : kCommands)
    {
        if (command.nCode != message.GetCode())
            continue;
        std::uint32_t nParameter = 0;
        // Every command reads one 32-bit parameter, including those that send only three of its
        // bytes.
        message.GetLong(nParameter);
        CKiteRecord* pRecord =
            BeginRecord(command.nDestination, EKA_PROGRAM, CKiteRecord::kRecordType);
        // Fails when another outgoing record is still in progress; frame then stays empty.
        if (!pRecord)
            return false;
        CKiteField& payload = pRecord->GetPayload();
        payload.PutByte(command.nLetter).PutByte(m_nFixedByte);
        for (unsigned n = 0; n < command.nParameterBytes; ++n)
            payload.PutByte(static_cast<std::uint8_t>(nParameter >> (8 * n)));
        if (command.bTrailingZero)
            payload.PutByte(0);
        frame = EndRecord();
        return true;
    }
    return false;
}
