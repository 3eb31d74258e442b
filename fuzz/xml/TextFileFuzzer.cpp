// Reads outside text files of any form: byte-order marks, declarations, UTF-8 detection and
// conversion from the declared code page.
#include "xml/TextEncoding.h"
#include "xml/TextFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static const std::string s_strPath =
        "/dev/shm/kite-text-file-fuzzer-" + std::to_string(::getpid()) + ".xml";
    std::FILE* pFile = std::fopen(s_strPath.c_str(), "wb");
    if (!pFile)
    {
        return 0;
    }
    std::fwrite(pData, 1, nSize, pFile);
    std::fclose(pFile);

    std::string strText;
    std::string strReport;
    uint32_t nFlags = 0;
    if (ReadTextFile(s_strPath, strText, strReport, nFlags))
    {
        // What was read must write back in the same form.
        WriteTextFile(s_strPath, strText, strReport, nFlags);
    }
    ::unlink(s_strPath.c_str());

    const std::string_view strBytes(reinterpret_cast<const char*>(pData), nSize);
    IsValidUtf8(pData, nSize);
    bool bLost = false;
    ConvertString("UTF-32", "UTF-16", strBytes, bLost);
    ConvertString("UTF-16", "UTF-32", strBytes, bLost);
    ConvertString("UTF-32", "utf-8", strBytes, bLost);
    ConvertString("utf-8", "shift_jis", strBytes, bLost);
    ConvertString("iso-2022-jp", "utf-8", strBytes, bLost);
    return 0;
}
