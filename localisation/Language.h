#pragma once

#include <cstdint>
#include <string>

// One language the user can choose: the built-in English entry or a language file.
class CLanguage
{
public:
    int32_t m_nId = 0;            // Windows language identifier (English: 9)
    uint32_t m_nHeader = 0;       // first word of the file, kept as it is
    std::string m_strDisplayName; // shown in the language box, in the language itself
    std::string m_strPath;        // the language file; empty for the built-in entry
    std::string m_strLocaleName;  // file name without ".lang" ("German"); "English" built in
};
