/*
 * Reads the tab-separated account file into a fresh map and only then moves it into the table, so
 * a failed Load keeps the old accounts. Each header name maps to a setter from Columns. The
 * exception is transponder, which Load parses itself as the map key, and Find then looks accounts
 * up by that number.
 */
#include "tools/kiteweb-sim/AccountTable.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace
{
// std::getline drops a final empty field, so one is added back: "5\t" splits into "5" and an empty
// field.
std::vector<std::string> SplitTabs(const std::string& strLine)
{
    std::vector<std::string> fields;
    std::string strField;
    std::istringstream stream(strLine);
    while (std::getline(stream, strField, '\t'))
        fields.push_back(strField);
    if (!strLine.empty() && strLine.back() == '\t')
        fields.emplace_back();
    return fields;
}

// Accepts only text that is wholly a number: "12x", " 12", "+12" and the empty text all fail.
template <typename T>
bool ParseNumber(const std::string& strText, T& nValue)
{
    const char* pEnd = strText.data() + strText.size();
    auto [p, error] = std::from_chars(strText.data(), pEnd, nValue);
    return error == std::errc() && p == pEnd;
}

using Setter = std::function<bool(SAccount&, const std::string&)>;

// Text columns take any value, so this setter never fails.
Setter TextSetter(std::string SAccount::*pMember)
{
    return [pMember](SAccount& account, const std::string& strValue)
    {
        account.*pMember = strValue;
        return true;
    };
}

// Built once on first use; "availablecredits" is the only column whose setter can refuse a value.
const std::map<std::string, Setter>& Columns()
{
    static const std::map<std::string, Setter> columns = {
        {"owner", TextSetter(&SAccount::strOwner)},
        {"firstname", TextSetter(&SAccount::strFirstName)},
        {"lastname", TextSetter(&SAccount::strLastName)},
        {"email", TextSetter(&SAccount::strEmail)},
        {"phonenumber", TextSetter(&SAccount::strPhoneNumber)},
        {"countrycode", TextSetter(&SAccount::strCountryCode)},
        {"notification_email", TextSetter(&SAccount::strNotificationEmail)},
        {"notification_text", TextSetter(&SAccount::strNotificationText)},
        {"activationdate", TextSetter(&SAccount::strActivationDate)},
        {"availablecredits", [](SAccount& account, const std::string& strValue)
         { return ParseNumber(strValue, account.nAvailableDays); }},
    };
    return columns;
}
} // namespace

bool CAccountTable::Load(const std::string& strPath, std::string& strError)
{
    std::ifstream file(strPath);
    if (!file)
    {
        strError = strPath + ": cannot be read";
        return false;
    }
    std::map<std::uint32_t, SAccount> accounts;
    std::vector<std::string> header;
    std::string strLine;
    // nLine also counts skipped lines, so error messages point at the file's real line.
    for (int nLine = 1; std::getline(file, strLine); ++nLine)
    {
        // Strips the carriage return of files with CRLF line ends.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (strLine.empty() || strLine[0] == '#')
            continue;
        const std::string strWhere = strPath + ":" + std::to_string(nLine) + ": ";
        std::vector<std::string> fields = SplitTabs(strLine);
        // The first line that is neither empty nor a comment is the header.
        if (header.empty())
        {
            for (const std::string& strName : fields)
                if (strName != "transponder" && Columns().count(strName) == 0)
                {
                    strError = strWhere + "unknown column \"" + strName + "\"";
                    return false;
                }
            header = std::move(fields);
            continue;
        }
        // Fewer fields than columns is allowed; the missing columns keep SAccount's defaults, such
        // as "0" for the notification columns.
        if (fields.size() > header.size())
        {
            strError = strWhere + "more fields than columns";
            return false;
        }
        SAccount account;
        std::uint32_t nTransponder = 0;
        bool bNumbered = false;
        for (std::size_t i = 0; i < fields.size(); ++i)
        {
            const bool bOk = header[i] == "transponder"
                                 ? (bNumbered = ParseNumber(fields[i], nTransponder))
                                 : Columns().at(header[i])(account, fields[i]);
            if (!bOk)
            {
                strError = strWhere + "bad " + header[i] + " \"" + fields[i] + "\"";
                return false;
            }
        }
        // This also refuses every data line when the header has no transponder column.
        if (!bNumbered)
        {
            strError = strWhere + "no transponder number";
            return false;
        }
        // A transponder number given twice keeps the account from the later line.
        accounts[nTransponder] = std::move(account);
    }
    m_accounts = std::move(accounts);
    return true;
}

// The returned pointer points into the table and is no longer valid after the next successful Load
// replaces it.
SAccount* CAccountTable::Find(std::uint32_t nTransponder)
{
    const auto it = m_accounts.find(nTransponder);
    return it == m_accounts.end() ? nullptr : &it->second;
}

const SAccount* CAccountTable::Find(std::uint32_t nTransponder) const
{
    const auto it = m_accounts.find(nTransponder);
    return it == m_accounts.end() ? nullptr : &it->second;
}
