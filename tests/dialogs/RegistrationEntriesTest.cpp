/*
 * Drives the registration form's entry checks through a table. Each row fills every entry of a
 * fresh CRegistrationEntries, runs Clean and then Check, and compares the returned list of error
 * label names, in order, with the row's expectation. A second test checks that StoreIn copies the
 * cleaned names, email, phone number and notification choices into a CRegistrationInfo. It also
 * checks that the record's own country code, owner name and known flag are left as they were.
 */
#include "dialogs/RegistrationEntries.h"
#include "dialogs/RegistrationInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Errors = std::vector<std::string>;

// One table row: a name for failure reports, the six entries as typed, and the error label names
// Check should return in that order; an empty list means every entry passes.
struct SEntriesCase
{
    // Handed to SCOPED_TRACE so a failing expectation names its row.
    const char* pszName;
    std::string strFirstName;
    std::string strLastName;
    std::string strEmail;
    std::string strPhone;
    std::string strCountryCode;
    // The text-notification tick. Ticked, an empty phone number is an error. Unticked with an
    // empty phone number, neither phone nor country code is checked, so even "+x" passes.
    bool bNotifyText;
    Errors expected;
};

// Values that pass their own checks, shared by the rows so each row varies only the entry it is
// about.
const std::string kFirst = "Ada";
const std::string kLast = "Lovelace";
const std::string kEmail = "ada@example.org";

// One row per fact; the other entries are valid so only the row's subject can fail.
const SEntriesCase kCases[] = {
    {"AllValid", kFirst, kLast, kEmail, "", "", false, {}},
    {"SpacesOnlyFirstNameIsTooShort",
     "   ",
     kLast,
     kEmail,
     "",
     "",
     false,
     {"kiteLabel_FirstNameTooSmall"}},
    {"EmptyLastNameIsTooShort", kFirst, "", kEmail, "", "", false, {"kiteLabel_LastNameTooSmall"}},
    {"AccentedSmallLettersAndHyphenPass",
     "Zoë-Inés",
     "Müller çñîàèìòùáéíóúëïöüä",
     kEmail,
     "",
     "",
     false,
     {}},
    {"ApostropheFails", kFirst, "O'Brien", kEmail, "", "", false, {"kiteLabel_LastNameInvalid"}},
    {"CapitalAccentedLetterFails",
     "Émile",
     kLast,
     kEmail,
     "",
     "",
     false,
     {"kiteLabel_FirstNameInvalid"}},
    {"AccentedLetterOutsideTheSetFails",
     "Łukasz",
     kLast,
     kEmail,
     "",
     "",
     false,
     {"kiteLabel_FirstNameInvalid"}},
    {"InvalidUtf8Fails", "Ad\xC3", kLast, kEmail, "", "", false, {"kiteLabel_FirstNameInvalid"}},
    {"DigitInNameFails", kFirst, "Lovelace2", kEmail, "", "", false, {"kiteLabel_LastNameInvalid"}},
    {"NameOf255BytesPasses", std::string(255, 'a'), kLast, kEmail, "", "", false, {}},
    {"NameOf256BytesFails",
     std::string(256, 'a'),
     kLast,
     kEmail,
     "",
     "",
     false,
     {"kiteLabel_FirstNameInvalid"}},
    // 128 two-byte letters: 128 characters, but 256 bytes.
    {"LengthCountsBytes",
     kFirst,
     []
     {
         std::string s;
         // 128 × 2 bytes = 256, one byte past the limit the 255- and 256-byte rows pin down,
         // though 128 characters would be far under it.
         for (int i = 0; i < 128; ++i)
             s += "é";
         return s;
     }(),
     kEmail,
     "",
     "",
     false,
     {"kiteLabel_LastNameInvalid"}},
    {"ShortestAddressPasses", kFirst, kLast, "a@b.cd", "", "", false, {}},
    {"FiveByteAddressFails", kFirst, kLast, "a@b.c", "", "", false, {"kiteLabel_EmailInvalid"}},
    {"DotAsLastByteAfterAtFails",
     kFirst,
     kLast,
     "ab@cde.",
     "",
     "",
     false,
     {"kiteLabel_EmailInvalid"}},
    {"LeadingDotFails", kFirst, kLast, ".a@b.cd", "", "", false, {"kiteLabel_EmailInvalid"}},
    {"SecondAtSignFails", kFirst, kLast, "a@b@c.de", "", "", false, {"kiteLabel_EmailInvalid"}},
    {"NoDotAfterAtFails", kFirst, kLast, "a.b@cdef", "", "", false, {"kiteLabel_EmailInvalid"}},
    {"AtSignFirstFails", kFirst, kLast, "@abc.de", "", "", false, {"kiteLabel_EmailInvalid"}},
    {"AtSignTooLateFails", kFirst, kLast, "abcde@.f", "", "", false, {"kiteLabel_EmailInvalid"}},
    {"InnerSpaceInAddressPasses", kFirst, kLast, "ada l@example.org", "", "", false, {}},
    {"AccentedAddressPasses", kFirst, kLast, "zoë@example.org", "", "", false, {}},
    {"PlusInAddressFails",
     kFirst,
     kLast,
     "ada+kite@example.org",
     "",
     "",
     false,
     {"kiteLabel_EmailInvalid"}},
    {"SurroundingSpacesAreTrimmed",
     "  Ada ",
     " Lovelace  ",
     "  ada@example.org ",
     "",
     "",
     false,
     {}},
    {"NoPhoneCheckWhenUntickedAndEmpty", kFirst, kLast, kEmail, "", "+x", false, {}},
    {"TickedWithoutPhoneFails", kFirst, kLast, kEmail, "", "", true, {"kiteLabel_PhoneNrInvalid"}},
    {"PhoneWithSpacesAndHyphensPasses", kFirst, kLast, kEmail, "+44 20-7946 0958", "44", true, {}},
    {"PhoneCheckedWhenTypedThoughUnticked",
     kFirst,
     kLast,
     kEmail,
     "12a4",
     "",
     false,
     {"kiteLabel_PhoneNrInvalid"}},
    {"PlusNotFirstFails",
     kFirst,
     kLast,
     kEmail,
     "0044+123",
     "",
     true,
     {"kiteLabel_PhoneNrInvalid"}},
    {"ThreeDigitsFail", kFirst, kLast, kEmail, "1-2 3", "", true, {"kiteLabel_PhoneNrInvalid"}},
    {"FourDigitsPass", kFirst, kLast, kEmail, "1234", "", true, {}},
    {"ThirtyTwoDigitsPass", kFirst, kLast, kEmail, std::string(32, '9'), "", true, {}},
    {"ThirtyThreeDigitsFail",
     kFirst,
     kLast,
     kEmail,
     std::string(33, '9'),
     "",
     true,
     {"kiteLabel_PhoneNrInvalid"}},
    {"CountryCodeWithLeadingPlusAndSpacesPasses",
     kFirst,
     kLast,
     kEmail,
     "12345",
     " + +1234",
     true,
     {}},
    {"CountryCodeOfFiveDigitsFails",
     kFirst,
     kLast,
     kEmail,
     "12345",
     "12345",
     true,
     {"kiteLabel_CountryCodeInvalid"}},
    {"CountryCodeOfOnlyPlusFails",
     kFirst,
     kLast,
     kEmail,
     "12345",
     "+",
     true,
     {"kiteLabel_CountryCodeInvalid"}},
    {"CountryCodeWithLetterFails",
     kFirst,
     kLast,
     kEmail,
     "12345",
     "4a",
     true,
     {"kiteLabel_CountryCodeInvalid"}},
    {"EveryErrorAtOnceInOrder",
     "",
     "O'Brien",
     "x",
     "12",
     "12345",
     true,
     {"kiteLabel_FirstNameTooSmall", "kiteLabel_LastNameInvalid", "kiteLabel_EmailInvalid",
      "kiteLabel_PhoneNrInvalid", "kiteLabel_CountryCodeInvalid"}},
};

