// Reads arbitrary bytes as the settings file, stores a language in it and reads it back.
// A file that read as well formed must keep its other settings and give the stored language.
#include "app/SettingsFile.h"
#include "framework/TempFolder.h"
#include "xml/TextEncoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// A value as it reads after a save: bytes that start no UTF-8 character are written as U+FFFD,
// and U+FFFD becomes "?" in a code page that has no such character.
std::string Normalized(const std::string& strValue)
{
    bool bLost = false;
    std::string strText = ConvertString("utf-8", "utf-8", strValue, bLost);
    for (std::string::size_type n = 0; (n = strText.find("\xEF\xBF\xBD", n)) != std::string::npos;)
        strText.replace(n, 3, 1, '?');
    return strText;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    static const CTempFolder s_folder; // removed at exit
    if (s_folder.Path().empty())
        std::abort();
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    const std::string strPath = s_folder.Write("settings.xml", strInput);

    const CSettingsFile settingsFile(strPath);
    const SSettings before = settingsFile.Read();
    (void)before.GetLanguageId(1033);
    (void)before.IsProgrammerMode();

    constexpr int kStored = 1043;
    const bool bWritten = settingsFile.WriteLanguage(kStored);
    const bool bHadSettings =
        !before.strLanguage.empty() || !before.strWebServer.empty() || !before.strProgram.empty();
    if (!bHadSettings)
        return 0;
    if (!bWritten)
    {
        // Refused (the text would read back as something else): the file must be untouched.
        if (s_folder.Read("settings.xml") != strInput)
            std::abort();
        return 0;
    }
    // Whatever was there, a settings element read before is read again with the new language.
    const SSettings after = settingsFile.Read();
    if (after.GetLanguageId(0) != kStored ||
        Normalized(after.strWebServer) != Normalized(before.strWebServer) ||
        Normalized(after.strProgram) != Normalized(before.strProgram))
        std::abort();
    return 0;
}
