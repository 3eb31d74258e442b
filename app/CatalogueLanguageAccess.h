#pragma once

#include "app/LanguageAccess.h"

class CLanguages;

// The model's view of a language catalogue (in the program: *g_pLanguages). Selecting a
// language also sets the time locale, so that dates show its month and weekday names.
//
// Thread contract: as CLanguageAccess; the catalogue itself may be read by other threads.
class CCatalogueLanguageAccess : public CLanguageAccess
{
public:
    explicit CCatalogueLanguageAccess(CLanguages& catalogue) : m_catalogue(catalogue) {}

    std::string GetLabel(const std::string& strKey) override;
    std::string FormatLabelV(const char* pszKey, va_list args) override;
    int GetCurrentLanguageId() override;
    std::string GetCurrentEnglishName() override;
    bool SelectLanguage(int nLanguageId) override;

private:
    CLanguages& m_catalogue;
};
