#include "localisation/Languages.h"

#include "framework/Format.h"
#include "localisation/FormatSignature.h"
#include "localisation/LanguageFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <strings.h>
#include <vector>

CLanguages* g_pLanguages = nullptr;

namespace
{
constexpr const char* kLanguageFolder = "Languages/";
constexpr const char* kExtension = ".lang";
constexpr std::size_t kExtensionLength = 5;

// File names of "*.lang" in the folder (the ending in any letter case, as the Windows search
// matched it), hidden files left out, sorted byte-wise so every machine lists them alike.
std::vector<std::string> LanguageFileNames(const std::string& strFolder)
{
    std::vector<std::string> names;
    DIR* pDirectory = opendir(strFolder.c_str());
    if (!pDirectory)
        return names;
    while (const dirent* pEntry = readdir(pDirectory))
    {
        const std::size_t nLength = std::strlen(pEntry->d_name);
        if (nLength <= kExtensionLength || pEntry->d_name[0] == '.' ||
            strcasecmp(pEntry->d_name + nLength - kExtensionLength, kExtension) != 0)
            continue;
        names.emplace_back(pEntry->d_name);
    }
    closedir(pDirectory);
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

CLanguages::CLanguages() : CQBObject("Languages")
{
}

CLanguages::~CLanguages()
{
    m_languages.Clear();
}

bool CLanguages::Exchange(QBParameterSet& params, bool bStore)
{
    (void)params;
    (void)bStore;
    return false;
}

void CLanguages::Load(const SLabel* pTable, std::size_t nCount, const std::string& strFolder)
{
    m_languages.Clear();
    auto pEnglish = std::make_unique<CLanguage>();
    pEnglish->m_nId = kEnglish;
    pEnglish->m_strDisplayName = "English";
    pEnglish->m_strLocaleName = "English";
    m_languages.Add(pEnglish.release());

    for (std::size_t i = 0; pTable && i < nCount; ++i)
    {
        if (pTable[i].pszKey && pTable[i].pszText)
            m_strDefaults[pTable[i].pszKey] = pTable[i].pszText;
    }

    const std::string strLanguages = strFolder + kLanguageFolder;
    for (const std::string& strName : LanguageFileNames(strLanguages))
    {
        CLanguageFile file;
        const std::string strPath = strLanguages + strName;
        // Only whole, sound files are offered; the first file of an id wins, and English is
        // always the built-in entry.
        if (file.Load(strPath) != CLanguageFile::ELANGFILE_OK || FindLanguage(file.m_nId))
            continue;
        auto pEntry = std::make_unique<CLanguage>();
        pEntry->m_nId = file.m_nId;
        pEntry->m_nHeader = file.m_nHeader;
        pEntry->m_strDisplayName = file.m_strDisplayName;
        pEntry->m_strPath = strPath;
        pEntry->m_strLocaleName = strName.substr(0, strName.size() - kExtensionLength);
        m_languages.Add(pEntry.release());
    }
}

bool CLanguages::SelectLanguage(int32_t nId)
{
    if (nId == GetCurrentLanguage())
        return false;
    const CLanguage* pEntry = FindLanguage(nId);
    if (!pEntry)
        return false;

    std::map<std::string, std::string> strTexts;
    if (!pEntry->m_strPath.empty())
    {
        CLanguageFile file;
        // A file gone or damaged since listing: the pairs read so far still count.
        file.Load(pEntry->m_strPath);
        for (auto& [strKey, strText] : file.m_pairs)
        {
            if (!strText.empty())
                strTexts[strKey] = std::move(strText);
        }
    }

    std::unique_lock lock(m_textsMutex);
    m_strTexts.swap(strTexts);
    m_nCurrentLanguage = nId;
    return true;
}

CLanguage* CLanguages::FindLanguage(int32_t nId)
{
    for (std::size_t i = 0; i < m_languages.GetCount(); ++i)
    {
        if (m_languages.GetAt(i)->m_nId == nId)
            return m_languages.GetAt(i);
    }
    return nullptr;
}

int32_t CLanguages::GetCurrentLanguage() const
{
    std::shared_lock lock(m_textsMutex);
    return m_nCurrentLanguage;
}

std::string CLanguages::GetLabel(const char* pszKey, ...)
{
    va_list args;
    va_start(args, pszKey);
    std::string strResult = GetLabelV(pszKey, args);
    va_end(args);
    return strResult;
}

const std::string* CLanguages::FindText(const std::string& strKey, std::string& strWorking) const
{
    const auto itDefault = m_strDefaults.find(strKey);
    const auto itText = m_strTexts.find(strKey);
    if (itText != m_strTexts.end())
    {
        strWorking = itText->second;
        TruncateUtf8(strWorking, kMaxLabelLength);
        // A translation is a format only when it takes the arguments the English text takes;
        // anything else would read arguments the caller never passed.
        const CFormatSignature translated(strWorking);
        const CFormatSignature english(itDefault != m_strDefaults.end() ? itDefault->second : "");
        if (translated.Matches(english))
            return &strWorking;
    }
    if (itDefault == m_strDefaults.end())
        return nullptr;
    strWorking = itDefault->second;
    TruncateUtf8(strWorking, kMaxLabelLength);
    return &strWorking;
}

std::string CLanguages::GetLabelV(const char* pszKey, va_list args)
{
    if (!pszKey)
        return {};
    std::string strWorking;
    {
        std::shared_lock lock(m_textsMutex);
        if (!FindText(pszKey, strWorking))
            return pszKey;
    }
    // The text is a format by design: its arguments were checked against the English text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    char szResult[kMaxLabelLength + 1];
    va_list copy;
    va_copy(copy, args);
    const int nUsed = std::vsnprintf(szResult, sizeof szResult, strWorking.c_str(), copy);
    va_end(copy);
    if (nUsed < 0)
        return {};
    if (static_cast<std::size_t>(nUsed) <= kMaxLabelLength)
        return szResult;
    // Too long: format whole, then cut where no UTF-8 sequence is split.
    std::string strResult(static_cast<std::size_t>(nUsed) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(strResult.data(), strResult.size(), strWorking.c_str(), copy);
    va_end(copy);
#pragma GCC diagnostic pop
    TruncateUtf8(strResult, kMaxLabelLength);
    return strResult;
}

char* FormatLongDate(char* pszBuffer, std::size_t nSize, int64_t nTime)
{
    const int32_t nLanguage =
        g_pLanguages ? g_pLanguages->GetCurrentLanguage() : CLanguages::kEnglish;
    return FormatLongDate(pszBuffer, nSize, nTime, nLanguage);
}
