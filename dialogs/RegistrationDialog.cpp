/*
 * Shows the owner's contact record for editing. The controls are filled from a CRegistrationInfo,
 * and the name edits are hidden, so only the email, the phone and the two notification choices can
 * be changed; OK cleans and checks the entries before storing them back. RunModal copies an
 * optional record in, runs the dialog, and copies the stored record out only when it ends with OK.
 * The controls are built once, so DoModal restores the template's texts and reruns OnInitDialog on
 * later showings, while OnInitDialog connects the buttons only the first time.
 */
#include "dialogs/RegistrationDialog.h"

#include "dialogs/RegistrationEntries.h"
#include "dialogs/RegistrationInfo.h"
#include "ui/KiteButton.h"
#include "ui/KiteText.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace
{

using E = CRegistrationDialog;

// Template 165, in dialog units.
const CZEBControlTemplate kControls[] = {
    {EZEBCONTROL_KITETEXT, E::IDC_TOP_TEXT, "", 31, 7, 212, 37},
    {EZEBCONTROL_KITETEXT, E::IDC_OWNER_NAME, "kiteLabel_OwnerName", 108, 51, 132, 36,
     EZEBSTYLE_HIDDEN},
    {EZEBCONTROL_KITETEXT, E::IDC_FIRST_NAME_LABEL, "kiteLabel_First_Name", 30, 51, 78, 15},
    {EZEBCONTROL_EDIT, E::IDC_FIRST_NAME, "", 108, 48, 132, 14},
    {EZEBCONTROL_KITETEXT, E::IDC_LAST_NAME_LABEL, "kiteLabel_Last_Name", 30, 75, 78, 15,
     EZEBSTYLE_HIDDEN},
    {EZEBCONTROL_EDIT, E::IDC_LAST_NAME, "", 108, 72, 132, 14},
    {EZEBCONTROL_STATIC, kZebStaticId, "kiteLabel_Email", 30, 99, 78, 15},
    {EZEBCONTROL_EDIT, E::IDC_EMAIL, "", 108, 96, 132, 14},
    {EZEBCONTROL_KITETEXT, E::IDC_NOTIFY_EMAIL_LABEL, "kiteLabel_Check_NotifyEmail", 120, 115, 120,
     30},
    {EZEBCONTROL_CHECKBOX, E::IDC_NOTIFY_EMAIL, "", 108, 115, 8, 8},
    {EZEBCONTROL_STATIC, kZebStaticId, "kiteLabel_Telephone_Number", 30, 141, 78, 15},
    {EZEBCONTROL_EDIT, E::IDC_PHONE, "", 108, 138, 132, 14},
    {EZEBCONTROL_KITETEXT, E::IDC_NOTIFY_PHONE_LABEL, "kiteLabel_Check_NotifyPhone", 120, 155, 120,
     30},
    {EZEBCONTROL_CHECKBOX, E::IDC_NOTIFY_PHONE, "", 108, 155, 8, 8},
    {EZEBCONTROL_KITEBUTTON, CZEBDialog::kIdOk, "kiteButton_OK", 108, 180, 52, 14,
     EZEBSTYLE_DEFAULT},
    {EZEBCONTROL_KITEBUTTON, CZEBDialog::kIdCancel, "kiteButton_Cancel", 188, 180, 52, 14},
    {EZEBCONTROL_EDIT, E::IDC_COUNTRY_CODE, "", 28, 169, 22, 14, EZEBSTYLE_HIDDEN},
};
// The caption is empty in the template; OnInitDialog sets the title from a label.
const CZEBDialogTemplate kTemplate{165, "", 250, 201, kControls};

constexpr int kButtonPicture = 164;
constexpr std::uint8_t kWhiteStyle = 4;
constexpr std::uint8_t kErrorStyle = 5;

QString ToQString(const std::string& strText)
{
    // QString::fromStdString reads the bytes as UTF-8.
    return QString::fromStdString(strText);
}

std::string EditText(const CZEBDialog& dialog, int nId)
{
    const auto* pEdit = dialog.GetControl<QLineEdit>(nId);
    // Gives an empty string when GetControl finds no edit with this id.
    return pEdit != nullptr ? pEdit->text().toStdString() : std::string();
}

bool IsChecked(const CZEBDialog& dialog, int nId)
{
    const auto* pBox = dialog.GetControl<QCheckBox>(nId);
    // Gives false when no check box with this id is found.
    return pBox != nullptr && pBox->isChecked();
}

} // namespace

CRegistrationDialog::CRegistrationDialog(QWidget* pParent)
    : CKiteDialog(kTemplate, pParent), m_pInfo(std::make_unique<CRegistrationInfo>())
{
}

CRegistrationDialog::~CRegistrationDialog() = default;

