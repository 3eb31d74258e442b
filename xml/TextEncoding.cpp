#include "xml/TextEncoding.h"

#include "xml/XmlTokenizer.h"

#include <algorithm>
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

struct CCodePageName
{
    std::string_view strName;
    int nCodePage;
};

// The encoding names (lower case) and their Windows code pages.
constexpr CCodePageName s_codePageNames[] = {
    {"ebcdic-cp-us", 37},
    {"x-ebcdic-arabic", 420},
    {"437", 437},
    {"codepage437", 437},
    {"cp437", 437},
    {"cspc8", 437},
    {"ibm437", 437},
    {"asmo-708", 708},
    {"dos-720", 720},
    {"ibm737", 737},
    {"cp500", 775},
    {"ibm775", 775},
    {"ibm850", 850},
    {"cp852", 852},
    {"ibm852", 852},
    {"ibm857", 857},
    {"ibm861", 861},
    {"dos-862", 862},
    {"cp866", 866},
    {"ibm866", 866},
    {"ibm869", 869},
    {"cp870", 870},
    {"dos-874", 874},
    {"iso-8859-11", 874},
    {"tis-620", 874},
    {"windows-874", 874},
    {"x-ebcdic-greekmodern", 875},
    {"csshiftjis", 932},
    {"cswindows31j", 932},
    {"ms_kanji", 932},
    {"shift-jis", 932},
    {"shift_jis", 932},
    {"x-ms-cp932", 932},
    {"x-sjis", 932},
    {"chinese", 936},
    {"cn-gb", 936},
    {"csgb2312", 936},
    {"csgb231280", 936},
    {"csiso58gb231280", 936},
    {"gb2312", 936},
    {"gb2312-80", 936},
    {"gb231280", 936},
    {"gb_2312-80", 936},
    {"gbk", 936},
    {"iso-ir-58", 936},
    {"csksc56011987", 949},
    {"euc-kr", 949},
    {"iso-ir-149", 949},
    {"korean", 949},
    {"ks_c_5601", 949},
    {"ks_c_5601-1987", 949},
    {"ks_c_5601-1989", 949},
    {"ks_c_5601_1987", 949},
    {"ksc5601", 949},
    {"ksc_5601", 949},
    {"big5", 950},
    {"cn-big5", 950},
    {"csbig5", 950},
    {"x-x-big5", 950},
    {"cp1026", 1026},
    {"x-ebcdic-cp-us-euro", 1140},
    {"x-ebcdic-denmarknorway-euro", 1142},
    {"x-ebcdic-finlandsweden-euro", 1143},
    {"x-ebcdic-france", 1143},
    {"x-ebcdic-germany-euro", 1143},
    {"x-ebcdic-italy-euro", 1144},
    {"x-ebcdic-spain-euro", 1145},
    {"x-ebcdic-uk-euro", 1146},
    {"x-ebcdic-france-euro", 1147},
    {"x-ebcdic-international-euro", 1148},
    {"x-ebcdic-icelandic-euro", 1149},
    {"unicode", 1200},
    {"utf-16", 1200},
    {"unicodefffe", 1201},
    {"windows-1250", 1250},
    {"x-cp1250", 1250},
    {"windows-1251", 1251},
    {"x-cp1251", 1251},
    {"iso-ir-6", 1252},
    {"us", 1252},
    {"windows-1252", 1252},
    {"x-ansi", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"iso_8859-8-i", 1255},
    {"windows-1255", 1255},
    {"cp1256", 1256},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"johab", 1361},
    {"macintosh", 10000},
    {"x-mac-japanese", 10001},
    {"x-mac-chinesetrad", 10002},
    {"x-mac-korean", 10003},
    {"x-mac-arabic", 10004},
    {"x-mac-hebrew", 10005},
    {"x-mac-greek", 10006},
    {"x-mac-cyrillic", 10007},
    {"x-mac-chinesesimp", 10008},
    {"x-mac-ce", 10029},
    {"x-mac-icelandic", 10079},
    {"x-mac-turkish", 10081},
    {"x-chinese-cns", 20000},
    {"x-chinese-eten", 20002},
    {"x-ia5", 20105},
    {"x-ia5-german", 20106},
    {"x-ia5-swedish", 20107},
    {"x-ia5-norwegian", 20108},
    {"ansi_x3.4-1968", 20127},
    {"ansi_x3.4-1986", 20127},
    {"ascii", 20127},
    {"cp367", 20127},
    {"csascii", 20127},
    {"ibm367", 20127},
    {"iso-ir-6us", 20127},
    {"iso646-us", 20127},
    {"iso_646.irv:1991", 20127},
    {"us-ascii", 20127},
    {"x-ebcdic-germany", 20273},
    {"x-ebcdic-denmarknorway", 20277},
    {"x-ebcdic-finlandsweden", 20278},
    {"x-ebcdic-italy", 20280},
    {"x-ebcdic-spain", 20284},
    {"x-ebcdic-uk", 20285},
    {"x-ebcdic-japanesekatakana", 20290},
    {"x-ebcdic-greek", 20423},
    {"x-ebcdic-hebrew", 20424},
    {"x-ebcdic-koreanextended", 20833},
    {"x-ebcdic-thai", 20838},
    {"cskoi8r", 20866},
    {"koi", 20866},
    {"koi8", 20866},
    {"koi8-r", 20866},
    {"koi8r", 20866},
    {"x-ebcdic-icelandic", 20873},
    {"x-ebcdic-cyrillicrussian", 20880},
    {"x-ebcdic-turkish", 20905},
    {"x-ebcdic-cyrillicserbianbulgarian", 21025},
    {"koi8-ru", 21866},
    {"koi8-u", 21866},
    {"cp819", 28591},
    {"ibm819", 28591},
    {"iso-8859-1", 28591},
    {"iso-ir-100", 28591},
    {"iso8859-1", 28591},
    {"iso_8859-1", 28591},
    {"iso_8859-1:1987", 28591},
    {"l1", 28591},
    {"latin1", 28591},
    {"csisolatin2", 28592},
    {"iso-8859-2", 28592},
    {"iso-ir-101", 28592},
    {"iso8859-2", 28592},
    {"iso_8859-2", 28592},
    {"iso_8859-2:1987", 28592},
    {"l2", 28592},
    {"latin2", 28592},
    {"csiso", 28593},
    {"iso-8859-3", 28593},
    {"iso-ir-109", 28593},
    {"iso_8859-3", 28593},
    {"iso_8859-3:1988", 28593},
    {"l3", 28593},
    {"latin3", 28593},
    {"csisolatin4", 28594},
    {"iso-8859-4", 28594},
    {"iso-ir-110", 28594},
    {"iso_8859-4", 28594},
    {"iso_8859-4:1988", 28594},
    {"l4", 28594},
    {"latin4", 28594},
    {"csisolatin5", 28595},
    {"csisolatincyrillic", 28595},
    {"cyrillic", 28595},
    {"iso-8859-5", 28595},
    {"iso-ir-144", 28595},
    {"iso_8859-5", 28595},
    {"iso_8859-5:1988", 28595},
    {"l5", 28595},
    {"arabic", 28596},
    {"csisolatinarabic", 28596},
    {"ecma-114", 28596},
    {"iso-8859-6", 28596},
    {"iso-ir-127", 28596},
    {"iso_8859-6", 28596},
    {"iso_8859-6:1987", 28596},
    {"csisolatingreek", 28597},
    {"ecma-118", 28597},
    {"elot_928", 28597},
    {"greek", 28597},
    {"greek8", 28597},
    {"iso-8859-7", 28597},
    {"iso-ir-126", 28597},
    {"iso_8859-7", 28597},
    {"iso_8859-7:1987", 28597},
    {"csisolatinhebrew", 28598},
    {"hebrew", 28598},
    {"iso-8859-8", 28598},
    {"iso-ir-138", 28598},
    {"iso_8859-8", 28598},
    {"iso_8859-8:1988", 28598},
    {"visual", 28598},
    {"iso-8859-9", 28599},
    {"iso-ir-148", 28599},
    {"iso_8859-9", 28599},
    {"iso_8859-9:1989", 28599},
    {"latin5", 28599},
    {"iso-8859-15", 28605},
    {"iso_8859-15", 28605},
    {"l9", 28605},
    {"latin9", 28605},
    {"x-europa", 29001},
    {"iso-8859-8-i", 38598},
    {"logical", 38598},
    {"iso-2022-jp", 50220},
    {"_iso-2022-jp", 50221},
    {"csiso2022jp", 50221},
    {"_iso-2022-jp$sio", 50222},
    {"csiso2022kr", 50225},
    {"iso-2022-kr", 50225},
    {"x-ebcdic-japaneseandkana", 50930},
    {"x-ebcdic-japaneseanduscanada", 50933},
    {"x-ebcdic-koreanandkoreanextended", 50933},
    {"x-ebcdic-simplifiedchinese", 50935},
    {"x-ebcdic-traditionalchinese", 50937},
    {"x-ebcdic-japaneseandjapaneselatin", 50939},
    {"cseucpkdfmtjapanese", 51932},
    {"euc-jp", 51932},
    {"extended_unix_code_packed_format_for_japanese", 51932},
    {"x-euc", 51932},
    {"x-euc-jp", 51932},
    {"euc-cn", 51936},
    {"x-euc-cn", 51936},
    {"cseuckr", 51949},
    {"hz-gb-2312", 52936},
    {"x-iscii-de", 57002},
    {"x-iscii-be", 57003},
    {"x-iscii-ta", 57004},
    {"x-iscii-te", 57005},
    {"x-iscii-as", 57006},
    {"x-iscii-or", 57007},
    {"x-iscii-ka", 57008},
    {"x-iscii-ma", 57009},
    {"x-iscii-gu", 57010},
    {"x-iscii-pa", 57011},
    {"csunicode11utf7", 65000},
    {"unicode-1-1-utf-7", 65000},
    {"utf-7", 65000},
    {"x-unicode-2-0-utf-7", 65000},
    {"unicode-1-1-utf-8", 65001},
    {"unicode-2-0-utf-8", 65001},
    {"utf-8", 65001},
    {"x-unicode-2-0-utf-8", 65001},
};

