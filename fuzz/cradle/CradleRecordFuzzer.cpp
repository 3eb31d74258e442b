// Decodes arbitrary cradle records that carry a valid checksum, so that every input reaches the
// header and payload decoding, and checks what the protocol makes of them.
//
// The input is the record without its checksum (marker, destination, source, type, reserved,
// payload); the fuzzer adds the checksum and the framing.
#include "cradle/KiteCrc.h"
#include "cradle/KiteProtocol.h"
#include "messaging/Message.h"
#include "messaging/MessageCodes.h"
#include "messaging/ZEBMessageQueue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

std::vector<std::uint8_t> MakeFrame(const std::uint8_t* pData, std::size_t nSize)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::uint16_t nCrc = CKiteCrc::Compute(pData, nSize);
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(nCrc & 0xFF),
                                    static_cast<std::uint8_t>(nCrc >> 8)};
    bytes.insert(bytes.end(), pData, pData + nSize);
    std::vector<std::uint8_t> frame{EKF_STX};
    for (std::uint8_t nByte : bytes)
    {
        frame.push_back(static_cast<std::uint8_t>(kHex[nByte >> 4]));
        frame.push_back(static_cast<std::uint8_t>(kHex[nByte & 0x0F]));
    }
    frame.push_back(EKF_ETX);
    return frame;
}

// Every message for the centre must hold exactly what its code promises; a relayed record is
// the frame as it came, with whether the centre logs its type (0 or 1) and the type.
void CheckMessages(CZEBMessageQueue& centre, const std::vector<std::uint8_t>& frame)
{
    while (std::unique_ptr<CMessage> pMessage = centre.Get(false))
    {
        pMessage->Rewind();
        std::uint32_t nLong = 0;
        std::uint16_t nWord = 0;
        std::uint8_t nByte = 0;
        std::vector<std::uint8_t> relayed;
        switch (pMessage->GetCode())
        {
        case ECM_FORWARD_RECORD:
            pMessage->GetBytes(relayed).GetByte(nByte);
            if (relayed != frame || nByte > 1)
                std::abort();
            pMessage->GetByte(nByte);
            break;
        case ECM_CRADLE_STATUS:
            pMessage->GetLong(nLong).GetByte(nByte).GetLong(nLong);
            break;
        case ECM_TRANSPONDER_STATUS:
            pMessage->GetLong(nLong).GetLong(nLong).GetByte(nByte).GetWord(nWord).GetWord(nWord);
            pMessage->GetByte(nByte);
            break;
        default:
            continue;
        }
        if (pMessage->HasOverrun() || pMessage->GetPosition() != pMessage->GetLength())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize > 4096)
        return 0;
    const std::vector<std::uint8_t> frame = MakeFrame(pData, nSize);

    // Decoded alone, the record must give back the bytes it was made of.
    CKiteRecord record;
    record.SetFrame(frame.data(), frame.data() + frame.size());
    const bool bDecoded = record.Decode();
    if (bDecoded != (nSize + 2 >= CKiteRecord::kHeaderBytes))
        std::abort();
    if (bDecoded)
    {
        const CKiteField& payload = record.GetPayload();
        if (record.GetMarker() != pData[0] || record.GetDestination() != pData[1] ||
            record.GetSource() != pData[2] || record.GetTypeByte() != pData[3] ||
            record.GetReserved() != pData[4] || payload.GetLength() != nSize - 5)
            std::abort();
        for (std::size_t n = 5; n < nSize; ++n)
            if (payload.GetData()[n - 5] != pData[n])
                std::abort();
    }

    // Through the stream parser, as the cradle sends it.
    CZEBMessageQueue centre;
    CKiteProtocol protocol(centre);
    protocol.Feed(frame.data(), frame.size());
    CheckMessages(centre, frame);
    return 0;
}
