#include "app/KiteManagerModel.h"

#include "app/LanguageAccess.h"
#include "app/OwnerMessage.h"
#include "app/SettingsFile.h"
#include "framework/Format.h"
#include "messaging/MessageCodes.h"
#include "xml/TextEncoding.h"
#include "xml/XmlDocument.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace
{

// Transponder models by index (bits 2..4 of the type byte). Indexes 4 to 7 have no name.
struct SModel
{
    const char* pszName;
    int nPicture;
};

constexpr SModel kModels[8] = {
    {"Zephyr One", EPIC_ZEPHYR_ONE}, {"Duo Lane", EPIC_DUO_LANE},
    {"Terra Grip", EPIC_TERRA_GRIP}, {"Apex Elite", EPIC_APEX_ELITE},
    {"", EPIC_UNKNOWN_TRANSPONDER},  {"", EPIC_UNKNOWN_TRANSPONDER},
    {"", EPIC_UNKNOWN_TRANSPONDER},  {"", EPIC_UNKNOWN_TRANSPONDER},
};

// Status sentence keys by status code; codes not listed have none.
const char* StatusKey(int nCode)
{
    switch (nCode)
    {
    case 0:
    case 64:
        return "kiteLabel_ConnectCradle";
    case 32:
    case 96:
        return "kiteLabel_DockTransponder";
    case 50:
    case 56:
        return "kiteLabel_ConnectInternetOrRenew";
    case 52:
        return "kiteLabel_ConnectInternet";
    case 114:
        return "kiteLabel_BuyRenewal";
    case 115:
        return "kiteLabel_ClickActivateToRedeemReactivate";
    case 116:
        return "kiteLabel_EverythingOK";
    case 117:
        return "kiteLabel_ClickActivateToRedeem";
    case 120:
        return "kiteLabel_BuySubscription";
    case 121:
        return "kiteLabel_ClickActivateToRedeemActivate";
    default:
        return nullptr;
    }
}

// First seconds of 1970 plus a day and a bit: end times below this never were set.
constexpr std::uint32_t kFirstRealEndTime = 86600;
constexpr std::uint32_t kSecondsPerDay = 86400;
constexpr int kProgressSteps = 4;

// The owner form's request and the relayed requests share connection A.
constexpr const char* kVersionPath = "/version.php";
constexpr const char* kOwnerInfoPath = "/ownerinfo.php";

__attribute__((format(printf, 1, 2))) std::string Printf(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    va_copy(copy, args);
    const int nLength = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string strText;
    if (nLength > 0)
    {
        strText.resize(static_cast<std::size_t>(nLength) + 1);
        std::vsnprintf(strText.data(), strText.size(), pszFormat, args);
        strText.resize(static_cast<std::size_t>(nLength));
    }
    va_end(args);
    return strText;
}

} // namespace

SKiteRect GetTooltipArea(EKiteTooltip eTooltip)
{
    switch (eTooltip)
    {
    case ETIP_INTERNET:
        return {30, 135, 370, 225};
    case ETIP_CRADLE:
        return {30, 225, 370, 315};
    case ETIP_TRANSPONDER:
        return {30, 315, 370, 390};
    case ETIP_SUBSCRIPTION:
        return {30, 390, 370, 480};
    case ETIP_BATTERY:
        return {600, 170, 700, 370};
    default:
        return {};
    }
}

CKiteManagerModel::CKiteManagerModel(CKiteManagerView& view, CLanguageAccess& languages,
                                     CWebRequester& web, SKiteManagerSetup setup)
    : m_view(view), m_languages(languages), m_web(web), m_setup(std::move(setup)),
      m_messageThread(view), m_strWebServer(m_setup.strDefaultWebServer),
      m_pOwnerInfo(std::make_unique<CRegistrationInfo>())
{
}

CKiteManagerModel::~CKiteManagerModel()
{
    Shutdown();
}

// --- Initialisation and shutdown ------------------------------------------------------------

bool CKiteManagerModel::Initialise(int nUserLanguageId)
{
    int nLanguageId = nUserLanguageId;
    m_strWebServer = m_setup.strDefaultWebServer;
    ReadSettings(nLanguageId);

    const bool bListed = m_view.SelectLanguageItem(nLanguageId);
    OnSelChangeLanguage(bListed ? std::optional<int>(nLanguageId) : std::nullopt);

    m_view.SetTooltip(ETIP_INTERNET, m_strWebServer);
    m_view.SetTooltip(ETIP_NOTIFICATIONS, Label("kiteLabel_ToolTip_Notifications"));
    m_view.SetTooltip(ETIP_HELP, Label("kiteLabel_ToolTip_Help"));
    for (EKiteTooltip eTooltip : {ETIP_INTERNET, ETIP_NOTIFICATIONS, ETIP_HELP})
        m_view.EnableTooltip(eTooltip, true);

    m_view.SetTextKey(IDC_INTERNET_TEXT, "kitelabel_ConnectingToInternet");
    m_view.SetTextKey(IDC_YOUR_TRANSPONDER, "kitelabel_Your_Transponder");
    m_view.SetTextKey(IDC_EXPIRATION_TEXT, "kiteLabel_EndDateUnknown");
    for (int nControl : {IDC_INTERNET_DOT, IDC_TRANSPONDER_DOT, IDC_SUBSCRIPTION_DOT})
        m_view.SetPicture(nControl, EPIC_GREY_DOT);
    m_nTransponderPicture = EPIC_UNKNOWN_TRANSPONDER;
    m_view.SetTextKey(IDC_ACTIVATE, "kiteButton_Activate");
    for (int nControl :
         {IDC_INTERNET_TEXT, IDC_CRADLE_TEXT, IDC_EXPIRATION_TEXT, IDC_TRANSPONDER_TEXT,
          IDC_STATUS_TEXT, IDC_YOUR_TRANSPONDER, IDC_BATTERY_TEXT})
        m_view.SetTextStyle(nControl, ETEXT_BLACK_BOLD);

    m_view.SetProgressRange(IDC_PROGRESS, 0, kProgressSteps);
    if (!m_messageThread.Start())
        return false;
    PostToSelf(EWM_SEARCHING_CRADLE);
    PostToSelf(EWM_NO_TRANSPONDER);
    return true;
}

