/*
 * Converts text between encodings named as in XML declarations, by decoding the source to a string
 * of code points and encoding those again. UTF-8, UTF-16 and UTF-32 are coded here by hand; other
 * code pages go through iconv with UTF-32LE as the pivot, and a code page counts as convertible
 * only when its iconv converter opens. Empty, unknown and unconvertible names fall back to the
 * system code page, detected once from the user's locale. ConvertString calls ConvertText twice on
 * one request: first without an output buffer to learn the unit count, then into a buffer of
 * exactly that size. Strict UTF-8 decoding and validation, error text, and a search of XML and
 * HTML heads for a declared encoding complete the set.
 */
#include "xml/TextEncoding.h"

#include "xml/CodePageTable.h"
#include "xml/XmlTokenizer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <iterator>
#include <langinfo.h>
#include <locale.h>
#include <vector>

namespace
{

// Written by the strict decoders in place of input that starts no character; the lenient paths
// write '?' instead.
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Lowers only A to Z, so name comparisons do not depend on the locale; every other byte, including
// UTF-8 bytes, passes unchanged.
char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Owns one iconv conversion descriptor.
class CIconv
{
public:
    // iconv_open returns (iconv_t)-1 on failure; the object is still built, so callers must test
    // IsOpen before using Get.
    CIconv(const char* pszTo, const char* pszFrom) : m_cd(iconv_open(pszTo, pszFrom)) {}
    ~CIconv()
    {
        if (IsOpen())
        {
            iconv_close(m_cd);
        }
    }
    // Copying is deleted so that each descriptor is closed exactly once, by its single owner.
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

bool CanConvert(int nCodePage)
{
    // These three are coded here without iconv, so they count as convertible whatever modules are
    // installed.
    if (nCodePage == ECODEPAGE_UTF8 || nCodePage == ECODEPAGE_UTF16 || nCodePage == ECODEPAGE_UTF32)
    {
        return true;
    }
    // Which code pages the installed iconv modules convert, asked once.
    static const std::vector<int> s_convertible = []
    {
        std::vector<int> convertible;
        for (const CIconvName& entry : GetIconvNames())
        {
            // A code page counts when iconv opens a converter from its name into UTF-32LE, the
            // pivot both directions use; the reverse direction is not tested.
            if (CIconv("UTF-32LE", entry.pszName).IsOpen())
            {
                convertible.push_back(entry.nCodePage);
            }
        }
        return convertible;
    }();
    return std::find(s_convertible.begin(), s_convertible.end(), nCodePage) != s_convertible.end();
}

int DetectSystemCodePage()
{
    // The codeset of the user's locale, whether or not the program has called setlocale. The
    // plain C locale says ASCII, which on Linux in practice means UTF-8 files and names.
    std::string strCodeset;
    // The name "" makes newlocale take the locale from the environment; the codeset text is copied
    // into strCodeset before freelocale releases the locale it belongs to.
    if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr)))
    {
        strCodeset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
    }
    // The codeset is first looked up as an encoding name; if that yields no positive code page,
    // iconv's own spellings are compared without regard to case.
    int nCodePage = GetCodePage(strCodeset);
    if (nCodePage <= 0)
    {
        for (const CIconvName& entry : GetIconvNames())
        {
            if (EqualsIgnoreAsciiCase(strCodeset, entry.pszName))
            {
                nCodePage = entry.nCodePage;
                break;
            }
        }
    }
    // ASCII, UTF-16, UTF-32 and anything iconv cannot convert all become UTF-8, so the result is
    // either UTF-8 or a byte-oriented code page with a working converter.
    if (nCodePage <= 0 || nCodePage == ECODEPAGE_ASCII || nCodePage == ECODEPAGE_UTF16 ||
        nCodePage == ECODEPAGE_UTF32 || !CanConvert(nCodePage))
    {
        return ECODEPAGE_UTF8;
    }
    return nCodePage;
}

// Unknown and unconvertible code pages stand for the system's.
int ResolveCodePage(int nCodePage)
{
    // The result can always be passed to DecodeCodePage and EncodeCodePage, since the system code
    // page is itself UTF-8 or convertible.
    if (nCodePage <= 0 || !CanConvert(nCodePage))
    {
        return GetSystemCodePage();
    }
    return nCodePage;
}

