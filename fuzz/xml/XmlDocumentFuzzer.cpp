// Parses outside XML (web replies, settings files), finds elements, reads and edits attributes.
// After every edit each element must still start at a "<" inside the text.
#include "xml/XmlDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

void CheckTable(const CXmlDocument& document)
{
    const std::string& strText = document.GetText();
    for (uint32_t n = 1; n < document.GetElementCount(); ++n)
    {
        const CXmlElement& element = document.GetElement(n);
        const size_t nStart = static_cast<size_t>(element.nStart);
        if (element.nStart < 0 || nStart >= strText.size() || strText[nStart] != '<' ||
            element.nLength < 0 || nStart + static_cast<size_t>(element.nLength) > strText.size() ||
            element.GetStartTagLength() > static_cast<uint32_t>(element.nLength))
        {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // The first byte chooses the names to look for; the rest is the document.
    if (nSize < 1)
    {
        return 0;
    }
    static const char* const s_names[] = {"", "a", "message", "settings", "type", "b", "x"};
    const char* pszName = s_names[pData[0] % 7];
    const char* pszAttribute = s_names[1 + (pData[0] / 7) % 6];
    const std::string strText(reinterpret_cast<const char*>(pData + 1), nSize - 1);

    CXmlDocument document;
    document.SetText(strText);
    CheckTable(document);
    for (int nFound = 0; nFound < 4 && document.FindElement(pszName); ++nFound)
    {
        const std::string strValue = document.GetAttribute(pszAttribute);
        const bool bSet = document.SetAttribute(pszAttribute, strValue + "&<\"'");
        CheckTable(document);
        if (bSet && document.GetAttribute(pszAttribute) != strValue + "&<\"'")
        {
            std::abort();
        }
    }
    return 0;
}
