#include "comms/ComCenter.h"

#include "cradle/D2XXCom.h"
#include "cradle/D2XXDeviceList.h"
#include "crash/CrashGuard.h"
#include "crash/FaultTrigger.h"
#include "framework/Package.h"
#include "framework/Version.h"
#include "messaging/MessageCodes.h"
#include "xml/XmlDocument.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr std::int64_t kSecond = 1000000;
constexpr std::size_t kLogTextSize = 256;       // a formatted log text, cut to fit
constexpr std::size_t kUnknownReplySize = 1024; // the unknown-type line, cut to fit

// Reply message types of the web service.
enum EWebReplyType : int
{
    EWRT_VERSION = 1,
    EWRT_RAW_DATA = 2,
    EWRT_SUBSCRIPTION_INFO = 3,
    EWRT_ERROR_REPORT = 4,
    EWRT_CRADLE_CONFIRMED = 5,
    EWRT_ACTIVATION_RETRY = 6,
    EWRT_SERVER_TIME = 7,
    EWRT_ACTIVATION_FAILED = 9,
    EWRT_HIGHEST_KNOWN = 10,
};

// A decimal attribute as the service writes it: leading digits (with a sign) count, a text
// without any gives 0.
long long DecimalValue(const std::string& strText)
{
    return std::strtoll(strText.c_str(), nullptr, 10);
}

// The subscription attributes, in the order the main window reads them.
constexpr const char* kSubscriptionFields[] = {
    "owner",         "firstname",          "lastname",
    "email",         "notification_email", "phonenumber",
    "countrycode",   "notification_text",  "availablecredits",
    "activationdate"};
} // namespace

CComCenter::CComCenter(CZEBMessageQueue& window, SComCenterSetup setup)
    : CZEBMessageThread("kite-centre"), m_window(window),
      m_pClock(setup.pClock ? std::move(setup.pClock) : std::make_unique<CComClock>()),
      m_log([this] { return m_pClock->GetLocalMicroseconds(); }),
      m_pLibrary(std::move(setup.pLibrary))
{
    m_nTickAtStart = m_pClock->GetTickCount();
    m_nStartTime = m_pClock->GetLocalMicroseconds();
    const std::string strDataFolder = !setup.strDataFolder.empty() ? setup.strDataFolder
                                      : g_pPackage != nullptr ? g_pPackage->GetFolder(EFOLDER_DATA)
                                                              : std::string();
    if (!strDataFolder.empty())
        m_log.Open(strDataFolder);
    if (!m_pLibrary)
        m_pLibrary =
            CD2XXDeviceList::CreateDefault([this](const std::string& strText) { Log(strText); });
    m_pD2XXCom = std::make_unique<CD2XXCom>(*this, *m_pLibrary);
}

CComCenter::~CComCenter()
{
    m_nPowerState = EPWRS_SLEEPING;
    Stop();
    m_pD2XXCom->Close();
    m_pD2XXCom.reset();
    m_log.Close();
}

void CComCenter::Run()
{
    dbg::CCrashGuard guard(this);
    const bool bEnded = guard.Run(
        [this]
        {
            while (IsRunning())
            {
                std::unique_ptr<CMessage> pMessage = Get(true);
                dbg::FaultPoint(dbg::EFAULT_CENTER);
                if (IsRunning())
                    Dispatch(std::move(pMessage));
            }
        });
    if (!bEnded)
    {
        // The loop died: write the report it posted, then refuse further posts.
        while (std::unique_ptr<CMessage> pMessage = Get(false))
            if (pMessage->GetCode() == ECM_LOG)
            {
                std::string strText;
                pMessage->GetString(strText);
                Log(strText);
            }
        Stop();
    }
}