// Bytes per code unit; ConvertString uses it to turn byte lengths into unit counts and unit counts
// back into buffer sizes.
size_t UnitSize(int nCodePage)
{
    switch (nCodePage)
    {
    case ECODEPAGE_UTF16:
        return 2;
    case ECODEPAGE_UTF32:
        return 4;
    default:
        return 1;
    }
}

// Writes c as one to four bytes without any check, so callers filter c first; for example U+20AC
// is below 0x10000 and gives E2 82 AC.
void AppendUtf8(std::string& strOut, char32_t c)
{
    if (c < 0x80)
    {
        strOut += static_cast<char>(c);
    }
    else if (c < 0x800)
    {
        strOut += static_cast<char>(0xC0 | (c >> 6));
        strOut += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        strOut += static_cast<char>(0xE0 | (c >> 12));
        strOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        strOut += static_cast<char>(0xF0 | (c >> 18));
        strOut += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        strOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// AppendCodePoint refuses these values: 0, the surrogate range and anything beyond U+10FFFF.
bool IsCharacter(char32_t c)
{
    return c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Own encoders of code points.
std::string EncodeUtf8(const std::u32string& strCodePoints)
{
    std::string strOut;
    // Reserves one byte per code point, the least any of them takes.
    strOut.reserve(strCodePoints.size());
    for (char32_t c : strCodePoints)
    {
        // Surrogates and values past U+10FFFF become '?'; a 0 code point is kept as a 0 byte.
        AppendUtf8(strOut, (c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) ? c : U'?');
    }
    return strOut;
}

std::u16string EncodeUtf16(const std::u32string& strCodePoints)
{
    std::u16string strOut;
    strOut.reserve(strCodePoints.size());
    for (char32_t c : strCodePoints)
    {
        if (c > 0x10FFFF)
        {
            strOut += u'?';
        }
        else if (c >= 0x10000)
        {
            // A supplementary code point becomes a surrogate pair; for U+1F600, 0xF600 remains
            // after subtracting 0x10000, giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
            strOut += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            strOut += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
        {
            // Code points below 0x10000 are copied as they are, lone surrogate values included.
            strOut += static_cast<char16_t>(c);
        }
    }
    return strOut;
}

// UTF-16 to code points for UTF-32 output: a unit in the surrogate range is joined with the
// next one whatever they are; a pair cut off by the end or by a 0 unit gives "?".
std::u32string DecodeUtf16Joined(const char16_t* pUnits, size_t nUnits)
{
    std::u32string strOut;
    strOut.reserve(nUnits);
    for (size_t n = 0; n < nUnits; ++n)
    {
        const char32_t c = pUnits[n];
        if (c < 0xD800 || c > 0xDFFF)
        {
            strOut += c;
        }
        else if (n + 1 >= nUnits || pUnits[n + 1] == 0)
        {
            strOut += U'?';
        }
        else
        {
            // The low ten bits of both units are joined without checking which is high and which
            // is low; D83D DE00 gives 0xF400 | 0x200 = 0xF600, plus 0x10000, which is U+1F600.
            strOut += (((c << 10) & 0xFFFFF) | (pUnits[++n] & 0x3FF)) + 0x10000;
        }
    }
    return strOut;
}

// UTF-16 to code points for conversion into a code page: only proper pairs join; a lone
// surrogate becomes U+FFFD.
std::u32string DecodeUtf16(const char16_t* pUnits, size_t nUnits)
{
    std::u32string strOut;
    strOut.reserve(nUnits);
    for (size_t n = 0; n < nUnits; ++n)
    {
        const char32_t c = pUnits[n];
        if (c >= 0xD800 && c <= 0xDBFF && n + 1 < nUnits && pUnits[n + 1] >= 0xDC00 &&
            pUnits[n + 1] <= 0xDFFF)
        {
            // Only a high surrogate followed by a low one joins; D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = U+1F600.
            strOut += 0x10000 + ((c - 0xD800) << 10) + (pUnits[++n] - 0xDC00);
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
        {
            // A low surrogate alone, or a high one with no low one after it, is replaced without
            // consuming the unit that follows.
            strOut += REPLACEMENT_CHARACTER;
        }
        else
        {
            strOut += c;
        }
    }
    return strOut;
}

// The lenient decoder of one sequence at pData[n]: the lead byte says the length, following
// bytes need only their top bit. Returns the sequence length, 0 when invalid.
size_t DecodeLenientSequence(const unsigned char* pData, size_t nLength, size_t n, char32_t& c)
{
    const unsigned char nLead = pData[n];
    if (nLead < 0x80)
    {
        c = nLead;
        return 1;
    }
    size_t nSequence = 0;
    // Only bits 0x20, 0x10 and 0x08 choose the length, so a byte from 0x80 to 0xBF starts a
    // two-byte sequence just as 0xC0 does.
    if (!(nLead & 0x20))
    {
        nSequence = 2;
        c = nLead & 0x1F;
    }
    else if (!(nLead & 0x10))
    {
        nSequence = 3;
        c = nLead & 0x0F;
    }
    else if (!(nLead & 0x08))
    {
        nSequence = 4;
        c = nLead & 0x07;
    }
    else
    {
        return 0;
    }
    // A sequence running past nLength is invalid, even when each byte present looks right.
    if (nSequence > nLength - n)
    {
        return 0;
    }
    for (size_t k = 1; k < nSequence; ++k)
    {
        const unsigned char nNext = pData[n + k];
        // Only the top bit is tested, and the result is not checked for overlong forms, surrogates
        // or range, so up to 21 bits can come back.
        if (!(nNext & 0x80))
        {
            return 0;
        }
        c = (c << 6) | (nNext & 0x3F);
    }
    return nSequence;
}

std::u32string DecodeUtf8Lenient(const unsigned char* pData, size_t nLength)
{
    std::u32string strOut;
    strOut.reserve(nLength);
    for (size_t n = 0; n < nLength;)
    {
        char32_t c = 0;
        const size_t nSequence = DecodeLenientSequence(pData, nLength, n, c);
        if (nSequence == 0)
        {
            // A bad lead or a cut-off sequence costs exactly one byte and one '?'; decoding
            // resumes at the very next byte.
            strOut += U'?';
            ++n;
        }
        else
        {
            strOut += c;
            n += nSequence;
        }
    }
    return strOut;
}

// Strict UTF-8, as the system decodes a code page: each byte that starts no valid sequence
// becomes U+FFFD.
std::u32string DecodeUtf8Strict(const unsigned char* pData, size_t nLength)
{
    std::u32string strOut;
    strOut.reserve(nLength);
    const std::string_view strText(reinterpret_cast<const char*>(pData), nLength);
    size_t n = 0;
    while (n < nLength)
    {
        char32_t c = 0;
        // DecodeUtf8Sequence does the checking, so overlong forms, surrogates and values past
        // U+10FFFF all fail here.
        const size_t nSequence = DecodeUtf8Sequence(strText.substr(n), c);
        if (nSequence != 0)
        {
            strOut += c;
            n += nSequence;
        }
        else
        {
            // One replacement per rejected byte: C3 28 gives U+FFFD and then '(', because the 28
            // is decoded again on its own.
            strOut += REPLACEMENT_CHARACTER;
            ++n;
        }
    }
    return strOut;
}

char32_t ReadLittleEndian32(const char* p)
{
    const auto* pBytes = reinterpret_cast<const unsigned char*>(p);
    // The bytes are assembled in a fixed order, so the value is right on any host, since iconv was
    // asked for UTF-32LE.
    return static_cast<char32_t>(pBytes[0]) | (static_cast<char32_t>(pBytes[1]) << 8) |
           (static_cast<char32_t>(pBytes[2]) << 16) | (static_cast<char32_t>(pBytes[3]) << 24);
}

void AppendLittleEndian32(std::string& strOut, char32_t c)
{
    for (int nShift = 0; nShift < 32; nShift += 8)
    {
        strOut += static_cast<char>((c >> nShift) & 0xFF);
    }
}

// Code page bytes to code points through iconv; bytes that start no character become U+FFFD.
std::u32string DecodeWithIconv(const char* pszFrom, const char* pData, size_t nLength)
{
    std::u32string strOut;
    CIconv converter("UTF-32LE", pszFrom);
    if (!converter.IsOpen())
    {
        // An empty result, not an error, when the converter cannot be opened.
        return strOut;
    }
    // Four output bytes per input byte plus slack usually fits; when it does not, E2BIG just leads
    // to another pass through the same buffer.
    std::string strBuffer(4 * nLength + 16, '\0');
    // iconv takes its input as a non-const char** but does not write through it.
    char* pIn = const_cast<char*>(pData);
    size_t nInLeft = nLength;
    while (true)
    {
        char* pOut = strBuffer.data();
        size_t nOutLeft = strBuffer.size();
        // After the input is used up, a call with null input makes iconv emit any pending
        // shift-state bytes.
        const size_t nResult = nInLeft ? iconv(converter.Get(), &pIn, &nInLeft, &pOut, &nOutLeft)
                                       : iconv(converter.Get(), nullptr, nullptr, &pOut, &nOutLeft);
        // errno is saved at once, before the appends below can change it.
        const int nError = errno;
        const size_t nMade = strBuffer.size() - nOutLeft;
        // Only whole 4-byte units are read; iconv writes nothing partial.
        for (size_t n = 0; n + 4 <= nMade; n += 4)
        {
            strOut += ReadLittleEndian32(strBuffer.data() + n);
        }
        if (nResult != static_cast<size_t>(-1))
        {
            if (nInLeft == 0 && pIn != nullptr)
            {
                pIn = nullptr; // flush the shift state once, then stop
                continue;
            }
            break;
        }
        // The output so far is already appended, so looping again continues from where iconv
        // stopped, with the buffer emptied.
        if (nError == E2BIG)
        {
            continue;
        }
        // EILSEQ or EINVAL: an invalid or incomplete sequence.
        strOut += REPLACEMENT_CHARACTER;
        // EILSEQ and EINVAL both skip one byte, so every error moves the input forward and the
        // loop ends.
        ++pIn;
        --nInLeft;
    }
    return strOut;
}

std::u32string DecodeCodePage(int nCodePage, const char* pData, size_t nLength)
{
    if (nCodePage == ECODEPAGE_UTF8)
    {
        return DecodeUtf8Strict(reinterpret_cast<const unsigned char*>(pData), nLength);
    }
    if (nCodePage == ECODEPAGE_UTF16)
    {
        // UTF-16 bytes are read in host byte order; an odd trailing byte is dropped.
        std::u16string strUnits(nLength / 2, u'\0');
        std::memcpy(strUnits.data(), pData, strUnits.size() * 2);
        return DecodeUtf16(strUnits.data(), strUnits.size());
    }
    return DecodeWithIconv(GetIconvName(nCodePage), pData, nLength);
}

// Code points to a code page through iconv; a character the code page lacks becomes its "?".
std::string EncodeWithIconv(const char* pszTo, const std::u32string& strCodePoints, bool& bLost)
{
    std::string strOut;
    CIconv converter(pszTo, "UTF-32LE");
    if (!converter.IsOpen())
    {
        return strOut;
    }
    // Serialising the whole input to UTF-32LE means a failure always points at one whole 4-byte
    // code point.
    std::string strIn;
    strIn.reserve(strCodePoints.size() * 4);
    for (char32_t c : strCodePoints)
    {
        AppendLittleEndian32(strIn, c);
    }
    std::string strQuestion;
    // The '?' goes through the same converter, so the code page writes its own byte for it.
    AppendLittleEndian32(strQuestion, U'?');
    std::string strBuffer(strCodePoints.size() * 4 + 64, '\0');
    char* pIn = strIn.data();
    size_t nInLeft = strIn.size();
    bool bFlushed = false;
    while (!bFlushed)
    {
        char* pOut = strBuffer.data();
        size_t nOutLeft = strBuffer.size();
        size_t nResult = 0;
        if (nInLeft)
        {
            nResult = iconv(converter.Get(), &pIn, &nInLeft, &pOut, &nOutLeft);
        }
        else
        {
            nResult = iconv(converter.Get(), nullptr, nullptr, &pOut, &nOutLeft);
            // The loop ends only once the flush call succeeds; an E2BIG while flushing simply
            // repeats it.
            bFlushed = nResult != static_cast<size_t>(-1);
        }
        const int nError = errno;
        strOut.append(strBuffer.data(), strBuffer.size() - nOutLeft);
        // Success moves on to the flush round, and E2BIG resumes the rest of the input with an
        // emptied buffer.
        if (nResult != static_cast<size_t>(-1) || nError == E2BIG)
        {
            continue;
        }
        // The character at pIn has no equivalent: write the code page's own "?" in its place.
        bLost = true;
        char* pQuestion = strQuestion.data();
        size_t nQuestionLeft = strQuestion.size();
        pOut = strBuffer.data();
        nOutLeft = strBuffer.size();
        // If the code page cannot write '?' either, nothing is put in place of the character.
        if (iconv(converter.Get(), &pQuestion, &nQuestionLeft, &pOut, &nOutLeft) !=
            static_cast<size_t>(-1))
        {
            strOut.append(strBuffer.data(), strBuffer.size() - nOutLeft);
        }
        pIn += 4;
        // The failed code point is skipped; the clamp keeps nInLeft from wrapping below zero.
        nInLeft = nInLeft >= 4 ? nInLeft - 4 : 0;
    }
    return strOut;
}

// Code points to a code page (units as bytes). Only conversions into code pages other than
// UTF-8 report lost characters, as the system's own converter does.
std::string EncodeCodePage(int nCodePage, const std::u32string& strCodePoints, bool& bLost)
{
    if (nCodePage == ECODEPAGE_UTF8)
    {
        return EncodeUtf8(strCodePoints);
    }
    if (nCodePage == ECODEPAGE_UTF16)
    {
        const std::u16string strUnits = EncodeUtf16(strCodePoints);
        // The UTF-16 units are returned as raw bytes in host byte order.
        return std::string(reinterpret_cast<const char*>(strUnits.data()), strUnits.size() * 2);
    }
    return EncodeWithIconv(GetIconvName(nCodePage), strCodePoints, bLost);
}

// True when a UTF-32 name states the byte order the host does not use ("UTF-32BE" on a
// little-endian host); other names beginning "UTF-32" mean host order.
bool IsSwappedUtf32(std::string_view strName)
{
    // The part after the first six characters decides; on a little-endian host "UTF-32BE" leaves
    // "BE", which is true, while "UTF-32" leaves "", which is false.
    const std::string_view strOrder = strName.substr(std::min<size_t>(strName.size(), 6));
    const bool bBigEndianHost = std::endian::native == std::endian::big;
    return EqualsIgnoreAsciiCase(strOrder, bBigEndianHost ? "LE" : "BE");
}

void SwapUtf32(std::u32string& strCodePoints)
{
    for (char32_t& c : strCodePoints)
    {
        // Reverses the four bytes; 0x0000FEFF becomes 0xFFFE0000.
        c = ((c & 0xFF) << 24) | ((c & 0xFF00) << 8) | ((c >> 8) & 0xFF00) | (c >> 24);
    }
}

size_t DeliverOutput(CConvertRequest& request, const void* pData, size_t nUnits, size_t nUnitSize,
                     void* pOutput)
{
    if (pOutput)
    {
        if (nUnits > request.nOutputUnits)
        {
            request.nOutputUnits = 0;
            return 0;
        }
        if (nUnits)
        {
            std::memcpy(pOutput, pData, nUnits * nUnitSize);
        }
    }
    request.nOutputUnits = nUnits;
    return nUnits;
}

} // namespace

int GetCodePage(std::string_view strName)
{
    if (strName.empty())
    {
        // An empty name stands for the system's code page.
        return ECODEPAGE_SYSTEM;
    }
    // This prefix is matched with exact case, so suffixes such as "BE" reach IsSwappedUtf32; other
    // spellings go through the table like any other name.
    if (strName.substr(0, 6) == "UTF-32")
    {
        return ECODEPAGE_UTF32;
    }
    // Names of 100 characters or more are unknown without any search.
    if (strName.size() >= 100)
    {
        return ECODEPAGE_UNKNOWN;
    }
    // The table holds lower-case names, so the name is folded and then compared exactly.
    std::string strFolded(strName);
    std::transform(strFolded.begin(), strFolded.end(), strFolded.begin(), FoldAscii);
    for (const CCodePageName& entry : GetCodePageNames())
    {
        if (entry.strName == strFolded)
        {
            return entry.nCodePage;
        }
    }
    return ECODEPAGE_UNKNOWN;
}

int GetSystemCodePage()
{
    // A function-local static, so detection runs once, on first use; locale changes made later are
    // not seen.
    static const int s_nSystemCodePage = DetectSystemCodePage();
    return s_nSystemCodePage;
}

bool IsDifferentCodePage(std::string_view strName1, std::string_view strName2)
{
    int nCodePage1 = GetCodePage(strName1);
    int nCodePage2 = GetCodePage(strName2);
    // An unknown name on either side makes the result false.
    if (nCodePage1 == ECODEPAGE_UNKNOWN || nCodePage2 == ECODEPAGE_UNKNOWN)
    {
        return false;
    }
    // Empty names compare as the system code page, so "" and the system's own name are not
    // different.
    if (nCodePage1 == ECODEPAGE_SYSTEM)
    {
        nCodePage1 = GetSystemCodePage();
    }
    if (nCodePage2 == ECODEPAGE_SYSTEM)
    {
        nCodePage2 = GetSystemCodePage();
    }
    // A known name without a converter counts as unknown: nothing would be converted.
    return nCodePage1 != nCodePage2 && CanConvert(nCodePage1) && CanConvert(nCodePage2);
}

size_t ConvertText(CConvertRequest& request, void* pOutput)
{
    // Cleared first, so that every return path, including those that lose nothing, reports a fresh
    // value.
    request.bLost = false;
    const int nFrom = GetCodePage(request.strFrom);
    const int nTo = GetCodePage(request.strTo);
    const char* pSource = static_cast<const char*>(request.pSource);
    // A null source is treated as empty whatever nSourceUnits says.
    const size_t nUnits = pSource ? request.nSourceUnits : 0;

    if (nFrom == ECODEPAGE_UTF32)
    {
        // Only the own encoders take UTF-32; every other destination gets nothing.
        std::u32string strCodePoints(nUnits, U'\0');
        if (nUnits)
        {
            // UTF-32 units are taken in host byte order, then swapped below if the name states the
            // other order.
            std::memcpy(strCodePoints.data(), pSource, nUnits * 4);
        }
        if (IsSwappedUtf32(request.strFrom))
        {
            SwapUtf32(strCodePoints);
        }
        if (nTo == ECODEPAGE_UTF8)
        {
            const std::string strOut = EncodeUtf8(strCodePoints);
            return DeliverOutput(request, strOut.data(), strOut.size(), 1, pOutput);
        }
        if (nTo == ECODEPAGE_UTF16)
        {
            const std::u16string strOut = EncodeUtf16(strCodePoints);
            return DeliverOutput(request, strOut.data(), strOut.size(), 2, pOutput);
        }
        return DeliverOutput(request, nullptr, 0, 1, pOutput);
    }

    std::u32string strCodePoints;
    if (nFrom == ECODEPAGE_UTF16)
    {
        std::u16string strUnits(nUnits, u'\0');
        if (nUnits)
        {
            std::memcpy(strUnits.data(), pSource, nUnits * 2);
        }
        // UTF-32 output joins surrogates loosely; every other destination gets strict pairing,
        // with U+FFFD for lone surrogates.
        strCodePoints = nTo == ECODEPAGE_UTF32 ? DecodeUtf16Joined(strUnits.data(), nUnits)
                                               : DecodeUtf16(strUnits.data(), nUnits);
    }
    else
    {
        const int nSource = ResolveCodePage(nFrom);
        // The lenient UTF-8 decoder is used only for UTF-32 output, and only when the source
        // resolves to UTF-8, an empty name on a UTF-8 system included.
        strCodePoints =
            (nTo == ECODEPAGE_UTF32 && nSource == ECODEPAGE_UTF8)
                ? DecodeUtf8Lenient(reinterpret_cast<const unsigned char*>(pSource), nUnits)
                : DecodeCodePage(nSource, pSource, nUnits);
    }

    if (nTo == ECODEPAGE_UTF32)
    {
        if (IsSwappedUtf32(request.strTo))
        {
            SwapUtf32(strCodePoints);
        }
        // The code points are delivered as decoded, so the '?' and U+FFFD replacements and any 0
        // values all appear in the output.
        return DeliverOutput(request, strCodePoints.data(), strCodePoints.size(), 4, pOutput);
    }
    if (nTo == ECODEPAGE_UTF16)
    {
        const std::u16string strOut = EncodeUtf16(strCodePoints);
        return DeliverOutput(request, strOut.data(), strOut.size(), 2, pOutput);
    }
    bool bLost = false;
    // Only this path can report lost characters, and only when the destination resolves to a code
    // page iconv encodes.
    const std::string strOut = EncodeCodePage(ResolveCodePage(nTo), strCodePoints, bLost);
    request.bLost = bLost;
    return DeliverOutput(request, strOut.data(), strOut.size(), 1, pOutput);
}

std::string ConvertString(std::string_view strTo, std::string_view strFrom,
                          std::string_view strText, bool& bLost)
{
    CConvertRequest request;
    request.strTo = strTo;
    request.strFrom = strFrom;
    request.pSource = strText.data();
    // The byte length is divided by the source unit size, so 7 bytes from a name meaning UTF-16
    // give 3 units and the last byte is ignored.
    request.nSourceUnits = strText.size() / UnitSize(GetCodePage(strFrom));
    // The sizing pass: with no output buffer, ConvertText only counts the units.
    const size_t nUnits = ConvertText(request, nullptr);
    std::string strOut(nUnits * UnitSize(GetCodePage(strTo)), '\0');
    // The second pass is given exactly the counted capacity, so DeliverOutput copies into the
    // buffer instead of reporting 0.
    request.nOutputUnits = nUnits;
    ConvertText(request, strOut.data());
    bLost = request.bLost;
    return strOut;
}

size_t DecodeUtf8Sequence(std::string_view strText, char32_t& nCodePoint)
{
    if (strText.empty())
    {
        return 0;
    }
    const auto nLead = static_cast<unsigned char>(strText[0]);
    if (nLead < 0x80)
    {
        nCodePoint = nLead;
        return 1;
    }
    size_t nSequence = 0;
    char32_t c = 0;
    char32_t nMinimum = 0;
    // C0 and C1 would begin overlong forms and F5 to FF would exceed U+10FFFF, so these bytes and
    // 80 to BF start no sequence.
    if (nLead >= 0xC2 && nLead <= 0xDF)
    {
        nSequence = 2;
        c = nLead & 0x1F;
        nMinimum = 0x80;
    }
    else if (nLead >= 0xE0 && nLead <= 0xEF)
    {
        nSequence = 3;
        c = nLead & 0x0F;
        nMinimum = 0x800;
    }
    else if (nLead >= 0xF0 && nLead <= 0xF4)
    {
        nSequence = 4;
        c = nLead & 0x07;
        nMinimum = 0x10000;
    }
    if (nSequence == 0 || nSequence > strText.size())
    {
        return 0;
    }
    for (size_t k = 1; k < nSequence; ++k)
    {
        const auto nNext = static_cast<unsigned char>(strText[k]);
        // Each following byte must be of the form 10xxxxxx.
        if ((nNext & 0xC0) != 0x80)
        {
            return 0;
        }
        c = (c << 6) | (nNext & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates; E0 80 80 decodes to 0, which is
    // below 0x800, and ED A0 80 decodes to 0xD800.
    if (c < nMinimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    {
        return 0;
    }
    nCodePoint = c;
    return nSequence;
}

bool IsValidUtf8(const void* pData, size_t nLength, size_t* pnSequences)
{
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    size_t nSequences = 0;
    bool bValid = true;
    // The scan stops at nLength or at the first 0 byte; ASCII bytes are skipped and not counted.
    for (size_t n = 0; n < nLength && pBytes[n] != 0;)
    {
        if (pBytes[n] < 0x80)
        {
            ++n;
            continue;
        }
        // Each multi-byte sequence start is counted, including an invalid one that ends the scan.
        ++nSequences;
        char32_t c = 0;
        // The lenient decoder is used, so overlong and surrogate forms pass as valid here.
        const size_t nSequence = DecodeLenientSequence(pBytes, nLength, n, c);
        if (nSequence == 0)
        {
            bValid = false;
            break;
        }
        n += nSequence;
    }
    if (pnSequences)
    {
        *pnSequences = nSequences;
    }
    return bValid;
}

bool AppendCodePoint(std::string& strOut, uint32_t nCodePoint)
{
    const char32_t c = nCodePoint;
    // 0, surrogates and values past U+10FFFF are refused.
    if (!IsCharacter(c))
    {
        return false;
    }
    const int nSystem = GetSystemCodePage();
    // A UTF-8 system is written directly, with no converter needed.
    if (nSystem == ECODEPAGE_UTF8)
    {
        AppendUtf8(strOut, c);
        return true;
    }
    bool bLost = false;
    const std::string strBytes = EncodeCodePage(nSystem, std::u32string(1, c), bLost);
    // Failure leaves strOut unchanged: nothing is appended when the character is lost, when
    // nothing came out, or when more than five bytes came out.
    if (bLost || strBytes.empty() || strBytes.size() > 5)
    {
        return false;
    }
    strOut += strBytes;
    return true;
}

std::string ToUtf8(std::string_view strText)
{
    if (strText.empty())
    {
        // Empty input returns at once, before any conversion or system code page detection.
        return std::string();
    }
    bool bLost = false;
    // The empty source name means the system code page; bLost is not passed back.
    return ConvertString("utf-8", "", strText, bLost);
}

std::string GetSystemErrorText()
{
    // errno is read first, before any other call can change it.
    const int nError = errno;
    if (nError == 0)
    {
        return std::string();
    }
    char szBuffer[256];
    // The GNU strerror_r returns the text itself, either in szBuffer or in static storage, so it
    // is copied before szBuffer goes out of scope.
    std::string strText = strerror_r(nError, szBuffer, sizeof szBuffer);
    // The text is cut at the first line break and at 100 characters, whichever comes first.
    strText = strText.substr(0, std::min(strText.find_first_of("\r\n"), size_t{100}));
    return strText;
}

std::string FindDeclaredEncoding(std::string_view strText)
{
    // Only the text before the first 0 byte is scanned.
    strText = strText.substr(0, strText.find('\0'));
    CXmlTokenizer tokenizer(strText);
    CXmlToken token;
    bool bFirstStartTag = true;
    while (true)
    {
        tokenizer.Next(token);
        if (token.nType == EXMLNODE_END_OF_TEXT || token.nType == EXMLNODE_ERROR)
        {
            return std::string();
        }
        const size_t nTagEnd = token.nStart + token.nLength;
        CXmlAttribute attribute;
        if (token.nType == EXMLNODE_PROCESSING_INSTRUCTION)
        {
            // The instruction name starts after "<?"; any processing instruction other than the
            // XML declaration is skipped.
            const std::string_view strTag = strText.substr(token.nStart + 2, token.nLength - 2);
            const std::string_view strName = strTag.substr(0, strTag.find_first_of(" \t\n\r?>"));
            if (!EqualsIgnoreAsciiCase(strName, "xml"))
            {
                continue;
            }
            if (FindXmlAttribute(strText, token.nStart, nTagEnd, "encoding", true, attribute))
            {
                return std::string(strText.substr(attribute.nValueStart, attribute.nValueLength));
            }
            // An XML declaration without an encoding attribute ends the search with an empty
            // result.
            return std::string();
        }
        if (token.nType == EXMLNODE_END_TAG)
        {
            // The name of an end tag starts after "</"; reaching the end of head means no meta tag
            // declared a charset.
            if (EqualsIgnoreAsciiCase(strText.substr(token.nStart + 2, token.nNameLength), "head"))
            {
                return std::string();
            }
            continue;
        }
        if (token.nType != EXMLNODE_ELEMENT)
        {
            continue;
        }
        const std::string_view strName = strText.substr(token.nStart + 1, token.nNameLength);
        if (bFirstStartTag)
        {
            // Only a document whose first element is html is searched further; any other root
            // gives an empty result.
            bFirstStartTag = false;
            if (!EqualsIgnoreAsciiCase(strName, "html"))
            {
                return std::string();
            }
            continue;
        }
        // Only a meta tag whose http-equiv is "Content-Type", in any case, is examined; other tags
        // are skipped.
        if (!EqualsIgnoreAsciiCase(strName, "meta") ||
            !FindXmlAttribute(strText, token.nStart, nTagEnd, "http-equiv", true, attribute) ||
            !EqualsIgnoreAsciiCase(strText.substr(attribute.nValueStart, attribute.nValueLength),
                                   "Content-Type"))
        {
            continue;
        }
        if (!FindXmlAttribute(strText, token.nStart, nTagEnd, "content", true, attribute))
        {
            return std::string();
        }
        std::string strContent(strText.substr(attribute.nValueStart, attribute.nValueLength));
        std::string strFolded = strContent;
        std::transform(strFolded.begin(), strFolded.end(), strFolded.begin(), FoldAscii);
        // Folding keeps the length, so positions found in the folded copy also index strContent,
        // whose original case is what gets returned.
        size_t n = strFolded.find("charset");
        if (n == std::string::npos)
        {
            return std::string();
        }
        n += 7;
        auto skipSpaces = [&]
        {
            while (n < strContent.size() && (strContent[n] == ' ' || strContent[n] == '\t'))
            {
                ++n;
            }
        };
        skipSpaces();
        if (n >= strContent.size() || strContent[n] != '=')
        {
            return std::string();
        }
        ++n;
        skipSpaces();
        // The value ends at a space, tab, line break, ';' or quote, or at the end; "text/html;
        // charset = ISO-8859-1" gives "ISO-8859-1".
        const size_t nEnd = std::min(strContent.find_first_of(" \t\r\n;\"'", n), strContent.size());
        return strContent.substr(n, nEnd - n);
    }
}
