/*
 * Sets up the window's first texts, pictures and tooltips, starts the model's message thread,
 * routes each handed-over message to its handler and drives the one-second work. While a success
 * pause is on, Dispatch queues incoming messages in m_deferred, and DispatchDeferred feeds them
 * back in arrival order once the pause ends. Some message kinds are stored by Keep after handling,
 * so that Replay can run a handler again on the latest one. Outgoing traffic goes to the
 * communication centre through PostToCenter, and PostToSelf loops codes through the model's own
 * thread back into Dispatch.
 */
#include "app/KiteManagerModel.h"

#include "app/LanguageAccess.h"
#include "app/SettingsFile.h"
#include "messaging/MessageCodes.h"

#include <cstdarg>

// Construction, initialisation, the dispatch of window messages, the timers and the helpers
// every concern uses. The status, the commands, the owner form and the relay of web requests
// have their own files.

namespace
{

// Appended to the web server setting for the poll that OnTimer starts; its reply also serves as
// the internet check.
constexpr const char* kVersionPath = "/version.php";

} // namespace

// The owner info starts as an empty object, so the owner form has something to fill even before
// any registration arrives.
CKiteManagerModel::CKiteManagerModel(CKiteManagerView& view, CLanguageAccess& languages,
                                     CWebRequester& web, SKiteManagerSetup setup)
    : m_view(view), m_languages(languages), m_web(web), m_setup(std::move(setup)),
      m_messageThread(view), m_strWebServer(m_setup.strDefaultWebServer),
      m_pOwnerInfo(std::make_unique<CRegistrationInfo>())
{
}

CKiteManagerModel::~CKiteManagerModel()
{
    // Once Stop returns the thread makes no further HandOver calls, so no message reaches the view
    // after the model is destroyed.
    Shutdown();
}

// --- Initialisation and shutdown ------------------------------------------------------------

bool CKiteManagerModel::Initialise(int nUserLanguageId)
{
    int nLanguageId = nUserLanguageId;
    // Reset first, so that a settings file without a server entry leaves the default and not a
    // value from an earlier call.
    m_strWebServer = m_setup.strDefaultWebServer;
    ReadSettings(nLanguageId);

    // A language missing from the list is passed on as nullopt, leaving the choice to
    // OnSelChangeLanguage.
    const bool bListed = m_view.SelectLanguageItem(nLanguageId);
    OnSelChangeLanguage(bListed ? std::optional<int>(nLanguageId) : std::nullopt);

    // Set after ReadSettings, so the tooltip shows the server actually in use.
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
    // If the thread cannot start, nothing is posted and initialisation fails; otherwise the two
    // self-posts make the status begin as searching for a cradle with no transponder.
    if (!m_messageThread.Start())
        return false;
    PostToSelf(EWM_SEARCHING_CRADLE);
    PostToSelf(EWM_NO_TRANSPONDER);
    return true;
}

void CKiteManagerModel::ReadSettings(int& nLanguageId)
{
    // The settings are read afresh on each call; an empty server entry keeps the current value.
    const SSettings settings = CSettingsFile(m_setup.strSettingsPath).Read();
    if (!settings.strWebServer.empty())
        m_strWebServer = settings.strWebServer;
    if (settings.IsProgrammerMode())
    {
        // The centre hears of programmer mode only if it has been set by now, because PostToCenter
        // drops messages while there is no centre.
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
    // Queued in arrival order; DispatchDeferred replays them once the pause is over.
    if (m_bSuccessPause)
    {
        m_deferred.push_back(std::move(pMessage));
        return;
    }
    CMessage& message = *pMessage;
    // Handlers read the payload from its start, which matters when a kept or deferred message is
    // dispatched a second time.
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
        ProcessOutOfDate(message);
        break;
    case EWM_CRADLE_NOT_CONNECTED:
        ProcessCradleNotConnected();
        break;
    case EWM_CRADLE_CLOCK:
        ProcessCradleTime(message);
        // Kept messages replace the previous one of their kind, so Replay always sees the latest
        // cradle clock, cradle info, transponder info or subscription info.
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
        // A late reply for a transponder that has gone belongs to nobody on the screen.
        if (!m_bTransponderPresent)
        {
            Log("CKiteManagerDlg::ProcessSubscriptionInfo - no transponder, ignored");
            break;
        }
        // A reply that arrives after the internet was found lost (the version poll failed
        // while it was on its way) is shown when the internet is back: until then no days can
        // be redeemed, and the status has no sentence for days without internet.
        if (m_nInternetState == 3)
        {
            Log("CKiteManagerDlg::ProcessSubscriptionInfo - no internet, kept");
            // Kept without being processed, so a later Replay of the subscription info can show it
            // once the internet is back.
            Keep(EKEPT_SUBSCRIPTION_INFO, std::move(pMessage));
            break;
        }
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
    // Any other code, including the thread's own, is dropped without effect.
    default:
        break;
    }
}