void CComCenter::Dispatch(std::unique_ptr<CMessage> pMessage)
{
    m_nNow = m_pClock->GetLocalMicroseconds();
    CMessage& message = *pMessage;
    switch (message.GetCode())
    {
    case ECM_LOG:
    {
        std::string strText;
        message.GetString(strText);
        Log(strText);
        break;
    }
    case ECM_WEB_REPLY:
        ProcessWebReply(message);
        break;
    case ECM_CRADLE_STATUS:
        ProcessCradleStatus(message);
        break;
    case ECM_TIMER:
        ProcessTimer();
        break;
    case ECM_ACTIVATE:
        ProcessActivate();
        break;
    case ECM_CONNECT_CRADLE:
        ProcessConnectCradle(message);
        break;
    case ECM_FORWARD_RECORD:
        ProcessForward(message);
        break;
    case ECM_TRANSPONDER_STATUS:
        ProcessTransponderStatus(message);
        break;
    case ECM_SET_CRADLE_TIME:
        ProcessSetCradleTime();
        break;
    case ECM_PROGRAMMER_MODE:
        ProcessProgrammer();
        break;
    case ECM_REFRESH_SUBSCRIPTION:
        ProcessRefreshSubscription();
        break;
    case ECM_POWER_EVENT:
        ProcessPowerEvent(message);
        break;
    default:
        break; // destroyed unread
    }
}

void CComCenter::PostToCradle(std::unique_ptr<CMessage> pMessage)
{
    m_pD2XXCom->Post(std::move(pMessage));
}

void CComCenter::Log(std::string_view strText)
{
    m_log.Write(strText);
}

void CComCenter::LogFormat(const char* pszFormat, ...)
{
    char szText[kLogTextSize];
    va_list arguments;
    va_start(arguments, pszFormat);
    std::vsnprintf(szText, sizeof(szText), pszFormat, arguments);
    va_end(arguments);
    Log(szText);
}

void CComCenter::PostToWindow(std::unique_ptr<CMessage> pMessage)
{
    m_window.Post(std::move(pMessage));
}

void CComCenter::PostToWindow(std::uint16_t nCode)
{
    PostToWindow(std::make_unique<CMessage>(nCode));
}

void CComCenter::PostCradleCommand(std::uint16_t nCode, std::uint32_t nParameter)
{
    auto pMessage = std::make_unique<CMessage>(nCode);
    pMessage->PutLong(nParameter);
    PostToCradle(std::move(pMessage));
}

bool CComCenter::IsOver(std::int64_t nSince, std::int64_t nInterval) const
{
    return nSince == kNever || m_nNow - nSince > nInterval;
}

// ---------------------------------------------------------------------------------------------
// The one-second state machine

void CComCenter::ProcessTimer()
{
    if (m_nPowerState == EPWRS_PREP_FOR_SLEEP)
    {
        Log("CComCenter::ProcessTimer - EPWRS_PREP_FOR_SLEEP -> NOT Close Device");
        m_nPowerState = EPWRS_SLEEPING;
    }
    if (m_nPowerState == EPWRS_SLEEPING)
        Log("CComCenter::ProcessTimer - EPWRS_SLEEPING");
    if (m_nPowerState == EPWRS_RESUME_FROM_SLEEP && m_bCradleConnected &&
        (static_cast<std::uint32_t>(m_nNow) / kSecond) % 5 == 0)
    {
        m_nPowerState = EPWRS_AWAKE;
        LogFormat("ProcessTimer: EPWRS_RESUME_FROM_SLEEP->EPWRS_AWAKE(%d)", EPWRS_AWAKE);
    }

    const bool bSearching =
        m_nPowerState == EPWRS_AWAKE || m_nPowerState == EPWRS_RESUME_FROM_SLEEP;
    if (bSearching && !m_bCradleConnected && IsOver(m_nLastConnectAttempt, 5 * kSecond))
        SearchCradle();
    if (bSearching && m_nNow - m_nStartTime > 5 * kSecond &&
        IsOver(m_nLastSearchWithDevices, 5 * kSecond) &&
        (m_bCradleConnected || m_bReportDisconnected) && IsOver(m_nLastCradleStatus, 2 * kSecond))
        HandleCradleLost();

    if (m_nPowerState != EPWRS_AWAKE)
        return;
    if ((m_bTransponderPresent || m_bTransponderUnknown) &&
        IsOver(m_nLastTransponderStatus, 3 * kSecond) && m_nFirstCradleStatus != kNever &&
        m_nNow - m_nFirstCradleStatus > 10 * kSecond &&
        (m_pClock->GetTickCount() - m_nTickAtStart > 15000u || m_bTransponderUnknown))
        HandleTransponderGone();
    RequestSubscription();
    if (m_bCradleConnected && !m_bCradleConfirmed &&
        IsOver(m_nLastConfirmationRequest, 6 * kSecond))
    {
        m_nLastConfirmationRequest = m_nNow;
        PostCradleCommand(ECRM_CONFIRM_CRADLE, m_nCradleIdentifier);
    }
    if (m_nLastTimeRequest != kNever && m_nNow - 10 * kSecond > m_nLastTimeRequest)
    {
        auto pMessage = std::make_unique<CMessage>(EWM_CRADLE_TIME_DIFF);
        pMessage->PutInt64(kNever); // no time was received
        PostToWindow(std::move(pMessage));
        m_nLastTimeRequest = kNever;
    }
}

