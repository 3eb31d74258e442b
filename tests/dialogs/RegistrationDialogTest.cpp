/*
 * Drives the owner-registration form through RunModal with a filled-in owner record. The tests
 * check its labels, edits, check boxes, validation messages, focus, accessible names and colours.
 * Each test queues its checks and clicks on a zero-delay timer so they run inside the form's modal
 * loop, and closes the form with OK, Cancel or the form's Cancel method, or RunModal would not
 * return. RunModal returns whether OK was accepted and fills the confirmed record, while GetInfo
 * gives the form's own copy.
 */
#include "dialogs/RegistrationDialog.h"
#include "EnglishCatalogue.h"
#include "dialogs/RegistrationInfo.h"
#include "ui/KiteButton.h"
#include "ui/KiteText.h"
#include "ui/TextLook.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace
{

using E = CRegistrationDialog;

class RegistrationDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The record uses non-ASCII letters, so the checks also cover text that passes to Qt
        // strings and back.
        m_owner.m_strOwnerName = "Zoë Müller";
        m_owner.m_strFirstName = "Zoë";
        m_owner.m_strLastName = "Müller";
        m_owner.m_strEmail = "zoe@example.org";
        m_owner.m_strPhoneNumber = "+4930123456";
        m_owner.m_strCountryCode = "49";
        m_owner.m_bNotifyEmail = true;
        m_owner.m_bNotifyText = false;
        m_owner.m_bKnown = true;
    }

    // Runs the form modally with the owner's record; whileShown runs inside its loop.
    bool Run(const std::function<void()>& whileShown, CRegistrationInfo& confirmed)
    {
        // The timer has the form as its context, so Qt drops it if the form is destroyed. With
        // delay zero it fires once RunModal's loop runs.
        QTimer::singleShot(0, &m_form, whileShown);
        return m_form.RunModal(&m_owner, confirmed);
    }

    // Tries a button first, then a label, so one helper reads OK and Cancel as well as the static
    // texts. "(missing)" makes a wrong id fail the comparison where it can be seen.
    std::string Text(int nId) const
    {
        if (const auto* pButton = m_form.GetControl<QAbstractButton>(nId))
            return pButton->text().toStdString();
        if (const auto* pLabel = m_form.GetControl<QLabel>(nId))
            return pLabel->text().toStdString();
        return "(missing)";
    }
    QLineEdit* Edit(int nId) const { return m_form.GetControl<QLineEdit>(nId); }
    QCheckBox* Box(int nId) const { return m_form.GetControl<QCheckBox>(nId); }
    CKiteText* KiteText(int nId) const { return m_form.GetControl<CKiteText>(nId); }
    void Click(int nId) const { m_form.GetControl<CKiteButton>(nId)->click(); }

    CEnglishCatalogue m_languages;
    CRegistrationInfo m_owner;
    CRegistrationDialog m_form;
};

