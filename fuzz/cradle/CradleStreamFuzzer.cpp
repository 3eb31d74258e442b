// Feeds arbitrary bytes to the record decoder and, in chunks, to the record stream parser.
#include "cradle/KiteProtocol.h"
#include "messaging/Message.h"
#include "messaging/ZEBMessageQueue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    CKiteRecord record;
    record.SetFrame(pData, pData + nSize);
    if (record.Decode() && record.GetPayload().GetLength() + 7 != (nSize - 1) / 2)
        std::abort();

    CZEBMessageQueue centre;
    CKiteProtocol protocol(centre);
    // The first byte picks the read size, so frames get split at every place.
    const std::size_t nChunk = nSize ? (pData[0] % 64) + 1 : 1;
    for (std::size_t nOffset = 0; nOffset < nSize; nOffset += nChunk)
    {
        const std::size_t nCount = nSize - nOffset < nChunk ? nSize - nOffset : nChunk;
        protocol.Feed(pData + nOffset, nCount);
        if (protocol.GetBufferedBytes() > CKiteParser::kMaxReceiveBytes)
            std::abort();
        while (auto pMessage = centre.Get(false))
        {
            std::vector<std::uint8_t> frame;
            if (pMessage->GetCode() == 16)
                pMessage->GetBytes(frame);
        }
    }
    return 0;
}
