/*
 * Reads and updates the settings file through CXmlDocument, loading it anew on every call. Read
 * copies the three attributes of the "settings" element into an SSettings. WriteLanguage wraps
 * StoreLanguage, which either edits the loaded document in place or, when the file exists but does
 * not load, moves it aside and writes a fresh one-element document. MakePrivate passes the path to
 * the framework's function of the same name.
 */
#include "app/SettingsFile.h"

#include "framework/PrivateMode.h"
#include "xml/TextFile.h"
#include "xml/XmlDocument.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

int SSettings::GetLanguageId(int nDefault) const
{
    // atoi takes the leading digits, so "1031x" gives 1031 and "x" gives 0.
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

bool CSettingsFile::WriteLanguage(int nLanguageId, std::string* pstrNote) const
{
    std::string strNote;
    const bool bWritten = StoreLanguage(nLanguageId, strNote);
    // The note is built locally and moved out even when empty, so a caller's earlier text never
    // survives a call.
    if (pstrNote)
        *pstrNote = std::move(strNote);
    return bWritten;
}

bool CSettingsFile::StoreLanguage(int nLanguageId, std::string& strNote) const
{
    {
        CXmlDocument document;
        if (document.Load(m_strPath))
        {
            // The document loaded but has no "settings" element: nothing is written, so the file
            // stays as it is.
            if (!document.FindElement("settings"))
                return false;
            document.SetAttribute("language", nLanguageId);
            return document.Save(m_strPath, ETEXTFILE_PRIVATE);
        }
    }

    // The file exists but does not load: keep it, so nothing the owner set is lost silently.
    struct stat info
    {
    };
    // lstat rather than stat, so a symbolic link at the path is itself moved aside, not its
    // target. When nothing exists at the path, no note is set and the fresh document is written
    // straight away.
    if (lstat(m_strPath.c_str(), &info) == 0)
    {
        const std::string strKept = m_strPath + ".unreadable";
        bool bKept = std::rename(m_strPath.c_str(), strKept.c_str()) == 0;
        // rename gives these errors when the old kept entry is of the other kind or is a non-empty
        // folder. remove cannot delete a non-empty folder, so the second rename then fails and the
        // note below reports it.
        if (!bKept && (errno == ENOTDIR || errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST))
        {
            // An older kept file of the other kind (file or folder) is in the way: replace it.
            std::remove(strKept.c_str());
            bKept = std::rename(m_strPath.c_str(), strKept.c_str()) == 0;
        }
        if (!bKept)
        {
            strNote = "Settings file " + m_strPath + " does not load and cannot be kept (" +
                      std::strerror(errno) + "): left as it is.";
            return false;
        }
        strNote = "Settings file " + m_strPath + " does not load: kept as " + strKept + ".";
    }

    // A fresh document, so the replacement is written as the UTF-8 it declares.
    CXmlDocument replacement;
    replacement.SetText("<?xml version=\"1.0\" encoding=\"utf-8\"?><settings language=\"" +
                        std::to_string(nLanguageId) + "\"/>");
    // Also reached when the file did not exist at all.
    return replacement.Save(m_strPath, ETEXTFILE_PRIVATE);
}

void CSettingsFile::MakePrivate() const
{
    ::MakePrivate(m_strPath);
}
