#pragma once

#include "comms/HttpConnStatus.h"
#include "dialogs/UpdateDownload.h"
#include "ui/KiteDialog.h"

#include <QTimer>

#include <memory>

class CHttpConnection;

// The update download: tells the owner that this program is out of date and, on OK, downloads
// the new installer into the data folder, checks its signature and starts it. Quit closes the
// dialog at any time. The program ends after the dialog either way.
//
// Thread contract: user-interface thread only. The transfers started here notify this dialog
// on the same thread, through its modal loop; closing the dialog detaches the connection and
// stops the pending step, so nothing reaches the closed dialog and nothing starts after it.
class CDownloadDialog : public CKiteDialog, public CHttpConnStatus
{
public:
    enum EControl : int
    {
        IDC_PROGRESS = 1032,
        IDC_MESSAGE = 1033,
    };

    // What the dialog is doing; see the table of texts and buttons in DownloadDialog.cpp.
    enum EState : int
    {
        EDLS_OFFERED,     // out-of-date text, OK offered
        EDLS_STARTING,    // the installer was requested
        EDLS_DOWNLOADING, // installer bytes arrive
        EDLS_FAILED,      // the transfer failed: only Quit remains
        EDLS_REJECTED,    // too short, unwritable or not signed by us: OK tries again
        EDLS_VERIFYING,   // the installer is in memory; its signature is being fetched
        EDLS_INSTALLING,  // verified: the full bar, the install text, the start, the close
        EDLS_CLOSED,
    };

    // The steps after a verified download, with their waits in milliseconds.
    static constexpr int kFullBarSteps = 10;
    static constexpr int kFullBarWait = 100;
    static constexpr int kInstallTextWait = 500;
    static constexpr int kCloseWait = 2000;

    explicit CDownloadDialog(SUpdateSetup setup, QWidget* pParent = nullptr);
    ~CDownloadDialog() override;

    EState GetState() const { return m_eState; }
    // The installer's process id once started, else -1.
    pid_t GetInstallerProcess() const { return m_nInstallerProcess; }

    // OK (button 1 and the Enter key): starts the download.
    void accept() override { OnOK(); }
    // Every way of closing: Quit, the window's close button, the end of installing.
    void done(int nResult) override;

    // CHttpConnStatus: notifications of the running transfer.
    void OnStatus(int) override {}
    void OnProgress(std::uint32_t nReceived, std::uint32_t nTotal) override;
    void OnComplete(bool bSuccess) override;
    void OnStart() override {}

protected:
    bool OnInitDialog() override;
    // Runs the next step after nMilliseconds; tests shorten the waits here.
    virtual void ScheduleStep(int nMilliseconds);

private:
    enum ETransfer : int
    {
        EXFER_NONE,
        EXFER_INSTALLER,
        EXFER_SIGNATURE,
    };

    void OnOK();
    void OnInstallerComplete(bool bSuccess);
    void OnSignatureComplete(bool bSuccess);
    void OnStep();
    void Reject();
    // Rejects the download and says why in the daily log.
    void Refuse(const std::string& strReason);
    // One line in the daily log, for support to see why an update did not happen.
    void WriteLog(const std::string& strLine);
    bool Request(ETransfer eTransfer, const std::string& strUrl);
    void SetMessage(const char* pszKey);
    void SetBar(int nPosition);

    CUpdateDownload m_download;
    std::unique_ptr<CHttpConnection> m_pConnection; // the transfers' replies
    std::string m_strInstaller; // the downloaded installer, from its download to its start
    EState m_eState = EDLS_OFFERED;
    ETransfer m_eTransfer = EXFER_NONE;
    QTimer m_stepTimer;            // the waits after a verified download
    int m_nStepsDone = 0;          // steps taken since the signature verified
    std::uint32_t m_nReceived = 0; // installer bytes reported so far
    pid_t m_nInstallerProcess = -1;
};
