#pragma once

#include "dialogs/DownloadDialog.h"
#include "ui/KiteButton.h"
#include "ui/KiteText.h"

#include <QProgressBar>

#include <functional>
#include <string>
#include <vector>

// The dialog with its waits cut to nothing (each recorded) and a hook after every change of
// state, where a test may act as the owner would.
class CTestDownloadDialog : public CDownloadDialog
{
public:
    using CDownloadDialog::CDownloadDialog;

    std::function<void(CTestDownloadDialog&)> onState;
    std::function<void(CTestDownloadDialog&)> onComplete; // after every transfer's end
    std::vector<int> waits;
    std::vector<int> barPositions; // the bar after every progress notification
    std::vector<EState> states;    // every state seen, in order

    void OnProgress(std::uint32_t nReceived, std::uint32_t nTotal) override
    {
        CDownloadDialog::OnProgress(nReceived, nTotal);
        barPositions.push_back(GetControl<QProgressBar>(IDC_PROGRESS)->value());
        Seen();
    }
    void OnComplete(bool bSuccess) override
    {
        CDownloadDialog::OnComplete(bSuccess);
        Seen();
        if (onComplete && GetState() != EDLS_CLOSED)
            onComplete(*this);
    }
    void Click(int nId)
    {
        GetControl<CKiteButton>(nId)->click();
        Seen();
    }
    void done(int nResult) override
    {
        CDownloadDialog::done(nResult);
        Seen();
    }
    std::string Message() const { return GetControl<CKiteText>(IDC_MESSAGE)->text().toStdString(); }
    bool IsOkEnabled() const { return GetDlgItem(kIdOk)->isEnabled(); }

protected:
    void ScheduleStep(int nMilliseconds) override
    {
        waits.push_back(nMilliseconds);
        CDownloadDialog::ScheduleStep(0);
        Seen();
    }

private:
    void Seen()
    {
        if (!states.empty() && states.back() == GetState())
            return;
        states.push_back(GetState());
        if (onState)
            onState(*this);
    }
};
