#pragma once

#include "localisation/DefaultLabels.h"
#include "localisation/Languages.h"

#include <filesystem>
#include <string>

// The built-in English labels as the process-wide catalogue for the length of one test.
class CEnglishCatalogue
{
public:
    CEnglishCatalogue()
    {
        // A folder without language files: English only.
        m_languages.Load(kDefaultLabels, kDefaultLabelCount,
                         (std::filesystem::temp_directory_path() / "").string());
        g_pLanguages = &m_languages;
    }
    ~CEnglishCatalogue() { g_pLanguages = nullptr; }
    CEnglishCatalogue(const CEnglishCatalogue&) = delete;
    CEnglishCatalogue& operator=(const CEnglishCatalogue&) = delete;

    std::string GetLabel(const char* pszKey) { return m_languages.GetLabel(pszKey); }

private:
    CLanguages m_languages;
};
