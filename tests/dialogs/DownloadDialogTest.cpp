/*
 * Drives the update download dialog against a loopback HTTP server that plays the web service.
 * Each test then checks what the dialog showed, the states it passed through, what it wrote to the
 * temporary data folder and log, and whether it started the installer. The fixture's server hands
 * out whatever installer and signature the test last passed to Serve, under a mutex because the
 * server answers on its own thread. SetUp signs a test installer for the announced version and
 * points the installer's report variable at a file in the temp folder, which ReapInstaller reads
 * after waiting for the child. Tests press OK or Cancel from single-shot timers or from the
 * dialog's onState and onComplete hooks, because DoModal runs its own event loop until the dialog
 * closes.
 */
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

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

namespace
{

using E = CDownloadDialog;

// The version the service announces. It is part of the signed message, so a signature made for any
// other version string must be refused, as the SignedForAnotherVersion row checks.
constexpr const char* kAnnounced = "1.2.0";
// Where a verified installer ends up, relative to the data folder. The tests expect it to exist
// only after verification, and then with mode 0700.
constexpr const char* kInstalled = "Update/KiteManager_Setup.exe";

// Serves the installer and its signature as the web service does, both by POST and GET. The
// test changes what is served between downloads.
class CInstallerServer
{
public:
    // One canned reply: an HTTP status and a body.
    struct SFile
    {
        // The default is 404 with an empty body, so until Serve is called both routes answer as
        // missing.
        int nStatus = 404;
        std::string strBody;
    };

    CInstallerServer()
    {
        // The same handler is registered for two paths: the installer path, and that path with
        // .sig appended. bSignature picks which stored reply the handler serves.
        for (const bool bSignature : {false, true})
        {
            const std::string strPath =
                std::string("/kitemanager/KiteManager_Setup.exe") + (bSignature ? ".sig" : "");
            // The handler captures this and reads the reply under the lock at request time. A
            // Serve call between downloads therefore changes what the next request gets without
            // registering the routes again.
            auto handler = [this, bSignature](const httplib::Request&, httplib::Response& reply)
            {
                const std::lock_guard lock(m_mutex);
                const SFile& file = bSignature ? m_signature : m_installer;
                reply.status = file.nStatus;
                reply.set_content(file.strBody, "application/octet-stream");
            };
            // Both POST and GET are routed, so the test does not depend on which method the dialog
            // uses.
            m_server.Routes().Post(strPath, handler);
            m_server.Routes().Get(strPath, handler);
        }
    }
    bool Start() { return m_server.Start(); }
    std::string GetUrl() const { return m_server.GetUrl(); }

    // Moves both replies in under the same mutex the handlers lock, so a reply is never read while
    // it is being replaced.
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
    // Declared after the mutex and the replies, so C++ destroys it before them.
    CLoopbackServer m_server;
};

class DownloadDialogTest : public testing::Test
{
protected:
    // An ASSERT in SetUp stops the test before its body when the key or the server is unusable.
    // The report variable is set with overwrite 1, so each test's installer writes into that
    // test's own temp folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_key.IsValid());
        ASSERT_TRUE(m_server.Start());
        ::setenv(kInstallerReportVariable, (m_folder.Path() + "installer.ran").c_str(), 1);
        m_strInstaller = MakeTestInstaller();
        // The signed message binds the installer bytes to kAnnounced. A signature over the bytes
        // alone, or for another version, is a different message.
        m_strSignature = Sign(kAnnounced, m_strInstaller);
    }
    void TearDown() override { ReapInstaller(); }

