#pragma once

// The language id the main window starts with when the settings file names none: the user's
// interface language when a language file for it ships (German 1031, Spanish 1034, French
// 1036, Italian 1040, Japanese 1041, Dutch 1043, Russian 1049), else English (9).

// From a POSIX locale name such as "de_DE.UTF-8", "fr" or "C".
int DefaultLanguageId(const char* pszLocaleName);

// From the process environment: the first non-empty of LC_ALL, LC_MESSAGES and LANG (the
// first entry of LANGUAGE comes before them when it is set and the locale is not "C").
int UserInterfaceLanguageId();
