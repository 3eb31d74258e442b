/*
 * Drives the update dialog through its states: OK requests the installer over the HTTP connection,
 * progress notifications move the bar, and the end of the installer transfer saves the reply and
 * requests its signature. A valid signature starts a timed chain of steps that holds the full bar,
 * shows the install text, starts the installer and closes the dialog. m_eTransfer records which
 * transfer is outstanding, so OnComplete reaches the right handler and progress from the signature
 * transfer is ignored. done stops the timer and detaches the connection, and the state it sets
 * halts any further step.
 */
#include "dialogs/DownloadDialog.h"

#include "comms/DailyLog.h"
#include "comms/HttpConnection.h"
#include "comms/HttpForm.h"
#include "ui/KiteButton.h"
#include "ui/KiteText.h"

#include <QProgressBar>

#include <algorithm>

// State       | message text                          | OK       | bar
// offered     | kiteLabel_KiteManagerOutOfDate        | enabled  | hidden
// starting    | kiteLabel_StartingDownload            | disabled | shown, from 0
// downloading | kiteLabel_Downloading                 | disabled | moving
// failed      | kiteLabel_DownloadFailed              | disabled | as it was
// rejected    | kiteLabel_DownloadFailed              | enabled  | full
// verifying   | kiteLabel_Downloading                 | disabled | full
// installing  | kiteLabel_NewVersionWillBeInstalled   | disabled | full

namespace
{

// Template 160, in dialog units.
const CZEBControlTemplate kControls[] = {
    {EZEBCONTROL_KITEBUTTON, CZEBDialog::kIdOk, "kiteButton_OK", 181, 56, 61, 15,
     EZEBSTYLE_DEFAULT},
    {EZEBCONTROL_KITEBUTTON, CZEBDialog::kIdCancel, "kiteButton_Quit", 248, 56, 61, 15},
    {EZEBCONTROL_PROGRESS, CDownloadDialog::IDC_PROGRESS, "", 209, 7, 100, 14, EZEBSTYLE_HIDDEN},
    {EZEBCONTROL_KITETEXT, CDownloadDialog::IDC_MESSAGE, "Static", 7, 7, 198, 35},
};
const CZEBDialogTemplate kTemplate{160, "KITE Manager", 316, 78, kControls};

constexpr int kButtonPicture = 164;
constexpr std::uint8_t kWhiteStyle = 4;

} // namespace

CDownloadDialog::CDownloadDialog(SUpdateSetup setup, QWidget* pParent)
    : CKiteDialog(kTemplate, pParent), m_download(std::move(setup)),
      m_pConnection(std::make_unique<CHttpConnection>())
{
    // Single shot: each step schedules the next one itself through ScheduleStep.
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, [this] { OnStep(); });
}

CDownloadDialog::~CDownloadDialog()
{
    m_stepTimer.stop();
    // Detaching here and in done keeps the connection from notifying a dialog that is gone.
    m_pConnection->Detach();
}

bool CDownloadDialog::OnInitDialog()
{
    CKiteDialog::OnInitDialog();
    auto* pMessage = GetControl<CKiteText>(IDC_MESSAGE);
    pMessage->SetLabel("kiteLabel_KiteManagerOutOfDate");
    pMessage->SetStyle(kWhiteStyle);
    // The bar's range ends at kProgressUpper, the value SetBar uses for a full bar.
    GetControl<QProgressBar>(IDC_PROGRESS)->setRange(0, CUpdateDownload::kProgressUpper);
    for (const int nId : {kIdOk, kIdCancel})
    {
        auto* pButton = GetControl<CKiteButton>(nId);
        pButton->SetImage(kButtonPicture);
        // OK goes to accept, which only starts the download, and Quit goes to reject, which closes
        // the dialog through done.
        connect(pButton, &QPushButton::clicked, this,
                [this, nId] { nId == kIdOk ? accept() : reject(); });
    }
    return true;
}

void CDownloadDialog::ScheduleStep(int nMilliseconds)
{
    m_stepTimer.start(nMilliseconds);
}

