#include "dialogs/UpdateDownload.h"
#include "dialogs/WholeFile.h"
#include "framework/TempFolder.h"

#include "TestSigningKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

class UpdateDownloadTest : public testing::Test
{
protected:
    SUpdateSetup Setup(const std::string& strKeyPem) const
    {
        return {"http://127.0.0.1:8080", m_folder.Path(), strKeyPem};
    }
    // Names in the data folder, temporary files included.
    std::vector<std::string> ListFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    CTempFolder m_folder;
    CTestSigningKey m_key;
};

TEST_F(UpdateDownloadTest, AddressesAndFilesComeFromTheSetup)
{
    const CUpdateDownload download(Setup(""));
    EXPECT_EQ(download.GetInstallerUrl(),
              "http://127.0.0.1:8080/kitemanager/KiteManager_Setup.exe");
    EXPECT_EQ(download.GetSignatureUrl(),
              "http://127.0.0.1:8080/kitemanager/KiteManager_Setup.exe.sig");
    EXPECT_EQ(download.GetInstallerPath(), m_folder.Path() + "KiteManager_Setup.exe");
    EXPECT_EQ(download.GetRejectedPath(), m_folder.Path() + "Fail.html");
}

TEST_F(UpdateDownloadTest, TheBarNeverMovesBackNorPastItsEnd)
{
    struct SStep
    {
        std::uint32_t nReceived, nTotal;
        int nExpected; // -1: the bar stays
    };
    const SStep kSteps[] = {
        {0, 0, -1},                     // nothing known yet
        {5000, 0, -1},                  // total unknown
        {0, 1000, -1},                  // 0 % is where the bar starts
        {9, 1000, -1},                  // still 0 %
        {500, 1000, 50},                //
        {400, 1000, -1},                // backwards is ignored
        {500, 1000, -1},                // the same position again
        {999, 1000, 99},                //
        {0xF0000000u, 0xFFFFFFFFu, -1}, // 93 %: computed without overflow, below 99
        {2000, 1000, 100},              // more than announced: the upper end
        {3000, 1000, -1},               // and no further
    };
    CUpdateDownload download(Setup(""));
    for (const SStep& step : kSteps)
    {
        SCOPED_TRACE(std::to_string(step.nReceived) + " of " + std::to_string(step.nTotal));
        EXPECT_EQ(download.Advance(step.nReceived, step.nTotal), step.nExpected);
    }
    EXPECT_EQ(download.GetLastPosition(), 100);
    download.ResetProgress();
    EXPECT_EQ(download.Advance(0xF0000000u, 0xFFFFFFFFu), 93);
}

TEST_F(UpdateDownloadTest, SavesByLengthIntoExactlyOneFile)
{
    struct SCase
    {
        std::size_t nLength;
        CUpdateDownload::ESaveResult eExpected;
        const char* pszFile; // nullptr: nothing written
    };
    const SCase kCases[] = {
        {0, CUpdateDownload::ESAVE_NOTHING, nullptr},
        {1, CUpdateDownload::ESAVE_REJECTED, "Fail.html"},
        {1000000, CUpdateDownload::ESAVE_REJECTED, "Fail.html"},
        {1000001, CUpdateDownload::ESAVE_INSTALLER, "KiteManager_Setup.exe"},
    };
    for (const SCase& row : kCases)
    {
        SCOPED_TRACE(row.nLength);
        std::filesystem::remove(m_folder.Path() + "Fail.html");
        std::filesystem::remove(m_folder.Path() + "KiteManager_Setup.exe");
        const CUpdateDownload download(Setup(""));
        const std::string strReply(row.nLength, 'k');
        EXPECT_EQ(download.SaveReply(strReply), row.eExpected);
        if (row.pszFile == nullptr)
        {
            EXPECT_TRUE(ListFolder().empty());
        }
        else
        {
            EXPECT_EQ(ListFolder(), std::vector<std::string>{row.pszFile});
            EXPECT_EQ(m_folder.Read(row.pszFile), strReply);
        }
    }
}

TEST_F(UpdateDownloadTest, ALongerOldInstallerIsReplacedWhole)
{
    m_folder.Write("KiteManager_Setup.exe", std::string(3000000, 'o'));
    const CUpdateDownload download(Setup(""));
    const std::string strNew(1500000, 'n');
    ASSERT_EQ(download.SaveReply(strNew), CUpdateDownload::ESAVE_INSTALLER);
    EXPECT_EQ(m_folder.Read("KiteManager_Setup.exe"), strNew);
    EXPECT_EQ(ListFolder(), std::vector<std::string>{"KiteManager_Setup.exe"});
}

