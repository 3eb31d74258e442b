#include "app/SettingsFile.h"

#include "xml/XmlDocument.h"

#include <cstdlib>
#include <string>

int SSettings::GetLanguageId(int nDefault) const
{
    return strLanguage.empty() ? nDefault : std::atoi(strLanguage.c_str());
}

SSettings CSettingsFile::Read() const
{
    SSettings settings;
    CXmlDocument document;
    if (!document.Load(m_strPath) || !document.IsWellFormed() || !document.FindElement("settings"))
        return settings;
    settings.strLanguage = document.GetAttribute("language");
    settings.strWebServer = document.GetAttribute("webserver");
    settings.strProgram = document.GetAttribute("program");
    return settings;
}

bool CSettingsFile::WriteLanguage(int nLanguageId) const
{
    CXmlDocument document;
    if (!document.Load(m_strPath))
    {
        const std::string strText =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><settings language=\"" +
            std::to_string(nLanguageId) + "\"/>";
        document.SetText(strText);
        return document.Save(m_strPath);
    }
    if (!document.FindElement("settings"))
        return false;
    document.SetAttribute("language", nLanguageId);
    return document.Save(m_strPath);
}
