/*
 * Tests CRegistrationInfo's record operations on a fully filled sample. Reset clears every text,
 * both choices and the known flag. IsComplete needs first name, last name and email each to hold
 * something besides spaces. CopyFrom takes every text and choice from another record but keeps the
 * target's own known flag.
 */
#include "dialogs/RegistrationInfo.h"

#include <gtest/gtest.h>

namespace
{

// Every field is non-empty or true, so each test can see whether a field changed or survived.
CRegistrationInfo FilledRecord()
{
    CRegistrationInfo info;
    info.m_strOwnerName = "Ada Lovelace";
    info.m_strFirstName = "Ada";
    info.m_strLastName = "Lovelace";
    info.m_strEmail = "ada@example.org";
    info.m_strPhoneNumber = "+441234567";
    info.m_strCountryCode = "44";
    info.m_bNotifyEmail = true;
    info.m_bNotifyText = true;
    info.m_bKnown = true;
    return info;
}

TEST(RegistrationInfo, ResetEmptiesEverythingAndForgetsKnown)
{
    CRegistrationInfo info = FilledRecord();
    info.Reset();
    EXPECT_EQ(info.m_strOwnerName, "");
    EXPECT_EQ(info.m_strFirstName, "");
    EXPECT_EQ(info.m_strLastName, "");
    EXPECT_EQ(info.m_strEmail, "");
    EXPECT_EQ(info.m_strPhoneNumber, "");
    EXPECT_EQ(info.m_strCountryCode, "");
    EXPECT_FALSE(info.m_bNotifyEmail);
    EXPECT_FALSE(info.m_bNotifyText);
    EXPECT_FALSE(info.m_bKnown);
    // An emptied record counts as incomplete.
    EXPECT_FALSE(info.IsComplete());
}

TEST(RegistrationInfo, CompletenessNeedsNamesAndEmailBeyondSpaces)
{
    struct SCase
    {
        const char* pszFirst;
        const char* pszLast;
        const char* pszEmail;
        bool bComplete;
    };
    // Each false row blanks one required entry; the fifth shows that single characters padded with
    // spaces are enough.
    const SCase cases[] = {
        {"Ada", "Lovelace", "ada@example.org", true},
        {"   ", "Lovelace", "ada@example.org", false},
        {"Ada", "", "ada@example.org", false},
        {"Ada", "Lovelace", " ", false},
        {" Ada ", " L ", " a ", true},
        // Only the space is trimmed: a tab is content.
        {"\t", "Lovelace", "ada@example.org", true},
    };
    for (const SCase& c : cases)
    {
        // The rows have no names, so the three entries joined with "|" identify a failing row.
        SCOPED_TRACE(std::string(c.pszFirst) + "|" + c.pszLast + "|" + c.pszEmail);
        CRegistrationInfo info;
        info.m_strFirstName = c.pszFirst;
        info.m_strLastName = c.pszLast;
        info.m_strEmail = c.pszEmail;
        EXPECT_EQ(info.IsComplete(), c.bComplete);
    }
}

TEST(RegistrationInfo, CopyFromTakesTextsAndChoicesButNotKnown)
{
    const CRegistrationInfo source = FilledRecord();
    CRegistrationInfo target;
    target.CopyFrom(source);
    // Stays false even though the source's m_bKnown is true.
    EXPECT_FALSE(target.m_bKnown);
    EXPECT_EQ(target.m_strOwnerName, source.m_strOwnerName);
    EXPECT_EQ(target.m_strFirstName, source.m_strFirstName);
    EXPECT_EQ(target.m_strLastName, source.m_strLastName);
    EXPECT_EQ(target.m_strEmail, source.m_strEmail);
    EXPECT_EQ(target.m_strPhoneNumber, source.m_strPhoneNumber);
    EXPECT_EQ(target.m_strCountryCode, source.m_strCountryCode);
    EXPECT_TRUE(target.m_bNotifyEmail);
    EXPECT_TRUE(target.m_bNotifyText);

    // A known target stays known when it takes an unknown record's contents.
    CRegistrationInfo known = FilledRecord();
    known.CopyFrom(CRegistrationInfo());
    EXPECT_TRUE(known.m_bKnown);
    // The contents still arrive: the default record's empty first name replaces "Ada".
    EXPECT_EQ(known.m_strFirstName, "");
}

} // namespace