int CRegistrationDialog::DoModal()
{
    // The controls are built once; a later showing starts again from the template's texts.
    if (m_bInitialised)
    {
        // On later showings only: the texts are reset first, so that OnInitDialog starts from the
        // template as it did the first time.
        RestoreTemplateTexts();
        OnInitDialog();
    }
    return CKiteDialog::DoModal();
}

bool CRegistrationDialog::RunModal(const CRegistrationInfo* pCopyIn, CRegistrationInfo& confirmed)
{
    // With a null pCopyIn, the record left by the previous showing is shown again.
    if (pCopyIn != nullptr)
        m_pInfo->CopyFrom(*pCopyIn);
    // Any result other than OK leaves confirmed untouched.
    if (DoModal() != kIdOk)
        return false;
    confirmed.CopyFrom(*m_pInfo);
    return true;
}

void CRegistrationDialog::Cancel()
{
    // Does nothing while the dialog is hidden.
    if (isVisible())
        EndDialog(kIdCancel);
}

void CRegistrationDialog::SetKiteText(int nId, const std::string& strText)
{
    // Sets the text as given, not a label key looked up the way SetLabel does.
    if (auto* pText = GetControl<CKiteText>(nId))
        pText->setText(ToQString(strText));
}

void CRegistrationDialog::RestoreTemplateTexts()
{
    setWindowTitle(ToQString(kTemplate.pszCaption));
    // Controls were made in template order: pair the plain statics up in that order.
    std::vector<QWidget*> statics;
    // Keeps plain QLabels only: no CKiteText, and only those that carry a control id equal to the
    // static id. The Email and Telephone statics come out in that order, and the loop below gives
    // them their template texts.
    for (QObject* pChild : children())
        if (auto* pLabel = qobject_cast<QLabel*>(pChild);
            pLabel != nullptr && dynamic_cast<CKiteText*>(pLabel) == nullptr &&
            pLabel->property("zebControlId").isValid() && GetControlId(pLabel) == kZebStaticId)
            statics.push_back(pLabel);
    std::size_t nStatic = 0;
    for (const CZEBControlTemplate& control : kTemplate.controls)
    {
        if (control.nId == kZebStaticId)
        {
            // Template statics without a matching label found above are skipped.
            if (nStatic < statics.size())
                SetWindowText(statics[nStatic++], control.pszText);
        }
        else if (control.eKind == EZEBCONTROL_KITETEXT || control.eKind == EZEBCONTROL_KITEBUTTON)
            SetWindowText(GetDlgItem(control.nId), control.pszText);
    }
}