TEST_F(RegistrationDialogTest, OpensWithTheOwnerNameInPlaceOfTheNameEdits)
{
    CRegistrationInfo confirmed;
    const bool bConfirmed = Run(
        [&]
        {
            EXPECT_TRUE(m_form.isVisible());
            EXPECT_EQ(m_form.windowTitle().toStdString(), "Notifications");
            EXPECT_EQ(m_form.size(), QSize(375, 326));
            EXPECT_EQ(Text(E::IDC_TOP_TEXT),
                      m_languages.GetLabel("kiteLabel_ChangeOwnerInfoFormTopText"));
            EXPECT_EQ(KiteText(E::IDC_TOP_TEXT)->GetStyle(), 4);
            EXPECT_EQ(Text(E::IDC_FIRST_NAME_LABEL), "Owner");
            EXPECT_EQ(Text(E::IDC_OWNER_NAME), "Zoë Müller");
            // The last-name label is empty, because the owner name is shown in place of both name
            // edits.
            EXPECT_EQ(Text(E::IDC_LAST_NAME_LABEL), "");
            EXPECT_EQ(KiteText(E::IDC_LAST_NAME_LABEL)->GetStyle(), 4);
            EXPECT_EQ(Text(E::IDC_NOTIFY_EMAIL_LABEL), "Send notifications by email");
            EXPECT_EQ(Text(E::IDC_NOTIFY_PHONE_LABEL), "Send notifications by text message");
            EXPECT_EQ(KiteText(E::IDC_NOTIFY_EMAIL_LABEL)->GetStyle(), 4);
            EXPECT_EQ(KiteText(E::IDC_NOTIFY_PHONE_LABEL)->GetStyle(), 4);
            // The name and country-code edits are hidden but still hold the record's values, as
            // the checks below show.
            for (const int nId : {E::IDC_FIRST_NAME, E::IDC_LAST_NAME, E::IDC_COUNTRY_CODE})
            {
                SCOPED_TRACE(nId);
                EXPECT_FALSE(Edit(nId)->isVisible());
            }
            EXPECT_FALSE(Edit(E::IDC_FIRST_NAME)->isEnabled());
            EXPECT_FALSE(Edit(E::IDC_LAST_NAME)->isEnabled());
            EXPECT_EQ(Edit(E::IDC_FIRST_NAME)->text().toStdString(), "Zoë");
            EXPECT_EQ(Edit(E::IDC_LAST_NAME)->text().toStdString(), "Müller");
            EXPECT_EQ(Edit(E::IDC_EMAIL)->text().toStdString(), "zoe@example.org");
            EXPECT_EQ(Edit(E::IDC_PHONE)->text().toStdString(), "+4930123456");
            EXPECT_EQ(Edit(E::IDC_COUNTRY_CODE)->text().toStdString(), "49");
            EXPECT_TRUE(Box(E::IDC_NOTIFY_EMAIL)->isChecked());
            EXPECT_FALSE(Box(E::IDC_NOTIFY_PHONE)->isChecked());
            EXPECT_EQ(Text(CZEBDialog::kIdOk), "OK");
            EXPECT_EQ(Text(CZEBDialog::kIdCancel), "Cancel");
            EXPECT_FALSE(m_form.GetControl<CKiteButton>(CZEBDialog::kIdOk)->GetImage(0).IsEmpty());
            // The plain statics are translated, and drawn by the dialog.
            std::vector<std::string> statics;
            // Collects each QLabel child that is not a CKiteText, which leaves the plain statics.
            // Only the two field labels are expected.
            for (QObject* pChild : m_form.children())
                if (auto* pLabel = qobject_cast<QLabel*>(pChild);
                    pLabel != nullptr && dynamic_cast<CKiteText*>(pLabel) == nullptr)
                    statics.push_back(pLabel->text().toStdString());
            EXPECT_EQ(statics, (std::vector<std::string>{"Email", "Tel.number"}));
            Click(CZEBDialog::kIdCancel);
        },
        confirmed);
    // Cancel returns false and leaves confirmed untouched, so its email keeps its default empty
    // value.
    EXPECT_FALSE(bConfirmed);
    EXPECT_EQ(m_form.result(), CZEBDialog::kIdCancel);
    EXPECT_EQ(confirmed.m_strEmail, "");
    // Cancel leaves the form's record as it was copied in.
    EXPECT_EQ(m_form.GetInfo().m_strEmail, "zoe@example.org");
}

TEST_F(RegistrationDialogTest, OkShowsEveryProblemAtOnceThenStoresTheCleanedEntries)
{
    CRegistrationInfo confirmed;
    const bool bConfirmed = Run(
        [&]
        {
            // An address that ends in a dot, plus an empty phone number with text-message
            // notifications switched on, gives two messages, each ending in \r\n.
            Edit(E::IDC_EMAIL)->setText("zoe@example.");
            Edit(E::IDC_PHONE)->setText("");
            Box(E::IDC_NOTIFY_PHONE)->setChecked(true);
            Click(CZEBDialog::kIdOk);
            EXPECT_TRUE(m_form.isVisible());
            EXPECT_EQ(Text(E::IDC_TOP_TEXT),
                      "The email address is invalid.\r\nThe phone number is invalid.\r\n");
            EXPECT_EQ(KiteText(E::IDC_TOP_TEXT)->GetStyle(), 5);
            // A refused OK leaves the form's record at the stored address.
            EXPECT_EQ(m_form.GetInfo().m_strEmail, "zoe@example.org");

            // Second try: the spaces around the address are trimmed, and the spaces and dashes in
            // the number are dropped, which gives the values checked below.
            Edit(E::IDC_EMAIL)->setText("  zoë.m@example.org ");
            Edit(E::IDC_PHONE)->setText("+49 30-98 76 54");
            Box(E::IDC_NOTIFY_EMAIL)->setChecked(false);
            Click(CZEBDialog::kIdOk);
        },
        confirmed);
    ASSERT_TRUE(bConfirmed);
    // The form's copy and the confirmed record must both hold the cleaned values. Fields the owner
    // did not touch keep the record's values.
    for (const CRegistrationInfo* pInfo : {&m_form.GetInfo(), &confirmed})
    {
        EXPECT_EQ(pInfo->m_strEmail, "zoë.m@example.org");
        EXPECT_EQ(pInfo->m_strPhoneNumber, "+4930987654");
        EXPECT_FALSE(pInfo->m_bNotifyEmail);
        EXPECT_TRUE(pInfo->m_bNotifyText);
        EXPECT_EQ(pInfo->m_strFirstName, "Zoë");
        EXPECT_EQ(pInfo->m_strCountryCode, "49");
        EXPECT_EQ(pInfo->m_strOwnerName, "Zoë Müller");
    }
}

TEST_F(RegistrationDialogTest, AStoredNameThatBreaksTheRulesLeavesOnlyCancel)
{
    // An apostrophe in the stored last name fails validation. The name edits are hidden and
    // disabled, so the owner cannot correct it and only Cancel remains.
    m_owner.m_strLastName = "O'Brien";
    CRegistrationInfo confirmed;
    const bool bConfirmed = Run(
        [&]
        {
            Click(CZEBDialog::kIdOk);
            EXPECT_TRUE(m_form.isVisible());
            EXPECT_EQ(Text(E::IDC_TOP_TEXT), "The last name contains invalid characters.\r\n");
            // The transponder goes away: the main window cancels the form.
            m_form.Cancel();
        },
        confirmed);
    EXPECT_FALSE(bConfirmed);
}

