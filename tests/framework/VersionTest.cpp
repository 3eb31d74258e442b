/*
 * Checks IsNewerVersion on pairs of announced and running version strings, each row saying whether
 * the announced one counts as newer. The rows show that fields compare as numbers, so 1.10.0 beats
 * 1.9.9, that missing trailing fields equal zero, and that any malformed or empty text on either
 * side gives not newer.
 */
#include "framework/Version.h"

#include <gtest/gtest.h>

#include <string>

TEST(VersionTest, VersionsAreComparedAsDottedNumbers)
{
    struct SCase
    {
        const char* pszAnnounced;
        const char* pszRunning;
        bool bNewer;
    };
    const SCase kCases[] = {
        {"1.1.4", "1.1.3", true},    {"1.2", "1.1.3", true},      {"1.10.0", "1.9.9", true},
        {"2", "1.99.99", true},      {"1.1.3.1", "1.1.3", true},  {"1.1.3", "1.1.3", false},
        {"1.1.3.0", "1.1.3", false}, {"1.1.2", "1.1.3", false},   {"1.0.10", "1.1.3", false},
        {"01.1.4", "1.1.3", true},   {"", "1.1.3", false},        {"1.1.4a", "1.1.3", false},
        {"1..4", "1.1.3", false},    {" 1.1.4", "1.1.3", false},  {"1.1.4.", "1.1.3", false},
        {"-1", "1.1.3", false},      {"1.1.4\n", "1.1.3", false}, {"9999999999", "1", false},
        {"1.1.4", "", false},
    };
    for (const SCase& c : kCases)
    {
        SCOPED_TRACE(std::string(c.pszAnnounced) + " over " + c.pszRunning);
        EXPECT_EQ(IsNewerVersion(c.pszAnnounced, c.pszRunning), c.bNewer);
    }
}
