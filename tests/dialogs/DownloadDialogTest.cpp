#include "dialogs/DownloadDialog.h"
#include "EnglishCatalogue.h"
#include "ui/KiteButton.h"
#include "ui/KiteText.h"

#include "TestDownloadDialog.h"
#include "TestSigningKey.h"
#include "comms/LoopbackServer.h"
#include "framework/TempFolder.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

namespace
{

using E = CDownloadDialog;

// Serves the installer and its signature as the web service does, both by POST and GET. The
// test changes what is served between downloads.
class CInstallerServer
{
public:
    struct SFile
    {
        int nStatus = 404;
        std::string strBody;
    };

    CInstallerServer()
    {
        for (const bool bSignature : {false, true})
        {
            const std::string strPath =
                std::string("/kitemanager/KiteManager_Setup.exe") + (bSignature ? ".sig" : "");
            auto handler = [this, bSignature](const httplib::Request&, httplib::Response& reply)
            {
                const std::lock_guard lock(m_mutex);
                const SFile& file = bSignature ? m_signature : m_installer;
                reply.status = file.nStatus;
                reply.set_content(file.strBody, "application/octet-stream");
            };
            m_server.Routes().Post(strPath, handler);
            m_server.Routes().Get(strPath, handler);
        }
    }
    bool Start() { return m_server.Start(); }
    std::string GetUrl() const { return m_server.GetUrl(); }

    void Serve(SFile installer, SFile signature)
    {
        const std::lock_guard lock(m_mutex);
        m_installer = std::move(installer);
        m_signature = std::move(signature);
    }

private:
    std::mutex m_mutex; //!< guards m_installer and m_signature (server thread and test)
    SFile m_installer;
    SFile m_signature;
    CLoopbackServer m_server;
};

class DownloadDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_key.IsValid());
        ASSERT_TRUE(m_server.Start());
        m_strInstaller = MakeTestInstaller();
        m_strSignature = m_key.Sign(m_strInstaller);
    }
    void TearDown() override { ReapInstaller(); }

    SUpdateSetup Setup() const
    {
        return {m_server.GetUrl(), m_folder.Path(), m_key.GetPublicKeyPem()};
    }
    void ServeGoodInstaller() { m_server.Serve({200, m_strInstaller}, {200, m_strSignature}); }

    // Runs the dialog modally; the owner presses OK once it shows, and onState acts later.
    int Run(CTestDownloadDialog& dialog, bool bPressOk = true)
    {
        if (bPressOk)
            QTimer::singleShot(0, &dialog, [&dialog] { dialog.Click(CZEBDialog::kIdOk); });
        return dialog.DoModal();
    }
    // Waits for a started installer to end; true when it ran and recorded a clean start.
    bool ReapInstaller(pid_t nProcess = -1)
    {
        if (nProcess <= 0)
            return false;
        int nStatus = 0;
        return ::waitpid(nProcess, &nStatus, 0) == nProcess && WIFEXITED(nStatus) &&
               m_folder.Read("KiteManager_Setup.exe.ran") == "0 closed\n";
    }
    bool Exists(const char* pszName) const
    {
        return std::filesystem::exists(m_folder.Path() + pszName);
    }

    CEnglishCatalogue m_languages;
    CTempFolder m_folder;
    CTestSigningKey m_key;
    CInstallerServer m_server;
    std::string m_strInstaller;
    std::string m_strSignature;
};

TEST_F(DownloadDialogTest, OffersTheDownloadWithTheOutOfDateText)
{
    CTestDownloadDialog dialog(Setup());
    QTimer::singleShot(
        0, &dialog,
        [&]
        {
            EXPECT_EQ(dialog.windowTitle().toStdString(), "KITE Manager");
            EXPECT_EQ(dialog.Message(), m_languages.GetLabel("kiteLabel_KiteManagerOutOfDate"));
            EXPECT_EQ(dialog.GetControl<CKiteText>(E::IDC_MESSAGE)->GetStyle(), 4);
            auto* pBar = dialog.GetControl<QProgressBar>(E::IDC_PROGRESS);
            EXPECT_FALSE(pBar->isVisible());
            EXPECT_EQ(pBar->maximum(), 100);
            EXPECT_TRUE(dialog.IsOkEnabled());
            EXPECT_EQ(dialog.GetControl<CKiteButton>(CZEBDialog::kIdCancel)->text().toStdString(),
                      "Quit");
            dialog.Click(CZEBDialog::kIdCancel);
        });
    EXPECT_EQ(Run(dialog, false), CZEBDialog::kIdCancel);
    // Quit at once: nothing downloaded, nothing written.
    EXPECT_TRUE(dialog.barPositions.empty());
    EXPECT_TRUE(std::filesystem::is_empty(m_folder.Path()));
}