TEST_F(RegistrationDialogTest, EveryShowingStartsAnewFromTheRecord)
{
    CRegistrationInfo confirmed;
    Run(
        [&]
        {
            // The first showing is cancelled with an invalid address in the edit and an error
            // message in the top text.
            Edit(E::IDC_EMAIL)->setText("bad");
            Click(CZEBDialog::kIdOk);
            m_form.Cancel();
        },
        confirmed);

    // Unknown record: the form shows what it held before, with its texts set anew.
    QTimer::singleShot(0, &m_form,
                       [&]
                       {
                           EXPECT_EQ(Text(E::IDC_TOP_TEXT),
                                     m_languages.GetLabel("kiteLabel_ChangeOwnerInfoFormTopText"));
                           EXPECT_EQ(KiteText(E::IDC_TOP_TEXT)->GetStyle(), 4);
                           EXPECT_EQ(Edit(E::IDC_EMAIL)->text().toStdString(), "zoe@example.org");
                           EXPECT_EQ(Text(E::IDC_FIRST_NAME_LABEL), "Owner");
                           Click(CZEBDialog::kIdOk);
                       });
    // nullptr as the record: the form shows what it held before, with the top text and its style
    // back at the opening state.
    EXPECT_TRUE(m_form.RunModal(nullptr, confirmed));
    EXPECT_EQ(confirmed.m_strEmail, "zoe@example.org");
}

// The e-mail address is what the owner comes to change: its field has the focus at every
// showing, wherever the focus was when the form last closed.
TEST_F(RegistrationDialogTest, EveryShowingFocusesTheEmailField)
{
    CRegistrationInfo confirmed;
    for (int nShowing = 1; nShowing <= 2; ++nShowing)
        Run(
            [&]
            {
                SCOPED_TRACE(nShowing);
                // Checked on both showings. The focus moves to the phone edit before Cancel, so
                // the second showing proves the focus is reset.
                EXPECT_EQ(m_form.focusWidget(), Edit(E::IDC_EMAIL));
                m_form.GetDlgItem(E::IDC_PHONE)->setFocus();
                Click(CZEBDialog::kIdCancel);
            },
            confirmed);
}

// A screen reader names each field and check box by its label.
TEST_F(RegistrationDialogTest, FieldsAreNamedByTheirLabels)
{
    CRegistrationInfo confirmed;
    Run(
        [&]
        {
            // Reads the accessible Name Qt reports for a control, or an empty string when the
            // control has no accessible interface.
            const auto name = [&](int nId)
            {
                QAccessibleInterface* pField =
                    QAccessible::queryAccessibleInterface(m_form.GetDlgItem(nId));
                return pField != nullptr ? pField->text(QAccessible::Name).toStdString()
                                         : std::string();
            };
            EXPECT_EQ(name(E::IDC_EMAIL), "Email");
            EXPECT_EQ(name(E::IDC_PHONE), "Tel.number");
            EXPECT_EQ(name(E::IDC_NOTIFY_EMAIL), "Send notifications by email");
            EXPECT_EQ(name(E::IDC_NOTIFY_PHONE), "Send notifications by text message");
            Click(CZEBDialog::kIdCancel);
        },
        confirmed);
}

// The native controls on the dark tile take the skin's colours, whatever the desktop's theme:
// under a dark theme the edits would be dark fields on the dark tile.
TEST_F(RegistrationDialogTest, NativeControlsStandOutOnTheTileUnderADarkTheme)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    // setPalette changes the palette for the whole application, so the desktop palette is saved
    // here and put back after the form closes.
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(dark);
    CRegistrationInfo confirmed;
    Run(
        [&]
        {
            // The tile colour is sampled at pixel (2,2) of the composed form image, with the top
            // byte masked off.
            const std::uint32_t nTile = m_form.Compose()->GetPixel(2, 2) & 0xFFFFFF;
            for (const int nId : {int(E::IDC_EMAIL), int(E::IDC_PHONE)})
            {
                SCOPED_TRACE(nId);
                const QPalette palette = Edit(nId)->palette();
                const std::uint32_t nBase = palette.color(QPalette::Base).rgb() & 0xFFFFFF;
                const std::uint32_t nText = palette.color(QPalette::Text).rgb() & 0xFFFFFF;
                // 3.0 is the lowest ratio accepted between the field and the tile, and 4.5 the
                // lowest between the text and the field.
                EXPECT_GE(ContrastRatio(nBase, nTile), 3.0) << "the field on the tile";
                EXPECT_GE(ContrastRatio(nText, nBase), 4.5) << "the text in the field";
            }
            Click(CZEBDialog::kIdCancel);
        },
        confirmed);
    QApplication::setPalette(desktop);
}

} // namespace
