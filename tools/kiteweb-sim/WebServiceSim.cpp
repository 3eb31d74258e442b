/*
 * Simulates the web service over HTTP paths. Handle dispatches each request under m_mutex: it
 * first applies the scenario's redirects and faults, then answers version, time, device records,
 * owner data and installer downloads. Requests on kControlPath change the scenario or credit
 * accounts through SetOption and Credit. Device records are decoded and answered with CSimRecord
 * and the shared secret. An activation is kept in m_pending from the request until the device
 * reports the new end time. Stall faults are coordinated by TakeFault, HoldStalled and Release
 * through m_changed.
 */
#include "tools/kiteweb-sim/WebServiceSim.h"

#include "tools/kiteweb-sim/InstallerSigner.h"

#include "framework/Format.h"
#include "tools/kite-records/SimRecord.h"
#include "xml/XmlDocument.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

namespace
{
// Activations add whole days, in seconds, to the 32-bit end time.
constexpr std::int64_t kSecondsPerDay = 86400;

// Reply message types of the service.
enum EReplyType : int
{
    ERT_VERSION = 1,
    ERT_FRAMES = 2,
    ERT_SUBSCRIPTION = 3,
    ERT_ERROR_REPORT = 4,
    ERT_CRADLE_CONFIRMED = 5,
    ERT_ACTIVATION_RETRY = 6,
    ERT_SERVER_TIME = 7,
    ERT_ACTIVATION_FAILED = 9,
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Builds one empty message element with escaped attribute values; Message(4, {{"result", "1"}})
// ends in <message type="4" result="1"/>.
std::string Message(int nType, const Attributes& attributes = {})
{
    std::string strText = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<message type=\"" +
                          std::to_string(nType) + "\"";
    for (const auto& [strName, strValue] : attributes)
        strText += " " + strName + "=\"" + XmlEscape(strValue.c_str()) + "\"";
    return strText + "/>";
}

// Only the body is set; status and content type keep SWebReply's defaults.
SWebReply XmlReply(std::string strBody)
{
    SWebReply reply;
    reply.strBody = std::move(strBody);
    return reply;
}

SWebReply ErrorReport(bool bOk)
{
    return XmlReply(Message(ERT_ERROR_REPORT, {{"result", bOk ? "1" : "0"}}));
}

// A missing field gives the empty text, which then fails decoding like any bad request.
std::string Field(const std::multimap<std::string, std::string>& fields, const char* pszName)
{
    const auto it = fields.find(pszName);
    return it == fields.end() ? std::string() : it->second;
}

// Sizes the vector from a first call without a buffer, then decodes into it and shrinks it to the
// count the second call returns.
std::vector<std::uint8_t> DecodeBase64(const std::string& strText)
{
    std::vector<std::uint8_t> bytes(CXmlDocument::DecodeBase64(strText, nullptr, 0));
    if (!bytes.empty())
        bytes.resize(CXmlDocument::DecodeBase64(strText, bytes.data(), bytes.size()));
    return bytes;
}

// Any other spelling fails and leaves bValue as it was.
bool ParseBool(const std::string& strValue, bool& bValue)
{
    if (strValue == "1" || strValue == "true" || strValue == "on" || strValue == "yes")
        bValue = true;
    else if (strValue == "0" || strValue == "false" || strValue == "off" || strValue == "no")
        bValue = false;
    else
        return false;
    return true;
}

// The whole text must be a number. Signed types accept a leading minus, so time-offset "-3600"
// puts the service clock an hour back.
template <typename T>
bool ParseNumber(const std::string& strText, T& nValue)
{
    const char* pEnd = strText.data() + strText.size();
    auto [p, error] = std::from_chars(strText.data(), pEnd, nValue);
    return !strText.empty() && error == std::errc() && p == pEnd;
}

// Service-to-device kinds share the default label, since HandleRecord answers them as not for the
// service.
const char* KindName(CSimRecord::ESimRecordKind nKind)
{
    switch (nKind)
    {
    case CSimRecord::ESRK_CRADLE_CONFIRMATION:
        return "cradle confirmation";
    case CSimRecord::ESRK_SUBSCRIPTION_QUERY:
        return "subscription query";
    case CSimRecord::ESRK_ACTIVATION_REQUEST:
        return "activation request";
    case CSimRecord::ESRK_TIME_QUERY:
        return "time query";
    case CSimRecord::ESRK_ACTIVATION_DONE:
        return "activation done";
    default:
        return "record for a device";
    }
}

// Text for the log summary of a refused record.
const char* DecodeFailure(CSimRecord::ESimDecode nResult)
{
    switch (nResult)
    {
    case CSimRecord::ESD_NOT_A_RECORD:
        return "no valid record";
    case CSimRecord::ESD_UNKNOWN_KIND:
        return "unknown record kind";
    case CSimRecord::ESD_SHORT:
        return "record too short";
    case CSimRecord::ESD_BAD_TAG:
        return "authentication failed";
    default:
        return "ok";
    }
}
} // namespace

CWebServiceSim::CWebServiceSim(std::string strSecret, Clock clock)
    : m_strSecret(std::move(strSecret)), m_clock(std::move(clock))
{
    // Without an injected clock the service uses the system time in seconds since 1970.
    if (!m_clock)
        m_clock = []
        {
            return static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count());
        };
}

