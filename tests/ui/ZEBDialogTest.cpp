/*
 * Tests of template dialogs: translating label keys, sizing from template units, finding controls
 * by id, showing outside text as plain text, running modally over a disabled parent, and composing
 * renders that are compared with known ones. Each test gets a catalogue built from kLabels, made
 * global in SetUp and withdrawn in TearDown. TearDown also re-initialises the global skin, so
 * fonts changed by UseMainWindowFonts do not reach later tests.
 */
#include "ui/ZEBDialog.h"
#include "ui/KiteButton.h"
#include "ui/KiteComboItem.h"
#include "ui/KiteDialog.h"
#include "ui/KitePng.h"
#include "ui/KiteText.h"
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBComboBox.h"
#include "ui/ZEBPainter.h"
#include "ui/ZEBSkin.h"

#include "KnownRender.h"
#include "PngWriter.h"
#include "localisation/Languages.h"

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// Key and text pairs loaded into the fixture's catalogue; the templates and the texts under test
// refer to these keys.
const SLabel kLabels[] = {
    {"kiteLabel_Email", "E-mail address"},
    {"kiteLabel_Caption", "Owner information"},
    {"oobeLabel_Next", "Next"},
    {"lgLabel_Back", "Back"},
    {"kiteLabel_Privacy", "Privacy statement"},
    {"kiteLabel_Update", "A new version of KITE Manager is available.\r\nIt is being downloaded."},
    {"kiteButton_OK", "OK"},
    {"kiteButton_Cancel", "Cancel"},
    {"kiteLabel_Status", "Status"},
    {"kitelabel_ConnectedToInternet", "Connected to internet"},
    {"kitelabel_ConnectedToCradle", "Connected to cradle"},
    {"kiteLabel_TransponderConnected", "Transponder connected"},
    {"kiteLabel_Expired", "Subscription expired"},
    {"kiteButton_Activate", "Activate"},
};

// A catalogue with the labels above, current while the fixture lives.
class ZEBDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Appending an empty element gives the temp directory with a trailing separator.
        m_languages.Load(kLabels, std::size(kLabels), (fs::temp_directory_path() / "").string());
        // Made global so TranslateControlText and the dialogs can find the catalogue. It must be
        // cleared in TearDown because m_languages dies with the fixture.
        g_pLanguages = &m_languages;
    }
    void TearDown() override
    {
        g_pLanguages = nullptr;
        // Re-initialising the skin undoes the SetFont calls made by UseMainWindowFonts.
        g_pSkin->Initialise();
    }

    // The fonts as the main window leaves them (bold 14 and bold 19, face of font 0).
    static void UseMainWindowFonts()
    {
        // Font 4 is also the font TextLook's MeasureTexts uses to judge whether a button caption
        // fits.
        g_pSkin->SetFont(4, 14, 700);
        g_pSkin->SetFont(7, 19, 700);
    }

    CLanguages m_languages;
};

} // namespace

TEST_F(ZEBDialogTest, TranslatesControlTexts)
{
    struct SCase
    {
        const char* pszText;
        const char* pszWant;
    };
    // A trailing colon is kept after a translated key, and link markup is kept around one. Unknown
    // keys and plain text come back unchanged, colon included, and an empty text stays empty.
    const SCase cases[] = {
        {"kiteLabel_Email:", "E-mail address:"},
        {"kiteLabel_Email", "E-mail address"},
        {"<a>kiteLabel_Privacy</a>", "<a>Privacy statement</a>"},
        {"oobeLabel_Next", "Next"},
        {"lgLabel_Back:", "Back:"},
        {"KiteLabel_Email", "KiteLabel_Email"}, // the prefix test is case-sensitive
        {"kiteLabel_Unknown:", "kiteLabel_Unknown:"},
        {"Plain text: kept", "Plain text: kept"},
        {"", ""},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CZEBDialog::TranslateControlText(c.pszText), c.pszWant) << c.pszText;

    // A link text is cut to 254 characters with its markup.
    const std::string strLong = "<a>" + std::string(300, 'x') + "</a>";
    // The input is 3 + 300 + 4 = 307 characters, and the result is 254.
    EXPECT_EQ(CZEBDialog::TranslateControlText(strLong).size(), 254u);
}

