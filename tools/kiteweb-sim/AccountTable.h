#pragma once

#include <cstdint>
#include <map>
#include <string>

// One transponder's account at the simulated web service: its owner and the subscription days
// bought but not yet put onto the transponder.
struct SAccount
{
    std::string strOwner;
    std::string strFirstName;
    std::string strLastName;
    std::string strEmail;
    std::string strPhoneNumber;
    std::string strCountryCode;
    std::string strNotificationEmail = "0";
    std::string strNotificationText = "0";
    int nAvailableDays = 0;
    std::string strActivationDate; //!< seconds since 1970 as text; empty: never activated
};

// The accounts by transponder number, read from a tab-separated file: a header line naming the
// columns (any order; "transponder" is required, unknown ones are refused), then one account a
// line. Lines starting with "#" and empty lines are skipped. Columns: transponder, owner,
// firstname, lastname, email, phonenumber, countrycode, notification_email, notification_text,
// availablecredits, activationdate.
class CAccountTable
{
public:
    // Replaces the table by the file's accounts. False with strError (file and line) on error;
    // the table is then unchanged.
    bool Load(const std::string& strPath, std::string& strError);

    SAccount* Find(std::uint32_t nTransponder);
    const SAccount* Find(std::uint32_t nTransponder) const;
    SAccount& Add(std::uint32_t nTransponder) { return m_accounts[nTransponder]; }
    std::size_t GetCount() const { return m_accounts.size(); }

private:
    std::map<std::uint32_t, SAccount> m_accounts;
};