static_assert(std::size(s_codePageNames) == 254);

// What iconv calls the code pages it can convert. Code pages missing here (or missing from the
// installed iconv modules) behave as unknown names. UTF-7 is left out on purpose: it writes "<",
// "=" and quotes as escapes, so a file saved in it could no longer show its own declaration,
// and it lets markup hide in plain ASCII.
constexpr std::pair<int, const char*> s_iconvNames[] = {
    {37, "IBM037"},         {420, "IBM420"},         {437, "CP437"},
    {708, "ISO-8859-6"},    {737, "CP737"},          {775, "CP775"},
    {850, "CP850"},         {852, "CP852"},          {857, "CP857"},
    {861, "CP861"},         {862, "CP862"},          {866, "CP866"},
    {869, "CP869"},         {870, "IBM870"},         {874, "CP874"},
    {875, "IBM875"},        {932, "CP932"},          {936, "CP936"},
    {949, "CP949"},         {950, "BIG5"},           {1026, "IBM1026"},
    {1140, "IBM1140"},      {1142, "IBM1142"},       {1143, "IBM1143"},
    {1144, "IBM1144"},      {1145, "IBM1145"},       {1146, "IBM1146"},
    {1147, "IBM1147"},      {1148, "IBM1148"},       {1149, "IBM1149"},
    {1200, "UTF-16LE"},     {1201, "UTF-16BE"},      {1250, "CP1250"},
    {1251, "CP1251"},       {1252, "CP1252"},        {1253, "CP1253"},
    {1254, "CP1254"},       {1255, "CP1255"},        {1256, "CP1256"},
    {1257, "CP1257"},       {1258, "CP1258"},        {1361, "JOHAB"},
    {10000, "MACINTOSH"},   {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},      {20000, "EUC-TW"},       {20106, "ISO646-DE"},
    {20107, "ISO646-SE"},   {20108, "ISO646-NO"},    {20127, "ASCII"},
    {20273, "IBM273"},      {20277, "IBM277"},       {20278, "IBM278"},
    {20280, "IBM280"},      {20284, "IBM284"},       {20285, "IBM285"},
    {20423, "IBM423"},      {20424, "IBM424"},       {20866, "KOI8-R"},
    {20873, "IBM871"},      {20880, "IBM880"},       {20905, "IBM905"},
    {21025, "IBM1025"},     {21866, "KOI8-U"},       {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},   {28605, "ISO-8859-15"},
    {38598, "ISO-8859-8"},  {50220, "ISO-2022-JP"},  {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"},  {50930, "IBM930"},
    {50933, "IBM933"},      {50935, "IBM935"},       {50937, "IBM937"},
    {50939, "IBM939"},      {51932, "EUC-JP"},       {51936, "EUC-CN"},
    {51949, "EUC-KR"},      {65001, "UTF-8"},
};

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

const char* GetIconvName(int nCodePage)
{
    for (const auto& [nNumber, pszName] : s_iconvNames)
    {
        if (nNumber == nCodePage)
        {
            return pszName;
        }
    }
    return nullptr;
}

// Owns one iconv conversion descriptor.
class CIconv
{
public:
    CIconv(const char* pszTo, const char* pszFrom) : m_cd(iconv_open(pszTo, pszFrom)) {}
    ~CIconv()
    {
        if (IsOpen())
        {
            iconv_close(m_cd);
        }
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

bool CanConvert(int nCodePage)
{
    if (nCodePage == ECODEPAGE_UTF8 || nCodePage == ECODEPAGE_UTF16 || nCodePage == ECODEPAGE_UTF32)
    {
        return true;
    }
    // Which code pages the installed iconv modules convert, asked once.
    static const std::vector<int> s_convertible = []
    {
        std::vector<int> convertible;
        for (const auto& [nNumber, pszName] : s_iconvNames)
        {
            if (CIconv("UTF-32LE", pszName).IsOpen())
            {
                convertible.push_back(nNumber);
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
    if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr)))
    {
        strCodeset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
    }
    int nCodePage = GetCodePage(strCodeset);
    if (nCodePage <= 0)
    {
        for (const auto& [nNumber, pszName] : s_iconvNames)
        {
            if (EqualsIgnoreAsciiCase(strCodeset, pszName))
            {
                nCodePage = nNumber;
                break;
            }
        }
    }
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
    if (nCodePage <= 0 || !CanConvert(nCodePage))
    {
        return GetSystemCodePage();
    }
    return nCodePage;
}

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

bool IsCharacter(char32_t c)
{
    return c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Own encoders of code points.
std::string EncodeUtf8(const std::u32string& strCodePoints)
{
    std::string strOut;
    strOut.reserve(strCodePoints.size());
    for (char32_t c : strCodePoints)
    {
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
            strOut += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            strOut += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
        {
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
            strOut += 0x10000 + ((c - 0xD800) << 10) + (pUnits[++n] - 0xDC00);
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
        {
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
    if (nSequence > nLength - n)
    {
        return 0;
    }
    for (size_t k = 1; k < nSequence; ++k)
    {
        const unsigned char nNext = pData[n + k];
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
    size_t n = 0;
    while (n < nLength)
    {
        const unsigned char nLead = pData[n];
        if (nLead < 0x80)
        {
            strOut += nLead;
            ++n;
            continue;
        }
        size_t nSequence = 0;
        char32_t c = 0;
        char32_t nMinimum = 0;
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
        bool bValid = nSequence != 0 && nSequence <= nLength - n;
        for (size_t k = 1; bValid && k < nSequence; ++k)
        {
            const unsigned char nNext = pData[n + k];
            bValid = (nNext & 0xC0) == 0x80;
            c = (c << 6) | (nNext & 0x3F);
        }
        bValid = bValid && c >= nMinimum && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        if (bValid)
        {
            strOut += c;
            n += nSequence;
        }
        else
        {
            strOut += REPLACEMENT_CHARACTER;
            ++n;
        }
    }
    return strOut;
}

char32_t ReadLittleEndian32(const char* p)
{
    const auto* pBytes = reinterpret_cast<const unsigned char*>(p);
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
        return strOut;
    }
    std::string strBuffer(4 * nLength + 16, '\0');
    char* pIn = const_cast<char*>(pData);
    size_t nInLeft = nLength;
    while (true)
    {
        char* pOut = strBuffer.data();
        size_t nOutLeft = strBuffer.size();
        const size_t nResult = nInLeft ? iconv(converter.Get(), &pIn, &nInLeft, &pOut, &nOutLeft)
                                       : iconv(converter.Get(), nullptr, nullptr, &pOut, &nOutLeft);
        const int nError = errno;
        const size_t nMade = strBuffer.size() - nOutLeft;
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
        if (nError == E2BIG)
        {
            continue;
        }
        // EILSEQ or EINVAL: an invalid or incomplete sequence.
        strOut += REPLACEMENT_CHARACTER;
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
    std::string strIn;
    strIn.reserve(strCodePoints.size() * 4);
    for (char32_t c : strCodePoints)
    {
        AppendLittleEndian32(strIn, c);
    }
    std::string strQuestion;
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
            bFlushed = nResult != static_cast<size_t>(-1);
        }
        const int nError = errno;
        strOut.append(strBuffer.data(), strBuffer.size() - nOutLeft);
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
        if (iconv(converter.Get(), &pQuestion, &nQuestionLeft, &pOut, &nOutLeft) !=
            static_cast<size_t>(-1))
        {
            strOut.append(strBuffer.data(), strBuffer.size() - nOutLeft);
        }
        pIn += 4;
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
        return std::string(reinterpret_cast<const char*>(strUnits.data()), strUnits.size() * 2);
    }
    return EncodeWithIconv(GetIconvName(nCodePage), strCodePoints, bLost);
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
        return ECODEPAGE_SYSTEM;
    }
    if (strName.substr(0, 6) == "UTF-32")
    {
        return ECODEPAGE_UTF32;
    }
    if (strName.size() >= 100)
    {
        return ECODEPAGE_UNKNOWN;
    }
    std::string strFolded(strName);
    std::transform(strFolded.begin(), strFolded.end(), strFolded.begin(), FoldAscii);
    for (const CCodePageName& entry : s_codePageNames)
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
    static const int s_nSystemCodePage = DetectSystemCodePage();
    return s_nSystemCodePage;
}

bool IsDifferentCodePage(std::string_view strName1, std::string_view strName2)
{
    int nCodePage1 = GetCodePage(strName1);
    int nCodePage2 = GetCodePage(strName2);
    if (nCodePage1 == ECODEPAGE_UNKNOWN || nCodePage2 == ECODEPAGE_UNKNOWN)
    {
        return false;
    }
    if (nCodePage1 == ECODEPAGE_SYSTEM)
    {
        nCodePage1 = GetSystemCodePage();
    }
    if (nCodePage2 == ECODEPAGE_SYSTEM)
    {
        nCodePage2 = GetSystemCodePage();
    }
    return nCodePage1 != nCodePage2;
}

size_t ConvertText(CConvertRequest& request, void* pOutput)
{
    request.bLost = false;
    const int nFrom = GetCodePage(request.strFrom);
    const int nTo = GetCodePage(request.strTo);
    const char* pSource = static_cast<const char*>(request.pSource);
    const size_t nUnits = pSource ? request.nSourceUnits : 0;

    if (nFrom == ECODEPAGE_UTF32)
    {
        // Only the own encoders take UTF-32; every other destination gets nothing.
        std::u32string strCodePoints(nUnits, U'\0');
        if (nUnits)
        {
            std::memcpy(strCodePoints.data(), pSource, nUnits * 4);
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
        strCodePoints = nTo == ECODEPAGE_UTF32 ? DecodeUtf16Joined(strUnits.data(), nUnits)
                                               : DecodeUtf16(strUnits.data(), nUnits);
    }
    else
    {
        const int nSource = ResolveCodePage(nFrom);
        strCodePoints =
            (nTo == ECODEPAGE_UTF32 && nSource == ECODEPAGE_UTF8)
                ? DecodeUtf8Lenient(reinterpret_cast<const unsigned char*>(pSource), nUnits)
                : DecodeCodePage(nSource, pSource, nUnits);
    }

    if (nTo == ECODEPAGE_UTF32)
    {
        return DeliverOutput(request, strCodePoints.data(), strCodePoints.size(), 4, pOutput);
    }
    if (nTo == ECODEPAGE_UTF16)
    {
        const std::u16string strOut = EncodeUtf16(strCodePoints);
        return DeliverOutput(request, strOut.data(), strOut.size(), 2, pOutput);
    }
    bool bLost = false;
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
    request.nSourceUnits = strText.size() / UnitSize(GetCodePage(strFrom));
    const size_t nUnits = ConvertText(request, nullptr);
    std::string strOut(nUnits * UnitSize(GetCodePage(strTo)), '\0');
    request.nOutputUnits = nUnits;
    ConvertText(request, strOut.data());
    bLost = request.bLost;
    return strOut;
}

bool IsValidUtf8(const void* pData, size_t nLength, size_t* pnSequences)
{
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    size_t nSequences = 0;
    bool bValid = true;
    for (size_t n = 0; n < nLength && pBytes[n] != 0;)
    {
        if (pBytes[n] < 0x80)
        {
            ++n;
            continue;
        }
        ++nSequences;
        char32_t c = 0;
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
    if (!IsCharacter(c))
    {
        return false;
    }
    const int nSystem = GetSystemCodePage();
    if (nSystem == ECODEPAGE_UTF8)
    {
        AppendUtf8(strOut, c);
        return true;
    }
    bool bLost = false;
    const std::string strBytes = EncodeCodePage(nSystem, std::u32string(1, c), bLost);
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
        return std::string();
    }
    bool bLost = false;
    return ConvertString("utf-8", "", strText, bLost);
}

std::string GetSystemErrorText()
{
    const int nError = errno;
    if (nError == 0)
    {
        return std::string();
    }
    char szBuffer[256];
    std::string strText = strerror_r(nError, szBuffer, sizeof szBuffer);
    strText = strText.substr(0, std::min(strText.find_first_of("\r\n"), size_t{100}));
    return strText;
}

std::string FindDeclaredEncoding(std::string_view strText)
{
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
            return std::string();
        }
        if (token.nType == EXMLNODE_END_TAG)
        {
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
            bFirstStartTag = false;
            if (!EqualsIgnoreAsciiCase(strName, "html"))
            {
                return std::string();
            }
            continue;
        }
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
        const size_t nEnd = std::min(strContent.find_first_of(" \t\r\n;\"'", n), strContent.size());
        return strContent.substr(n, nEnd - n);
    }
}
