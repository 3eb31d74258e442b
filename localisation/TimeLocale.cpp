/*
 * Chooses a POSIX locale for LC_TIME from a language name. TimeLocaleCandidates lists the name
 * itself first when LooksLikeLocale accepts it, then the locales of its kLocales row, then
 * "C.UTF-8" and "C". SetTimeLocale tries them in that order.
 */
#include "localisation/TimeLocale.h"

#include <clocale>
#include <cstring>
#include <strings.h>

namespace
{
struct SLocaleRow
{
    const char* pszLanguage;
    const char* pszLocales; // space-separated, best first
};

const SLocaleRow kLocales[] = {
    {"English", "en_GB.UTF-8 en_US.UTF-8"},
    {"Dutch", "nl_NL.UTF-8 nl_BE.UTF-8"},
    {"German", "de_DE.UTF-8 de_AT.UTF-8 de_CH.UTF-8"},
    {"Spanish", "es_ES.UTF-8 es_MX.UTF-8"},
    {"French", "fr_FR.UTF-8 fr_BE.UTF-8 fr_CA.UTF-8 fr_CH.UTF-8"},
    {"Italian", "it_IT.UTF-8 it_CH.UTF-8"},
    {"Russian", "ru_RU.UTF-8 ru_UA.UTF-8"},
    {"Japanese", "ja_JP.UTF-8"},
    {"Chinese", "zh_CN.UTF-8 zh_TW.UTF-8"},
    {"Portuguese", "pt_PT.UTF-8 pt_BR.UTF-8"},
    {"Polish", "pl_PL.UTF-8"},
    {"Czech", "cs_CZ.UTF-8"},
    {"Danish", "da_DK.UTF-8"},
    {"Swedish", "sv_SE.UTF-8"},
    {"Norwegian", "nb_NO.UTF-8 nn_NO.UTF-8"},
    {"Finnish", "fi_FI.UTF-8"},
    {"Greek", "el_GR.UTF-8"},
    {"Hungarian", "hu_HU.UTF-8"},
    {"Turkish", "tr_TR.UTF-8"},
    {"Korean", "ko_KR.UTF-8"},
};

// "ll_CC" or "ll_CC.codeset" (optionally "@modifier"): a POSIX locale name, nothing that
// setlocale could take for a path.
bool LooksLikeLocale(const std::string& strName)
{
    if (strName.size() < 5 || strName.size() > 40)
        return false;
    auto Lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto Upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (!Lower(strName[0]) || !Lower(strName[1]))
        return false;
    // The language part is two or three lower-case letters: for "de_AT.UTF-8" the underscore is at
    // 2, for "ast_ES" at 3.
    std::size_t nPos = Lower(strName[2]) ? 3 : 2;
    if (nPos + 3 > strName.size() || strName[nPos] != '_' || !Upper(strName[nPos + 1]) ||
        !Upper(strName[nPos + 2]))
        return false;
    // After "_CC" only letters, digits, '.', '-', '@' and '_' are allowed, so a name holding '/'
    // or a space, and with it any path, is refused.
    for (nPos += 3; nPos < strName.size(); ++nPos)
    {
        const char c = strName[nPos];
        if (!(Lower(c) || Upper(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '@' ||
              c == '_'))
            return false;
    }
    return true;
}
} // namespace

std::vector<std::string> TimeLocaleCandidates(const std::string& strLanguage)
{
    std::vector<std::string> candidates;
    if (LooksLikeLocale(strLanguage))
        candidates.push_back(strLanguage);
    for (const auto& row : kLocales)
    {
        // The language is matched without regard to case, so "german" finds the German row.
        if (strcasecmp(row.pszLanguage, strLanguage.c_str()) != 0)
            continue;
        const std::string strLocales = row.pszLocales;
        std::size_t nStart = 0;
        while (nStart < strLocales.size())
        {
            std::size_t nEnd = strLocales.find(' ', nStart);
            if (nEnd == std::string::npos)
                nEnd = strLocales.size();
            candidates.push_back(strLocales.substr(nStart, nEnd - nStart));
            // Steps past the space. After the last name nEnd is the size, so nStart passes it and
            // the loop ends. "German" yields de_DE.UTF-8, de_AT.UTF-8 and de_CH.UTF-8.
            nStart = nEnd + 1;
        }
        break;
    }
    candidates.emplace_back("C.UTF-8");
    candidates.emplace_back("C");
    return candidates;
}

std::string SetTimeLocale(const std::string& strLanguage)
{
    for (const std::string& strLocale : TimeLocaleCandidates(strLanguage))
    {
        // setlocale returns null for a locale that is not installed and leaves LC_TIME as it was,
        // so the next candidate is tried.
        if (std::setlocale(LC_TIME, strLocale.c_str()))
            return strLocale;
    }
    return "C";
}
