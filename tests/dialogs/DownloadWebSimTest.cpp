// The update download against the simulated web service: the installer and its signature come
// from kiteweb-sim, which reads its files afresh for every request.

#include "EnglishCatalogue.h"
#include "TestDownloadDialog.h"
#include "TestSigningKey.h"
#include "comms/SimProcess.h"
#include "framework/TempFolder.h"

#include <sys/wait.h>

#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

using E = CDownloadDialog;

class DownloadWebSimTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_key.IsValid());
        m_strInstallerFile = m_served.Write("installer", "");
        m_strSignatureFile = m_served.Write("installer.sig", "");
        ASSERT_TRUE(
            m_service.Start(KITEWEB_SIM_PATH, {"--installer", m_strInstallerFile, "--installer-sig",
                                               m_strSignatureFile, "--exit-with-parent"}));
        std::string strLine;
        ASSERT_TRUE(m_service.WaitForLine("listening on http://", strLine));
        m_strBaseUrl = strLine.substr(strLine.find("http://"));
    }

    // Serves the files and runs one download; the owner presses OK, and Quit once the dialog
    // has nothing more to do. The installer's process id, or -1.
    pid_t Download(const std::string& strInstaller, const std::string& strSignature)
    {
        m_served.Write("installer", strInstaller);
        m_served.Write("installer.sig", strSignature);
        std::filesystem::remove(m_data.Path() + "KiteManager_Setup.exe");
        std::filesystem::remove(m_data.Path() + "Fail.html");
        CTestDownloadDialog dialog(
            SUpdateSetup{m_strBaseUrl, m_data.Path(), m_key.GetPublicKeyPem()});
        dialog.onComplete = [](CTestDownloadDialog& d)
        {
            if (d.GetState() == E::EDLS_REJECTED || d.GetState() == E::EDLS_FAILED)
                d.Click(CZEBDialog::kIdCancel);
        };
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.Click(CZEBDialog::kIdOk); });
        dialog.DoModal();
        const pid_t nProcess = dialog.GetInstallerProcess();
        if (nProcess > 0)
        {
            int nStatus = 0;
            ::waitpid(nProcess, &nStatus, 0);
        }
        return nProcess;
    }

    CEnglishCatalogue m_languages;
    CTestSigningKey m_key;
    CTempFolder m_served;
    CTempFolder m_data;
    CSimProcess m_service;
    std::string m_strInstallerFile;
    std::string m_strSignatureFile;
    std::string m_strBaseUrl;
};

TEST_F(DownloadWebSimTest, OnlyASignedInstallerOfMoreThanAMillionBytesIsStarted)
{
    const std::string strMillion = MakeTestInstaller(1000000);
    const std::string strInstaller = MakeTestInstaller(1000001);
    const std::string strSignature = m_key.Sign(strInstaller);
    std::string strTampered = strInstaller;
    strTampered.back() ^= 1;
    std::string strBadSignature = strSignature;
    strBadSignature.back() ^= 1;

    struct SCase
    {
        const char* pszName;
        std::string strInstaller;
        std::string strSignature;
        bool bStarted;
        bool bFailFile;
    };
    const SCase kCases[] = {
        {"ExactlyAMillionBytes", strMillion, m_key.Sign(strMillion), false, true},
        {"TamperedInstaller", strTampered, strSignature, false, false},
        {"TamperedSignature", strInstaller, strBadSignature, false, false},
        {"SignedInstaller", strInstaller, strSignature, true, false},
    };
    for (const SCase& row : kCases)
    {
        SCOPED_TRACE(row.pszName);
        std::filesystem::remove(m_data.Path() + "KiteManager_Setup.exe.ran");
        const pid_t nProcess = Download(row.strInstaller, row.strSignature);
        EXPECT_EQ(nProcess > 0, row.bStarted);
        EXPECT_EQ(m_data.Read("KiteManager_Setup.exe.ran"), row.bStarted ? "0 closed\n" : "");
        EXPECT_EQ(std::filesystem::exists(m_data.Path() + "KiteManager_Setup.exe"), row.bStarted);
        EXPECT_EQ(m_data.Read("Fail.html"), row.bFailFile ? row.strInstaller : "");
    }
}

} // namespace