void CKiteManagerModel::ReadSettings(int& nLanguageId)
{
    const SSettings settings = CSettingsFile(m_setup.strSettingsPath).Read();
    if (!settings.strWebServer.empty())
        m_strWebServer = settings.strWebServer;
    if (settings.IsProgrammerMode())
    {
        m_bProgrammerMode = 1;
        PostToCenter(ECM_PROGRAMMER_MODE);
    }
    nLanguageId = settings.GetLanguageId(nLanguageId);
}

void CKiteManagerModel::Shutdown()
{
    m_messageThread.Stop();
}

// --- Messages -------------------------------------------------------------------------------

void CKiteManagerModel::Dispatch(std::unique_ptr<CMessage> pMessage)
{
    if (!pMessage)
        return;
    if (m_bSuccessPause)
    {
        m_deferred.push_back(std::move(pMessage));
        return;
    }
    CMessage& message = *pMessage;
    message.Rewind();
    switch (message.GetCode())
    {
    case EWM_NO_INTERNET:
        ProcessNoInternet();
        break;
    case EWM_VERSION_CURRENT:
        ProcessInternetConnected();
        break;
    case EWM_NEWER_VERSION:
        ProcessOutOfDate();
        break;
    case EWM_CRADLE_NOT_CONNECTED:
        ProcessCradleNotConnected();
        break;
    case EWM_CRADLE_CLOCK:
        ProcessCradleTime(message);
        Keep(EKEPT_CRADLE_CLOCK, std::move(pMessage));
        break;
    case EWM_HTTP_REQUEST:
        ProcessWebRequest(message);
        break;
    case EWM_CRADLE_INFO:
        ProcessCradleInfo(message);
        Keep(EKEPT_CRADLE_INFO, std::move(pMessage));
        break;
    case EWM_TRANSPONDER_INFO:
        ProcessTransponderInfo(message);
        Keep(EKEPT_TRANSPONDER_INFO, std::move(pMessage));
        break;
    case EWM_CRADLES_FOUND:
        ProcessCradleList(message);
        break;
    case EWM_NO_TRANSPONDER:
        ProcessNoTransponder();
        break;
    case EWM_SEARCHING_CRADLE:
        ProcessSearchingCradle();
        break;
    case EWM_SUBSCRIPTION_INFO:
        ProcessSubscriptionInfo(message);
        Keep(EKEPT_SUBSCRIPTION_INFO, std::move(pMessage));
        break;
    case EWM_ACTIVATION_RETRY:
        ProcessActivationRetry();
        break;
    case EWM_WEB_ACTIVITY:
        ProcessActivationStep();
        break;
    case EWM_CRADLE_TIME_DIFF:
        ProcessCradleTimeDiff(message);
        break;
    case EWM_SERVICE_STATE:
        ProcessServerState(message);
        break;
    case EWM_ACTIVATION_FAILED:
        ActivationFailed();
        break;
    case EWM_UNKNOWN_ERROR:
        ProcessUnknownError();
        break;
    default:
        break;
    }
}

void CKiteManagerModel::Keep(EKept eKept, std::unique_ptr<CMessage> pMessage)
{
    m_pKept[eKept] = std::move(pMessage);
}

void CKiteManagerModel::Replay(EKept eKept, void (CKiteManagerModel::*pHandler)(CMessage&))
{
    // The handler may drop kept messages (a transponder that went away); hold this one.
    std::unique_ptr<CMessage> pMessage = std::move(m_pKept[eKept]);
    if (!pMessage)
        return;
    pMessage->Rewind();
    (this->*pHandler)(*pMessage);
    if (!m_pKept[eKept])
        m_pKept[eKept] = std::move(pMessage);
}

void CKiteManagerModel::DispatchDeferred()
{
    while (!m_bSuccessPause && !m_deferred.empty())
    {
        std::unique_ptr<CMessage> pMessage = std::move(m_deferred.front());
        m_deferred.pop_front();
        Dispatch(std::move(pMessage));
    }
}

