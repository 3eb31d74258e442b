#pragma once

#include <string>

// The values of the settings file, as text; an absent attribute is the empty text.
struct SSettings
{
    std::string strLanguage;  // "language": decimal language id
    std::string strWebServer; // "webserver": base address of the web service, no trailing slash
    std::string strProgram;   // "program": exactly "yes" turns programmer mode on

    // The language id, or nDefault when the value is empty. Leading digits count; text
    // without digits gives 0, an id no language has.
    int GetLanguageId(int nDefault) const;
    bool IsProgrammerMode() const { return strProgram == "yes"; }
};

// "settings.xml" in the data folder: one root element "settings" whose attributes are the
// settings. Never kept open: every read and write loads the file anew.
//
// Thread contract: none of its own; the program reads it at start-up and on the UI thread.
class CSettingsFile
{
public:
    explicit CSettingsFile(std::string strPath) : m_strPath(std::move(strPath)) {}
    virtual ~CSettingsFile() = default;

    // The settings; all empty when the file is missing, unreadable, not well formed or has no
    // "settings" element.
    SSettings Read() const;

    // Stores the language id. A file that exists but cannot be loaded is first kept as
    // "settings.xml.unreadable" (replacing an older one), then replaced by a one-line UTF-8
    // document holding only the language; a loaded file without a "settings" element is left
    // alone. Other attributes are kept. The file is replaced whole (temporary file and rename).
    // False when nothing was written. pstrNote (optional) receives one line for the log when
    // a file was kept or could not be kept, and is emptied otherwise.
    bool WriteLanguage(int nLanguageId, std::string* pstrNote = nullptr) const;

    // Takes group's and others' permissions away from the file when it is the user's own
    // regular file (framework/PrivateMode.h): one an earlier build made readable to everyone.
    void MakePrivate() const;

    const std::string& GetPath() const { return m_strPath; }

private:
    bool StoreLanguage(int nLanguageId, std::string& strNote) const;

    std::string m_strPath;
};