    // Each dialog gets the server's URL, the temp folder as data folder, the test key's public
    // half and the two version strings.
    SUpdateSetup Setup() const
    {
        return {m_server.GetUrl(), m_folder.Path(), m_key.GetPublicKeyPem(), kAnnounced, "1.1.3"};
    }
    std::string Sign(const std::string& strVersion, const std::string& strInstaller) const
    {
        return m_key.Sign(CUpdateDownload::SignedMessage(strVersion, strInstaller));
    }
    // The lines of the daily log (all days), without their date and time.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        // A missing Log folder means nothing was logged. directory_iterator would throw on a path
        // that does not exist.
        if (!std::filesystem::exists(m_folder.Path() + "Log"))
            return lines;
        // directory_iterator order is unspecified, so lines from several day files would come in
        // no fixed order.
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path() + "Log"))
        {
            std::istringstream text(m_folder.Read("Log/" + entry.path().filename().string()));
            for (std::string strLine; std::getline(text, strLine);)
            {
                // Drops a trailing carriage return, so lines written with CRLF compare equal to
                // the expected strings.
                if (!strLine.empty() && strLine.back() == '\r')
                    strLine.pop_back();
                // Skips the first two space-separated fields. For "D T KM log opened." the inner
                // find gives 1 and the outer gives 3, so the text starts at 4. A line with fewer
                // than two spaces makes the outer find return npos and is kept whole.
                const std::size_t nText = strLine.find(' ', strLine.find(' ') + 1);
                lines.push_back(nText == std::string::npos ? strLine : strLine.substr(nText + 1));
            }
        }
        return lines;
    }
    // Serves the installer and valid signature made in SetUp, both with status 200.
    void ServeGoodInstaller() { m_server.Serve({200, m_strInstaller}, {200, m_strSignature}); }

    // Runs the dialog modally; the owner presses OK once it shows, and onState acts later.
    int Run(CTestDownloadDialog& dialog, bool bPressOk = true)
    {
        // The zero-delay timer fires only once DoModal's loop runs, so OK is pressed on the shown
        // dialog. With bPressOk false the test must close the dialog itself, or DoModal never
        // returns.
        if (bPressOk)
            QTimer::singleShot(0, &dialog, [&dialog] { dialog.Click(CZEBDialog::kIdOk); });
        return dialog.DoModal();
    }
    // Waits for a started installer to end; true when it ran and recorded a clean start.
    bool ReapInstaller(pid_t nProcess = -1)
    {
        // A pid of zero or less means no installer was started. waitpid with -1 would wait for any
        // child, and with 0 for the process group.
        if (nProcess <= 0)
            return false;
        int nStatus = 0;
        // True only if this exact child ended normally and wrote exactly "0 closed" and a newline
        // to the report file named in SetUp.
        return ::waitpid(nProcess, &nStatus, 0) == nProcess && WIFEXITED(nStatus) &&
               m_folder.Read("installer.ran") == "0 closed\n";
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
    // The checks run inside the modal loop, and then Cancel closes the dialog. Run is called with
    // bPressOk false, so OK is never pressed and no download starts.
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
    // An empty folder also proves that neither a Log folder nor Fail.html was created.
    EXPECT_TRUE(std::filesystem::is_empty(m_folder.Path()));
}

TEST_F(DownloadDialogTest, AVerifiedInstallerReplacesTheOldOneAndIsStarted)
{
    // A 3,000,000-byte file of 'o' sits at the installed path first, so the test proves that a
    // verified download overwrites an existing installer.
    m_folder.Write(kInstalled, std::string(3000000, 'o'));
    ServeGoodInstaller();
    CTestDownloadDialog dialog(Setup());
    EXPECT_EQ(Run(dialog), CZEBDialog::kIdOk);

    EXPECT_EQ(m_folder.Read(kInstalled), m_strInstaller);
    EXPECT_TRUE(ReapInstaller(dialog.GetInstallerProcess()));
    EXPECT_TRUE(LogLines().empty());
    struct stat info
    {
    };
    ASSERT_EQ(::stat((m_folder.Path() + kInstalled).c_str(), &info), 0);
    // Only the permission bits are compared. 0700 is read, write and execute for the owner and
    // nothing for group or others.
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
    // is_sorted accepts equal neighbours, so the bar may stay in place but never move back.
    EXPECT_TRUE(std::is_sorted(dialog.barPositions.begin(), dialog.barPositions.end()));
    EXPECT_EQ(dialog.GetControl<QProgressBar>(E::IDC_PROGRESS)->value(), 100);
}