void CKiteManagerModel::Keep(EKept eKept, std::unique_ptr<CMessage> pMessage)
{
    // Assigning destroys the message previously kept in that slot.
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
    // The held message goes back only if the handler did not keep a newer one of the same kind
    // meanwhile; a newer one wins.
    if (!m_pKept[eKept])
        m_pKept[eKept] = std::move(pMessage);
}

void CKiteManagerModel::DispatchDeferred()
{
    // The pause is checked on every turn because a replayed message can start a new one; the rest
    // then stay queued in order instead of being pushed to the back by Dispatch.
    while (!m_bSuccessPause && !m_deferred.empty())
    {
        std::unique_ptr<CMessage> pMessage = std::move(m_deferred.front());
        m_deferred.pop_front();
        Dispatch(std::move(pMessage));
    }
}

// --- Timers and power -----------------------------------------------------------------------

void CKiteManagerModel::OnTimer()
{
    PostToCenter(ECM_TIMER);

    // While a transponder is docked and charging, the battery text alternates between the charging
    // label and blank each tick.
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
    // The low 32 bits of the microseconds give whole seconds: 4,200,000 gives 4 and polls,
    // 3,000,000 gives 3 and does not; the 32-bit wrap shifts the phase, hence about every other
    // second.
    if (nSeconds % 2 == 0 && !m_bConnectionBusy[EWEBCONN_B])
    {
        // A poll that cannot start (a web server setting without its scheme) is no internet.
        m_bConnectionBusy[EWEBCONN_B] =
            m_web.Start(EWEBCONN_B, SWebRequest{m_strWebServer + kVersionPath, "", ""}, *this);
        if (!m_bConnectionBusy[EWEBCONN_B])
            PostToSelf(EWM_NO_INTERNET);
    }

    // Once the success is seen, the pause that shows it is no time-out.
    if (IsActivationRunning() && !m_bSuccessPause &&
        static_cast<std::uint32_t>(m_view.GetTickCount() - m_nActivationStart) > kActivationTimeout)
        ActivationFailed();
}

bool CKiteManagerModel::OnPowerEvent(std::uint32_t nEvent, std::uint32_t nData)
{
    // The event and its data go to the centre as two longs in that order; the status is then
    // updated at once, and only event 0 yields true.
    auto pMessage = std::make_unique<CMessage>(ECM_POWER_EVENT);
    pMessage->PutLong(nEvent).PutLong(nData);
    PostToCenter(std::move(pMessage));
    UpdateStatus();
    return nEvent == 0;
}

// --- Helpers --------------------------------------------------------------------------------

void CKiteManagerModel::PostToCenter(std::unique_ptr<CMessage> pMessage)
{
    // With no centre set the message is destroyed unsent.
    if (m_pComCenter)
        m_pComCenter->Post(std::move(pMessage));
}

void CKiteManagerModel::PostToCenter(std::uint16_t nCode)
{
    PostToCenter(std::make_unique<CMessage>(nCode));
}

void CKiteManagerModel::PostToSelf(std::uint16_t nCode)
{
    // Self-posts pass through the message thread and return via HandOver, so they reach Dispatch
    // after anything posted earlier.
    m_messageThread.Post(std::make_unique<CMessage>(nCode));
}

void CKiteManagerModel::Log(const std::string& strText)
{
    // Log lines are sent to the centre rather than written here, so they are lost while no centre
    // is set.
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
    // A style of 0 keeps the control's current style; any other value replaces it before the
    // repaint request.
    if (nStyle != 0)
        m_view.SetTextStyle(nControl, nStyle);
    m_view.RepaintControl(nControl);
}