void CKiteManagerModel::ProcessNoInternet()
{
    if (m_nInternetState == 3)
        return;
    m_nInternetState = 3;
    SetText(IDC_INTERNET_TEXT, "kitelabel_NoInternetConnection", ETEXT_BLACK_BOLD);
    m_view.SetPicture(IDC_INTERNET_DOT, EPIC_RED_DOT);
    m_view.RepaintControl(IDC_INTERNET_DOT);
    m_view.ShowControl(IDC_ACTIVATE, false);
    m_view.EnableControl(IDC_ACTIVATE, false);
    m_nSubscriptionDays = 0;
    UpdateStatus();
}

void CKiteManagerModel::ProcessInternetConnected()
{
    if (m_nInternetState == 2)
        return;
    m_nInternetState = 2;
    SetText(IDC_INTERNET_TEXT, "kitelabel_ConnectedToInternet", ETEXT_GREEN_BOLD);
    m_view.SetPicture(IDC_INTERNET_DOT, EPIC_GREEN_DOT);
    m_view.RepaintControl(IDC_INTERNET_DOT);
    m_view.ShowControl(IDC_ACTIVATE, true);
    Replay(EKEPT_SUBSCRIPTION_INFO, &CKiteManagerModel::ProcessSubscriptionInfo);
    UpdateStatus();
}

void CKiteManagerModel::ProcessOutOfDate()
{
    // The dialog's own loop may deliver a second notice; one download is enough.
    if (m_bUpdateRunning)
        return;
    m_bUpdateRunning = true;
    m_view.RunUpdateDownload();
    m_view.EndDialog();
}

void CKiteManagerModel::ProcessSearchingCradle()
{
    SetText(IDC_CRADLE_TEXT, "kiteLabel_SearchingCradle");
    m_view.SetPicture(IDC_CRADLE_DOT, EPIC_GREY_DOT);
    m_view.RepaintControl(IDC_CRADLE_DOT);
}

void CKiteManagerModel::ProcessCradleInfo(CMessage& message)
{
    std::uint8_t nVersion = 0;
    std::uint32_t nId = 0;
    message.GetByte(nVersion).GetLong(nId);

    SetText(IDC_CRADLE_TEXT, "kitelabel_ConnectedToCradle", ETEXT_GREEN_BOLD);
    m_view.SetPicture(IDC_CRADLE_DOT, EPIC_GREEN_DOT);
    m_view.RepaintControl(IDC_CRADLE_DOT);
    m_bCradleConnected = 1;
    UpdateStatus();
    m_view.SetTooltip(ETIP_CRADLE, FormatLabel("kiteLabel_CradleInfo", static_cast<int>(nVersion),
                                               static_cast<int>(nId)));
    m_view.EnableTooltip(ETIP_CRADLE, true);
}

void CKiteManagerModel::ProcessCradleNotConnected()
{
    SetText(IDC_CRADLE_TEXT, "kitelabel_NotConnectedToCradle", ETEXT_BLACK_BOLD);
    m_view.SetPicture(IDC_CRADLE_DOT, EPIC_RED_DOT);
    m_view.RepaintControl(IDC_CRADLE_DOT);
    m_view.EnableControl(IDC_ACTIVATE, false);
    m_view.EnableTooltip(ETIP_CRADLE, false);
    m_bCradleConnected = 0;
    m_bTransponderPresent = 0;
    m_nSubscriptionDays = 0;
    m_nTransponderState = 3;
    UpdateStatus();
}

void CKiteManagerModel::ProcessCradleTime(CMessage& message)
{
    std::uint32_t nClock = 0;
    message.GetLong(nClock);
    // The title shows the cradle's clock only while the set-cradle-time button is offered.
    if (!m_view.IsControlVisible(IDC_SET_CRADLE_TIME))
        return;
    char szDate[128];
    char szTime[32];
    FormatDateTime(szDate, sizeof szDate, "%A %d %B %Y", nClock);
    FormatMicroseconds(szTime, sizeof szTime, static_cast<std::int64_t>(nClock) * 1000000, 1);
    m_view.SetTitle("KITE Manager - " + FormatLabel("kiteLabel_CradleTime", szDate, szTime));
}

void CKiteManagerModel::ProcessCradleList(CMessage& message)
{
    std::uint32_t nCount = 0;
    message.GetLong(nCount);
    m_view.ClearList(IDC_CRADLE_LIST);
    m_view.AddListItem(IDC_CRADLE_LIST, "Select Cradle");
    for (std::uint32_t i = 0; i < nCount; ++i)
        m_view.AddListItem(IDC_CRADLE_LIST, Printf("Cradle %d", static_cast<int>(i)));
    m_view.SelectListItem(IDC_CRADLE_LIST, 0);
    m_view.ShowControl(IDC_CRADLE_LIST, nCount >= 2);
}