// Downloads that must never be started: what is left in the data folder, what the dialog shows.
TEST_F(DownloadDialogTest, RejectedDownloadsAreNeverStarted)
{
    std::string strTampered = m_strInstaller;
    // Flips the lowest bit of the byte ten from the end. The installer keeps its size but no
    // longer matches the signature.
    strTampered[strTampered.size() - 10] ^= 1;
    std::string strBadSignature = m_strSignature;
    // Flips the lowest bit of the signature's first byte.
    strBadSignature[0] ^= 1;
    // A body of exactly 1,000,000 bytes is refused as too few, so the size floor lies above one
    // million.
    const std::string strMillion(1000000, 'f');
    // A second key pair. Its signature is well formed but is not made by the fixture's key, whose
    // public half the dialog checks against.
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
        const char* pszLogged; // the line in the daily log that says why, nullptr: none
    };
    // Each row gives the two replies, the state the dialog rests in, whether OK is then enabled,
    // what Fail.html must hold, the label shown and the logged reason. REJECTED rows keep OK
    // enabled for a retry, while the FAILED and EmptyReply rows leave it disabled. EmptyReply
    // rests in DOWNLOADING and logs nothing. The byte counts in the reasons are body lengths:
    // "oops" is 4 bytes, "<html>maintenance</html>" is 24.
    const SCase kCases[] = {
        {"ExactlyAMillionBytes",
         {200, strMillion},
         {200, m_strSignature},
         E::EDLS_REJECTED,
         true,
         strMillion.c_str(),
         "kiteLabel_DownloadFailed",
         "Update installer refused: the download holds 1000000 bytes, too few for an installer."},
        {"ServiceErrorPage",
         {200, "<html>maintenance</html>"},
         {404, ""},
         E::EDLS_REJECTED,
         true,
         "<html>maintenance</html>",
         "kiteLabel_DownloadFailed",
         "Update installer refused: the download holds 24 bytes, too few for an installer."},
        {"TamperedInstaller",
         {200, strTampered},
         {200, m_strSignature},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed",
         "Update installer refused: the signature does not cover this installer as version "
         "\"1.2.0\"."},
        {"TamperedSignature",
         {200, m_strInstaller},
         {200, strBadSignature},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed",
         "Update installer refused: the signature does not cover this installer as version "
         "\"1.2.0\"."},
        {"SignedByAnotherKey",
         {200, m_strInstaller},
         {200, otherKey.Sign(CUpdateDownload::SignedMessage(kAnnounced, m_strInstaller))},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed",
         "Update installer refused: the signature does not cover this installer as version "
         "\"1.2.0\"."},
        {"NoSignature",
         {200, m_strInstaller},
         {404, "not found"},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed",
         "Update installer refused: the signature could not be downloaded."},
        {"TransferFails",
         {500, "oops"},
         {200, m_strSignature},
         E::EDLS_FAILED,
         false,
         nullptr,
         "kiteLabel_DownloadFailed",
         "Update download failed: the installer transfer ended with an error after 4 bytes."},
        {"EmptyReply",
         {200, ""},
         {200, m_strSignature},
         E::EDLS_DOWNLOADING,
         false,
         nullptr,
         "kiteLabel_Downloading",
         nullptr},
        {"SignedForAnotherVersion",
         {200, m_strInstaller},
         {200, Sign("1.1.9", m_strInstaller)},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed",
         "Update installer refused: the signature does not cover this installer as version "
         "\"1.2.0\"."},
        // Far over the size any signature has: the transfer is cut off and fails.
        {"OversizedSignature",
         {200, m_strInstaller},
         {200, std::string(5000, 's')},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed",
         "Update installer refused: the signature could not be downloaded."},
        {"SignedBytesOnly",
         {200, m_strInstaller},
         {200, m_key.Sign(m_strInstaller)},
         E::EDLS_REJECTED,
         true,
         nullptr,
         "kiteLabel_DownloadFailed",
         "Update installer refused: the signature does not cover this installer as version "
         "\"1.2.0\"."},
    };
    // Each row first removes Fail.html and the Log folder, so files left by an earlier row cannot
    // satisfy this row's checks.
    for (const SCase& row : kCases)
    {
        SCOPED_TRACE(row.pszName);
        std::filesystem::remove(m_folder.Path() + "Fail.html");
        std::filesystem::remove_all(m_folder.Path() + "Log");
        m_server.Serve(row.installer, row.signature);
        CTestDownloadDialog dialog(Setup());
        // CLOSED is the start value because no row expects it. If onComplete never records a
        // state, the comparison with row.eFinal fails.
        E::EState eAtRest = E::EDLS_CLOSED;
        bool bOkEnabled = false;
        std::string strMessage;
        // Once the transfers are over only the owner acts: note what shows, then Quit (also
        // if the installer were taken for good, so that it is never started).
        dialog.onComplete = [&](CTestDownloadDialog& d)
        {
            // A call in VERIFYING is not where the dialog comes to rest, so the hook waits for a
            // later call.
            if (d.GetState() == E::EDLS_VERIFYING)
                return;
            eAtRest = d.GetState();
            bOkEnabled = d.IsOkEnabled();
            strMessage = d.Message();
            d.Click(CZEBDialog::kIdCancel);
        };
        // Run presses OK once. The result must still be Cancel, because the hook clicks Cancel in
        // every row.
        EXPECT_EQ(Run(dialog), CZEBDialog::kIdCancel);
        EXPECT_EQ(eAtRest, row.eFinal);
        EXPECT_EQ(bOkEnabled, row.bOkEnabled);
        EXPECT_EQ(strMessage, m_languages.GetLabel(row.pszMessage));
        // -1 is what the dialog reports when no installer process was started.
        EXPECT_EQ(dialog.GetInstallerProcess(), -1);
        EXPECT_FALSE(Exists(kInstalled));
        EXPECT_FALSE(Exists("installer.ran"));
        // Support sees why: one line with the reason (within the log's opening and closing).
        std::vector<std::string> expectedLog;
        // Rows without a reason expect no log at all, not even the opening and closing lines.
        if (row.pszLogged != nullptr)
            expectedLog = {"KM log opened.", row.pszLogged, "KM log closed."};
        EXPECT_EQ(LogLines(), expectedLog);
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
    // One million bytes with a 404 signature is refused for its size, as in the
    // ExactlyAMillionBytes row. The first pass therefore ends REJECTED, with the body saved to
    // Fail.html.
    m_server.Serve({200, std::string(1000000, 'f')}, {404, ""});
    CTestDownloadDialog dialog(Setup());
    int nBarAtRestart = -1;
    dialog.onComplete = [&](CTestDownloadDialog& d)
    {
        if (d.GetState() != E::EDLS_REJECTED)
            return;
        // The good replies are put in place before OK is clicked, so the second download fetches
        // them.
        ServeGoodInstaller();
        d.Click(CZEBDialog::kIdOk);
        // Read right after the click: the bar must already be back at 0 before the new transfer
        // moves it.
        nBarAtRestart = d.GetControl<QProgressBar>(E::IDC_PROGRESS)->value();
    };
    EXPECT_EQ(Run(dialog), CZEBDialog::kIdOk);
    EXPECT_EQ(nBarAtRestart, 0);
    // Fail.html still holds the first, refused body after the good second download.
    EXPECT_EQ(m_folder.Read("Fail.html"), std::string(1000000, 'f'));
    EXPECT_TRUE(ReapInstaller(dialog.GetInstallerProcess()));
    // STARTING and DOWNLOADING appear twice, so a retry goes through the whole sequence again,
    // from the start.
    EXPECT_EQ(dialog.states,
              (std::vector<E::EState>{E::EDLS_STARTING, E::EDLS_DOWNLOADING, E::EDLS_REJECTED,
                                      E::EDLS_STARTING, E::EDLS_DOWNLOADING, E::EDLS_VERIFYING,
                                      E::EDLS_INSTALLING, E::EDLS_CLOSED}));
}

