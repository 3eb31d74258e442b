// Reads outside text files of any form: byte-order marks, declarations, UTF-8 detection and
// conversion from the declared code page.
#include "xml/TextEncoding.h"
#include "xml/TextFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iconv.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace
{

// iconv loads a module per code page and unloads it when the last descriptor closes; under the
// sanitizers that costs far more than the conversion. Descriptors held for the whole run keep
// the modules loaded.
void KeepConversionModulesLoaded()
{
    static const char* const s_names[] = {
        "CP932",      "ISO-2022-JP", "ISO-2022-KR", "EUC-JP",     "EUC-KR",     "EUC-CN",
        "EUC-TW",     "BIG5",        "CP936",       "CP949",      "JOHAB",      "UTF-7",
        "IBM037",     "IBM1148",     "CP437",       "CP850",      "CP866",      "CP1250",
        "CP1251",     "CP1252",      "CP1253",      "CP1255",     "CP1256",     "CP1258",
        "KOI8-R",     "KOI8-U",      "ISO-8859-2",  "ISO-8859-5", "ISO-8859-7", "ISO-8859-8",
        "ISO-8859-9", "ISO-8859-15", "MACINTOSH",   "UTF-16LE",   "UTF-16BE",   "ASCII"};
    [[maybe_unused]] static iconv_t s_descriptors[std::size(s_names)];
    for (size_t n = 0; n < std::size(s_names); ++n)
    {
        s_descriptors[n] = iconv_open("UTF-32LE", s_names[n]);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KeepConversionModulesLoaded();
    return 0;
}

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
