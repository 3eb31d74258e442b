// Decodes outside Base64 into buffers of every size around the one needed (each an exact heap
// block, so any overrun is caught) and checks that encoding then decoding gives the bytes back.
#include "xml/XmlDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string_view strText(reinterpret_cast<const char*>(pData), nSize);
    const size_t nNeeded = CXmlDocument::DecodeBase64(strText, nullptr, 0);
    for (size_t nBuffer : {size_t{1}, nNeeded / 2 + 1, nNeeded - 3, nNeeded - 1, nNeeded})
    {
        if (nBuffer == 0 || nBuffer > nNeeded)
        {
            continue;
        }
        auto pBuffer = std::make_unique<unsigned char[]>(nBuffer);
        if (CXmlDocument::DecodeBase64(strText, pBuffer.get(), nBuffer) > nBuffer)
        {
            std::abort();
        }
    }

    const std::string strEncoded = CXmlDocument::EncodeBase64(pData, nSize);
    const size_t nRoom = CXmlDocument::DecodeBase64(strEncoded, nullptr, 0);
    auto pDecoded = std::make_unique<unsigned char[]>(nRoom);
    if (CXmlDocument::DecodeBase64(strEncoded, pDecoded.get(), nRoom) != nSize ||
        (nSize && std::memcmp(pDecoded.get(), pData, nSize) != 0))
    {
        std::abort();
    }
    return 0;
}
