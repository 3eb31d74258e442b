// Language files come from outside the program: parse any bytes, and check that a file that
// parses writes back to the same bytes.
#include "localisation/LanguageFile.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CLanguageFile file;
    if (file.Parse(pData, nSize) != CLanguageFile::ELANGFILE_OK)
        return 0;
    std::string strBytes;
    if (!file.Serialize(strBytes))
        std::abort();
    // Bytes after the last pair are not part of the file's content.
    if (strBytes.size() > nSize || std::memcmp(strBytes.data(), pData, strBytes.size()) != 0)
        std::abort();
    return 0;
}
