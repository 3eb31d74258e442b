#pragma once

#include "localisation/LanguageFile.h"
#include "localisation/Languages.h"

#include <cstddef>
#include <string>
#include <vector>

// The text source of a language file, UTF-8:
//
//   # comment                 blank lines and lines starting with '#' are skipped
//   @id = 1031                the Windows language identifier (required)
//   @name = Deutsch           the display name, in the language itself (required)
//   @header = 0               the file's first word (optional, default 0)
//   kiteButton_OK = OK        one label per line: key = text
//
// Spaces around '=' and at the ends of a line are not part of the text. Escapes in texts:
// \r, \n, \t, \\ and \s (a space, for a text that starts or ends with one).
class CLanguageSource
{
public:
    CLanguageFile m_file;
    std::vector<std::string> m_errors; // "line N: what"
    std::vector<std::string> m_warnings;

    // Parses the source text; false (with m_errors filled) when it has mistakes.
    bool Parse(const std::string& strText);

    // Checks the labels against the built-in English table: unknown keys and texts whose printf
    // arguments differ from the English text's are errors, keys left untranslated warnings.
    bool Check(const SLabel* pTable, std::size_t nCount);

private:
    bool ParseLine(const std::string& strLine, std::size_t nLine, bool& bHaveId, bool& bHaveName);
    void Error(std::size_t nLine, const std::string& strWhat);
};
