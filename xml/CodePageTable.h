#pragma once

// The encoding names the program knows and the names glibc iconv gives their code pages.
// Internal to the text encoding conversion.

#include <span>
#include <string_view>

struct CCodePageName
{
    std::string_view strName; // lower case
    int nCodePage;            // Windows code page number
};

struct CIconvName
{
    int nCodePage;
    const char* pszName;
};

// Encoding names (as in XML declarations and HTTP headers) and their code pages.
std::span<const CCodePageName> GetCodePageNames();

// The code pages iconv may convert, with its names for them.
std::span<const CIconvName> GetIconvNames();

// iconv's name of the code page, or null when the table has none.
const char* GetIconvName(int nCodePage);
