#pragma once

#include "ui/KiteDialog.h"

#include <memory>

class CRegistrationInfo;

// The owner information form: shows the owner's name and lets the owner change the e-mail
// address, the phone number and the two notification choices, checking them on OK. The form
// keeps a record of its own; each showing starts from it, and OK stores the checked entries
// there. The main window keeps one form for its whole life. User-interface thread only.
class CRegistrationDialog : public CKiteDialog
{
public:
    // Control ids of template 165.
    enum EControl : int
    {
        IDC_TOP_TEXT = 1036,
        IDC_COUNTRY_CODE = 1038,
        IDC_OWNER_NAME = 1039,
        IDC_FIRST_NAME_LABEL = 1040,
        IDC_LAST_NAME_LABEL = 1041,
        IDC_NOTIFY_EMAIL_LABEL = 1043,
        IDC_FIRST_NAME = 1044,
        IDC_LAST_NAME = 1045,
        IDC_NOTIFY_PHONE_LABEL = 1046,
        IDC_EMAIL = 1052,
        IDC_PHONE = 1053,
        IDC_NOTIFY_EMAIL = 1055,
        IDC_NOTIFY_PHONE = 1056,
    };

    explicit CRegistrationDialog(QWidget* pParent = nullptr);
    ~CRegistrationDialog() override;

    // The form's own record: filled by the caller before a showing, read after OK.
    CRegistrationInfo& GetInfo() { return *m_pInfo; }
    const CRegistrationInfo& GetInfo() const { return *m_pInfo; }

    // Runs the form modally; every showing sets its texts anew from the form's record.
    int DoModal() override;
    // What the main window does with the form: when pCopyIn is given the form's record first
    // takes its contents (CopyFrom); true when the form closed with OK, and confirmed then
    // holds the form's record.
    bool RunModal(const CRegistrationInfo* pCopyIn, CRegistrationInfo& confirmed);
    // Ends a running form as cancelled (the transponder went away); nothing when not shown.
    void Cancel();

    // OK (button 1 and the Enter key): checks the entries, shows every problem in the top
    // text or stores the entries and closes with OK.
    void accept() override { OnOK(); }

protected:
    bool OnInitDialog() override;

private:
    void OnOK();
    void SetKiteText(int nId, const std::string& strText);
    void RestoreTemplateTexts();

    std::unique_ptr<CRegistrationInfo> m_pInfo;
    bool m_bInitialised = false;
};