bool CWebServiceSim::LoadAccounts(const std::string& strPath, std::string& strError)
{
    std::lock_guard lock(m_mutex);
    return m_accounts.Load(strPath, strError);
}

void CWebServiceSim::SetSigningKey(std::string strPrivateKeyPem)
{
    std::lock_guard lock(m_mutex);
    m_strSigningKey = std::move(strPrivateKeyPem);
}

void CWebServiceSim::SetInstaller(std::string strInstaller, std::string strSignature)
{
    std::lock_guard lock(m_mutex);
    m_strInstaller = std::move(strInstaller);
    m_strSignature = std::move(strSignature);
}

void CWebServiceSim::SetLogSink(LogSink sink)
{
    std::lock_guard lock(m_mutex);
    m_log = std::move(sink);
}

SWebScenario CWebServiceSim::GetScenario() const
{
    std::lock_guard lock(m_mutex);
    return m_scenario;
}

bool CWebServiceSim::GetAccount(std::uint32_t nTransponder, SAccount& account) const
{
    std::lock_guard lock(m_mutex);
    const SAccount* pAccount = m_accounts.Find(nTransponder);
    if (pAccount == nullptr)
        return false;
    account = *pAccount;
    return true;
}

bool CWebServiceSim::SetOption(const std::string& strName, const std::string& strValue,
                               std::string& strError)
{
    std::lock_guard lock(m_mutex);
    SWebScenario& s = m_scenario;
    bool bOk = true;
    // Each option parses into the shared scenario under m_mutex, so the next request sees it.
    // http-error takes 0 to switch errors off, or a status from 400 to 599.
    if (strName == "version")
        s.strVersion = strValue;
    else if (strName == "state")
        bOk = ParseNumber(strValue, s.nState);
    else if (strName == "http-error")
        bOk = ParseNumber(strValue, s.nHttpError) &&
              (s.nHttpError == 0 || (s.nHttpError >= 400 && s.nHttpError <= 599));
    else if (strName == "garbage")
        bOk = ParseBool(strValue, s.bGarbage);
    else if (strName == "empty-body")
        bOk = ParseBool(strValue, s.bEmptyBody);
    else if (strName == "redirect-loop")
        bOk = ParseBool(strValue, s.bRedirectLoop);
    else if (strName == "delay-ms")
        bOk = ParseNumber(strValue, s.nDelayMs);
    else if (strName == "retry-activations")
        bOk = ParseNumber(strValue, s.nRetryActivations);
    else if (strName == "fail-activations")
        bOk = ParseBool(strValue, s.bFailActivations);
    else if (strName == "no-credits")
        bOk = ParseBool(strValue, s.bNoCredits);
    else if (strName == "time-offset")
        bOk = ParseNumber(strValue, s.nTimeOffset);
    else if (strName == "stall" || strName == "endless-body" || strName == "redirect-chain")
    {
        // Paths separated by commas; the empty text clears the list. A bad list changes nothing.
        std::set<std::string> paths;
        std::size_t nStart = 0;
        // "/index.php,/time.php" gives two paths; an empty entry or one without a leading slash
        // fails the whole list.
        while (nStart < strValue.size())
        {
            const std::size_t nComma = std::min(strValue.find(',', nStart), strValue.size());
            const std::string strPath = strValue.substr(nStart, nComma - nStart);
            bOk = bOk && !strPath.empty() && strPath[0] == '/';
            paths.insert(strPath);
            nStart = nComma + 1;
        }
        // The conditional picks which of the three sets the new list replaces.
        if (bOk)
            (strName == "stall"          ? s.stallPaths
             : strName == "endless-body" ? s.endlessPaths
                                         : s.redirectChainPaths) = std::move(paths);
        // Wakes requests held in HoldStalled, so any whose path left the stall list can go on.
        m_changed.notify_all();
    }
    else
    {
        strError = "unknown setting \"" + strName + "\"";
        return false;
    }
    // Unknown names have already returned above; here only a value failed to parse or was out of
    // range.
    if (!bOk)
        strError = "bad value \"" + strValue + "\" for " + strName;
    return bOk;
}