void CComCenter::SearchCradle()
{
    m_nLastConnectAttempt = m_nNow;
    m_pD2XXCom->Close();
    const std::uint32_t nCount = m_pD2XXCom->CountDevices(m_bProgrammerMode);
    if (nCount > 0)
    {
        if (m_nCradleIndex < 0 || static_cast<std::uint32_t>(m_nCradleIndex) >= nCount)
            m_nCradleIndex = 0;
        m_nLastSearchWithDevices = m_nNow;
        if (m_bProgrammerMode)
            m_bTimeCheck = m_pD2XXCom->ProgramDevice();
        else
        {
            LogFormat("CComCenter::ProcessConnectCradle, m_pD2XXCom->Open(%d)", m_nCradleIndex);
            m_pD2XXCom->Reopen(static_cast<std::uint32_t>(m_nCradleIndex));
        }
    }
    auto pMessage = std::make_unique<CMessage>(EWM_CRADLES_FOUND);
    pMessage->PutLong(nCount);
    PostToWindow(std::move(pMessage));
}

void CComCenter::HandleCradleLost()
{
    m_bReportDisconnected = false;
    m_pD2XXCom->Close();
    m_bCradleConnected = false;
    m_bTransponderPresent = false;
    m_bCradleConfirmed = false;
    m_bTimeCheck = false;
    m_nCradleVersion = 0xFF;
    PostToWindow(EWM_CRADLE_NOT_CONNECTED);
    PostToWindow(EWM_NO_TRANSPONDER);
}

void CComCenter::HandleTransponderGone()
{
    m_bTransponderPresent = false;
    m_bSubscriptionReceived = false;
    m_nLastTransponderStatus = 0; // the epoch, not never
    m_bTransponderUnknown = false;
    PostToWindow(EWM_NO_TRANSPONDER);
}

void CComCenter::RequestSubscription()
{
    if (IsOver(m_nLastSubscriptionInfo, 60 * kSecond) &&
        (m_bSubscriptionReceived || m_bTransponderUnknown))
        m_bSubscriptionReceived = false;
    if (!m_bTransponderPresent || m_bSubscriptionReceived ||
        !IsOver(m_nLastSubscriptionRequest, 7 * kSecond))
        return;
    if (m_nSubscriptionAttempts < 255)
        ++m_nSubscriptionAttempts;
    LogFormat("Request SubscriptionInfo, attempt %d", m_nSubscriptionAttempts);
    m_nLastSubscriptionRequest = m_nNow;
    PostCradleCommand(ECRM_REQUEST_SUBSCRIPTION, m_nTransponderNumber);
}

// ---------------------------------------------------------------------------------------------
// Cradle reports and commands