// Quit works in every state; once closed, nothing more arrives and nothing is started.
TEST_F(DownloadDialogTest, QuitInAnyStateEndsEverything)
{
    // CLOSED is not in the list, because it is what Quit leads to from each of these states.
    const E::EState kQuitStates[] = {E::EDLS_STARTING, E::EDLS_DOWNLOADING, E::EDLS_VERIFYING,
                                     E::EDLS_INSTALLING};
    for (const E::EState eQuitAt : kQuitStates)
    {
        SCOPED_TRACE(eQuitAt);
        ServeGoodInstaller();
        // Removes the installed file left by an earlier round, so the check at the end sees only
        // this round's result.
        std::filesystem::remove(m_folder.Path() + kInstalled);
        CTestDownloadDialog dialog(Setup());
        // The hook clicks Cancel whenever it is called while the dialog is in the chosen state.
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
        // CLOSED must also be the last state recorded, so nothing changed the state after Quit.
        EXPECT_EQ(dialog.states.back(), E::EDLS_CLOSED);
        EXPECT_EQ(dialog.GetInstallerProcess(), -1);
        EXPECT_FALSE(Exists("installer.ran"));
        // Closed before the signature was checked: no installer is left behind.
        if (eQuitAt != E::EDLS_INSTALLING)
        {
            EXPECT_FALSE(Exists(kInstalled));
        }
    }
}

} // namespace