EWebFault CWebServiceSim::TakeFault(const std::string& strPath)
{
    std::lock_guard lock(m_mutex);
    // The control path is never faulted, so a stalled service can still be reconfigured.
    if (strPath == kControlPath)
        return EWF_NONE;
    // A path in both lists stalls.
    const EWebFault eFault = m_scenario.stallPaths.count(strPath) != 0     ? EWF_STALL
                             : m_scenario.endlessPaths.count(strPath) != 0 ? EWF_ENDLESS
                                                                           : EWF_NONE;
    if (eFault != EWF_NONE && m_log)
        m_log(strPath + (eFault == EWF_STALL ? " stalled" : " endless body"));
    return eFault;
}

// Waits until Release, or until the path leaves the stall list. Returns true when the bound ran
// out with the request still stalled, false when it may go on.
bool CWebServiceSim::HoldStalled(const std::string& strPath, std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(
        lock, bound, [&] { return m_bReleased || m_scenario.stallPaths.count(strPath) == 0; });
}

void CWebServiceSim::Release()
{
    std::lock_guard lock(m_mutex);
    // Once set, every held request and every later stalled one is let go.
    m_bReleased = true;
    m_changed.notify_all();
}

bool CWebServiceSim::IsReleased() const
{
    std::lock_guard lock(m_mutex);
    return m_bReleased;
}

// Reads scenario state without locking, so callers such as Handle must already hold m_mutex; the
// result includes the time-offset option, which also shifts the time and clock replies.
std::int64_t CWebServiceSim::Now() const
{
    return m_clock() + m_scenario.nTimeOffset;
}

SWebReply CWebServiceSim::Handle(const std::string& strPath,
                                 const std::multimap<std::string, std::string>& fields)
{
    // Control requests are dispatched before the lock is taken, because SetOption and Credit lock
    // m_mutex themselves.
    if (strPath == kControlPath)
        return HandleControl(fields);

    std::lock_guard lock(m_mutex);
    std::string strSummary;
    SWebReply reply;
    const std::string strHop = kSecondHopPath;
    // The redirect chain is tested first, so it works whatever other faults are set. The
    // redirected field, from the query the 307 adds, ends the chain.
    if (m_scenario.redirectChainPaths.count(strPath) != 0 && fields.count("redirected") == 0)
    {
        // A chain: 302 (a POST continues as GET), then 307 (the method stays), then the path.
        reply.nStatus = 302;
        reply.strContentType = "text/plain";
        reply.headers["Location"] = strHop + strPath;
        strSummary = "redirect 302";
    }
    else if (strPath.rfind(strHop + "/", 0) == 0)
    {
        // A request on the second-hop path is sent back with 307 to the path after the hop prefix.
        reply.nStatus = 307;
        reply.strContentType = "text/plain";
        reply.headers["Location"] = strPath.substr(strHop.size()) + "?redirected=1";
        strSummary = "redirect 307";
    }
    else if (m_scenario.nHttpError != 0)
    {
        // Faults are tested in this order, so an HTTP error hides garbage, empty body and redirect
        // loop.
        reply.nStatus = m_scenario.nHttpError;
        reply.strContentType = "text/plain";
        reply.strBody = "simulated HTTP error";
        strSummary = "HTTP error " + std::to_string(reply.nStatus);
    }
    else if (m_scenario.bGarbage)
    {
        reply.strContentType = "text/plain";
        reply.strBody = "<<< garbage \x01\x7f not a reply >>>";
        strSummary = "garbage";
    }
    else if (m_scenario.bEmptyBody)
    {
        reply.strContentType = "text/xml; charset=utf-8";
        strSummary = "empty body";
    }
    else if (m_scenario.bRedirectLoop)
    {
        // Every request is sent back to where it came from: a client that follows goes round.
        reply.nStatus = 302;
        reply.strContentType = "text/plain";
        reply.headers["Location"] = strPath;
        strSummary = "redirect loop";
    }
    else if (strPath == "/version.php")
        reply = XmlReply(Message(ERT_VERSION, {{"kitemanagerversion", m_scenario.strVersion},
                                               {"state", std::to_string(m_scenario.nState)}}));
    else if (strPath == "/time.php")
        reply = XmlReply(Message(ERT_SERVER_TIME, {{"timestamp", std::to_string(Now())}}));
    else if (strPath == "/index.php")
        reply = HandleRecord(Field(fields, "data"), strSummary);
    else if (strPath == "/ownerinfo.php")
        reply = HandleOwnerInfo(Field(fields, "data"), strSummary);
    else if (strPath == kInstallerPath || strPath == std::string(kInstallerPath) + ".sig")
        reply = HandleFile(strPath, strSummary);
    else
    {
        reply.nStatus = 404;
        reply.strContentType = "text/plain";
        reply.strBody = "not found";
    }

    if (m_log)
    {
        std::string strLine = strPath;
        if (!strSummary.empty())
            strLine += " " + strSummary;
        // For a 200 XML reply the log shows the one character after type=", which is enough for
        // the single-digit types used here.
        if (reply.nStatus != 200)
            strLine += " -> HTTP " + std::to_string(reply.nStatus);
        else if (reply.strContentType.rfind("text/xml", 0) == 0)
        {
            const std::size_t nType = reply.strBody.find("type=\"");
            if (nType != std::string::npos)
                strLine += " -> type " + reply.strBody.substr(nType + 6, 1);
        }
        m_log(strLine);
    }
    return reply;
}