bool CRegistrationDialog::OnInitDialog()
{
    CKiteDialog::OnInitDialog();
    // Connecting again on every showing would make one click call accept or reject more than once.
    if (!m_bInitialised)
    {
        connect(GetControl<CKiteButton>(kIdOk), &QPushButton::clicked, this, [this] { accept(); });
        connect(GetControl<CKiteButton>(kIdCancel), &QPushButton::clicked, this,
                [this] { reject(); });
        m_bInitialised = true;
    }

    // Labels in the current language, and their styles.
    GetControl<CKiteText>(IDC_FIRST_NAME_LABEL)->SetLabel("kiteLabel_First_Name");
    GetControl<CKiteText>(IDC_LAST_NAME_LABEL)->SetLabel("kiteLabel_Last_Name");
    GetControl<CKiteText>(IDC_OWNER_NAME)->SetLabel("kiteLabel_OwnerName");
    GetControl<CKiteText>(IDC_NOTIFY_EMAIL_LABEL)->SetLabel("kiteLabel_Check_NotifyEmail");
    GetControl<CKiteText>(IDC_NOTIFY_PHONE_LABEL)->SetLabel("kiteLabel_Check_NotifyPhone");
    // White bold on the dark tile, the owner's name and its label as well.
    for (const int nId : {IDC_NOTIFY_EMAIL_LABEL, IDC_NOTIFY_PHONE_LABEL, IDC_TOP_TEXT,
                          IDC_LAST_NAME_LABEL, IDC_OWNER_NAME, IDC_FIRST_NAME_LABEL})
        GetControl<CKiteText>(nId)->SetStyle(kWhiteStyle);
    // The top text may still hold an error list in the error style from OK; the label set below
    // and the white style set here replace it on each showing.
    RepaintChild(GetDlgItem(IDC_TOP_TEXT));

    // The record's values.
    SetKiteText(IDC_OWNER_NAME, m_pInfo->m_strOwnerName);
    GetControl<QLineEdit>(IDC_FIRST_NAME)->setText(ToQString(m_pInfo->m_strFirstName));
    GetControl<QLineEdit>(IDC_LAST_NAME)->setText(ToQString(m_pInfo->m_strLastName));
    GetControl<QLineEdit>(IDC_EMAIL)->setText(ToQString(m_pInfo->m_strEmail));
    GetControl<QLineEdit>(IDC_PHONE)->setText(ToQString(m_pInfo->m_strPhoneNumber));
    GetControl<QLineEdit>(IDC_COUNTRY_CODE)->setText(ToQString(m_pInfo->m_strCountryCode));
    GetControl<QCheckBox>(IDC_NOTIFY_EMAIL)->setChecked(m_pInfo->m_bNotifyEmail);
    GetControl<QCheckBox>(IDC_NOTIFY_PHONE)->setChecked(m_pInfo->m_bNotifyText);

    // A known owner: the name is shown, not edited.
    setWindowTitle(ToQString(GetLabel("kiteLabel_MenuBar_Notification")));
    GetControl<CKiteText>(IDC_TOP_TEXT)->SetLabel("kiteLabel_ChangeOwnerInfoFormTopText");
    // Replaces the first-name label set above, so that row reads as the owner's name.
    GetControl<CKiteText>(IDC_FIRST_NAME_LABEL)->SetLabel("kiteLabel_OwnerName");
    SetWindowText(GetDlgItem(kIdCancel), GetLabel("kiteButton_Cancel"));
    SetWindowText(GetDlgItem(kIdOk), GetLabel("kiteButton_OK"));
    for (const int nId : {IDC_FIRST_NAME, IDC_LAST_NAME})
    {
        // The edits still hold the record's names, and OnOK reads them back, so the names pass
        // through unchanged.
        GetDlgItem(nId)->setVisible(false);
        GetDlgItem(nId)->setEnabled(false);
    }
    // The last-name label is emptied, and its row shows nothing.
    SetKiteText(IDC_LAST_NAME_LABEL, "");

    for (const int nId : {IDC_LAST_NAME_LABEL, IDC_FIRST_NAME, IDC_LAST_NAME})
        RepaintChild(GetDlgItem(nId));
    GetControl<CKiteButton>(kIdOk)->SetImage(kButtonPicture);
    GetControl<CKiteButton>(kIdCancel)->SetImage(kButtonPicture);
    // Each field and check box is named by its label for assistive technology.
    std::vector<QLabel*> statics;
    // The same selection as in RestoreTemplateTexts, but IsTemplateControl decides which labels
    // belong to the template.
    for (QObject* pChild : children())
        if (auto* pLabel = qobject_cast<QLabel*>(pChild);
            pLabel != nullptr && dynamic_cast<CKiteText*>(pLabel) == nullptr &&
            IsTemplateControl(pLabel) && GetControlId(pLabel) == kZebStaticId)
            statics.push_back(pLabel);
    // Buddies are set only when exactly the template's two statics are found; any other count
    // leaves them unset.
    if (statics.size() == 2)
    {
        statics[0]->setBuddy(GetDlgItem(IDC_EMAIL));
        statics[1]->setBuddy(GetDlgItem(IDC_PHONE));
    }
    GetControl<QLabel>(IDC_NOTIFY_EMAIL_LABEL)->setBuddy(GetDlgItem(IDC_NOTIFY_EMAIL));
    GetControl<QLabel>(IDC_NOTIFY_PHONE_LABEL)->setBuddy(GetDlgItem(IDC_NOTIFY_PHONE));

    // The owner comes to change the address: every showing starts in its field.
    GetDlgItem(IDC_EMAIL)->setFocus();
    return true;
}

void CRegistrationDialog::OnOK()
{
    CRegistrationEntries entries;
    entries.m_strFirstName = EditText(*this, IDC_FIRST_NAME);
    entries.m_strLastName = EditText(*this, IDC_LAST_NAME);
    entries.m_strEmail = EditText(*this, IDC_EMAIL);
    entries.m_strPhoneNumber = EditText(*this, IDC_PHONE);
    entries.m_strCountryCode = EditText(*this, IDC_COUNTRY_CODE);
    entries.m_bNotifyEmail = IsChecked(*this, IDC_NOTIFY_EMAIL);
    entries.m_bNotifyText = IsChecked(*this, IDC_NOTIFY_PHONE);
    // The entries are cleaned before the check, so the check and StoreIn see the cleaned values.
    entries.Clean();

    const std::vector<std::string> errors = entries.Check();
    if (!errors.empty())
    {
        std::string strErrors;
        // Each error key becomes its label followed by CR LF; two errors give two lines in the top
        // text.
        for (const std::string& strKey : errors)
            strErrors += GetLabel(strKey) + "\r\n";
        auto* pTopText = GetControl<CKiteText>(IDC_TOP_TEXT);
        pTopText->setText(ToQString(strErrors));
        // The dialog stays open with the errors in the error style, and the record is not changed.
        pTopText->SetStyle(kErrorStyle);
        RepaintChild(pTopText);
        return;
    }
    // The record is changed only after every check has passed, and only then does the dialog close
    // with OK.
    entries.StoreIn(*m_pInfo);
    EndDialog(kIdOk);
}
