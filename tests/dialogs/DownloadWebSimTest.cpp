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

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

using E = CDownloadDialog;

// The version the simulated service announces, and the one the signatures must name.
constexpr const char* kAnnounced = "1.2.0";

class DownloadWebSimTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_key.IsValid());
        ::setenv(kInstallerReportVariable, (m_data.Path() + "installer.ran").c_str(), 1);
        // Both served files start empty. Download writes the contents for each row, and the
        // service reads them afresh on each request.
        m_strInstallerFile = m_served.Write("installer", "");
        m_strSignatureFile = m_served.Write("installer.sig", "");
        // m_strBaseUrl stays empty if the service fails to start or never prints its listening
        // line.
        m_strBaseUrl = StartService(m_service, {"--installer-sig", m_strSignatureFile});
    }

    // Starts a service that serves the installer file and announces the newer version.
    std::string StartService(CSimProcess& service, std::vector<std::string> options)
    {
        // Each service started here gets the fixture's installer file, the announced version and
        // --exit-with-parent on top of the caller's options.
        options.insert(options.end(), {"--installer", m_strInstallerFile, "--version", kAnnounced,
                                       "--exit-with-parent"});
        std::string strLine;
        if (!service.Start(KITEWEB_SIM_PATH, options) ||
            !service.WaitForLine("listening on http://", strLine))
            return {};
        return strLine.substr(strLine.find("http://"));
    }

    // Serves the files and runs one download; the owner presses OK, and Quit once the dialog
    // has nothing more to do. The installer's process id, or -1.
    pid_t Download(const std::string& strInstaller, const std::string& strSignature,
                   const std::string& strBaseUrl)
    {
        m_served.Write("installer", strInstaller);
        m_served.Write("installer.sig", strSignature);
        std::filesystem::remove(m_data.Path() + "Fail.html");
        CTestDownloadDialog dialog(
            SUpdateSetup{strBaseUrl, m_data.Path(), m_key.GetPublicKeyPem(), kAnnounced, "1.1.3"});
        // Only REJECTED and FAILED end in Quit. A verified installer is left to run, and the
        // dialog is expected to close by itself.
        dialog.onComplete = [](CTestDownloadDialog& d)
        {
            if (d.GetState() == E::EDLS_REJECTED || d.GetState() == E::EDLS_FAILED)
                d.Click(CZEBDialog::kIdCancel);
        };
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.Click(CZEBDialog::kIdOk); });
        dialog.DoModal();
        const pid_t nProcess = dialog.GetInstallerProcess();
        // Waits for the started installer, so its report file is complete before the caller reads
        // it.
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
    // One million bytes is refused for its size, and one byte more passes the size check in these
    // rows.
    const std::string strInstaller = MakeTestInstaller(1000001);
    const std::string strSignature =
        m_key.Sign(CUpdateDownload::SignedMessage(kAnnounced, strInstaller));
    std::string strTampered = strInstaller;
    // Flipping the lowest bit of the last byte keeps the size but breaks the match with the
    // signature.
    strTampered.back() ^= 1;
    std::string strBadSignature = strSignature;
    strBadSignature.back() ^= 1;

    // The service signs with the release key itself, as the release process does.
    CTempFolder keyFolder;
    CSimProcess signingService;
    // Given the private key, this second service signs the installer itself. The
    // SignedByTheService row therefore writes an empty signature file and still expects a start.
    const std::string strSigningUrl = StartService(
        signingService, {"--signing-key", keyFolder.Write("key.pem", m_key.GetPrivateKeyPem())});
    ASSERT_FALSE(strSigningUrl.empty());

    struct SCase
    {
        const char* pszName;
        std::string strInstaller;
        std::string strSignature;
        std::string strBaseUrl;
        bool bStarted;
        bool bFailFile;
    };
    // Only the million-byte row, refused for its size, expects its download saved to Fail.html.
    const SCase kCases[] = {
        {"ExactlyAMillionBytes", strMillion, "", m_strBaseUrl, false, true},
        {"TamperedInstaller", strTampered, strSignature, m_strBaseUrl, false, false},
        {"TamperedSignature", strInstaller, strBadSignature, m_strBaseUrl, false, false},
        {"SignedBytesOnly", strInstaller, m_key.Sign(strInstaller), m_strBaseUrl, false, false},
        {"SignedInstaller", strInstaller, strSignature, m_strBaseUrl, true, false},
        {"SignedByTheService", strInstaller, "", strSigningUrl, true, false},
    };
    for (const SCase& row : kCases)
    {
        SCOPED_TRACE(row.pszName);
        // Removes the report file and the installed file left by the previous row, so a row that
        // starts nothing sees neither one.
        std::filesystem::remove(m_data.Path() + "installer.ran");
        std::filesystem::remove(m_data.Path() + "Update/KiteManager_Setup.exe");
        const pid_t nProcess = Download(row.strInstaller, row.strSignature, row.strBaseUrl);
        EXPECT_EQ(nProcess > 0, row.bStarted);
        EXPECT_EQ(m_data.Read("installer.ran"), row.bStarted ? "0 closed\n" : "");
        EXPECT_EQ(std::filesystem::exists(m_data.Path() + "Update/KiteManager_Setup.exe"),
                  row.bStarted);
        EXPECT_EQ(m_data.Read("Fail.html"), row.bFailFile ? row.strInstaller : "");
    }
}

} // namespace
