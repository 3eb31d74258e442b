#pragma once

// Reading and writing whole text files in any common encoding. A file is read into the system
// code page; its form (byte-order mark, UTF-16 byte order) is returned as flags, so that writing
// the text back produces the same form. Both operations compose a short report of what they
// did ("utf-8 length 412 ", "UTF-16LE BOM + length 20 to 20 bytes ", ...).
//
// Writing replaces a file whole: the text goes to a temporary file in the same folder, which is
// flushed to disk and renamed over the old file, so a crash never leaves a half-written file.
// Appending writes in place.
//
// A CTextFile is used by one thread for one operation.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// Form and mode flags of a text file.
enum ETextFileFlag : uint32_t
{
    ETEXTFILE_UTF16LE = 0x1,  // UTF-16 little-endian, mark FF FE
    ETEXTFILE_UTF8BOM = 0x4,  // UTF-8 with the mark EF BB BF
    ETEXTFILE_READ = 0x10,    // open for reading
    ETEXTFILE_WRITE = 0x20,   // open for writing
    ETEXTFILE_APPEND = 0x40,  // open for appending
    ETEXTFILE_UTF16BE = 0x80, // UTF-16 big-endian, mark FE FF
    ETEXTFILE_PRIVATE = 0x100, // writing: a file made anew is the user's alone (0600), whatever
                               // the umask; a replaced file keeps its old permissions either way
    ETEXTFILE_FORMS = ETEXTFILE_UTF16LE | ETEXTFILE_UTF8BOM | ETEXTFILE_UTF16BE,
    ETEXTFILE_MODES = ETEXTFILE_READ | ETEXTFILE_WRITE | ETEXTFILE_APPEND,
};

// Reads the file into strText (system code page). nFlags: the form found replaces the form
// flags; other flags are kept. Returns false when the file cannot be opened or read; the report
// is then the system's message.
bool ReadTextFile(const std::string& strPath, std::string& strText, std::string& strReport,
                  uint32_t& nFlags);

// Writes strText (system code page) in the form given by nFlags (ETEXTFILE_APPEND: append to the
// file instead of replacing it). Returns false when the file cannot be written; the report is
// then the system's message.
bool WriteTextFile(const std::string& strPath, const std::string& strText, std::string& strReport,
                   uint32_t& nFlags);

// One open text file: its form, its encoding and what was done so far.
class CTextFile
{
public:
    CTextFile() = default;
    virtual ~CTextFile();
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    // Opens for reading: finds the byte-order mark or the declared encoding.
    bool OpenRead(const std::string& strPath, uint32_t nFlags);
    // Reads and converts the rest of the file into strText.
    bool ReadText(std::string& strText);

    // Opens for writing (a temporary file beside strPath) or appending, and writes the mark.
    bool OpenWrite(const std::string& strPath, uint32_t nFlags);
    // Converts and writes the text. Fails (EILSEQ) when the file would read back as something
    // else: a file without a mark that would begin with the bytes of a UTF-16 one, or "?"s
    // written for lost characters that would make markup ("<?", "?>").
    bool WriteText(const std::string& strText);

    // Closes the file; a written file replaces the old one. Returns false when that fails.
    bool Close();

    uint32_t GetFlags() const { return m_nFlags; }
    const std::string& GetReport() const { return m_strReport; }
    const std::string& GetEncoding() const { return m_strEncoding; }

private:
    struct CFileCloser
    {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };

    void Fail();
    std::string OpeningReport(bool bByteOrderMark) const;
    bool ReadRawUnits(std::string& strUnits, std::string& strReport);
    bool WriteBytes(const void* pData, size_t nBytes);
    bool ReadsBackDifferently(std::string_view strBytes, std::string_view strText, bool bLost);
    void Discard();

    std::unique_ptr<std::FILE, CFileCloser> m_pFile;
    uint32_t m_nFlags = 0;
    size_t m_nSize = 0;        // bytes still to read, or the file position when opened to write
    size_t m_nUnitSize = 1;    // 2 for UTF-16, 4 for UTF-32 without a mark
    bool m_bBigEndian = false; // the units are big-endian
    size_t m_nUnitCount = 0;
    std::string m_strReport;
    std::string m_strEncoding; // "" for the system code page
    std::string m_strPath;
    std::string m_strTempPath; // set while a replacement is being written
};
