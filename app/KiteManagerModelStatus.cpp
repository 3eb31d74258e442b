/*
 * Turns the centre's status messages into what the window shows and into one status sentence. Each
 * handler updates the model's fields and its own controls, then usually calls UpdateStatus.
 * UpdateStatus packs internet, cradle, transponder presence and state, and subscription days into
 * a bit code, then picks the sentence and buttons for that code. ProcessTransponderInfo also sets
 * the battery gauge's target, which OnGaugeTimer approaches every 25 ms. It ends a running
 * activation when the end date changes, holding later messages for a second.
 */
#include "app/KiteManagerModel.h"

#include "app/LanguageAccess.h"
#include "framework/Format.h"
#include "messaging/MessageCodes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// The status the window shows: internet, cradle, transponder, battery and subscription, and the
// status sentence made of them.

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
    // Example: 116 is 64 internet + 32 cradle + 16 transponder + 4 active, with no days waiting;
    // 117 adds days (1). Codes 114 and 115 have state expired (2), and 120 and 121 have not
    // activated (8). Codes 50, 52 and 56 are the same cases without internet.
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

__attribute__((format(printf, 1, 2))) std::string Printf(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    va_copy(copy, args);
    // A first pass with no buffer measures the text. The arguments are copied because a va_list
    // can be consumed only once.
    const int nLength = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string strText;
    // A length of 0, or a negative result from a bad format, gives an empty string.
    if (nLength > 0)
    {
        // One extra byte holds vsnprintf's terminator; the string is then cut back to the measured
        // length.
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
    // Hover rectangles for the four status rows and the battery gauge. Other tooltips, such as
    // notifications and help, get an empty rectangle.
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

// --- Status messages ------------------------------------------------------------------------

void CKiteManagerModel::ProcessNoInternet()
{
    // Repeated reports change nothing. The state starts at 0, so the first report of either kind
    // always runs.
    if (m_nInternetState == 3)
        return;
    m_nInternetState = 3;
    SetText(IDC_INTERNET_TEXT, "kitelabel_NoInternetConnection", ETEXT_BLACK_BOLD);
    m_view.SetPicture(IDC_INTERNET_DOT, EPIC_RED_DOT);
    m_view.RepaintControl(IDC_INTERNET_DOT);
    // Activate is hidden, not just disabled, until the connection returns.
    m_view.ShowControl(IDC_ACTIVATE, false);
    m_view.EnableControl(IDC_ACTIVATE, false);
    // Without internet the day count is dropped, so the status code lacks bit 1 until the
    // subscription is replayed or read again.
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
    // The kept subscription message is handled again to restore the days, owner and tooltip that
    // ProcessNoInternet cleared.
    Replay(EKEPT_SUBSCRIPTION_INFO, &CKiteManagerModel::ProcessSubscriptionInfo);
    UpdateStatus();
}

void CKiteManagerModel::ProcessOutOfDate(CMessage& message)
{
    // The dialog's own loop may deliver a second notice; one download is enough.
    if (m_bUpdateRunning)
        return;
    // The flag is set before the download, so a second notice delivered while it runs returns
    // above.
    m_bUpdateRunning = true;
    // The version the service announced, which the installer's signature must name.
    std::string strVersion;
    message.GetString(strVersion);
    m_view.RunUpdateDownload(strVersion);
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
    // Only the tooltip carries the cradle's version and id.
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
    // Losing the cradle also clears transponder presence and sets state 3 (none), so the next
    // status code is only 64 or 0.
    m_nTransponderState = 3;
    // The cradle that sent them is gone: a language change must not show them again.
    m_pKept[EKEPT_CRADLE_CLOCK].reset();
    m_pKept[EKEPT_CRADLE_INFO].reset();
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
    // The clock's seconds are scaled to microseconds for the time formatter.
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
    // With fewer than two cradles there is nothing to choose, and the list stays hidden.
    m_view.ShowControl(IDC_CRADLE_LIST, nCount >= 2);
}

void CKiteManagerModel::ProcessNoTransponder()
{
    SetText(IDC_TRANSPONDER_TEXT, "kiteLabel_TransponderNotDetected", ETEXT_BLACK_BOLD);
    // A red dot means the cradle is there but empty; grey means there is no cradle to ask.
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
    // Closing the open form makes RunOwnerForm return unconfirmed, so nothing is sent for a
    // transponder that left.
    if (m_nOpenForms > 0)
        m_view.CloseOwnerForm();
    m_view.EnableControl(IDC_OWNER_FORM, false);
    // The owner record belongs to the docked transponder; the next subscription message fills it
    // again.
    m_pOwnerInfo->Reset();
    m_pKept[EKEPT_TRANSPONDER_INFO].reset();
    m_pKept[EKEPT_SUBSCRIPTION_INFO].reset();
    m_view.StopGaugeTimer(); // no gauge without a transponder
    m_view.RepaintWindow();
    UpdateStatus();
    // The transponder being activated went away: whatever docks next is no success of it.
    if (IsActivationRunning())
        ActivationFailed();
}

void CKiteManagerModel::ProcessTransponderInfo(CMessage& message)
{
    STransponderInfo info;
    // The word after the battery minutes is read only to reach the version byte.
    std::uint16_t nUnused = 0;
    message.GetLong(info.nNumber)
        .GetLong(info.nEndTime)
        .GetByte(info.nTypeByte)
        .GetWord(info.nBatteryMinutes)
        .GetWord(nUnused)
        .GetByte(info.nVersion);

    // Another transponder without a report of the first one leaving: a new docking all the same.
    if (m_bTransponderPresent && info.nNumber != m_nTransponderNumber)
        ProcessNoTransponder();

    m_nTransponderNumber = info.nNumber;
    // Example: type byte 0x0D (binary 1101) gives model (13 >> 2) & 7 = 3 and enabled bit 1.
    m_nTransponderModel = (info.nTypeByte >> 2) & 7;
    const std::uint8_t nEnabled = info.nTypeByte & 1;
    m_nTransponderPicture = kModels[m_nTransponderModel].nPicture;
    m_nBatteryMinutes = info.nBatteryMinutes;

    if (!m_bTransponderPresent)
    {
        // First message of a docking: the gauge restarts from 0 and animates toward the level.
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
    // Example: end time 1,000,000 shows as 913,600 unless the server state is 2. The no-date mark
    // and end times below one day are kept as they are.
    if (m_nServerState != 2 && info.nEndTime != kNoEndDate && info.nEndTime >= kSecondsPerDay)
        nShownEnd = info.nEndTime - kSecondsPerDay;

    std::string strDate;
    std::uint8_t nState = nEnabled;
    // No end date, or one before kFirstRealEndTime, shows "None" and counts as not activated (2).
    // Otherwise the state is the enabled bit: 0 expired, 1 active.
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

    // 7,200 minutes (five days) are a full battery; more than 7,200 counts as full. In double
    // precision: single precision puts some levels one percent off (2,088 minutes are 28 %).
    const double dPercent = static_cast<double>(info.nBatteryMinutes) / 7200.0 * 100.0;
    // Example: 3,600 minutes give 50 % and 9,000 give 100 %. The cast truncates, so 7,199 minutes
    // give 99 %.
    const std::uint8_t nLevel = dPercent >= 100.0 ? 100 : static_cast<std::uint8_t>(dPercent);
    if (nLevel != m_nBatteryLevel)
    {
        m_nBatteryLevel = nLevel;
        // Once the animation has ended, a new level shows at once; before that, OnGaugeTimer moves
        // toward the new target.
        if (m_bBatteryAnimDone)
        {
            m_nBatteryShown = nLevel;
            m_view.RepaintArea(kGaugeArea);
        }
        if (nLevel == 100)
            SetText(IDC_BATTERY_TEXT, "kitelabel_BatteryFull");
    }

    bool bStateChanged = false;
    // Only a change of state recolours the dot and text and, through bStateChanged, refreshes the
    // status.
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

    // Only a changed end date during an activation counts as success; an unchanged date leaves the
    // activation running.
    if (nShownEnd != m_nEndDate)
    {
        m_nEndDate = nShownEnd;
        if (IsActivationRunning())
        {
            // The new end date is the activation's success. The full bar stays for a second;
            // messages arriving meanwhile wait their turn.
            m_view.SetProgressPosition(IDC_PROGRESS, kProgressSteps);
            m_bSuccessPause = true;
            // The lambda captures info and bStateChanged by value because it runs after this
            // handler returns. The lambda itself ends the pause and handles the waiting messages
            // in arrival order.
            m_view.CallLater(1000,
                             [this, info, bStateChanged]
                             {
                                 ShowActivationSucceeded();
                                 FinishTransponderInfo(info, bStateChanged);
                                 m_bSuccessPause = false;
                                 DispatchDeferred();
                             });
            // The tooltips and the status are left to the delayed call.
            return;
        }
    }
    FinishTransponderInfo(info, bStateChanged);
}

void CKiteManagerModel::FinishTransponderInfo(const STransponderInfo& info, bool bStateChanged)
{
    // The model is taken from the passed info, so the delayed call names the model of the message
    // it was made for.
    const std::uint8_t nModel = (info.nTypeByte >> 2) & 7;
    m_view.SetTooltip(ETIP_TRANSPONDER,
                      FormatLabel("kiteLabel_TransponderInfo", static_cast<int>(info.nNumber),
                                  kModels[nModel].pszName, static_cast<int>(info.nVersion)));
    m_view.EnableTooltip(ETIP_TRANSPONDER, true);

    // The clock text is the time left beyond whole days.
    char szClock[32];
    // Example: 2,000 minutes are 1 whole day in the tooltip, and the clock shows the hours and
    // minutes of 120,000 seconds, the part beyond that day.
    FormatDateTime(szClock, sizeof szClock, "%H:%M:00",
                   static_cast<std::int64_t>(info.nBatteryMinutes) * 60);
    m_view.SetTooltip(ETIP_BATTERY,
                      FormatLabel("kiteLabel_BatteryTimeLeft",
                                  static_cast<int>(info.nBatteryMinutes / 1440), szClock));
    m_view.EnableTooltip(ETIP_BATTERY, true);

    if (bStateChanged)
    {
        // A success sentence just shown by ShowActivationSucceeded stays in place.
        UpdateStatusAfterActivation();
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
    // atoi gives 0 for text that is not a number, so the notification flags then read as off.
    owner.m_bNotifyEmail = static_cast<std::uint8_t>(std::atoi(strNotifyEmail.c_str())) != 0;
    owner.m_bNotifyText = static_cast<std::uint8_t>(std::atoi(strNotifyText.c_str())) != 0;
    owner.m_strOwnerName = strFirst + " " + strLast;
    // The day count decides bit 1 of the status code and whether Activate is offered.
    m_nSubscriptionDays = std::atoi(strDays.c_str());

    std::string strActivation = "Unknown";
    // An empty date or one starting with '-' leaves "Unknown"; any other date is read as decimal
    // seconds.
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
    // From here OnBnClickedActivate goes ahead, and UpdateStatus keeps the subscription tooltip
    // enabled.
    owner.m_bKnown = true;
    // Activate needs at least one day and no activation under way.
    m_view.EnableControl(IDC_ACTIVATE, m_nSubscriptionDays >= 1 && !IsActivationRunning());
    UpdateStatusAfterActivation();
}

void CKiteManagerModel::ProcessServerState(CMessage& message)
{
    std::uint32_t nState = 0;
    message.GetLong(nState);
    // The value is only stored. The next transponder message uses it to decide whether to move the
    // end date a day back.
    m_nServerState = static_cast<int>(nState);
}

// --- Status sentence ------------------------------------------------------------------------

bool CKiteManagerModel::IsOwnerKnownAndComplete() const
{
    // The owner form and the home page button need both: a record read from the service and
    // complete fields.
    return m_pOwnerInfo->m_bKnown && m_pOwnerInfo->IsComplete();
}

void CKiteManagerModel::UpdateStatus(bool bKeepSuccess)
{
    // During an activation the status text belongs to it, so nothing here runs.
    if (IsActivationRunning())
        return;
    // Only UpdateStatusAfterActivation keeps a shown success sentence; every other call clears it.
    m_bSuccessShown = m_bSuccessShown && bKeepSuccess;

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
    // An internet state of 0, not yet known, counts as connected here.
    if (m_nInternetState != 3)
        nCode |= 64;

    const char* pszKey = StatusKey(nCode);
    std::string strSentence = pszKey ? Label(pszKey) : std::string();
    // A code without a key, or a key whose label is empty, shows the unknown-error label with the
    // code and logs it.
    if (strSentence.empty())
    {
        strSentence = FormatLabel("kiteLabel_UnknownError", nCode);
        Log(strSentence);
    }

    // While the success sentence stays, its text and blank picture are left alone, but the buttons
    // below are still set.
    if (!m_bSuccessShown)
    {
        SetText(IDC_STATUS_TEXT, strSentence, ETEXT_BLACK_BOLD);
        m_view.SetPicture(IDC_STATUS_PICTURE, nCode == 116 ? EPIC_GOOD : EPIC_WARNING);
        if (nCode == 116)
            m_view.SetTextStyle(IDC_STATUS_TEXT, ETEXT_GREEN_BOLD);
    }
    // The owner form button is disabled and the home page hidden first, so each case below only
    // turns on what its code allows.
    m_view.EnableControl(IDC_OWNER_FORM, false);
    m_view.ShowControl(IDC_HOME_PAGE, false);

    switch (nCode)
    {
    case 116:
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

    // m_nLastStatusCode starts at -1, so the first update always logs a change.
    if (nCode == m_nLastStatusCode)
        Log(Printf("UpdateStatus: \"%s (%d)\", No change.", strSentence.c_str(), nCode));
    else
    {
        Log(Printf("UpdateStatus: \"%s (%d -> %d)\"", strSentence.c_str(), m_nLastStatusCode,
                   nCode));
        m_nLastStatusCode = nCode;
    }
}

// --- Battery gauge --------------------------------------------------------------------------

void CKiteManagerModel::OnGaugeTimer()
{
    if (m_nBatteryShown < m_nBatteryLevel)
    {
        // Example: from 0 toward 80 the steps are 16, 12, 10, 8 and so on. Each step is a fifth of
        // the gap, at least 1, so the gauge never passes the level.
        const int nStep = std::max(1, (m_nBatteryLevel - m_nBatteryShown) / 5);
        m_nBatteryShown = static_cast<std::uint8_t>(m_nBatteryShown + nStep);
        m_view.RepaintArea(kGaugeArea);
    }
    else
    {
        // At the level (an empty battery from the start): nothing moves, so the timer stops.
        // A level that fell meanwhile shows at once.
        if (m_nBatteryShown != m_nBatteryLevel)
        {
            m_nBatteryShown = m_nBatteryLevel;
            m_view.RepaintArea(kGaugeArea);
        }
        m_view.StopGaugeTimer();
        // After this, ProcessTransponderInfo shows new levels directly instead of animating them.
        m_bBatteryAnimDone = 1;
    }
}
