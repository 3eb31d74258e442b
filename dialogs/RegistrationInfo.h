#pragma once

#include <string>

// The owner record of one transponder as the web service keeps it: names, contact and the
// two notification choices. The main window holds one (filled from the subscription
// information); the owner form holds its own copy to edit.
//
// Texts are byte strings as the edit controls and the web service deliver them.
class CRegistrationInfo
{
public:
    CRegistrationInfo() { Reset(); }
    virtual ~CRegistrationInfo() = default;

    CRegistrationInfo(const CRegistrationInfo&) = default;
    CRegistrationInfo& operator=(const CRegistrationInfo&) = default;

    // Every text empty, both choices off, not known.
    void Reset();

    // True when first name, last name and e-mail address each hold more than spaces.
    bool IsComplete() const;

    // Copies the six texts and the two choices; the known flag stays as it is.
    void CopyFrom(const CRegistrationInfo& other);

    std::string m_strOwnerName;   // full name as shown: first name, a space, last name
    std::string m_strFirstName;   // web attribute "firstname"
    std::string m_strLastName;    // web attribute "lastname"
    std::string m_strEmail;       // web attribute "email"
    std::string m_strPhoneNumber; // web attribute "phonenumber"
    std::string m_strCountryCode; // web attribute "countrycode"
    bool m_bNotifyEmail = false;  // web attribute "notification_email"
    bool m_bNotifyText = false;   // web attribute "notification_text"
    // Set when the web service's subscription information has been taken in; cleared when the
    // record must be read again.
    bool m_bKnown = false;
};