TEST_F(DownloadDialogTest, AVerifiedInstallerReplacesTheOldOneAndIsStarted)
{
    m_folder.Write("KiteManager_Setup.exe", std::string(3000000, 'o'));
    ServeGoodInstaller();
    CTestDownloadDialog dialog(Setup());
    EXPECT_EQ(Run(dialog), CZEBDialog::kIdOk);

    EXPECT_EQ(m_folder.Read("KiteManager_Setup.exe"), m_strInstaller);
    EXPECT_TRUE(ReapInstaller(dialog.GetInstallerProcess()));
    struct stat info
    {
    };
    ASSERT_EQ(::stat((m_folder.Path() + "KiteManager_Setup.exe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(Exists("Fail.html"));
    // Ten times the full bar, the install text, the close.
    std::vector<int> expectedWaits(10, 100);
    expectedWaits.insert(expectedWaits.end(), {500, 2000});
    EXPECT_EQ(dialog.waits, expectedWaits);
    EXPECT_EQ(dialog.states,
              (std::vector<E::EState>{E::EDLS_STARTING, E::EDLS_DOWNLOADING, E::EDLS_VERIFYING,
                                      E::EDLS_INSTALLING, E::EDLS_CLOSED}));
    // The bar only moves forward and ends full.
    ASSERT_FALSE(dialog.barPositions.empty());
    EXPECT_TRUE(std::is_sorted(dialog.barPositions.begin(), dialog.barPositions.end()));
    EXPECT_EQ(dialog.GetControl<QProgressBar>(E::IDC_PROGRESS)->value(), 100);
}

// Downloads that must never be started: what is left in the data folder, what the dialog shows.
TEST_F(DownloadDialogTest, RejectedDownloadsAreNeverStarted)
{
    std::string strTampered = m_strInstaller;
    strTampered[strTampered.size() - 10] ^= 1;
    std::string strBadSignature = m_strSignature;
    strBadSignature[0] ^= 1;
    const std::string strMillion(1000000, 'f');
    CTestSigningKey otherKey;

    struct SCase
    {
        const char* pszName;
        CInstallerServer::SFile installer;
        CInstallerServer::SFile signature;
        E::EState eFinal;
        bool bOkEnabled;
        const char* pszFailFile; // expected content of Fail.html, nullptr: none
        const char* pszMessage;
    };
    const SCase kCases[] = {
        {"ExactlyAMillionBytes",
         {200, strMillion},
         {200, m_strSignature},
         E::EDLS_REJECTED,
         true,
         strMillion.c_str(),
         "kiteLabel_DownloadFailed"},
        {"ServiceErrorPage",
         {200, "<html>maintenance</html>"},
         {404, ""},
         E::EDLS_REJECTED,
         true,
         "<html>maintenance</html>",
         "kiteLabel_DownloadFailed"},
        {"TamperedInstaller",
         {200, strTampered},
         {200, m_strSignature},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed"},
        {"TamperedSignature",
         {200, m_strInstaller},
         {200, strBadSignature},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed"},
        {"SignedByAnotherKey",
         {200, m_strInstaller},
         {200, otherKey.Sign(m_strInstaller)},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed"},
        {"NoSignature",
         {200, m_strInstaller},
         {404, "not found"},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed"},
        {"TransferFails",
         {500, "oops"},
         {200, m_strSignature},
         E::EDLS_FAILED,
         false,
         nullptr,
         "kiteLabel_DownloadFailed"},
        {"EmptyReply",
         {200, ""},
         {200, m_strSignature},
         E::EDLS_DOWNLOADING,
         false,
         nullptr,
         "kiteLabel_Downloading"},
    };
    for (const SCase& row : kCases)
    {
        SCOPED_TRACE(row.pszName);
        std::filesystem::remove(m_folder.Path() + "Fail.html");
        m_server.Serve(row.installer, row.signature);
        CTestDownloadDialog dialog(Setup());
        E::EState eAtRest = E::EDLS_CLOSED;
        bool bOkEnabled = false;
        std::string strMessage;
        // Once the transfers are over only the owner acts: note what shows, then Quit (also
        // if the installer were taken for good, so that it is never started).
        dialog.onComplete = [&](CTestDownloadDialog& d)
        {
            if (d.GetState() == E::EDLS_VERIFYING)
                return;
            eAtRest = d.GetState();
            bOkEnabled = d.IsOkEnabled();
            strMessage = d.Message();
            d.Click(CZEBDialog::kIdCancel);
        };
        EXPECT_EQ(Run(dialog), CZEBDialog::kIdCancel);
        EXPECT_EQ(eAtRest, row.eFinal);
        EXPECT_EQ(bOkEnabled, row.bOkEnabled);
        EXPECT_EQ(strMessage, m_languages.GetLabel(row.pszMessage));
        EXPECT_EQ(dialog.GetInstallerProcess(), -1);
        EXPECT_FALSE(Exists("KiteManager_Setup.exe"));
        EXPECT_FALSE(Exists("KiteManager_Setup.exe.ran"));
        if (row.pszFailFile != nullptr)
        {
            EXPECT_EQ(m_folder.Read("Fail.html"), row.pszFailFile);
        }
        else
        {
            EXPECT_FALSE(Exists("Fail.html"));
        }
    }
}

TEST_F(DownloadDialogTest, OkAfterARejectedDownloadStartsAgainFromAnEmptyBar)
{
    m_server.Serve({200, std::string(1000000, 'f')}, {404, ""});
    CTestDownloadDialog dialog(Setup());
    int nBarAtRestart = -1;
    dialog.onComplete = [&](CTestDownloadDialog& d)
    {
        if (d.GetState() != E::EDLS_REJECTED)
            return;
        ServeGoodInstaller();
        d.Click(CZEBDialog::kIdOk);
        nBarAtRestart = d.GetControl<QProgressBar>(E::IDC_PROGRESS)->value();
    };
    EXPECT_EQ(Run(dialog), CZEBDialog::kIdOk);
    EXPECT_EQ(nBarAtRestart, 0);
    EXPECT_EQ(m_folder.Read("Fail.html"), std::string(1000000, 'f'));
    EXPECT_TRUE(ReapInstaller(dialog.GetInstallerProcess()));
    EXPECT_EQ(dialog.states,
              (std::vector<E::EState>{E::EDLS_STARTING, E::EDLS_DOWNLOADING, E::EDLS_REJECTED,
                                      E::EDLS_STARTING, E::EDLS_DOWNLOADING, E::EDLS_VERIFYING,
                                      E::EDLS_INSTALLING, E::EDLS_CLOSED}));
}

// Quit works in every state; once closed, nothing more arrives and nothing is started.
TEST_F(DownloadDialogTest, QuitInAnyStateEndsEverything)
{
    const E::EState kQuitStates[] = {E::EDLS_STARTING, E::EDLS_DOWNLOADING, E::EDLS_VERIFYING,
                                     E::EDLS_INSTALLING};
    for (const E::EState eQuitAt : kQuitStates)
    {
        SCOPED_TRACE(eQuitAt);
        ServeGoodInstaller();
        std::filesystem::remove(m_folder.Path() + "KiteManager_Setup.exe");
        CTestDownloadDialog dialog(Setup());
        dialog.onState = [eQuitAt](CTestDownloadDialog& d)
        {
            if (d.GetState() == eQuitAt)
                d.Click(CZEBDialog::kIdCancel);
        };
        EXPECT_EQ(Run(dialog), CZEBDialog::kIdCancel);
        // The waits are cut to nothing here: a step still pending would run now.
        for (int nRound = 0; nRound < 20; ++nRound)
            QCoreApplication::processEvents();
        EXPECT_EQ(dialog.GetState(), E::EDLS_CLOSED);
        EXPECT_EQ(dialog.states.back(), E::EDLS_CLOSED);
        EXPECT_EQ(dialog.GetInstallerProcess(), -1);
        EXPECT_FALSE(Exists("KiteManager_Setup.exe.ran"));
        // Closed before the signature was checked: no installer is left behind.
        if (eQuitAt != E::EDLS_INSTALLING)
        {
            EXPECT_FALSE(Exists("KiteManager_Setup.exe"));
        }
    }
}

} // namespace
