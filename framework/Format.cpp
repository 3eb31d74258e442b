/*
 * Turns the program's microsecond and second time values into text in caller buffers, and offers
 * small string helpers. FormatMicroseconds splits a value into hours, minutes, seconds and a
 * fraction, while FormatNow and FormatLongDate go through FormatDateTime, which breaks seconds
 * down with gmtime_r and strftime.
 */
#include "framework/Format.h"

#include "framework/Package.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
constexpr int64_t kMicrosecondsPerDay = 86'400'000'000;
constexpr int64_t kDurationDays = 50;

// Empties a usable buffer, so the failure paths hand back the empty text.
char* Clear(char* pszBuffer, std::size_t nSize)
{
    if (pszBuffer && nSize > 0)
        pszBuffer[0] = '\0';
    return pszBuffer;
}
} // namespace

char* FormatMicroseconds(char* pszBuffer, std::size_t nSize, int64_t nValue, int nDecimals)
{
    if (!pszBuffer || nSize == 0)
        return pszBuffer;
    if (nDecimals == -1)
        nDecimals = g_pPackage ? g_pPackage->GetTimeDecimals() : 3;
    if (nValue == kNoTime)
        return Clear(pszBuffer, nSize);

    // Only values above 50 days lose their whole days: 51 days and 10 hours leaves 10 hours, shown
    // as 10:00:00 before the decimals. Negative values give nDays of 0 or less and stay whole.
    const int64_t nDays = nValue / kMicrosecondsPerDay;
    if (nDays > kDurationDays)
        nValue -= nDays * kMicrosecondsPerDay;

    const char* pszSign = nValue < 0 ? "-" : "";
    // Unsigned magnitude: the most negative value has no signed absolute value.
    const uint64_t nMagnitude = nValue < 0 ? 0 - static_cast<uint64_t>(nValue) : nValue;
    // For 3,725,500,000 the fraction is 500,000, the seconds 3725 % 60 = 5, the minutes 62 % 60 =
    // 2 and the hours 1, which gives "1:02:05.500" with 3 decimals.
    const auto nFraction = static_cast<unsigned>(nMagnitude % 1'000'000);
    const auto nSeconds = static_cast<unsigned>(nMagnitude / 1'000'000 % 60);
    const auto nMinutes = static_cast<unsigned>(nMagnitude / 60'000'000 % 60);
    const uint64_t nHours = nMagnitude / 3'600'000'000;

    int nUsed = 0;
    if (nHours != 0)
        nUsed = std::snprintf(pszBuffer, nSize, "%s%" PRIu64 ":%02u:%02u", pszSign, nHours,
                              nMinutes, nSeconds);
    else if (nMinutes != 0)
        nUsed = std::snprintf(pszBuffer, nSize, "%s%u:%02u", pszSign, nMinutes, nSeconds);
    else
        nUsed = std::snprintf(pszBuffer, nSize, "%s%u", pszSign, nSeconds);
    // A failed or cut whole part is returned as snprintf left it, without decimals.
    if (nUsed < 0 || static_cast<std::size_t>(nUsed) >= nSize)
        return pszBuffer;

    char* pszEnd = pszBuffer + nUsed;
    const std::size_t nLeft = nSize - static_cast<std::size_t>(nUsed);
    // Decimals are cut, not rounded, and any count other than 1 to 4 shows none.
    switch (nDecimals)
    {
    case 1:
        std::snprintf(pszEnd, nLeft, ".%u", nFraction / 100'000);
        break;
    case 2:
        std::snprintf(pszEnd, nLeft, ".%02u", nFraction / 10'000);
        break;
    case 3:
        std::snprintf(pszEnd, nLeft, ".%03u", nFraction / 1'000);
        break;
    case 4:
        std::snprintf(pszEnd, nLeft, ".%04u", nFraction / 100);
        break;
    default:
        break;
    }
    return pszBuffer;
}

char* FormatDateTime(char* pszBuffer, std::size_t nSize, const char* pszFormat, int64_t nTime)
{
    if (!pszBuffer || nSize == 0)
        return pszBuffer;
    // A value that time_t cannot hold fails the comparison and gives the empty text.
    const auto nSeconds = static_cast<time_t>(nTime);
    tm broken{};
    if (!pszFormat || nSeconds != nTime || !gmtime_r(&nSeconds, &broken))
        return Clear(pszBuffer, nSize);
    // strftime returns 0 when the result does not fit, and the buffer's content is then
    // unspecified, so it is emptied.
    if (std::strftime(pszBuffer, nSize, pszFormat, &broken) == 0)
        Clear(pszBuffer, nSize);
    return pszBuffer;
}

char* FormatNow(char* pszBuffer, std::size_t nSize, const char* pszFormat)
{
    return FormatDateTime(pszBuffer, nSize, pszFormat, LocalSeconds());
}

const char* LongDateFormat(int nLanguageId)
{
    switch (nLanguageId)
    {
    case 1041:
        return "%Y %B %d %A";
    case 2052:
    case 3076:
        return "%Y-%m-%d";
    default:
        return "%A %d %B %Y";
    }
}

char* FormatLongDate(char* pszBuffer, std::size_t nSize, int64_t nTime, int nLanguageId)
{
    return FormatDateTime(pszBuffer, nSize, LongDateFormat(nLanguageId), nTime);
}

void TruncateUtf8(std::string& strText, std::size_t nMax)
{
    if (strText.size() <= nMax)
        return;
    std::size_t nEnd = nMax;
    // Steps back over continuation bytes (10xxxxxx) so the cut falls before a lead byte: "aé" (61
    // C3 A9) cut to 2 bytes becomes "a".
    while (nEnd > 0 && (static_cast<unsigned char>(strText[nEnd]) & 0xC0) == 0x80)
        --nEnd;
    strText.resize(nEnd);
}

std::string XmlEscape(const char* pszText)
{
    std::string strResult;
    if (!pszText)
        return strResult;
    const std::size_t nLength = std::strlen(pszText);
    // Reserves room for the text plus some entities, to limit regrowth while appending.
    strResult.reserve(nLength + nLength / 10 + 7);
    for (const char* p = pszText; *p; ++p)
    {
        switch (*p)
        {
        case '<':
            strResult += "&lt;";
            break;
        case '&':
            strResult += "&amp;";
            break;
        case '>':
            strResult += "&gt;";
            break;
        case '\'':
            strResult += "&apos;";
            break;
        case '"':
            strResult += "&quot;";
            break;
        default:
            strResult += *p;
            break;
        }
    }
    return strResult;
}

void ReportError(const char* pszFormat, ...)
{
    char szText[2048];
    va_list args;
    va_start(args, pszFormat);
    // vsnprintf cuts longer reports to 2047 characters; a negative result means formatting failed,
    // and then nothing is printed.
    const int nUsed = std::vsnprintf(szText, sizeof szText, pszFormat, args);
    va_end(args);
    if (nUsed < 0)
        return;
    const std::size_t nLength = std::strlen(szText);
    // One line per report on standard error, whether or not the caller ended it.
    std::fprintf(stderr, "%s%s", szText, nLength > 0 && szText[nLength - 1] == '\n' ? "" : "\n");
}
