/*
 * Maps the language part of a POSIX locale name to a language id through a seven-entry table,
 * giving 9 for anything else. It also chooses which environment value supplies that name.
 */
#include "app/UserLanguage.h"

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

int DefaultLanguageId(const char* pszLocaleName)
{
    static constexpr std::array<std::pair<std::string_view, int>, 7> kLanguages{{
        {"de", 1031},
        {"es", 1034},
        {"fr", 1036},
        {"it", 1040},
        {"ja", 1041},
        {"nl", 1043},
        {"ru", 1049},
    }};
    const std::string_view strName(pszLocaleName ? pszLocaleName : "");
    // The language part ends at the territory, codeset or modifier.
    const std::string_view strLanguage = strName.substr(0, strName.find_first_of("_.@:"));
    for (const auto& [code, nId] : kLanguages)
        if (code == strLanguage)
            return nId;
    return 9;
}

int UserInterfaceLanguageId()
{
    const char* pszLocale = nullptr;
    for (const char* pszVariable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* pszValue = std::getenv(pszVariable);
        if (pszValue && *pszValue)
        {
            pszLocale = pszValue;
            break;
        }
    }
    // LANGUAGE is a priority list; glibc ignores it for the "C" locale, and so do we.
    const char* pszLanguage = std::getenv("LANGUAGE");
    const std::string_view strLocale(pszLocale ? pszLocale : "");
    // A LANGUAGE value "fr:de" is cut at ':' to "fr" and gives 1036. Only its first entry is used.
    if (pszLanguage && *pszLanguage && !strLocale.empty() && strLocale != "C" &&
        strLocale != "POSIX")
        return DefaultLanguageId(pszLanguage);
    // pszLocale is null when none of the three variables is set, which gives 9.
    return DefaultLanguageId(pszLocale);
}