SWebReply CWebServiceSim::HandleControl(const std::multimap<std::string, std::string>& fields)
{
    SWebReply reply;
    reply.strContentType = "text/plain";
    // Fields are applied in name order and stop at the first bad one; the ones applied before it
    // stay in effect.
    for (const auto& [strName, strValue] : fields)
    {
        std::string strError;
        if (strName == "credit" ? !Credit(strValue, strError)
                                : !SetOption(strName, strValue, strError))
        {
            reply.nStatus = 400;
            reply.strBody = strError + "\n";
            return reply;
        }
    }
    reply.strBody = "ok\n";
    return reply;
}

// "1234:30" adds 30 days to transponder 1234's account. Days must lie in 0..36500, and the account
// must exist.
bool CWebServiceSim::Credit(const std::string& strValue, std::string& strError)
{
    const std::size_t nColon = strValue.find(':');
    std::int32_t nNumber = 0;
    std::int32_t nDays = 0;
    if (nColon == std::string::npos || !ParseNumber(strValue.substr(0, nColon), nNumber) ||
        !ParseNumber(strValue.substr(nColon + 1), nDays) || nDays < 0 || nDays > 36500)
    {
        strError = "bad value \"" + strValue + "\" for credit (TRANSPONDER:DAYS)";
        return false;
    }
    // Parsing happens before locking; only the account change needs m_mutex.
    std::lock_guard lock(m_mutex);
    SAccount* pAccount = m_accounts.Find(static_cast<std::uint32_t>(nNumber));
    if (pAccount == nullptr)
    {
        strError = "no account for transponder " + strValue.substr(0, nColon);
        return false;
    }
    pAccount->nAvailableDays += nDays;
    if (m_log)
        m_log("credit " + std::to_string(static_cast<std::uint32_t>(nNumber)) + " +" +
              std::to_string(nDays) + " -> " + std::to_string(pAccount->nAvailableDays) + " days");
    return true;
}

// Without an account the reply carries only result 0. bNoCredits reports zero days without
// changing the stored balance.
std::string CWebServiceSim::SubscriptionReply(int nType, const SAccount* pAccount) const
{
    if (pAccount == nullptr)
        return Message(nType, {{"result", "0"}});
    const int nDays = m_scenario.bNoCredits ? 0 : pAccount->nAvailableDays;
    return Message(nType, {{"result", "1"},
                           {"owner", pAccount->strOwner},
                           {"firstname", pAccount->strFirstName},
                           {"lastname", pAccount->strLastName},
                           {"email", pAccount->strEmail},
                           {"phonenumber", pAccount->strPhoneNumber},
                           {"countrycode", pAccount->strCountryCode},
                           {"notification_email", pAccount->strNotificationEmail},
                           {"notification_text", pAccount->strNotificationText},
                           {"availablecredits", std::to_string(nDays)},
                           {"activationdate", pAccount->strActivationDate}});
}