TEST_F(ZEBDialogTest, TranslatesCaptionAndControlsWhenItOpens)
{
    static const CZEBControlTemplate kControls[] = {
        {EZEBCONTROL_STATIC, kZebStaticId, "kiteLabel_Email:", 10, 10, 80, 10},
        {EZEBCONTROL_LINK, 1040, "<a>kiteLabel_Privacy</a>", 10, 30, 80, 10},
        {EZEBCONTROL_BUTTON, 1, "kiteButton_OK", 10, 50, 50, 14, EZEBSTYLE_DEFAULT},
        {EZEBCONTROL_STATIC, 1041, "Kite remains", 10, 70, 80, 10},
    };
    static const CZEBDialogTemplate kTemplate{950, "kiteLabel_Caption", 200, 100, kControls};
    CZEBDialog dialog(kTemplate);
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.windowTitle(), "Owner information");
    // The controls scale x by 3/2 and y by 8/5 (10→15, 80→120, 10→16); the dialog's 300 × 162 is
    // checked as the size Create gives for 200 × 100.
    EXPECT_EQ(dialog.size(), QSize(300, 162));
    // Child 0 is the first template control, so this relies on controls being created in template
    // order.
    auto* pStatic = qobject_cast<QLabel*>(dialog.children().at(0));
    ASSERT_NE(pStatic, nullptr);
    EXPECT_EQ(pStatic->text(), "E-mail address:");
    EXPECT_EQ(pStatic->geometry(), QRect(15, 16, 120, 16));
    EXPECT_EQ(dialog.GetControl<QLabel>(1040)->text(), "<a>Privacy statement</a>");
    EXPECT_EQ(dialog.GetControl<QPushButton>(1)->text(), "OK");
    EXPECT_EQ(dialog.GetControl<QLabel>(1041)->text(), "Kite remains");
    // An id that no control has gives nullptr.
    EXPECT_EQ(dialog.GetDlgItem(4242), nullptr);
    dialog.EndDialog(CZEBDialog::kIdCancel);
}

// Texts from outside (an owner's name from the web service) are shown as they are: markup in
// them is neither laid out nor followed to a file.
TEST_F(ZEBDialogTest, TextControlsShowMarkupLiterally)
{
    // The process id in the name keeps runs that happen at the same time from sharing the file.
    const fs::path picture =
        fs::temp_directory_path() / ("kite-tall-" + std::to_string(getpid()) + ".png");
    // A 400-pixel-tall picture: if the img markup were laid out, the label's size hint would grow
    // far past that of the literal text.
    QImage tall(20, 400, QImage::Format_RGB32);
    tall.fill(Qt::red);
    ASSERT_TRUE(tall.save(QString::fromStdString(picture.string())));
    static const CZEBControlTemplate kControls[] = {
        {EZEBCONTROL_STATIC, 1040, "", 10, 10, 80, 10},
        {EZEBCONTROL_KITETEXT, 1041, "", 10, 30, 80, 10},
    };
    static const CZEBDialogTemplate kTemplate{952, "kiteLabel_Caption", 200, 100, kControls};
    CZEBDialog dialog(kTemplate);
    ASSERT_TRUE(dialog.Create());
    // Bold, image and heading markup each change the size hint when rendered as rich text.
    const std::string texts[] = {"<b>Ann</b> Smith", "<img src=\"" + picture.string() + "\">",
                                 "<h1>Big</h1>"};
    for (const int nControl : {1040, 1041})
        for (const std::string& strText : texts)
        {
            SCOPED_TRACE(std::to_string(nControl) + " " + strText);
            auto* pLabel = dialog.GetControl<QLabel>(nControl);
            ASSERT_NE(pLabel, nullptr);
            pLabel->setText(QString::fromStdString(strText));
            // A reference label forced to plain text with the same font; equal size hints show the
            // control lays its text out literally.
            QLabel literal;
            literal.setFont(pLabel->font());
            literal.setTextFormat(Qt::PlainText);
            literal.setText(QString::fromStdString(strText));
            EXPECT_EQ(pLabel->sizeHint(), literal.sizeHint());
            EXPECT_EQ(pLabel->text().toStdString(), strText);
        }
    dialog.EndDialog(CZEBDialog::kIdCancel);
    // Removes the picture so temp files do not pile up across runs.
    fs::remove(picture);
}