TEST_F(UpdateDownloadTest, AFailedWriteReportsAndLeavesNoTemporaryFile)
{
    // A folder where the file should go: the rename fails after the temporary file is written.
    std::filesystem::create_directories(m_folder.Path() + "Fail.html/inside");
    const CUpdateDownload download(Setup(""));
    EXPECT_EQ(download.SaveReply("rejected reply"), CUpdateDownload::ESAVE_FAILED);
    EXPECT_EQ(ListFolder(), std::vector<std::string>{"Fail.html"});
    EXPECT_TRUE(std::filesystem::is_directory(m_folder.Path() + "Fail.html/inside"));

    // No data folder at all.
    const CUpdateDownload nowhere({"http://127.0.0.1:1", m_folder.Path() + "missing/", ""});
    EXPECT_EQ(nowhere.SaveReply(std::string(1000001, 'k')), CUpdateDownload::ESAVE_FAILED);
}

TEST_F(UpdateDownloadTest, OnlyTheUntouchedInstallerWithItsSignatureAndTheBuiltInKeyVerifies)
{
    ASSERT_TRUE(m_key.IsValid());
    const std::string strInstaller = MakeTestInstaller();
    const std::string strSignature = m_key.Sign(strInstaller);
    ASSERT_EQ(strSignature.size(), 64u);
    CTestSigningKey otherKey;
    std::string strTamperedInstaller = strInstaller;
    strTamperedInstaller[strTamperedInstaller.size() / 2] ^= 1;
    std::string strTamperedSignature = strSignature;
    strTamperedSignature[10] ^= 0x40;

    struct SCase
    {
        const char* pszName;
        std::string strFile; // empty: no file
        std::string strSignature;
        std::string strKey;
        ESignatureResult eExpected;
    };
    const SCase kCases[] = {
        {"Untouched", strInstaller, strSignature, m_key.GetPublicKeyPem(), ESIG_VALID},
        {"TamperedInstaller", strTamperedInstaller, strSignature, m_key.GetPublicKeyPem(),
         ESIG_MISMATCH},
        {"TamperedSignature", strInstaller, strTamperedSignature, m_key.GetPublicKeyPem(),
         ESIG_MISMATCH},
        {"SignedByAnotherKey", strInstaller, otherKey.Sign(strInstaller), m_key.GetPublicKeyPem(),
         ESIG_MISMATCH},
        {"SignatureCutShort", strInstaller, strSignature.substr(0, 63), m_key.GetPublicKeyPem(),
         ESIG_BAD_SIGNATURE},
        {"SignatureAsText", strInstaller, "not a signature", m_key.GetPublicKeyPem(),
         ESIG_BAD_SIGNATURE},
        {"NoKeyBuiltIn", strInstaller, strSignature, "", ESIG_NO_KEY},
        {"KeyIsNoPem", strInstaller, strSignature, "-----BEGIN PUBLIC KEY-----\nAAAA\n",
         ESIG_BAD_KEY},
        {"NoFile", "", strSignature, m_key.GetPublicKeyPem(), ESIG_UNREADABLE},
    };
    for (const SCase& row : kCases)
    {
        SCOPED_TRACE(row.pszName);
        std::filesystem::remove(m_folder.Path() + "KiteManager_Setup.exe");
        const CUpdateDownload download(Setup(row.strKey));
        if (!row.strFile.empty())
        {
            ASSERT_EQ(download.SaveReply(row.strFile), CUpdateDownload::ESAVE_INSTALLER);
        }
        EXPECT_EQ(download.VerifyInstaller(row.strSignature), row.eExpected);
    }
}

TEST_F(UpdateDownloadTest, StartsTheInstallerWithoutArgumentsShellOrOpenFiles)
{
    const CUpdateDownload download(Setup(m_key.GetPublicKeyPem()));
    ASSERT_EQ(download.SaveReply(MakeTestInstaller()), CUpdateDownload::ESAVE_INSTALLER);
    // A descriptor this process leaves open on exec (as a lock file might be).
    const int nFile = ::open(m_folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(nFile, 0);
    ASSERT_EQ(::dup2(nFile, kLeakedDescriptor), kLeakedDescriptor);

    const pid_t nProcess = download.StartInstaller();
    ::close(kLeakedDescriptor);
    ::close(nFile);
    ASSERT_GT(nProcess, 0);
    int nStatus = 0;
    ASSERT_EQ(::waitpid(nProcess, &nStatus, 0), nProcess);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    EXPECT_EQ(m_folder.Read("KiteManager_Setup.exe.ran"), "0 closed\n");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(download.GetInstallerPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UpdateDownloadTest, StartingAMissingOrDiscardedInstallerFails)
{
    const CUpdateDownload download(Setup(m_key.GetPublicKeyPem()));
    EXPECT_EQ(download.StartInstaller(), -1);
    ASSERT_EQ(download.SaveReply(MakeTestInstaller()), CUpdateDownload::ESAVE_INSTALLER);
    download.DiscardInstaller();
    EXPECT_TRUE(ListFolder().empty());
    EXPECT_EQ(download.StartInstaller(), -1);
}

} // namespace