// One test walks every row; EXPECT_EQ rather than ASSERT lets all failing rows be reported in a
// single run.
TEST(RegistrationEntries, ChecksEveryEntryAndListsTheFailuresInOrder)
{
    for (const SEntriesCase& row : kCases)
    {
        // All rows share one test, so this tags any failure below with the row's name.
        SCOPED_TRACE(row.pszName);
        // A fresh object per row, so nothing set by one row leaks into the next.
        CRegistrationEntries entries;
        entries.m_strFirstName = row.strFirstName;
        entries.m_strLastName = row.strLastName;
        entries.m_strEmail = row.strEmail;
        entries.m_strPhoneNumber = row.strPhone;
        entries.m_strCountryCode = row.strCountryCode;
        entries.m_bNotifyText = row.bNotifyText;
        // Every row runs Clean before Check, and the expectations describe cleaned entries: "   "
        // as a first name reports TooSmall, not Invalid, and padded entries pass.
        entries.Clean();
        // The whole vector is compared, so an extra error fails a row as surely as a missing one.
        // The order must also match: first name, last name, email, phone, country code, as
        // EveryErrorAtOnceInOrder lists.
        EXPECT_EQ(entries.Check(), row.expected);
    }
}

TEST(RegistrationEntries, StoresTheCleanedEntriesAndKeepsCountryCodeAndOwnerName)
{
    CRegistrationEntries entries;
    entries.m_strFirstName = "  Zoë ";
    entries.m_strLastName = " Müller-Lüdenscheidt";
    entries.m_strEmail = " zoe@example.org  ";
    // Spaces and hyphens inside the number are dropped on the way into the record: " +49 30-1234
    // 567 " arrives as "+49301234567".
    entries.m_strPhoneNumber = " +49 30-1234 567 ";
    // Differs from the record's "49", so the test can see which value StoreIn leaves in place.
    entries.m_strCountryCode = "99";
    entries.m_bNotifyEmail = true;
    entries.m_bNotifyText = false;
    entries.Clean();
    // ASSERT rather than EXPECT: if these entries fail their checks, the StoreIn expectations
    // below would be testing rejected input.
    ASSERT_TRUE(entries.Check().empty());

    // The record starts with values that differ from the entries', so each expectation shows which
    // side a field came from.
    CRegistrationInfo info;
    info.m_strOwnerName = "Zoe Mueller";
    info.m_strCountryCode = "49";
    info.m_bNotifyText = true;
    info.m_bKnown = true;
    entries.StoreIn(info);
    EXPECT_EQ(info.m_strFirstName, "Zoë");
    EXPECT_EQ(info.m_strLastName, "Müller-Lüdenscheidt");
    EXPECT_EQ(info.m_strEmail, "zoe@example.org");
    EXPECT_EQ(info.m_strPhoneNumber, "+49301234567");
    EXPECT_TRUE(info.m_bNotifyEmail);
    // The entries' false replaces the record's earlier true.
    EXPECT_FALSE(info.m_bNotifyText);
    // Country code, owner name and known flag keep the record's values after StoreIn.
    EXPECT_EQ(info.m_strCountryCode, "49");
    EXPECT_EQ(info.m_strOwnerName, "Zoe Mueller");
    EXPECT_TRUE(info.m_bKnown);
}

} // namespace