// Windows look their controls up many times a second and find them from a table after the
// first time: a control that is gone, or no longer the dialog's, is not found any more.
TEST_F(ZEBDialogTest, FindsControlsByIdUntilTheyAreGone)
{
    static const CZEBControlTemplate kControls[] = {
        {EZEBCONTROL_STATIC, 1040, "first", 10, 10, 80, 10},
        {EZEBCONTROL_STATIC, 1041, "second", 10, 30, 80, 10},
    };
    static const CZEBDialogTemplate kTemplate{951, "kiteLabel_Caption", 200, 100, kControls};
    CZEBDialog dialog(kTemplate);
    ASSERT_TRUE(dialog.Create());
    QWidget* pFirst = dialog.GetDlgItem(1040);
    ASSERT_NE(pFirst, nullptr);
    // A second lookup returns the same pointer, the one the table now holds.
    EXPECT_EQ(dialog.GetDlgItem(1040), pFirst);
    EXPECT_EQ(dialog.GetControl<QLabel>(1041)->text(), "second");

    // Deleting the control: the table must then give nullptr, not the dead pointer.
    std::unique_ptr<QWidget>(pFirst).reset();
    EXPECT_EQ(dialog.GetDlgItem(1040), nullptr);
    // Once reparented away, pSecond owns the control and deletes it when the test ends.
    std::unique_ptr<QWidget> pSecond(dialog.GetDlgItem(1041));
    pSecond->setParent(nullptr);
    EXPECT_EQ(dialog.GetDlgItem(1041), nullptr);
    dialog.EndDialog(CZEBDialog::kIdCancel);
}

// The main window disables itself around the forms it runs modally, and the forms are its
// children: a form must still take input, whether it was made before the modal state began
// (the owner form) or during it (the update download dialog).
TEST_F(ZEBDialogTest, ADialogRunsEnabledOverAParentInItsModalState)
{
    static const CZEBControlTemplate kControls[] = {
        {EZEBCONTROL_BUTTON, 1, "kiteButton_OK", 10, 50, 50, 14, EZEBSTYLE_DEFAULT},
    };
    static const CZEBDialogTemplate kTemplate{951, "kiteLabel_Caption", 200, 100, kControls};
    CZEBDialog parent(kTemplate);
    ASSERT_TRUE(parent.Create());
    // Made before BeginModalState, and reused for both passes of the loop.
    CZEBDialog madeBefore(kTemplate, &parent);
    for (const bool bMadeBefore : {true, false})
    {
        SCOPED_TRACE(bMadeBefore ? "made before the modal state" : "made in the modal state");
        // BeginModalState disables the parent; the timer sees that through bParentEnabled.
        parent.BeginModalState();
        // Made after BeginModalState; it is destroyed at the end of each pass.
        CZEBDialog madeDuring(kTemplate, &parent);
        CZEBDialog& dialog = bMadeBefore ? madeBefore : madeDuring;
        bool bDialogEnabled = false;
        bool bButtonEnabled = false;
        // Starts true, so EXPECT_FALSE passes only if the timer callback really ran.
        bool bParentEnabled = true;
        // With the dialog as context, the callback runs inside DoModal's event loop. It records
        // the states and then ends the dialog, which lets DoModal return kIdOk.
        QTimer::singleShot(0, &dialog,
                           [&]
                           {
                               bDialogEnabled = dialog.isEnabled();
                               bButtonEnabled = dialog.GetDlgItem(1)->isEnabled();
                               bParentEnabled = parent.isEnabled();
                               dialog.EndDialog(CZEBDialog::kIdOk);
                           });
        EXPECT_EQ(dialog.DoModal(), CZEBDialog::kIdOk);
        // Re-enables the parent, which is checked after the expectations on the recorded states.
        parent.EndModalState();
        EXPECT_TRUE(bDialogEnabled);
        EXPECT_TRUE(bButtonEnabled);
        EXPECT_FALSE(bParentEnabled);
        EXPECT_TRUE(parent.isEnabled());
    }
    parent.EndDialog(CZEBDialog::kIdCancel);
}