void CComCenter::ProcessCradleStatus(CMessage& message)
{
    message.GetLong(m_nCradleClock).GetByte(m_nCradleVersion).GetLong(m_nCradleIdentifier);
    auto pClock = std::make_unique<CMessage>(EWM_CRADLE_CLOCK);
    pClock->PutLong(m_nCradleClock);
    PostToWindow(std::move(pClock));
    m_nLastCradleStatus = m_nNow;
    if (!m_bCradleConnected)
    {
        m_bCradleConnected = true;
        m_nFirstCradleStatus = m_nNow;
        m_bTransponderUnknown = true;
        m_nLastTransponderStatus = kNever;
        if (m_nPowerState == EPWRS_RESUME_FROM_SLEEP)
            m_nPowerState = EPWRS_AWAKE;
        auto pInfo = std::make_unique<CMessage>(EWM_CRADLE_INFO);
        pInfo->PutByte(m_nCradleVersion).PutLong(m_nCradleIdentifier);
        PostToWindow(std::move(pInfo));
    }
    if (m_bTimeCheck && (m_nLastTimeRequest == kNever || m_nNow - 6 * kSecond > m_nLastTimeRequest))
    {
        auto pRequest = std::make_unique<CMessage>(EWM_HTTP_REQUEST);
        pRequest->PutString("/time.php").PutString("").PutString("").PutLong(0);
        PostToWindow(std::move(pRequest));
        m_nLastTimeRequest = m_nNow;
    }
}

void CComCenter::ProcessTransponderStatus(CMessage& message)
{
    if (!m_bCradleConnected)
        return;
    std::uint32_t nEndTime = 0;
    std::uint8_t nTypeByte = 0;
    std::uint16_t nBattery = 0;
    std::uint16_t nSecondValue = 0;
    std::uint8_t nVersion = 0;
    const std::uint32_t nPreviousNumber = m_nTransponderNumber;
    message.GetLong(m_nTransponderNumber)
        .GetLong(nEndTime)
        .GetByte(nTypeByte)
        .GetWord(nBattery)
        .GetWord(nSecondValue)
        .GetByte(nVersion);
    // Another transponder, even one swapped in before the first was missed, is a new docking.
    if (!m_bTransponderPresent || m_nTransponderNumber != nPreviousNumber)
    {
        m_bTransponderPresent = true;
        m_bSubscriptionReceived = false;
        m_nLastSubscriptionRequest = kNever;
    }
    m_nLastTransponderStatus = m_nNow;
    m_bTransponderUnknown = false;

    auto pInfo = std::make_unique<CMessage>(EWM_TRANSPONDER_INFO);
    pInfo->PutLong(m_nTransponderNumber)
        .PutLong(nEndTime)
        .PutByte(nTypeByte)
        .PutWord(nBattery)
        .PutWord(nSecondValue)
        .PutByte(nVersion);
    PostToWindow(std::move(pInfo));

    if (nEndTime != m_nLastEndTime)
    {
        // A renewed subscription is fetched at once.
        m_nLastEndTime = nEndTime;
        m_bSubscriptionReceived = false;
        m_nLastSubscriptionRequest = kNever;
    }
}

void CComCenter::ProcessActivate()
{
    Log("CComCenter::ProcessActivate");
    PostCradleCommand(ECRM_ACTIVATE_TRANSPONDER, m_nTransponderNumber);
    // The transponder may stay silent while it is activated: the 15 s tolerance restarts.
    m_nTickAtStart = m_pClock->GetTickCount();
}

void CComCenter::ProcessConnectCradle(CMessage& message)
{
    Log("CComCenter::ProcessConnectCradle");
    message.GetLong(m_nCradleIndex);
    if (m_nCradleIndex < 0)
        m_nCradleIndex = 0;
    LogFormat("CComCenter::ProcessConnectCradle, m_pD2XXCom->Open(%d), var", m_nCradleIndex);
    // The cradle connected so far is closed: the window hears of it now, as no later loss check
    // would tell it (they see no cradle connected). The chosen one is reported when it answers.
    if (m_bCradleConnected)
        HandleCradleLost();
    m_pD2XXCom->Reopen(static_cast<std::uint32_t>(m_nCradleIndex));
    m_bCradleConnected = false;
}

void CComCenter::ProcessSetCradleTime()
{
    Log("CComCenter::ProcessSetCradleTime");
    PostCradleCommand(ECRM_SET_CRADLE_TIME, m_nCradleIdentifier);
}

void CComCenter::ProcessProgrammer()
{
    Log("CComCenter::ProcessProgrammer");
    m_bProgrammerMode = true;
}