void CDownloadDialog::done(int nResult)
{
    m_stepTimer.stop();
    m_pConnection->Detach();
    m_strInstaller.clear();
    // Once the state is EDLS_CLOSED, OnStep returns at once, so a step that is already queued does
    // nothing.
    m_eState = EDLS_CLOSED;
    CKiteDialog::done(nResult);
}

void CDownloadDialog::SetMessage(const char* pszKey)
{
    auto* pMessage = GetControl<CKiteText>(IDC_MESSAGE);
    pMessage->SetLabel(pszKey);
    RepaintChild(pMessage);
}

void CDownloadDialog::SetBar(int nPosition)
{
    auto* pBar = GetControl<QProgressBar>(IDC_PROGRESS);
    pBar->setValue(nPosition);
    RepaintChild(pBar);
}

bool CDownloadDialog::Request(ETransfer eTransfer, const std::string& strUrl)
{
    m_eTransfer = eTransfer;
    // Both transfers share the stall timeout, but the size cap depends on the transfer: the
    // signature gets its own smaller limit and the installer the larger one.
    m_pConnection->SetLimits({CUpdateDownload::kStallTimeout,
                              eTransfer == EXFER_SIGNATURE ? CUpdateDownload::kMaxSignatureSize
                                                           : CUpdateDownload::kMaxInstallerSize});
    const CHttpForm emptyForm;
    if (m_pConnection->Send(&emptyForm, strUrl, this))
        return true;
    // A request the connection refuses clears m_eTransfer, so no completion is routed for it.
    m_eTransfer = EXFER_NONE;
    return false;
}

void CDownloadDialog::OnOK()
{
    // Clicks in every other state are ignored, so pressing Enter during a transfer never starts a
    // second one.
    if (m_eState != EDLS_OFFERED && m_eState != EDLS_REJECTED)
        return;
    m_eState = EDLS_STARTING;
    SetMessage("kiteLabel_StartingDownload");
    GetDlgItem(kIdOk)->setEnabled(false);
    // A new download starts its bar from the beginning.
    m_download.ResetProgress();
    m_nReceived = 0;
    SetBar(0);
    if (!Request(EXFER_INSTALLER, m_download.GetInstallerUrl()))
    {
        // An address the transport refuses: nothing will follow, so say so now.
        m_eState = EDLS_FAILED;
        SetMessage("kiteLabel_DownloadFailed");
        return;
    }
    // The bar is shown only once the request has been accepted; after a refused request it stays
    // hidden.
    GetDlgItem(IDC_PROGRESS)->setVisible(true);
}

void CDownloadDialog::OnProgress(std::uint32_t nReceived, std::uint32_t nTotal)
{
    if (m_eTransfer != EXFER_INSTALLER)
        return;
    // Keeps the highest count seen, for the failure log line; reports of 5000 and then 0 leave
    // 5000.
    m_nReceived = std::max(m_nReceived, nReceived);
    if (nReceived == 0)
    {
        m_eState = EDLS_DOWNLOADING;
        SetMessage("kiteLabel_Downloading");
    }
    const int nPosition = m_download.Advance(nReceived, nTotal);
    // A negative position from Advance leaves the bar as it is.
    if (nPosition >= 0)
        SetBar(nPosition);
}

void CDownloadDialog::OnComplete(bool bSuccess)
{
    // The transfer is cleared before it is handled, so a signature request made inside the handler
    // sets a fresh value, and a second completion of the same transfer is ignored.
    const ETransfer eTransfer = std::exchange(m_eTransfer, EXFER_NONE);
    if (eTransfer == EXFER_INSTALLER)
        OnInstallerComplete(bSuccess);
    else if (eTransfer == EXFER_SIGNATURE)
        OnSignatureComplete(bSuccess);
}