void CKiteManagerModel::ProcessNoTransponder()
{
    SetText(IDC_TRANSPONDER_TEXT, "kiteLabel_TransponderNotDetected", ETEXT_BLACK_BOLD);
    m_view.SetPicture(IDC_TRANSPONDER_DOT, m_bCradleConnected ? EPIC_RED_DOT : EPIC_GREY_DOT);
    m_view.RepaintControl(IDC_TRANSPONDER_DOT);
    SetText(IDC_EXPIRATION_TEXT, "kiteLabel_EndDateUnknown", ETEXT_BLACK_BOLD);
    m_view.SetPicture(IDC_SUBSCRIPTION_DOT, EPIC_GREY_DOT);
    m_view.RepaintControl(IDC_SUBSCRIPTION_DOT);
    SetText(IDC_BATTERY_TEXT, "");
    m_bTransponderPresent = 0;
    m_nSubscriptionDays = 0;
    m_nEndDate = kNoEndDate;
    m_nBatteryLevel = 0;
    m_nTransponderState = 3;
    for (EKiteTooltip eTooltip : {ETIP_TRANSPONDER, ETIP_SUBSCRIPTION, ETIP_BATTERY})
        m_view.EnableTooltip(eTooltip, false);
    m_view.EnableControl(IDC_ACTIVATE, false);
    if (m_nOpenForms > 0)
        m_view.CloseOwnerForm();
    m_view.EnableControl(IDC_OWNER_FORM, false);
    m_pOwnerInfo->Reset();
    m_pKept[EKEPT_TRANSPONDER_INFO].reset();
    m_pKept[EKEPT_SUBSCRIPTION_INFO].reset();
    m_view.RepaintWindow();
    UpdateStatus();
}

void CKiteManagerModel::ProcessTransponderInfo(CMessage& message)
{
    STransponderInfo info;
    std::uint16_t nUnused = 0;
    message.GetLong(info.nNumber)
        .GetLong(info.nEndTime)
        .GetByte(info.nTypeByte)
        .GetWord(info.nBatteryMinutes)
        .GetWord(nUnused)
        .GetByte(info.nVersion);

    m_nTransponderNumber = info.nNumber;
    m_nTransponderModel = (info.nTypeByte >> 2) & 7;
    const std::uint8_t nEnabled = info.nTypeByte & 1;
    m_nTransponderPicture = kModels[m_nTransponderModel].nPicture;
    m_nBatteryMinutes = info.nBatteryMinutes;

    if (!m_bTransponderPresent)
    {
        m_bTransponderPresent = 1;
        m_nBatteryShown = 0;
        m_bBatteryAnimDone = 0;
        m_view.StartGaugeTimer();
        SetText(IDC_TRANSPONDER_TEXT, "kiteLabel_TransponderConnected", ETEXT_GREEN_BOLD);
        m_view.SetPicture(IDC_TRANSPONDER_DOT, EPIC_GREEN_DOT);
        m_view.RepaintControl(IDC_TRANSPONDER_DOT);
        SetText(IDC_BATTERY_TEXT, "kitelabel_BatteryCharging");
    }

    // Unless the service says otherwise (state 2), the transponder's end time counts a day
    // ahead of the subscription's last day.
    std::uint32_t nShownEnd = info.nEndTime;
    if (m_nServerState != 2 && info.nEndTime != kNoEndDate && info.nEndTime >= kSecondsPerDay)
        nShownEnd = info.nEndTime - kSecondsPerDay;

    std::string strDate;
    std::uint8_t nState = nEnabled;
    if (nShownEnd == kNoEndDate || nShownEnd < kFirstRealEndTime)
    {
        strDate = Label("kiteLabel_None");
        nState = 2;
    }
    else
    {
        char szDate[128];
        strDate =
            FormatLongDate(szDate, sizeof szDate, nShownEnd, m_languages.GetCurrentLanguageId());
    }

    // 7,200 minutes (five days) are a full battery.
    const float fPercent = static_cast<float>(info.nBatteryMinutes) / 7200.0f * 100.0f;
    const std::uint8_t nLevel = fPercent >= 100.0f ? 100 : static_cast<std::uint8_t>(fPercent);
    if (nLevel != m_nBatteryLevel)
    {
        m_nBatteryLevel = nLevel;
        if (m_bBatteryAnimDone)
            m_nBatteryShown = nLevel;
        if (nLevel == 100)
            SetText(IDC_BATTERY_TEXT, "kitelabel_BatteryFull");
    }

    bool bStateChanged = false;
    if (nState != m_nTransponderState)
    {
        const bool bActive = nState == 1;
        m_view.SetPicture(IDC_SUBSCRIPTION_DOT, bActive ? EPIC_GREEN_DOT : EPIC_RED_DOT);
        m_view.RepaintControl(IDC_SUBSCRIPTION_DOT);
        m_view.SetTextStyle(IDC_EXPIRATION_TEXT, bActive ? ETEXT_GREEN_BOLD : ETEXT_BLACK_BOLD);
        m_nTransponderState = nState;
        bStateChanged = true;
    }

    m_view.ShowText(
        IDC_EXPIRATION_TEXT,
        Printf("%s:\r\n%s", Label("kiteLabel_ExpirationDate").c_str(), strDate.c_str()));
    m_view.RepaintControl(IDC_EXPIRATION_TEXT);

    if (nShownEnd != m_nEndDate)
    {
        m_nEndDate = nShownEnd;
        if (IsActivationRunning())
        {
            // The new end date is the activation's success. The full bar stays for a second;
            // messages arriving meanwhile wait their turn.
            m_view.SetProgressPosition(IDC_PROGRESS, kProgressSteps);
            m_bSuccessPause = true;
            m_view.CallLater(1000,
                             [this, info, bStateChanged]
                             {
                                 ShowActivationSucceeded();
                                 FinishTransponderInfo(info, bStateChanged);
                                 m_bSuccessPause = false;
                                 DispatchDeferred();
                             });
            return;
        }
    }
    FinishTransponderInfo(info, bStateChanged);
}