void CComCenter::ProcessRefreshSubscription()
{
    m_bSubscriptionReceived = false;
    m_nLastSubscriptionRequest = kNever;
}

void CComCenter::ProcessPowerEvent(CMessage& message)
{
    std::int32_t nEvent = 0;
    std::int32_t nData = 0;
    message.GetLong(nEvent).GetLong(nData);
    switch (nEvent)
    {
    case 0:
        LogFormat("PBT_APMQUERYSUSPEND - nPowerEvent: %d, nEventData: %d -> EPWRS_PREP_FOR_SLEEP",
                  nEvent, nData);
        m_nPowerState = EPWRS_PREP_FOR_SLEEP;
        break;
    case 1:
        LogFormat("PBT_APMQUERYSTANDBY - nPowerEvent: %d, nEventData: %d -> EPWRS_PREP_FOR_SLEEP",
                  nEvent, nData);
        m_nPowerState = EPWRS_PREP_FOR_SLEEP;
        break;
    case 4:
        LogFormat("PBT_APMSUSPEND - nPowerEvent: %d, nEventData: %d -> EPWRS_PREP_FOR_SLEEP",
                  nEvent, nData);
        m_nPowerState = EPWRS_PREP_FOR_SLEEP;
        break;
    case 7:
        LogFormat(
            "PBT_APMRESUMESUSPEND - nPowerEvent: %d, nEventData: %d -> EPWRS_RESUME_FROM_SLEEP",
            nEvent, nData);
        m_nPowerState = EPWRS_RESUME_FROM_SLEEP;
        break;
    case 10:
        LogFormat("PBT_APMPOWERSTATUSCHANGE - nPowerEvent: %d, nEventData: %d", nEvent, nData);
        break;
    case 18:
        LogFormat(
            "PBT_APMRESUMEAUTOMATIC - nPowerEvent: %d, nEventData: %d -> EPWRS_RESUME_FROM_SLEEP",
            nEvent, nData);
        m_nPowerState = EPWRS_RESUME_FROM_SLEEP;
        break;
    case 32787:
        LogFormat("PBT_POWERSETTINGCHANGE - nPowerEvent: %d, nEventData: %d", nEvent, nData);
        break;
    default:
        LogFormat("nPowerEvent: %d, nEventData: %d", nEvent, nData);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// The relay and the web service's replies

// A cradle's bridge talks to the cradle at 4800 baud, ten bits a byte on the line (start bit,
// eight data bits, stop bit): 480 bytes a second. A record takes its frame's bytes on the line,
// the smallest (16 bytes) a thirtieth of a second. A device that hands on records faster only
// poses as a bridge: each would cost a web request and log lines.
constexpr std::int64_t kCradleLinkBaud = 4800;
constexpr std::int64_t kCradleLinkBitsPerByte = 10;
// Records reach the centre later than they crossed the line (the I/O thread reads in pieces,
// the queue may wait): after a pause, this much of the line's time may come at once, fifteen
// records of 32 bytes.
constexpr std::int64_t kCradleLinkLateness = 1000000;

// Whether a record of nBytes could have come over the link after the ones forwarded so far,
// ending by now; if so, the link is taken up to its end.
bool CComCenter::FitsTheCradleLink(std::size_t nBytes)
{
    const std::int64_t nDuration =
        static_cast<std::int64_t>(nBytes) * 1000000 * kCradleLinkBitsPerByte / kCradleLinkBaud;
    const std::int64_t nStart =
        std::max(m_nLinkFree, m_nNow - nDuration - kCradleLinkLateness);
    if (nStart + nDuration > m_nNow)
        return false;
    m_nLinkFree = nStart + nDuration;
    return true;
}

void CComCenter::ProcessForward(CMessage& message)
{
    std::vector<std::uint8_t> frame;
    std::uint8_t nTypeLogged = 0;
    std::uint8_t nType = 0;
    message.GetBytes(frame).GetByte(nTypeLogged).GetByte(nType);
    if (!FitsTheCradleLink(frame.size()))
    {
        if (m_nDroppedRecords++ == 0)
            Log("Records to relay come faster than a cradle's link carries: the excess is "
                "dropped");
        return;
    }
    if (m_nDroppedRecords > 0)
    {
        LogFormat("%u records to relay were dropped", m_nDroppedRecords);
        m_nDroppedRecords = 0;
    }
    if (nTypeLogged != 0)
        LogFormat("Forward record to KiteWeb of type 0x%x", static_cast<unsigned>(nType));
    Log("CComCenter::ProcessForward to the Web app");
    // The reply comes back with the transponder docked now: the one whose record this is.
    auto pRequest = std::make_unique<CMessage>(EWM_HTTP_REQUEST);
    pRequest->PutString("/index.php")
        .PutString("data")
        .PutString(CXmlDocument::EncodeBase64(frame.data(), frame.size()))
        .PutLong(m_bTransponderPresent ? m_nTransponderNumber : 0);
    PostToWindow(std::move(pRequest));
    PostToWindow(EWM_WEB_ACTIVITY);
}

void CComCenter::ProcessWebReply(CMessage& message)
{
    std::string strText;
    message.GetString(strText).GetLong(m_nReplyFor);
    CXmlDocument reply;
    if (!reply.SetText(strText) || !reply.FindElement("message"))
    {
        Log("Message received from KiteWeb without message element");
        return;
    }
    const long long nType = DecimalValue(reply.GetAttribute("type"));
    if (nType < 0 || nType > EWRT_HIGHEST_KNOWN)
    {
        char szLine[kUnknownReplySize];
        std::snprintf(szLine, sizeof(szLine),
                      "Message received from KiteWeb with unknown MessageType:\r\n{%s}",
                      strText.c_str());
        // Two log lines at the program's own line break; the log escapes the reply's own.
        const std::string_view strLine(szLine);
        const std::size_t nBreak = strLine.find("\r\n");
        Log(strLine.substr(0, nBreak));
        Log(strLine.substr(nBreak + 2));
        return;
    }
    switch (nType)
    {
    case EWRT_VERSION:
        HandleVersion(reply);
        break;
    case EWRT_RAW_DATA:
        HandleRawData(reply);
        break;
    case EWRT_SUBSCRIPTION_INFO:
        HandleSubscriptionInfo(reply);
        break;
    case EWRT_ERROR_REPORT:
        HandleUnkownError(reply);
        break;
    case EWRT_CRADLE_CONFIRMED:
        HandleCradleConfirm();
        break;
    case EWRT_ACTIVATION_RETRY:
        HandleActivationRetry(reply);
        break;
    case EWRT_SERVER_TIME:
        HandleServerTime(reply);
        break;
    case EWRT_ACTIVATION_FAILED:
        HandleActivationFailure();
        break;
    default:
        break; // a known range without a handler: ignored
    }
}

void CComCenter::HandleVersion(const CXmlDocument& reply)
{
    auto pState = std::make_unique<CMessage>(EWM_SERVICE_STATE);
    pState->PutLong(static_cast<std::int32_t>(DecimalValue(reply.GetAttribute("state"))));
    PostToWindow(std::move(pState));
    const std::string strVersion = reply.GetAttribute("kitemanagerversion");
    // Only a newer version is offered: the installer check would refuse any other after the
    // download, and the window would end at every start to fetch it.
    if (!IsNewerVersion(strVersion, kVersionText))
    {
        LogOlderVersion(strVersion);
        PostToWindow(EWM_VERSION_CURRENT);
        return;
    }
    m_bOlderVersionLogged = false;
    // The download checks that the installer is signed for this very version.
    auto pNewer = std::make_unique<CMessage>(EWM_NEWER_VERSION);
    pNewer->PutString(strVersion);
    PostToWindow(std::move(pNewer));
}

void CComCenter::LogOlderVersion(const std::string& strVersion)
{
    if (strVersion == kVersionText ||
        (m_bOlderVersionLogged && strVersion == m_strOlderVersion))
        return;
    m_strOlderVersion = strVersion;
    m_bOlderVersionLogged = true;
    // A version is a few characters; the log keeps no more of a longer text than shows that.
    constexpr std::size_t kShown = 40;
    const std::string strShown =
        strVersion.size() > kShown ? strVersion.substr(0, kShown) + "..." : strVersion;
    LogFormat("Announced version \"%s\" is not newer than %s: no update", strShown.c_str(),
              kVersionText);
}

void CComCenter::HandleRawData(const CXmlDocument& reply)
{
    Log("Raw data received from KiteWeb");
    const std::string strData = reply.GetAttribute("rawdata");
    std::vector<std::uint8_t> frames(CXmlDocument::DecodeBase64(strData, nullptr, 0));
    if (!frames.empty())
        frames.resize(CXmlDocument::DecodeBase64(strData, frames.data(), frames.size()));
    if (!frames.empty())
        m_pD2XXCom->QueueBytes(frames);
    PostToWindow(EWM_WEB_ACTIVITY);
}

void CComCenter::HandleSubscriptionInfo(const CXmlDocument& reply)
{
    Log("CComCenter::HandleSubscriptionInfo");
    if (IsForTheDockedTransponder())
        ApplySubscriptionInfo(reply);
}

void CComCenter::ApplySubscriptionInfo(const CXmlDocument& reply)
{
    m_nLastSubscriptionInfo = m_nNow;
    m_bSubscriptionReceived = true;
    m_nSubscriptionAttempts = 0;
    if (reply.GetAttribute("result") != "1")
        return;
    auto pInfo = std::make_unique<CMessage>(EWM_SUBSCRIPTION_INFO);
    for (const char* pszName : kSubscriptionFields)
        pInfo->PutString(reply.GetAttribute(pszName));
    PostToWindow(std::move(pInfo));
}

// False for the reply to a request sent for a transponder that is no longer docked: it is
// dropped, and the docked one is asked at the next tick. A reply to a request sent while no
// transponder was known belongs to the docked one.
bool CComCenter::IsForTheDockedTransponder()
{
    if (m_nReplyFor == 0 || (m_bTransponderPresent && m_nReplyFor == m_nTransponderNumber))
        return true;
    if (m_bTransponderPresent)
        LogFormat("Subscription information for transponder %u dropped, transponder %u is docked",
                  m_nReplyFor, m_nTransponderNumber);
    else
        LogFormat("Subscription information for transponder %u dropped, no transponder is docked",
                  m_nReplyFor);
    m_nLastSubscriptionRequest = kNever;
    return false;
}

void CComCenter::HandleUnkownError(const CXmlDocument& reply)
{
    Log("CComCenter::HandleUnkownError");
    if (reply.GetAttribute("result") == "1")
        return;
    Log("An unknown error occured");
    PostToWindow(EWM_UNKNOWN_ERROR);
}

void CComCenter::HandleCradleConfirm()
{
    Log("CComCenter::HandleCradleConfirm");
    m_bCradleConfirmed = true;
    m_nLastConfirmationRequest = m_nNow;
}

void CComCenter::HandleActivationRetry(const CXmlDocument& reply)
{
    Log("CComCenter::HandleActivationRetry");
    // The activation's own reply: for the transponder being activated, whatever was asked.
    Log("CComCenter::HandleSubscriptionInfo");
    ApplySubscriptionInfo(reply);
    PostToWindow(EWM_ACTIVATION_RETRY);
}

void CComCenter::HandleServerTime(const CXmlDocument& reply)
{
    const auto nTimestamp =
        static_cast<std::uint32_t>(DecimalValue(reply.GetAttribute("timestamp")));
    const auto nDifference = static_cast<std::int32_t>(nTimestamp - m_nCradleClock);
    auto pMessage = std::make_unique<CMessage>(EWM_CRADLE_TIME_DIFF);
    pMessage->PutInt64(static_cast<std::int64_t>(std::llabs(static_cast<long long>(nDifference))));
    PostToWindow(std::move(pMessage));
}

void CComCenter::HandleActivationFailure()
{
    Log("CComCenter::HandleActivationFailure");
    PostToWindow(EWM_ACTIVATION_FAILED);
}
