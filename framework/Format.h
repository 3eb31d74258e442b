#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Text helpers for the program's time values: signed 64-bit microseconds or seconds since
// 1970-01-01 00:00:00 of local wall-clock time, carried as though UTC and broken down with the
// UTC functions. The time functions write into the caller's buffer and return it.

// The mark of a missing time value.
constexpr int64_t kNoTime = INT64_MAX;

// "[-][h:]mm:ss" style time text with 0 to 4 decimals (-1: the package's default, 3). Values
// above 50 days count as date-times and show their time of day only; shorter ones are durations
// and keep all their hours. kNoTime gives the empty text.
char* FormatMicroseconds(char* pszBuffer, std::size_t nSize, int64_t nValue, int nDecimals = -1);

// strftime of the UTC breakdown of nTime; the empty text when it cannot be broken down or the
// result does not fit.
char* FormatDateTime(char* pszBuffer, std::size_t nSize, const char* pszFormat, int64_t nTime);

// FormatDateTime of LocalSeconds().
char* FormatNow(char* pszBuffer, std::size_t nSize, const char* pszFormat);

// The strftime format of the long date for a language id (Japanese and two Chinese variants
// put the year first).
const char* LongDateFormat(int nLanguageId);

// The long date of nTime in the order of language nLanguageId. The month and weekday names come
// from the LC_TIME locale. (localisation/Languages.h adds the form that takes the current
// language of the catalogue.)
char* FormatLongDate(char* pszBuffer, std::size_t nSize, int64_t nTime, int nLanguageId);

// Cuts strText to at most nMax bytes without splitting a UTF-8 sequence.
void TruncateUtf8(std::string& strText, std::size_t nMax);

// The text with < & > ' " replaced by their XML entities.
std::string XmlEscape(const char* pszText);

// A diagnostic line on standard error (printf-style, at most 2047 characters).
void ReportError(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
