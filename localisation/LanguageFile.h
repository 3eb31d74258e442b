#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The binary language file: little-endian header word, language id, display name, label count
// and that many key/text pairs. A string is a 32-bit byte length (at most 1,023) and the bytes.
//
// Files come from outside the program: every length and count is checked against the bytes
// that are really there, and a bad file is reported as such, never overrun.
class CLanguageFile
{
public:
    static constexpr uint32_t kMaxStringLength = 1023;
    // Far beyond any real language file; a bigger file is not read at all.
    static constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;

    enum EResult
    {
        ELANGFILE_OK,
        ELANGFILE_CANNOT_OPEN, // missing, unreadable, not a regular file or too big
        ELANGFILE_EMPTY,       // size 0
        ELANGFILE_BAD,         // cut short, a string too long or a count beyond the file
    };

    using Pairs = std::vector<std::pair<std::string, std::string>>;

    uint32_t m_nHeader = 0;
    int32_t m_nId = 0;
    std::string m_strDisplayName;
    Pairs m_pairs; // in file order; on a bad file, the pairs read before the fault

    // Reads and parses a file. On ELANGFILE_BAD the fields read so far are kept.
    EResult Load(const std::string& strPath);
    // Parses the bytes of a file. On ELANGFILE_BAD the fields read so far are kept.
    EResult Parse(const uint8_t* pData, std::size_t nSize);

    // The file's bytes; false when a string is longer than kMaxStringLength.
    bool Serialize(std::string& strBytes) const;
    // Writes the file whole (temporary file renamed over the target).
    bool Save(const std::string& strPath) const;

    static const char* ResultText(EResult eResult);
};
