// The program's own message boxes, offscreen, in the languages the build writes: the button
// carries the name the text tells the owner to press; a file or address no program can open
// is shown to the owner instead.
#include "app/ProgramMessageBox.h"

#include "comms/HttpConnection.h"

#include "localisation/DefaultLabels.h"
#include "localisation/Languages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
std::string BuildDir()
{
    const char* pszDir = std::getenv("KITE_BUILD_DIR");
    return std::string(pszDir ? pszDir : KITE_TEST_BUILD_DIR) + "/";
}

// The catalogue of the build's languages, current for the test's length.
class ProgramMessageBoxTest : public testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        m_languages.Load(kDefaultLabels, kDefaultLabelCount, BuildDir());
        g_pLanguages = &m_languages;
    }
    void TearDown() override { g_pLanguages = nullptr; }

    CLanguages m_languages;
};

// English and the seven shipped languages.
const int kLanguageIds[] = {CLanguages::kEnglish, 1043, 1036, 1031, 1040, 1041, 1049, 1034};
} // namespace

TEST_P(ProgramMessageBoxTest, AlreadyRunningButtonIsTheOneItsTextNames)
{
    if (GetParam() != CLanguages::kEnglish)
    {
        ASSERT_TRUE(m_languages.SelectLanguage(GetParam()));
    }
    const auto pBox = MakeAlreadyRunningBox();
    const QAbstractButton* pButton = pBox->button(QMessageBox::Ok);
    ASSERT_NE(pButton, nullptr);
    EXPECT_EQ(pButton->text().toStdString(), m_languages.GetLabel("kiteButton_OK"));
    EXPECT_TRUE(pBox->text().contains(pButton->text()))
        << pBox->text().toStdString() << " / button " << pButton->text().toStdString();
    EXPECT_FALSE(pBox->text().contains(QLatin1Char('\r')));
    EXPECT_EQ(pBox->icon(), QMessageBox::Warning);
}

// The web transport reports a certificate problem; the program shows it in this box.
TEST(SecurityProblemBox, ShowsTheTransportsWarningAsItIs)
{
    const auto pBox = MakeSecurityProblemBox();
    EXPECT_EQ(pBox->windowTitle().toStdString(), CHttpConnection::kSecurityProblemTitle);
    EXPECT_EQ(pBox->text().toStdString(), CHttpConnection::kSecurityProblemText);
    EXPECT_EQ(pBox->textFormat(), Qt::PlainText);
    EXPECT_EQ(pBox->icon(), QMessageBox::Warning);
    EXPECT_NE(pBox->button(QMessageBox::Ok), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, ProgramMessageBoxTest, testing::ValuesIn(kLanguageIds));

// Without an opener (the offscreen platform has none at all; the whole-program test takes
// xdg-open away under X) the owner is told where the help page is: the path literally (no
// printf or markup reading of it), selectable, in the chosen language, in a box over the
// window that does not block it.
TEST(OpenWithDesktop, WithoutAnOpenerTellsWhereTheFileIs)
{
    CLanguages languages;
    languages.Load(kDefaultLabels, kDefaultLabelCount, BuildDir());
    ASSERT_TRUE(languages.SelectLanguage(1031));
    g_pLanguages = &languages;

    QWidget window;
    window.show();
    const std::string strHelp = "/opt/kite %s <b>x</b>/help.htm";
    const bool bOpened = OpenWithDesktop(strHelp, &window);

    EXPECT_FALSE(bOpened);
    auto* pBox = window.findChild<QMessageBox*>();
    ASSERT_NE(pBox, nullptr) << "no box tells where the help page is";
    EXPECT_TRUE(QTest::qWaitForWindowExposed(pBox));
    EXPECT_EQ(pBox->windowModality(), Qt::WindowModal);
    EXPECT_EQ(pBox->textFormat(), Qt::PlainText);
    EXPECT_TRUE(pBox->text().contains(QString::fromStdString(strHelp))) << pBox->text().toStdString();
    EXPECT_TRUE(pBox->text().startsWith(QStringLiteral("Es wurde kein Programm"))) << pBox->text().toStdString();
    EXPECT_TRUE(pBox->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(pBox->button(QMessageBox::Ok)->text(), QStringLiteral("OK"));

    // Closing it leaves nothing behind.
    QPointer<QMessageBox> pClosed(pBox);
    pBox->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pClosed.isNull(); }, 5000));
    g_pLanguages = nullptr;
}
