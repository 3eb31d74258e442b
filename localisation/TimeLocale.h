#pragma once

#include <string>
#include <vector>

// The time locale (LC_TIME) follows the chosen language, so that dates show its month and
// weekday names. Languages are named by their English name, the locale name of their entry
// ("German"); a name that already is a POSIX locale ("de_AT.UTF-8") is taken as it is.

// POSIX locales to try for the language, best first (UTF-8 ones; "C.UTF-8" and "C" last).
std::vector<std::string> TimeLocaleCandidates(const std::string& strLanguage);

// Sets LC_TIME to the first candidate installed and returns its name ("C" at worst).
// Process-wide: call it from the user-interface thread only.
std::string SetTimeLocale(const std::string& strLanguage);
