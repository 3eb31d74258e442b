/*
 * Carries out the user's commands from the window and runs the transponder activation they start.
 * An activation is under way while m_nActivationStart holds a tick count. Activate_Transponder
 * posts the request to the centre and shows step 1 of the bar, and ProcessActivationStep moves it
 * on. It ends in ShowActivationSucceeded, which runs a second after ProcessTransponderInfo sees a
 * new end date, or in ActivationFailed. Most commands first call EndSuccessSentence, so a click
 * replaces the success sentence with the status.
 */
#include "app/KiteManagerModel.h"

#include "app/LanguageAccess.h"
#include "app/SettingsFile.h"
#include "framework/Format.h"
#include "messaging/MessageCodes.h"

// The user's commands and the activation they start.

// --- Commands -------------------------------------------------------------------------------

void CKiteManagerModel::OnBnClickedActivate()
{
    Log("CKiteManagerDlg::OnBnClickedActivate");
    EndSuccessSentence();
    // The owner's record is unknown until a subscription message arrives. It is unknown again
    // after the owner form is confirmed, until the record is read back. Meanwhile the click does
    // nothing.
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
    // Example: a tick count of 0xFFFFFFFF would read as idle, so the start becomes 0xFFFFFFFE;
    // every other count is kept as it is.
    m_nActivationStart = nNow == kNoActivation ? nNow - 1 : nNow;
    SetText(IDC_STATUS_TEXT, "kiteLabel_ActivatingTransponder");
    // The bar runs from here up to kProgressSteps, which ProcessTransponderInfo sets on success.
    m_nActivationStep = 1;
    m_view.SetProgressPosition(IDC_PROGRESS, m_nActivationStep);
    m_view.ShowControl(IDC_PROGRESS, true);
}

void CKiteManagerModel::ShowActivationSucceeded()
{
    SetText(IDC_STATUS_TEXT, "kiteLabel_ActivatedTransponder", ETEXT_GREEN_BOLD);
    m_view.SetPicture(IDC_STATUS_PICTURE, EPIC_NONE);
    m_view.RepaintControl(IDC_STATUS_PICTURE);
    m_view.ShowControl(IDC_PROGRESS, false);
    m_nActivationStart = kNoActivation;
    // The day count stays zero until ProcessSubscriptionInfo reads it again, so meanwhile the
    // status code lacks its lowest bit.
    m_nSubscriptionDays = 0;
    // UpdateStatusAfterActivation keeps this sentence; a plain UpdateStatus clears the flag and
    // shows the status instead.
    m_bSuccessShown = true;
}

void CKiteManagerModel::EndSuccessSentence()
{
    if (m_bSuccessShown)
        UpdateStatus();
}

void CKiteManagerModel::ProcessActivationStep()
{
    // Each step message from the centre moves the bar one position on.
    m_nActivationStep += 1;
    m_view.SetProgressPosition(IDC_PROGRESS, m_nActivationStep);
}

void CKiteManagerModel::ActivationFailed()
{
    Log("CKiteManagerDlg::ActivationFailed");
    SetText(IDC_STATUS_TEXT, "kiteLabel_ActivationFailed");
    m_nActivationStart = kNoActivation;
    m_view.ShowControl(IDC_PROGRESS, false);
    // Activate is offered again only with the internet connected and a transponder docked.
    m_view.EnableControl(IDC_ACTIVATE, m_nInternetState == 2 && m_bTransponderPresent);
}

void CKiteManagerModel::ProcessActivationRetry()
{
    Log("CKiteManagerDlg::ProcessActivationRetry");
    // During an activation its own outcome decides the status, so the centre's retry notice is
    // ignored.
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
    // The label is formatted with code 0, whereas UpdateStatus passes the status code it could not
    // name.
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
    // In programmer mode a difference up to 100 counts as a programmed cradle. Otherwise only a
    // difference above 43,200 changes the text.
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
    // The status text is repainted even when nothing above changed it.
    m_view.RepaintControl(IDC_STATUS_TEXT);
}

void CKiteManagerModel::OnBnClickedSetCradleTimeButton()
{
    Log("CKiteManagerDlg::OnBnClickedSetCradleTimeButton");
    // Beyond logging, the command only ends a shown success sentence, which is also its whole
    // effect when ProcessCradleTimeDiff calls it.
    EndSuccessSentence();
}

void CKiteManagerModel::OnSelChangeLanguage(std::optional<int> nLanguageId)
{
    // Without a selected item, language and texts stay as they are.
    if (!nLanguageId)
        return;
    if (*nLanguageId != m_languages.GetCurrentLanguageId())
    {
        // A language the catalogue cannot select is neither saved nor shown.
        if (!m_languages.SelectLanguage(*nLanguageId))
            return;
        std::string strNote;
        // The choice is written to the settings file; a note from the writer only goes to the log.
        CSettingsFile(m_setup.strSettingsPath).WriteLanguage(*nLanguageId, &strNote);
        if (!strNote.empty())
            Log(strNote);
    }

    m_view.SetTextKey(IDC_ACTIVATE, "kiteButton_Activate");
    m_view.RefreshTexts();
    // The kept messages are handled again so that the texts they fill come out in the new
    // language. The subscription is replayed only while connected, as on connecting.
    Replay(EKEPT_CRADLE_CLOCK, &CKiteManagerModel::ProcessCradleTime);
    Replay(EKEPT_CRADLE_INFO, &CKiteManagerModel::ProcessCradleInfo);
    Replay(EKEPT_TRANSPONDER_INFO, &CKiteManagerModel::ProcessTransponderInfo);
    if (m_nInternetState == 2)
        Replay(EKEPT_SUBSCRIPTION_INFO, &CKiteManagerModel::ProcessSubscriptionInfo);
    m_view.SetTooltip(ETIP_NOTIFICATIONS, Label("kiteLabel_ToolTip_Notifications"));
    m_view.SetTooltip(ETIP_HELP, Label("kiteLabel_ToolTip_Help"));
    m_view.RepaintWindow();
    // This plain update also drops the success sentence.
    UpdateStatus();
}

void CKiteManagerModel::OnSelChangeCradle(int nPosition)
{
    EndSuccessSentence();
    // Position 0 is the "Select Cradle" line, so it sends index -1. Position p is cradle p - 1, as
    // ProcessCradleList numbers them.
    m_nCradleIndex = nPosition - 1;
    auto pMessage = std::make_unique<CMessage>(ECM_CONNECT_CRADLE);
    pMessage->PutLong(static_cast<std::int32_t>(m_nCradleIndex));
    PostToCenter(std::move(pMessage));
}

void CKiteManagerModel::OnBnClickedHelp()
{
    EndSuccessSentence();
    m_view.OpenUrl(m_setup.strHelpPath);
}

void CKiteManagerModel::OnBnClickedHomePage()
{
    EndSuccessSentence();
    m_view.OpenUrl(m_setup.strHomePage);
}

void CKiteManagerModel::OnCancel()
{
    Log("CKiteManagerDlg::OnCancel.");
    m_view.EndDialog();
}