// The frame is sent base64-encoded in the rawdata attribute of a type 2 message.
std::string CWebServiceSim::FramesReply(const std::vector<std::uint8_t>& frame) const
{
    return Message(ERT_FRAMES,
                   {{"rawdata", CXmlDocument::EncodeBase64(frame.data(), frame.size())}});
}

// Runs under the m_mutex lock that Handle takes; that lock guards m_accounts, m_pending and the
// scenario changed here.
SWebReply CWebServiceSim::HandleRecord(const std::string& strData, std::string& strSummary)
{
    CSimRecord record;
    const CSimRecord::ESimDecode nResult =
        CSimRecord::Decode(DecodeBase64(strData), m_strSecret, record);
    if (nResult != CSimRecord::ESD_OK)
    {
        strSummary = DecodeFailure(nResult);
        return ErrorReport(false);
    }
    strSummary = std::string(KindName(record.nKind)) + " " + std::to_string(record.nDevice);

    // The answer goes to the same device and carries the request's nonce; answer.nTime stays 0
    // unless it is set below.
    CSimRecord answer;
    answer.nDevice = record.nDevice;
    answer.nNonce = record.nNonce;
    switch (record.nKind)
    {
    case CSimRecord::ESRK_CRADLE_CONFIRMATION:
        // An already confirmed cradle gets reply type 5 without a frame; otherwise it receives a
        // confirm-cradle record tagged with its key.
        if (record.nConfirmed != 0)
            return XmlReply(Message(ERT_CRADLE_CONFIRMED));
        answer.nKind = CSimRecord::ESRK_CONFIRM_CRADLE;
        return XmlReply(FramesReply(answer.Encode(m_strSecret)));

    case CSimRecord::ESRK_SUBSCRIPTION_QUERY:
        return XmlReply(SubscriptionReply(ERT_SUBSCRIPTION, m_accounts.Find(record.nDevice)));

    case CSimRecord::ESRK_TIME_QUERY:
        answer.nKind = CSimRecord::ESRK_SET_CLOCK;
        // The cradle's clock is set to the service's time, time-offset included.
        answer.nTime = static_cast<std::uint32_t>(Now());
        return XmlReply(FramesReply(answer.Encode(m_strSecret)));

    case CSimRecord::ESRK_ACTIVATION_REQUEST:
    {
        SAccount* pAccount = m_accounts.Find(record.nDevice);
        if (pAccount == nullptr || m_scenario.bFailActivations)
            return XmlReply(Message(ERT_ACTIVATION_FAILED));
        // Each activation request uses up one retry until the count is back at zero.
        if (m_scenario.nRetryActivations > 0)
        {
            --m_scenario.nRetryActivations;
            return XmlReply(SubscriptionReply(ERT_ACTIVATION_RETRY, pAccount));
        }
        const int nDays = m_scenario.bNoCredits ? 0 : pAccount->nAvailableDays;
        if (nDays <= 0)
            return XmlReply(Message(ERT_ACTIVATION_FAILED));
        // The days count from the old end, or from today when the subscription has run out.
        const std::int64_t nFrom = std::max<std::int64_t>(record.nTime, Now());
        // Clamped to 0xFFFFFFFF so the end fits the record's 32-bit time. For example, old end
        // 1,000,000, now 2,000,000 and 30 days give 2,000,000 + 30 × 86,400 = 4,592,000.
        const std::int64_t nNewEnd =
            std::min<std::int64_t>(nFrom + nDays * kSecondsPerDay, 0xFFFFFFFF);
        answer.nKind = CSimRecord::ESRK_SET_END_TIME;
        answer.nTime = static_cast<std::uint32_t>(nNewEnd);
        // Only one activation per device is pending, and a new request replaces the older one. The
        // days are deducted only when the device reports that it is done.
        m_pending[record.nDevice] = {record.nNonce, answer.nTime, nDays};
        return XmlReply(FramesReply(answer.Encode(m_strSecret)));
    }

    case CSimRecord::ESRK_ACTIVATION_DONE:
    {
        const auto it = m_pending.find(record.nDevice);
        SAccount* pAccount = m_accounts.Find(record.nDevice);
        // The report must carry the nonce and the end time of the pending activation; otherwise
        // nothing is deducted.
        if (it == m_pending.end() || pAccount == nullptr || it->second.nNonce != record.nNonce ||
            it->second.nNewEndTime != record.nTime)
            return ErrorReport(false);
        // The days this activation put on are used up; days bought meanwhile stay.
        const int nRedeemed = it->second.nDays;
        m_pending.erase(it);
        // Floored at zero: with 5 days left and 30 redeemed, the balance becomes 0, not -25.
        pAccount->nAvailableDays = std::max(0, pAccount->nAvailableDays - nRedeemed);
        strSummary += ", " + std::to_string(nRedeemed) + " days";
        pAccount->strActivationDate = std::to_string(Now());
        return XmlReply(SubscriptionReply(ERT_SUBSCRIPTION, pAccount));
    }

    // Records meant for devices are refused when they are sent to the service.
    default:
        strSummary += " (not for the service)";
        return ErrorReport(false);
    }
}

