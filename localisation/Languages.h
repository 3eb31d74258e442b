#pragma once

#include "framework/ObjectVector.h"
#include "framework/QBObject.h"
#include "localisation/Language.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

// One row of a built-in label table.
struct SLabel
{
    const char* pszKey;
    const char* pszText;
};

// The language catalogue: the built-in English texts, the languages found in
// "<program folder>Languages/*.lang", and the texts of the selected language.
//
// Thread contract: Load runs once at start-up before other threads exist, and the destructor
// after they have stopped. SelectLanguage runs on the user-interface thread; GetLabel and
// GetCurrentLanguage may run on any thread at the same time: the current texts and id are
// guarded by m_textsMutex (SelectLanguage reads the file first and holds the lock only to swap
// the texts in). The entry list does not change after Load; it is walked (its cursor moved)
// only by the user-interface thread.
class CLanguages : public CQBObject
{
public:
    static constexpr int32_t kEnglish = 9;
    // Working text and result of GetLabel, without the terminating zero.
    static constexpr std::size_t kMaxLabelLength = 511;

    CLanguages();
    ~CLanguages() override;
    CLanguages(const CLanguages&) = delete;
    CLanguages& operator=(const CLanguages&) = delete;

    bool Exchange(QBParameterSet& params, bool bStore) override;
    using CQBObject::Exchange;

    // Sets the English defaults from the table and lists the built-in English entry followed by
    // the valid language files below strFolder (the program folder, ending with '/'), in
    // byte-wise order of their file names. Leaves the current language as it is.
    void Load(const SLabel* pTable, std::size_t nCount, const std::string& strFolder);

    // Switches to the language with the id: false when it is already current or not listed.
    bool SelectLanguage(int32_t nId);
    // The first entry with the id, or nullptr. The catalogue keeps owning it.
    CLanguage* FindLanguage(int32_t nId);

    // The key's text in the current language (or in English), formatted printf-style with the
    // arguments; the key itself, unformatted, when neither knows it. At most 511 bytes.
    std::string GetLabel(const char* pszKey, ...);
    std::string GetLabelV(const char* pszKey, va_list args);

    int32_t GetCurrentLanguage() const;
    // Entries in list order; walk them with GetFirst/GetNext.
    CObjectVector<CLanguage>& GetLanguages() { return m_languages; }

private:
    // The text GetLabel formats for the key, or nullptr when no map holds it. Called with
    // m_textsMutex held (shared).
    const std::string* FindText(const std::string& strKey, std::string& strWorking) const;

    CObjectVector<CLanguage> m_languages;
    std::map<std::string, std::string> m_strDefaults; // written by Load only
    mutable std::shared_mutex m_textsMutex;           //!< guards m_strTexts and m_nCurrentLanguage
    std::map<std::string, std::string> m_strTexts;
    int32_t m_nCurrentLanguage = kEnglish;
};

// The process-wide catalogue, created by start-up after the package and deleted at exit.
extern CLanguages* g_pLanguages;

// The long date of nTime in the order of the current language of g_pLanguages (English order
// when there is no catalogue).
char* FormatLongDate(char* pszBuffer, std::size_t nSize, int64_t nTime);
