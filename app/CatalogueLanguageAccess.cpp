#include "app/CatalogueLanguageAccess.h"

#include "localisation/Languages.h"
#include "localisation/TimeLocale.h"

std::string CCatalogueLanguageAccess::GetLabel(const std::string& strKey)
{
    return m_catalogue.GetLabel(strKey.c_str());
}

std::string CCatalogueLanguageAccess::FormatLabelV(const char* pszKey, va_list args)
{
    return m_catalogue.GetLabelV(pszKey, args);
}

int CCatalogueLanguageAccess::GetCurrentLanguageId()
{
    return m_catalogue.GetCurrentLanguage();
}

std::string CCatalogueLanguageAccess::GetCurrentEnglishName()
{
    // The locale name of an entry is the language's English name.
    const CLanguage* pLanguage = m_catalogue.FindLanguage(m_catalogue.GetCurrentLanguage());
    return pLanguage ? pLanguage->m_strLocaleName : std::string();
}

bool CCatalogueLanguageAccess::SelectLanguage(int nLanguageId)
{
    // False from the catalogue only means nothing changed; what counts is a current entry.
    m_catalogue.SelectLanguage(nLanguageId);
    const CLanguage* pLanguage = m_catalogue.FindLanguage(m_catalogue.GetCurrentLanguage());
    if (!pLanguage)
        return false;
    SetTimeLocale(pLanguage->m_strLocaleName);
    return true;
}
