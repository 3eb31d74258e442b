#pragma once

#include <cstdarg>
#include <string>

// What the main window's model needs of the language catalogue. The program passes
// CCatalogueLanguageAccess over the process-wide catalogue; tests pass their own table.
//
// Thread contract: called on the UI thread only.
class CLanguageAccess
{
public:
    virtual ~CLanguageAccess() = default;

    // The text of a label key in the current language, for texts that take no arguments; a
    // text that is no key comes back unchanged.
    virtual std::string GetLabel(const std::string& strKey) = 0;
    // The key's text used as a printf format with the arguments, which must be those the
    // built-in English text of the key takes; an unknown key comes back unformatted.
    virtual std::string FormatLabelV(const char* pszKey, va_list args) = 0;
    // Id of the current language (9 is the built-in English).
    virtual int GetCurrentLanguageId() = 0;
    // English name of the current language ("German"); empty when there is none.
    virtual std::string GetCurrentEnglishName() = 0;
    // Selects language nLanguageId (an unknown id leaves the current one) and sets the time
    // locale of the language then current. False when no current language can be found.
    virtual bool SelectLanguage(int nLanguageId) = 0;
};