// Decodes a base64 type 8 message and stores its owner attributes on the transponder's account,
// creating the account when none exists. Credits and activation date are left alone.
SWebReply CWebServiceSim::HandleOwnerInfo(const std::string& strData, std::string& strSummary)
{
    const std::vector<std::uint8_t> bytes = DecodeBase64(strData);
    CXmlDocument document;
    if (!document.SetText(std::string(bytes.begin(), bytes.end())) ||
        !document.FindElement("message") || document.GetAttribute("type") != "8")
    {
        strSummary = "no owner message";
        return ErrorReport(false);
    }
    std::int32_t nNumber = 0;
    if (!ParseNumber(document.GetAttribute("transponder"), nNumber))
    {
        strSummary = "owner message without transponder";
        return ErrorReport(false);
    }
    const std::uint32_t nTransponder = static_cast<std::uint32_t>(nNumber);
    SAccount* pAccount = m_accounts.Find(nTransponder);
    SAccount& account = pAccount != nullptr ? *pAccount : m_accounts.Add(nTransponder);
    account.strFirstName = document.GetAttribute("firstname");
    account.strLastName = document.GetAttribute("lastname");
    // The owner name is rebuilt as first and last name joined by one space.
    account.strOwner = account.strFirstName + " " + account.strLastName;
    account.strEmail = document.GetAttribute("email");
    account.strPhoneNumber = document.GetAttribute("phonenumber");
    account.strCountryCode = document.GetAttribute("countrycode");
    account.strNotificationEmail = document.GetAttribute("notification_email");
    account.strNotificationText = document.GetAttribute("notification_text");
    strSummary = "owner of " + std::to_string(nTransponder) + ": " + account.strOwner + ", " +
                 account.strEmail + ", language " + document.GetAttribute("language");
    return ErrorReport(true);
}

SWebReply CWebServiceSim::HandleFile(const std::string& strPath, std::string& strSummary) const
{
    // Any path ending in .sig asks for the signature.
    const bool bSignature =
        strPath.size() > 4 && strPath.compare(strPath.size() - 4, 4, ".sig") == 0;
    // Signed here: the installer's bytes and the version announced now.
    const bool bSignHere = bSignature && !m_strSigningKey.empty();
    // Without a signing key the stored signature file is served; otherwise the installer file is
    // read and signed below. Both strings are file paths.
    const std::string& strFile = bSignature && !bSignHere ? m_strSignature : m_strInstaller;
    SWebReply reply;
    std::ifstream file(strFile, std::ios::binary);
    // A file that is not configured or cannot be opened gives 404.
    if (strFile.empty() || !file)
    {
        reply.nStatus = 404;
        reply.strContentType = "text/plain";
        reply.strBody = "not found";
        return reply;
    }
    reply.strBody.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Signs with the version announced now, so changing the version option changes the signature.
    // A key that is no Ed25519 private key gives an empty body.
    if (bSignHere)
        reply.strBody =
            CInstallerSigner::Sign(m_strSigningKey, m_scenario.strVersion, reply.strBody);
    // Both headers name the download file for the client.
    const std::string strName = bSignature ? "KiteManager_Setup.exe.sig" : "KiteManager_Setup.exe";
    reply.strContentType = "application/octet-stream";
    reply.headers["Content-Disposition"] = "attachment; filename=\"" + strName + "\"";
    reply.headers["X-Prefered-Filename"] = strName;
    strSummary = std::to_string(reply.strBody.size()) + " bytes";
    return reply;
}
