#pragma once

// Conversion between the encodings that text files and web texts arrive in and the program's
// own multi-byte code page (the "system code page": the codeset of the user's locale, UTF-8 on
// every current Linux desktop).
//
// Encodings are named as in XML declarations and HTTP headers ("utf-8", "ISO-8859-1",
// "windows-1252", ...) and map to Windows code-page numbers, which the stored files and the web
// service use (the table is in CodePageTable.cpp). Conversions other than the program's own
// Unicode forms go through glibc iconv; a known name whose code page iconv cannot convert
// behaves exactly like an unknown name: it stands for the system code page, and text in it is
// neither converted nor said to differ from the system's.
//
// All functions are reentrant and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Code pages with a meaning of their own.
enum ECodePage : int
{
    ECODEPAGE_UNKNOWN = -1,
    ECODEPAGE_SYSTEM = 0,
    ECODEPAGE_UTF16 = 1200,
    ECODEPAGE_UTF16BE = 1201,
    ECODEPAGE_ASCII = 20127,
    ECODEPAGE_UTF7 = 65000,
    ECODEPAGE_UTF8 = 65001,
    ECODEPAGE_UTF32 = 65005,
};

// One conversion. Units are bytes, except for UTF-16 (1200: 16-bit units in host order) and
// UTF-32 (65005: 32-bit code points, in host order unless the name ends "BE" or "LE"), as source
// or destination.
struct CConvertRequest
{
    std::string strTo;             // destination encoding name ("" or unknown: system code page)
    std::string strFrom;           // source encoding name ("" or unknown: system code page)
    const void* pSource = nullptr; // source data
    size_t nSourceUnits = 0;       // source length in source units
    size_t nOutputUnits = 0;       // in: output capacity in destination units; out: units made
    bool bLost = false;            // out: a character had no equivalent and became "?"
};

// Code page of an encoding name: 0 for "", 65005 for names beginning "UTF-32", the number from
// the name table (compared without regard to ASCII case), or -1 when unknown.
int GetCodePage(std::string_view strName);

// The code page of the system (the locale's codeset; UTF-8 when the locale is plain ASCII).
int GetSystemCodePage();

// True when both names are known, both can be converted and they stand for different code pages
// ("" is the system's).
bool IsDifferentCodePage(std::string_view strName1, std::string_view strName2);

// Converts request.pSource into pOutput. With pOutput null only counts. Returns the number of
// destination units, 0 when they do not fit the capacity (nothing useful is then written).
size_t ConvertText(CConvertRequest& request, void* pOutput);

// Converts a byte string between two encodings given by name; bLost as in the request. For
// callers that want a string rather than a counted buffer.
std::string ConvertString(std::string_view strTo, std::string_view strFrom,
                          std::string_view strText, bool& bLost);

// The encoding an XML declaration or an HTML meta element of the text declares, or "".
std::string FindDeclaredEncoding(std::string_view strText);

// The length of the strict UTF-8 sequence at the start of strText (no overlong form, no
// surrogate, nothing above U+10FFFF) with its code point in nCodePoint; 0 when no valid
// sequence starts there.
size_t DecodeUtf8Sequence(std::string_view strText, char32_t& nCodePoint);

// True when the bytes (up to nLength or the first 0 byte) are UTF-8 in the lenient sense of
// the program's own decoder; pnSequences receives the number of multi-byte sequences seen.
bool IsValidUtf8(const void* pData, size_t nLength, size_t* pnSequences = nullptr);

// Appends the character nCodePoint in the system code page; false (nothing appended) when that
// code page cannot hold it or it is no character (0, a surrogate, above 0x10FFFF).
bool AppendCodePoint(std::string& strOut, uint32_t nCodePoint);

// The text (system code page) in UTF-8.
std::string ToUtf8(std::string_view strText);

// strerror of errno: at most 100 characters, cut at the first line break; "" when errno is 0.
std::string GetSystemErrorText();
