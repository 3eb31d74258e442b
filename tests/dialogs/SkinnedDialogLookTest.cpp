// The owner form and the update download dialog as the owner sees them, in every language the
// build ships: composed offscreen, every text measured in the pixels (contrast against what
// lies under it, clipping by its box). Renders are left in
// <build>/ui-renders/owner-form-<language>.png and download-<language>-<state>.png.
#include "dialogs/DownloadDialog.h"
#include "dialogs/RegistrationDialog.h"
#include "dialogs/RegistrationInfo.h"
#include "localisation/DefaultLabels.h"
#include "localisation/Languages.h"
#include "ui/KiteButton.h"
#include "ui/KiteText.h"
#include "ui/ZEBSkin.h"

#include "ui/PngWriter.h"
#include "ui/TextLook.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

using E = CRegistrationDialog;

// WCAG AA for normal text.
constexpr double kLegible = 4.5;

// The eight languages: English and the seven files the build writes.
constexpr int kLanguages[] = {9, 1031, 1034, 1036, 1040, 1041, 1043, 1049};

// The whole catalogue, one language selected, and the skin's fonts as the main window sets them
// before any form opens.
class SkinnedDialogLookTest : public testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        const char* pszBuild = std::getenv("KITE_BUILD_DIR");
        m_languages.Load(kDefaultLabels, kDefaultLabelCount,
                         std::string(pszBuild != nullptr ? pszBuild : KITE_TEST_BUILD_DIR) + "/");
        g_pLanguages = &m_languages;
        if (GetParam() != CLanguages::kEnglish)
        {
            ASSERT_TRUE(m_languages.SelectLanguage(GetParam())) << "language " << GetParam();
        }
        g_pSkin->SetFont(4, 14, 700);
        g_pSkin->SetFont(7, 19, 700);
    }
    void TearDown() override
    {
        g_pLanguages = nullptr;
        // The skin's own heights again for the other tests.
        g_pSkin->Release();
        g_pSkin->Initialise();
    }

    std::string Name(const char* pszWhat, const char* pszState = nullptr) const
    {
        return std::string(pszWhat) + "-" + std::to_string(GetParam()) +
               (pszState != nullptr ? std::string("-") + pszState : std::string()) + ".png";
    }

    // Every text drawn, none clipped, each legible unless its colour is a fixed one (reported):
    // the buttons' white captions on their picture and what isFixedColour names.
    static void ExpectLegible(const std::vector<STextLook>& looks,
                              const std::function<bool(const STextLook&)>& isFixedColour)
    {
        for (const STextLook& look : looks)
        {
            const bool bFixed =
                dynamic_cast<CKiteButton*>(look.pControl) != nullptr || isFixedColour(look);
            SCOPED_TRACE(look.strWhat);
            EXPECT_GT(look.nInk, 0) << "not drawn";
            EXPECT_FALSE(look.bClipped) << "clipped by its box";
            char szColour[8];
            std::snprintf(szColour, sizeof szColour, "%06X", unsigned(look.nColour));
            if (bFixed)
                std::printf("  fixed colour #%s: contrast %.2f  %s\n", szColour, look.dContrast,
                            look.strWhat.c_str());
            else
                EXPECT_GE(look.dContrast, kLegible) << "colour #" << szColour;
        }
    }

    CLanguages m_languages;
};

TEST_P(SkinnedDialogLookTest, OwnerFormTextsAreLegibleAndWhole)
{
    CRegistrationInfo owner;
    owner.m_strOwnerName = "Zoë Müller-Lüdenscheidt";
    owner.m_strFirstName = "Zoë";
    owner.m_strLastName = "Müller-Lüdenscheidt";
    owner.m_strEmail = "zoe@example.org";
    owner.m_bNotifyEmail = true;
    owner.m_bKnown = true;

    CRegistrationDialog form;
    QTimer::singleShot(
        0, &form,
        [&]
        {
            const auto compose = [&] { return form.Compose(); };
            const std::unique_ptr<CZEBBitmap> pShown = compose();
            EXPECT_TRUE(WriteBitmapPng((RenderDir() / Name("owner-form")).string(), *pShown));
            ExpectLegible(MeasureTexts(form, compose), [](const STextLook&) { return false; });

            // The problems in the top text, in the error colour.
            form.GetControl<QLineEdit>(E::IDC_EMAIL)->setText("x");
            form.GetControl<QCheckBox>(E::IDC_NOTIFY_PHONE)->setChecked(true);
            form.accept();
            EXPECT_TRUE(
                WriteBitmapPng((RenderDir() / Name("owner-form", "errors")).string(), *compose()));
            ExpectLegible(MeasureTexts(form, compose), [](const STextLook& look)
                          { return CZEBDialog::GetControlId(look.pControl) == E::IDC_TOP_TEXT; });
            form.reject();
        });
    CRegistrationInfo confirmed;
    EXPECT_FALSE(form.RunModal(&owner, confirmed));
}

TEST_P(SkinnedDialogLookTest, DownloadDialogTextsAreLegibleInEveryState)
{
    struct SState
    {
        const char* pszName;
        const char* pszMessage;
        bool bOk;
        int nBar; // -1 hidden
    };
    static constexpr SState kStates[] = {
        {"offered", "kiteLabel_KiteManagerOutOfDate", true, -1},
        {"starting", "kiteLabel_StartingDownload", false, 0},
        {"downloading", "kiteLabel_Downloading", false, 40},
        {"failed", "kiteLabel_DownloadFailed", false, 40},
        {"rejected", "kiteLabel_DownloadFailed", true, 100},
        {"installing", "kiteLabel_NewVersionWillBeInstalled", false, 100},
    };
    CDownloadDialog dialog(SUpdateSetup{"http://127.0.0.1:9", "/nonexistent/", "", "", ""});
    QTimer::singleShot(0, &dialog,
                       [&]
                       {
                           const auto compose = [&] { return dialog.Compose(); };
                           for (const SState& state : kStates)
                           {
                               SCOPED_TRACE(state.pszName);
                               dialog.GetControl<CKiteText>(CDownloadDialog::IDC_MESSAGE)
                                   ->SetLabel(state.pszMessage);
                               dialog.GetDlgItem(CZEBDialog::kIdOk)->setEnabled(state.bOk);
                               auto* pBar =
                                   dialog.GetControl<QProgressBar>(CDownloadDialog::IDC_PROGRESS);
                               pBar->setVisible(state.nBar >= 0);
                               pBar->setValue(std::max(state.nBar, 0));
                               // The whole window, its native bar included.
                               EXPECT_TRUE(dialog.grab().save(QString::fromStdString(
                                   (RenderDir() / Name("download", state.pszName)).string())));
                               ExpectLegible(MeasureTexts(dialog, compose),
                                             [](const STextLook&) { return false; });
                           }
                           dialog.reject();
                       });
    dialog.DoModal();
}

INSTANTIATE_TEST_SUITE_P(Languages, SkinnedDialogLookTest, testing::ValuesIn(kLanguages));

} // namespace