void CKiteManagerModel::ShowActivationSucceeded()
{
    SetText(IDC_STATUS_TEXT, "kiteLabel_ActivatedTransponder", ETEXT_GREEN_BOLD);
    m_view.SetPicture(IDC_STATUS_PICTURE, EPIC_NONE);
    m_view.RepaintControl(IDC_STATUS_PICTURE);
    m_view.ShowControl(IDC_PROGRESS, false);
    m_nActivationStart = kNoActivation;
    m_nSubscriptionDays = 0;
}

void CKiteManagerModel::FinishTransponderInfo(const STransponderInfo& info, bool bStateChanged)
{
    const std::uint8_t nModel = (info.nTypeByte >> 2) & 7;
    m_view.SetTooltip(ETIP_TRANSPONDER,
                      FormatLabel("kiteLabel_TransponderInfo", static_cast<int>(info.nNumber),
                                  kModels[nModel].pszName, static_cast<int>(info.nVersion)));
    m_view.EnableTooltip(ETIP_TRANSPONDER, true);

    // The clock text is the time left beyond whole days.
    char szClock[32];
    FormatDateTime(szClock, sizeof szClock, "%H:%M:00",
                   static_cast<std::int64_t>(info.nBatteryMinutes) * 60);
    m_view.SetTooltip(ETIP_BATTERY,
                      FormatLabel("kiteLabel_BatteryTimeLeft",
                                  static_cast<int>(info.nBatteryMinutes / 1440), szClock));
    m_view.EnableTooltip(ETIP_BATTERY, true);

    if (bStateChanged)
    {
        UpdateStatus();
        m_view.RepaintWindow();
    }
}

void CKiteManagerModel::ProcessSubscriptionInfo(CMessage& message)
{
    Log("CKiteManagerDlg::ProcessSubscriptionInfo");
    std::string strOwner, strFirst, strLast, strEmail, strNotifyEmail, strPhone, strCountry,
        strNotifyText, strDays, strActivationDate;
    message.GetString(strOwner)
        .GetString(strFirst)
        .GetString(strLast)
        .GetString(strEmail)
        .GetString(strNotifyEmail)
        .GetString(strPhone)
        .GetString(strCountry)
        .GetString(strNotifyText)
        .GetString(strDays)
        .GetString(strActivationDate);

    CRegistrationInfo& owner = *m_pOwnerInfo;
    owner.m_strFirstName = strFirst;
    owner.m_strLastName = strLast;
    owner.m_strEmail = strEmail;
    owner.m_strPhoneNumber = strPhone;
    owner.m_strCountryCode = strCountry;
    owner.m_bNotifyEmail = static_cast<std::uint8_t>(std::atoi(strNotifyEmail.c_str())) != 0;
    owner.m_bNotifyText = static_cast<std::uint8_t>(std::atoi(strNotifyText.c_str())) != 0;
    owner.m_strOwnerName = strFirst + " " + strLast;
    m_nSubscriptionDays = std::atoi(strDays.c_str());

    std::string strActivation = "Unknown";
    if (!strActivationDate.empty() && strActivationDate[0] != '-')
    {
        char szDate[128];
        strActivation = FormatLongDate(szDate, sizeof szDate,
                                       std::strtoll(strActivationDate.c_str(), nullptr, 10),
                                       m_languages.GetCurrentLanguageId());
    }
    m_view.SetTooltip(ETIP_SUBSCRIPTION,
                      FormatLabel("kiteLabel_SubscriptionInfo", owner.m_strOwnerName.c_str(),
                                  owner.m_strEmail.c_str(), strActivation.c_str(),
                                  strDays.c_str()));
    m_view.EnableTooltip(ETIP_SUBSCRIPTION, true);
    owner.m_bKnown = true;
    m_view.EnableControl(IDC_ACTIVATE, m_nSubscriptionDays >= 1 && !IsActivationRunning());
    UpdateStatus();
}

void CKiteManagerModel::ProcessServerState(CMessage& message)
{
    std::uint32_t nState = 0;
    message.GetLong(nState);
    m_nServerState = static_cast<int>(nState);
}

void CKiteManagerModel::ProcessWebRequest(CMessage& message)
{
    SWebRequest request;
    std::string strPath;
    message.GetString(strPath).GetString(request.strFieldName).GetString(request.strFieldValue);
    request.strUrl = m_strWebServer + strPath;
    QueueWebRequest(std::move(request));
}

// --- Status sentence ------------------------------------------------------------------------

bool CKiteManagerModel::IsOwnerKnownAndComplete() const
{
    return m_pOwnerInfo->m_bKnown && m_pOwnerInfo->IsComplete();
}