// The update dialog's shape: white statics and texts on the tile, two picture buttons.
TEST_F(ZEBDialogTest, RendersAComposedKiteDialog)
{
    static const CZEBControlTemplate kControls[] = {
        {EZEBCONTROL_KITETEXT, 1020, "", 12, 10, 292, 30},
        {EZEBCONTROL_STATIC, kZebStaticId, "kiteLabel_Email:", 12, 42, 120, 10},
        {EZEBCONTROL_PROGRESS, 1026, "", 12, 52, 292, 8},
        {EZEBCONTROL_KITEBUTTON, 1, "kiteButton_OK", 160, 62, 61, 15},
        {EZEBCONTROL_KITEBUTTON, 2, "kiteButton_Cancel", 232, 62, 61, 15},
        {EZEBCONTROL_KITEPNG, 1027, "", 300, 4, 12, 12},
    };
    // 316 × 82 template units; the composed width of 474 checked below is 316 × 3/2.
    static const CZEBDialogTemplate kTemplate{960, "KITE Manager", 316, 82, kControls};

    class CSample : public CKiteDialog
    {
    public:
        CSample() : CKiteDialog(kTemplate) {}

    protected:
        bool OnInitDialog() override
        {
            // The base runs first, so the controls exist and are set up before this method changes
            // them.
            CKiteDialog::OnInitDialog();
            auto* pText = GetControl<CKiteText>(1020);
            pText->SetLabel("kiteLabel_Update");
            pText->SetStyle(4);
            GetControl<CKiteButton>(1)->SetImage(164);
            GetControl<CKiteButton>(2)->SetImage(164);
            GetControl<CKitePng>(1027)->SetImageId(159);
            GetControl<QProgressBar>(1026)->setValue(40);
            return true;
        }
    };
    // Set before the dialog is made so that its texts and buttons use these fonts; TearDown
    // restores the skin.
    UseMainWindowFonts();
    CSample dialog;
    ASSERT_TRUE(dialog.Create());
    std::unique_ptr<CZEBBitmap> pImage = dialog.Compose();
    ASSERT_EQ(pImage->GetWidth(), 474);
    // The tile covers the ground; the plain static is now drawn by the dialog.
    EXPECT_EQ(CZEBBitmap::ToColor(pImage->GetPixel(470, 130)) & 0xFFFFFF, ZebRgb(0x1E, 0x27, 0x22));
    // Child 1 is the second template control, the plain static, hidden because the composition
    // draws its text.
    EXPECT_TRUE(dialog.children().at(1)->property("visible").toBool() == false);
    // Written to RenderDir as well as compared, so the picture can be inspected.
    EXPECT_TRUE(WriteBitmapPng((RenderDir() / "dialog-kite.png").string(), *pImage));
    ExpectKnownRender("dialog-kite.png", *pImage);

    // The same dialog as the window paints it, native controls included.
    const QImage grabbed = dialog.grab().toImage();
    EXPECT_TRUE(
        grabbed.save(QString::fromStdString((RenderDir() / "dialog-kite-window.png").string())));
    ExpectKnownRender("dialog-kite-window.png", grabbed.width(), grabbed.height(),
                      [&](int nX, int nY) { return grabbed.pixel(nX, nY); });
    dialog.EndDialog(CZEBDialog::kIdOk);
}

// The language list as it drops down.
TEST_F(ZEBDialogTest, RendersTheLanguageList)
{
    const std::pair<const char*, int> languages[] = {
        {"English", 9},     {"Deutsch", 1031}, {"Español", 1034},    {"Français", 1036},
        {"Italiano", 1040}, {"日本語", 1041},  {"Nederlands", 1043}, {"Русский", 1049},
        {"中文", 2052},     {"Polski", 1045}};
    UseMainWindowFonts();
    CZEBComboBox box;
    for (const auto& [pszName, nId] : languages)
        box.AddItem(new CKiteComboItem(pszName, nId));
    box.SetItemHeight(20);
    // 160 wide and 20 pixels per item: the 10 languages give 200 rows.
    CZEBBitmapDC dc(160, 20 * box.GetItemCount());
    for (int i = 0; i < box.GetItemCount(); ++i)
    {
        // One painter per item, destroyed before the next item is drawn.
        CZEBPainter painter(&dc);
        box.DrawItem(&painter, QRect(0, 20 * i, 160, 20), i, false);
    }
    // Index 0 holds the data of the first added item, English's id 9.
    EXPECT_EQ(box.GetDataAt(0), 9);
    // Close hands the picture over; dc has no bitmap afterwards.
    const std::unique_ptr<CZEBBitmap> pList = dc.Close();
    EXPECT_TRUE(WriteBitmapPng((RenderDir() / "language-list.png").string(), *pList));
    ExpectKnownRender("language-list.png", *pList);
}
