/*
 * Resets, tests and copies the owner record. The constructor runs Reset, so a new record starts
 * with empty texts, both choices off and not known.
 */
#include "dialogs/RegistrationInfo.h"

namespace
{

// Only the space counts: a tab or line break is content the web service sent.
bool HoldsMoreThanSpaces(const std::string& strText)
{
    return strText.find_first_not_of(' ') != std::string::npos;
}

} // namespace

void CRegistrationInfo::Reset()
{
    m_strOwnerName.clear();
    m_strFirstName.clear();
    m_strLastName.clear();
    m_strEmail.clear();
    m_strPhoneNumber.clear();
    m_strCountryCode.clear();
    m_bNotifyEmail = false;
    m_bNotifyText = false;
    // Unlike CopyFrom, Reset also clears the known flag, so a reset record counts as not taken in.
    m_bKnown = false;
}

bool CRegistrationInfo::IsComplete() const
{
    return HoldsMoreThanSpaces(m_strFirstName) && HoldsMoreThanSpaces(m_strLastName) &&
           HoldsMoreThanSpaces(m_strEmail);
}

void CRegistrationInfo::CopyFrom(const CRegistrationInfo& other)
{
    m_strOwnerName = other.m_strOwnerName;
    m_strFirstName = other.m_strFirstName;
    m_strLastName = other.m_strLastName;
    m_strEmail = other.m_strEmail;
    m_strPhoneNumber = other.m_strPhoneNumber;
    m_strCountryCode = other.m_strCountryCode;
    m_bNotifyEmail = other.m_bNotifyEmail;
    m_bNotifyText = other.m_bNotifyText;
}