void CKiteManagerModel::UpdateStatus()
{
    if (IsActivationRunning())
        return;

    int nCode = 0;
    if (m_nSubscriptionDays > 0)
        nCode |= 1;
    if (m_nTransponderState == 0)
        nCode |= 2;
    if (m_nTransponderState == 1)
        nCode |= 4;
    if (m_nTransponderState == 2)
        nCode |= 8;
    if (m_bTransponderPresent)
        nCode |= 16;
    if (m_bCradleConnected)
        nCode |= 32;
    if (m_nInternetState != 3)
        nCode |= 64;

    const char* pszKey = StatusKey(nCode);
    std::string strSentence = pszKey ? Label(pszKey) : std::string();
    if (strSentence.empty())
    {
        strSentence = FormatLabel("kiteLabel_UnknownError", nCode);
        Log(strSentence);
    }

    SetText(IDC_STATUS_TEXT, strSentence, ETEXT_BLACK_BOLD);
    m_view.SetPicture(IDC_STATUS_PICTURE, EPIC_WARNING);
    m_view.EnableControl(IDC_OWNER_FORM, false);
    m_view.ShowControl(IDC_HOME_PAGE, false);

    switch (nCode)
    {
    case 116:
        m_view.SetTextStyle(IDC_STATUS_TEXT, ETEXT_GREEN_BOLD);
        m_view.SetPicture(IDC_STATUS_PICTURE, EPIC_GOOD);
        if (!IsActivationRunning() && IsOwnerKnownAndComplete())
        {
            m_view.ShowControl(IDC_OWNER_FORM, true);
            m_view.EnableControl(IDC_OWNER_FORM, true);
        }
        break;
    case 117:
        m_view.EnableControl(IDC_OWNER_FORM, IsOwnerKnownAndComplete());
        break;
    case 120:
        m_view.ShowControl(IDC_HOME_PAGE, IsOwnerKnownAndComplete());
        break;
    case 114:
        m_view.ShowControl(IDC_HOME_PAGE, true);
        break;
    default:
        break;
    }

    for (int nControl : {IDC_STATUS_TEXT, IDC_STATUS_PICTURE, IDC_OWNER_FORM, IDC_HOME_PAGE})
        m_view.RepaintControl(nControl);
    m_view.RepaintWindow();
    m_view.SetTooltip(ETIP_NOTIFICATIONS, Label("kiteLabel_ToolTip_Notifications"));
    m_view.EnableTooltip(ETIP_NOTIFICATIONS, true);
    m_view.SetTooltip(ETIP_HELP, Label("kiteLabel_ToolTip_Help"));
    m_view.EnableTooltip(ETIP_HELP, true);
    m_view.EnableTooltip(ETIP_SUBSCRIPTION, m_pOwnerInfo->m_bKnown);

    if (nCode == m_nLastStatusCode)
        Log(Printf("UpdateStatus: \"%s (%d)\", No change.", strSentence.c_str(), nCode));
    else
    {
        Log(Printf("UpdateStatus: \"%s (%d -> %d)\"", strSentence.c_str(), m_nLastStatusCode,
                   nCode));
        m_nLastStatusCode = nCode;
    }
}

// --- Timers and power -----------------------------------------------------------------------

void CKiteManagerModel::OnTimer()
{
    PostToCenter(ECM_TIMER);

    if (m_bTransponderPresent && m_nBatteryLevel < 100)
    {
        m_view.RepaintControl(IDC_BATTERY_TEXT);
        SetText(IDC_BATTERY_TEXT, m_bBlink ? "kitelabel_BatteryCharging" : "");
    }
    m_bBlink = !m_bBlink;

    // About every other second; the reply doubles as the internet check. A poll still
    // running is left to finish.
    const auto nSeconds =
        static_cast<std::uint32_t>(m_view.GetLocalMicroseconds() & 0xFFFFFFFF) / 1000000;
    if (nSeconds % 2 == 0 && !m_bConnectionBusy[EWEBCONN_B])
    {
        if (m_web.Start(EWEBCONN_B, SWebRequest{m_strWebServer + kVersionPath, "", ""}, *this))
            m_bConnectionBusy[EWEBCONN_B] = true;
    }

    // Once the success is seen, the pause that shows it is no time-out.
    if (IsActivationRunning() && !m_bSuccessPause &&
        static_cast<std::uint32_t>(m_view.GetTickCount() - m_nActivationStart) > kActivationTimeout)
        ActivationFailed();
}

void CKiteManagerModel::OnGaugeTimer()
{
    if (m_nBatteryShown < m_nBatteryLevel)
    {
        const int nStep = std::max(1, (m_nBatteryLevel - m_nBatteryShown) / 5);
        m_nBatteryShown = static_cast<std::uint8_t>(m_nBatteryShown + nStep);
        m_view.RepaintArea(kGaugeArea);
    }
    else if (m_nBatteryLevel > 0)
    {
        m_nBatteryShown = m_nBatteryLevel;
        m_view.StopGaugeTimer();
        m_bBatteryAnimDone = 1;
    }
}

bool CKiteManagerModel::OnPowerEvent(std::uint32_t nEvent, std::uint32_t nData)
{
    auto pMessage = std::make_unique<CMessage>(ECM_POWER_EVENT);
    pMessage->PutLong(nEvent).PutLong(nData);
    PostToCenter(std::move(pMessage));
    UpdateStatus();
    return nEvent == 0;
}

