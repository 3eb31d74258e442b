/*
 * Tests CFormatSignature, which reduces a printf format to the list of argument types it consumes.
 * Matches compares a translation's list with the English one. The rows show that flags, width,
 * literal text, %% and %d against %i or %u do not matter. A different argument count or type, a
 * length modifier, %n, *, mixed or repeated positions, a stray % or an unknown conversion make a
 * mismatch.
 */
#include "localisation/FormatSignature.h"

#include <gtest/gtest.h>

TEST(FormatSignature, MatchesFormatsThatTakeTheSameArguments)
{
    const struct
    {
        const char* pszEnglish;
        const char* pszTranslation;
        bool bMatches;
    } rows[] = {
        {"Number: %d\r\nType: %s", "Nummer: %d\r\nTyp: %s", true},
        {"Unknown error (code: %d)", "Fehler %i (100%%)", true},
        {"%s %s", "%2$s %1$s", true},
        {"Days", "Tage", true},
        {"Battery left: %d day(s) %s", "%1$d Tage %2$s", true},
        {"Version: %d", "Version: %05d", true},
        {"Version: %d", "Version: %u", true},
        {"Number: %d (%s)", "Nummer: %s (%s)", false},
        {"Number: %d", "Nummer", false},
        {"Number", "Nummer %d", false},
        {"Number: %d", "Nummer: %d %d", false},
        {"%d", "%ld", false},
        {"%s", "%n", false},
        {"%d", "%*d", false},
        {"%s %s", "%2$s %s", false},
        {"%s %s", "%2$s %2$s", false},
        {"%d", "%", false},
        {"%d", "%d%", false},
        {"%s", "%y", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.pszEnglish) + " / " + row.pszTranslation);
        // The translation's signature is the receiver and the English one the argument, the same
        // order the shipped language check uses.
        EXPECT_EQ(CFormatSignature(row.pszTranslation).Matches(CFormatSignature(row.pszEnglish)),
                  row.bMatches);
    }
}

TEST(FormatSignature, ArgumentsInOrder)
{
    const CFormatSignature signature("%3$s %1$lld %2$.2f %%");
    ASSERT_TRUE(signature.IsValid());
    using E = CFormatSignature::EArgument;
    // Arguments come back ordered by position, not by where they stand in the text: %1$lld, %2$.2f
    // and %3$s give long long, double, string, and %% adds none.
    EXPECT_EQ(signature.GetArguments(),
              (std::vector<E>{CFormatSignature::EARG_LONGLONG, CFormatSignature::EARG_DOUBLE,
                              CFormatSignature::EARG_STRING}));
    // Positions count from 1, so %0$s is invalid, while an empty format is valid and takes no
    // arguments.
    EXPECT_FALSE(CFormatSignature("%0$s").IsValid());
    EXPECT_TRUE(CFormatSignature("").IsValid());
}