void CDownloadDialog::OnInstallerComplete(bool bSuccess)
{
    if (!bSuccess)
    {
        // An error, a stall or a body over the installer's cap; what came is dropped.
        m_eState = EDLS_FAILED;
        SetMessage("kiteLabel_DownloadFailed");
        WriteLog("Update download failed: the installer transfer ended with an error after " +
                 std::to_string(m_nReceived) + " bytes.");
        return;
    }
    SetBar(CUpdateDownload::kProgressUpper);
    std::string strReply = m_pConnection->TakeReply();
    switch (m_download.SaveReply(strReply))
    {
    // Nothing to do: the state is left unchanged and no message is shown.
    case CUpdateDownload::ESAVE_NOTHING:
        return;
    case CUpdateDownload::ESAVE_REJECTED:
    case CUpdateDownload::ESAVE_FAILED:
        Refuse("the download holds " + std::to_string(strReply.size()) +
               " bytes, too few for an installer");
        return;
    case CUpdateDownload::ESAVE_INSTALLER:
        break;
    }
    // Kept in memory until it is checked and started.
    m_strInstaller = std::move(strReply);
    m_eState = EDLS_VERIFYING;
    // A signature request the connection refuses ends in the rejected state straight away.
    if (!Request(EXFER_SIGNATURE, m_download.GetSignatureUrl()))
        Refuse("the signature cannot be requested");
}

void CDownloadDialog::OnSignatureComplete(bool bSuccess)
{
    if (!bSuccess)
    {
        Refuse("the signature could not be downloaded");
        return;
    }
    const ESignatureResult eResult =
        m_download.CheckInstaller(m_strInstaller, m_pConnection->TakeReply());
    if (eResult != ESIG_VALID)
    {
        // The reason for the refusal goes to the log, and OK is offered again.
        WriteLog(m_download.DescribeRefusal(eResult));
        Reject();
        return;
    }
    m_eState = EDLS_INSTALLING;
    // Steps are counted from zero, and the first one runs now instead of waiting for the timer.
    m_nStepsDone = 0;
    OnStep();
}

void CDownloadDialog::Refuse(const std::string& strReason)
{
    WriteLog("Update installer refused: " + strReason + ".");
    Reject();
}

void CDownloadDialog::WriteLog(const std::string& strLine)
{
    // The communication centre, which keeps the log, is stopped while this dialog runs.
    CDailyLog log;
    // Opens its own log for each line; when the log cannot be opened, the line is dropped.
    if (!log.Open(m_download.GetSetup().strDataFolder))
        return;
    log.Write(strLine);
    log.Close();
}

void CDownloadDialog::Reject()
{
    // The installer in memory is dropped and OK is enabled again, so a retry downloads everything
    // afresh.
    m_strInstaller.clear();
    m_eState = EDLS_REJECTED;
    SetMessage("kiteLabel_DownloadFailed");
    GetDlgItem(kIdOk)->setEnabled(true);
}

void CDownloadDialog::OnStep()
{
    if (m_eState != EDLS_INSTALLING)
        return;
    // With the constants in the header: steps 0 to 9 keep the full bar, 100 ms apart (about 1 s);
    // step 10 shows the install text and waits 500 ms; step 11 starts the installer and waits 2000
    // ms; step 12 closes the dialog.
    const int nStep = m_nStepsDone++;
    if (nStep < kFullBarSteps)
    {
        // The full bar stays in sight for about a second.
        SetBar(CUpdateDownload::kProgressUpper);
        ScheduleStep(kFullBarWait);
    }
    else if (nStep == kFullBarSteps)
    {
        SetMessage("kiteLabel_NewVersionWillBeInstalled");
        RepaintChild(GetDlgItem(IDC_PROGRESS));
        ScheduleStep(kInstallTextWait);
    }
    else if (nStep == kFullBarSteps + 1)
    {
        // A failure to start is not reported: the dialog closes all the same.
        m_nInstallerProcess = m_download.StartInstaller(m_strInstaller);
        // The installer's bytes are released as soon as the start has been tried, whatever its
        // outcome.
        m_strInstaller.clear();
        ScheduleStep(kCloseWait);
    }
    else
        EndDialog(kIdOk);
}