// --- Web requests ---------------------------------------------------------------------------

void CKiteManagerModel::QueueWebRequest(SWebRequest request)
{
    m_pendingRequests.push_back(std::move(request));
    StartNextWebRequest();
}

void CKiteManagerModel::StartNextWebRequest()
{
    while (!m_bConnectionBusy[EWEBCONN_A] && !m_pendingRequests.empty())
    {
        const SWebRequest request = std::move(m_pendingRequests.front());
        m_pendingRequests.pop_front();
        // A request that cannot be started is dropped; the centre repeats what it needs.
        m_bConnectionBusy[EWEBCONN_A] = m_web.Start(EWEBCONN_A, request, *this);
    }
}

void CKiteManagerModel::OnComplete(int nConnection, bool bSuccess, std::string strReply)
{
    if (nConnection == EWEBCONN_A || nConnection == EWEBCONN_B)
        m_bConnectionBusy[nConnection] = false;
    if (!bSuccess)
        PostToSelf(EWM_NO_INTERNET);
    else if (!strReply.empty())
    {
        auto pMessage = std::make_unique<CMessage>(ECM_WEB_REPLY);
        pMessage->PutString(strReply);
        PostToCenter(std::move(pMessage));
    }
    if (nConnection == EWEBCONN_A)
        StartNextWebRequest();
}

// --- Commands -------------------------------------------------------------------------------

void CKiteManagerModel::OnBnClickedActivate()
{
    Log("CKiteManagerDlg::OnBnClickedActivate");
    if (!m_pOwnerInfo->m_bKnown)
        return;
    Activate_Transponder();
}

void CKiteManagerModel::Activate_Transponder()
{
    Log("CKiteManagerDlg::Activate_Transponder");
    PostToCenter(ECM_ACTIVATE);
    m_view.EnableControl(IDC_ACTIVATE, false);
    // The idle mark is no tick count an activation may start at.
    const std::uint32_t nNow = m_view.GetTickCount();
    m_nActivationStart = nNow == kNoActivation ? nNow - 1 : nNow;
    SetText(IDC_STATUS_TEXT, "kiteLabel_ActivatingTransponder");
    m_nActivationStep = 1;
    m_view.SetProgressPosition(IDC_PROGRESS, m_nActivationStep);
    m_view.ShowControl(IDC_PROGRESS, true);
}

void CKiteManagerModel::ProcessActivationStep()
{
    m_nActivationStep += 1;
    m_view.SetProgressPosition(IDC_PROGRESS, m_nActivationStep);
}

void CKiteManagerModel::ActivationFailed()
{
    Log("CKiteManagerDlg::ActivationFailed");
    SetText(IDC_STATUS_TEXT, "kiteLabel_ActivationFailed");
    m_nActivationStart = kNoActivation;
    m_view.ShowControl(IDC_PROGRESS, false);
    m_view.EnableControl(IDC_ACTIVATE, m_nInternetState == 2 && m_bTransponderPresent);
}

void CKiteManagerModel::ProcessActivationRetry()
{
    Log("CKiteManagerDlg::ProcessActivationRetry");
    if (IsActivationRunning())
        return;
    SetText(IDC_STATUS_TEXT, "kiteLabel_LastActivationFailed", ETEXT_BLACK_BOLD);
    m_view.SetPicture(IDC_STATUS_PICTURE, EPIC_WARNING);
    m_view.RepaintControl(IDC_STATUS_PICTURE);
    m_view.ShowControl(IDC_HOME_PAGE, false);
    m_view.EnableControl(IDC_ACTIVATE, m_bTransponderPresent != 0);
}

void CKiteManagerModel::ProcessUnknownError()
{
    Log("CKiteManagerDlg::ProcessUnknownError");
    m_view.ShowText(IDC_STATUS_TEXT, FormatLabel("kiteLabel_UnknownError", 0));
    m_view.SetTextStyle(IDC_STATUS_TEXT, ETEXT_BLACK_BOLD);
    m_view.RepaintControl(IDC_STATUS_TEXT);
    m_view.SetPicture(IDC_STATUS_PICTURE, EPIC_WARNING);
    m_view.RepaintControl(IDC_STATUS_PICTURE);
}

void CKiteManagerModel::ProcessCradleTimeDiff(CMessage& message)
{
    std::int64_t nDifference = 0;
    message.GetInt64(nDifference);
    Log("CKiteManagerDlg::ProcessCradleTimeDiff");
    if (m_bProgrammerMode)
    {
        if (nDifference <= 100)
        {
            m_view.SetTextKey(IDC_STATUS_TEXT, "Cradle succesfully programmed!");
            m_view.SetPicture(IDC_STATUS_PICTURE, EPIC_PROGRAMMED_CRADLE);
            m_view.RepaintControl(IDC_STATUS_PICTURE);
        }
        else
        {
            std::string strText = "Cradle programming failed!";
            if (nDifference == kNoTime)
                strText += " No dongle time received.";
            m_view.SetTextKey(IDC_STATUS_TEXT, strText);
            OnBnClickedSetCradleTimeButton();
        }
    }
    else if (nDifference > 43200)
    {
        m_view.SetTextKey(IDC_STATUS_TEXT, "...");
        OnBnClickedSetCradleTimeButton();
    }
    m_view.RepaintControl(IDC_STATUS_TEXT);
}

