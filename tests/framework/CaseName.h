#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// A table row's text as a test parameter prints it (GoogleTest's PrintTo): CTest names each
// test of a table after its parameter, so the text must read well, stay the same from build to
// build and survive CTest's lists. Printable ASCII stays as it is; other bytes, a space at
// either end and the characters CTest or CMake lists treat specially (; [ ] " \ $ % `) are
// written %XX. A text longer than the limit is cut there and ends with its length in bytes.
inline std::string CaseName(std::string_view strText, std::size_t nLimit = 40)
{
    if (strText.empty())
        return "(empty)";
    std::string strName;
    const std::size_t nShown = strText.size() > nLimit ? nLimit : strText.size();
    for (std::size_t i = 0; i < nShown; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(strText[i]);
        const bool bEdgeSpace = c == ' ' && (i == 0 || i + 1 == strText.size());
        if (c < 0x20 || c > 0x7E || bEdgeSpace ||
            std::string_view(";[]\"\\$%`").find(char(c)) != std::string_view::npos)
        {
            char szByte[4];
            std::snprintf(szByte, sizeof szByte, "%%%02X", c);
            strName += szByte;
        }
        else
            strName += char(c);
    }
    if (nShown < strText.size())
        strName += "..(" + std::to_string(strText.size()) + " bytes)";
    return strName;
}