void CKiteManagerModel::OnBnClickedSetCradleTimeButton()
{
    Log("CKiteManagerDlg::OnBnClickedSetCradleTimeButton");
}

void CKiteManagerModel::OnSelChangeLanguage(std::optional<int> nLanguageId)
{
    if (!nLanguageId)
        return;
    if (*nLanguageId != m_languages.GetCurrentLanguageId())
    {
        if (!m_languages.SelectLanguage(*nLanguageId))
            return;
        CSettingsFile(m_setup.strSettingsPath).WriteLanguage(*nLanguageId);
    }

    m_view.SetTextKey(IDC_ACTIVATE, "kiteButton_Activate");
    m_view.RefreshTexts();
    Replay(EKEPT_CRADLE_CLOCK, &CKiteManagerModel::ProcessCradleTime);
    Replay(EKEPT_CRADLE_INFO, &CKiteManagerModel::ProcessCradleInfo);
    Replay(EKEPT_TRANSPONDER_INFO, &CKiteManagerModel::ProcessTransponderInfo);
    if (m_nInternetState == 2)
        Replay(EKEPT_SUBSCRIPTION_INFO, &CKiteManagerModel::ProcessSubscriptionInfo);
    m_view.SetTooltip(ETIP_NOTIFICATIONS, Label("kiteLabel_ToolTip_Notifications"));
    m_view.SetTooltip(ETIP_HELP, Label("kiteLabel_ToolTip_Help"));
    m_view.RepaintWindow();
    UpdateStatus();
}

void CKiteManagerModel::OnSelChangeCradle(int nPosition)
{
    m_nCradleIndex = nPosition - 1;
    auto pMessage = std::make_unique<CMessage>(ECM_CONNECT_CRADLE);
    pMessage->PutLong(static_cast<std::int32_t>(m_nCradleIndex));
    PostToCenter(std::move(pMessage));
}

void CKiteManagerModel::OnBnClickedHelp()
{
    m_view.OpenUrl(m_setup.strHelpPath);
}

void CKiteManagerModel::OnBnClickedHomePage()
{
    m_view.OpenUrl(m_setup.strHomePage);
}

void CKiteManagerModel::OnBnClickedOwnerForm()
{
    ++m_nOpenForms;
    CRegistrationInfo confirmed;
    const bool bConfirmed =
        m_view.RunOwnerForm(m_pOwnerInfo->m_bKnown ? m_pOwnerInfo.get() : nullptr, confirmed);
    if (bConfirmed)
        SendSubscriptionInfo(confirmed);
    m_pOwnerInfo->m_bKnown = false;
    --m_nOpenForms;
    if (bConfirmed)
    {
        UpdateStatus();
        PostToCenter(ECM_REFRESH_SUBSCRIPTION);
    }
}

void CKiteManagerModel::SendSubscriptionInfo(const CRegistrationInfo& owner)
{
    Log("CKiteManagerDlg::SendSubscriptionInfo");
    const std::string strMessage = BuildOwnerMessage(
        m_nTransponderNumber, owner, GetWebLanguageCode(m_languages.GetCurrentEnglishName()));
    Log(strMessage);
    const std::string strUtf8 = ToUtf8(strMessage);
    QueueWebRequest({m_strWebServer + kOwnerInfoPath, "data",
                     CXmlDocument::EncodeBase64(strUtf8.data(), strUtf8.size())});
}

void CKiteManagerModel::OnCancel()
{
    Log("CKiteManagerDlg::OnCancel.");
    m_view.EndDialog();
}

// --- Helpers --------------------------------------------------------------------------------

void CKiteManagerModel::PostToCenter(std::unique_ptr<CMessage> pMessage)
{
    if (m_pComCenter)
        m_pComCenter->Post(std::move(pMessage));
}

void CKiteManagerModel::PostToCenter(std::uint16_t nCode)
{
    PostToCenter(std::make_unique<CMessage>(nCode));
}

void CKiteManagerModel::PostToSelf(std::uint16_t nCode)
{
    m_messageThread.Post(std::make_unique<CMessage>(nCode));
}

void CKiteManagerModel::Log(const std::string& strText)
{
    auto pMessage = std::make_unique<CMessage>(ECM_LOG);
    pMessage->PutString(strText);
    PostToCenter(std::move(pMessage));
}

std::string CKiteManagerModel::Label(const char* pszKey)
{
    return m_languages.GetLabel(pszKey);
}

std::string CKiteManagerModel::FormatLabel(const char* pszKey, ...)
{
    va_list args;
    va_start(args, pszKey);
    std::string strText = m_languages.FormatLabelV(pszKey, args);
    va_end(args);
    return strText;
}

void CKiteManagerModel::SetText(int nControl, const std::string& strKey, int nStyle)
{
    m_view.SetTextKey(nControl, strKey);
    if (nStyle != 0)
        m_view.SetTextStyle(nControl, nStyle);
    m_view.RepaintControl(nControl);
}
