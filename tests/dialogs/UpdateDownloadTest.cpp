#include "dialogs/UpdateDownload.h"
#include "dialogs/WholeFile.h"
#include "framework/TempFolder.h"

#include "TestSigningKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace
{

constexpr const char* kRunning = "1.1.3";
constexpr const char* kAnnounced = "1.2.0";

class UpdateDownloadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_key.IsValid());
        ::setenv(kInstallerReportVariable, (m_folder.Path() + "installer.ran").c_str(), 1);
    }

    SUpdateSetup Setup(const std::string& strKeyPem, const std::string& strAnnounced = kAnnounced,
                       const std::string& strFolder = "") const
    {
        return {"http://127.0.0.1:8080", strFolder.empty() ? m_folder.Path() : strFolder, strKeyPem,
                strAnnounced, kRunning};
    }
    // Names in the data folder, temporary files included.
    std::vector<std::string> ListFolder(const std::string& strSub = "") const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path() + strSub))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits for a started installer; its report ("" when it wrote none).
    std::string Reap(pid_t nProcess) const
    {
        int nStatus = 0;
        if (nProcess <= 0 || ::waitpid(nProcess, &nStatus, 0) != nProcess)
            return "not started";
        return m_folder.Read("installer.ran");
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
    EXPECT_EQ(download.GetInstallerPath(), m_folder.Path() + "Update/KiteManager_Setup.exe");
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

// Only a reply too short for an installer is written (as "Fail.html"); an installer stays in
// memory until it is checked.
TEST_F(UpdateDownloadTest, SavesOnlyARejectedReply)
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
        {1000001, CUpdateDownload::ESAVE_INSTALLER, nullptr},
    };
    for (const SCase& row : kCases)
    {
        SCOPED_TRACE(row.nLength);
        std::filesystem::remove(m_folder.Path() + "Fail.html");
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

TEST_F(UpdateDownloadTest, AFailedWriteReportsAndLeavesNoTemporaryFile)
{
    // A folder where the file should go: the rename fails after the temporary file is written.
    std::filesystem::create_directories(m_folder.Path() + "Fail.html/inside");
    const CUpdateDownload download(Setup(""));
    EXPECT_EQ(download.SaveReply("rejected reply"), CUpdateDownload::ESAVE_FAILED);
    EXPECT_EQ(ListFolder(), std::vector<std::string>{"Fail.html"});
    EXPECT_TRUE(std::filesystem::is_directory(m_folder.Path() + "Fail.html/inside"));

    // No data folder at all.
    const CUpdateDownload nowhere(Setup("", kAnnounced, m_folder.Path() + "missing/"));
    EXPECT_EQ(nowhere.SaveReply("rejected reply"), CUpdateDownload::ESAVE_FAILED);
}

TEST_F(UpdateDownloadTest, OnlyAnInstallerSignedForTheAnnouncedNewerVersionPasses)
{
    const std::string strInstaller = MakeTestInstaller();
    const std::string strSignature =
        m_key.Sign(CUpdateDownload::SignedMessage(kAnnounced, strInstaller));
    ASSERT_EQ(strSignature.size(), 64u);
    CTestSigningKey otherKey;
    std::string strTamperedInstaller = strInstaller;
    strTamperedInstaller[strTamperedInstaller.size() / 2] ^= 1;
    std::string strTamperedSignature = strSignature;
    strTamperedSignature[10] ^= 0x40;
    const std::string strKey = m_key.GetPublicKeyPem();

    struct SCase
    {
        const char* pszName;
        std::string strInstaller;
        std::string strSignature;
        std::string strKey;
        std::string strAnnounced;
        ESignatureResult eExpected;
    };
    const SCase kCases[] = {
        {"Untouched", strInstaller, strSignature, strKey, kAnnounced, ESIG_VALID},
        {"TamperedInstaller", strTamperedInstaller, strSignature, strKey, kAnnounced,
         ESIG_MISMATCH},
        {"TamperedSignature", strInstaller, strTamperedSignature, strKey, kAnnounced,
         ESIG_MISMATCH},
        {"SignedByAnotherKey", strInstaller,
         otherKey.Sign(CUpdateDownload::SignedMessage(kAnnounced, strInstaller)), strKey,
         kAnnounced, ESIG_MISMATCH},
        // A signature of the same bytes for another version cannot pass as this one.
        {"SignedForAnotherVersion", strInstaller,
         m_key.Sign(CUpdateDownload::SignedMessage("1.1.9", strInstaller)), strKey, kAnnounced,
         ESIG_MISMATCH},
        // Nor a signature over the bytes alone.
        {"SignedBytesOnly", strInstaller, m_key.Sign(strInstaller), strKey, kAnnounced,
         ESIG_MISMATCH},
        // Validly signed, but it would roll the program back (or leave it as it is).
        {"OlderVersion", strInstaller,
         m_key.Sign(CUpdateDownload::SignedMessage("1.1.2", strInstaller)), strKey, "1.1.2",
         ESIG_NOT_NEWER},
        {"SameVersion", strInstaller,
         m_key.Sign(CUpdateDownload::SignedMessage(kRunning, strInstaller)), strKey, kRunning,
         ESIG_NOT_NEWER},
        {"SignatureCutShort", strInstaller, strSignature.substr(0, 63), strKey, kAnnounced,
         ESIG_BAD_SIGNATURE},
        {"SignatureAsText", strInstaller, "not a signature", strKey, kAnnounced,
         ESIG_BAD_SIGNATURE},
        {"NoKeyBuiltIn", strInstaller, strSignature, "", kAnnounced, ESIG_NO_KEY},
        {"KeyIsNoPem", strInstaller, strSignature, "-----BEGIN PUBLIC KEY-----\nAAAA\n", kAnnounced,
         ESIG_BAD_KEY},
    };
    for (const SCase& row : kCases)
    {
        SCOPED_TRACE(row.pszName);
        const CUpdateDownload download(Setup(row.strKey, row.strAnnounced));
        const ESignatureResult eResult =
            download.CheckInstaller(row.strInstaller, row.strSignature);
        EXPECT_EQ(eResult, row.eExpected);
        if (eResult != ESIG_VALID)
        {
            EXPECT_EQ(download.DescribeRefusal(eResult).rfind("Update installer refused: ", 0), 0u);
        }
    }
}

TEST_F(UpdateDownloadTest, StartsTheInstallerPrivatelyWithoutArgumentsShellOrOpenFiles)
{
    // An old, longer installer from an earlier run, in a folder others could enter.
    m_folder.Write("Update/KiteManager_Setup.exe", std::string(3000000, 'o'));
    ::chmod((m_folder.Path() + "Update").c_str(), 0755);
    const CUpdateDownload download(Setup(m_key.GetPublicKeyPem()));
    const std::string strInstaller = MakeTestInstaller();
    // A descriptor this process leaves open on exec (as a lock file might be).
    const int nFile = ::open(m_folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(nFile, 0);
    ASSERT_EQ(::dup2(nFile, kLeakedDescriptor), kLeakedDescriptor);

    const pid_t nProcess = download.StartInstaller(strInstaller);
    ::close(kLeakedDescriptor);
    ::close(nFile);
    EXPECT_EQ(Reap(nProcess), "0 closed\n");
    EXPECT_EQ(m_folder.Read("Update/KiteManager_Setup.exe"), strInstaller);
    EXPECT_EQ(ListFolder("Update"), std::vector<std::string>{"KiteManager_Setup.exe"});
    struct stat info
    {
    };
    ASSERT_EQ(::stat(download.GetInstallerPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((m_folder.Path() + "Update").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The file's path is swapped between writing and starting: what runs is what was written.
class CSwappingDownload : public CUpdateDownload
{
public:
    using CUpdateDownload::CUpdateDownload;
    std::function<void(const std::string&)> swap;

protected:
    void OnInstallerWritten(const std::string& strPath) const override { swap(strPath); }
};

TEST_F(UpdateDownloadTest, ASwapAfterVerificationStartsTheVerifiedBytes)
{
    CSwappingDownload download(Setup(m_key.GetPublicKeyPem()));
    const std::string strInstaller = MakeTestInstaller(1000001, " verified");
    ASSERT_EQ(download.CheckInstaller(strInstaller, m_key.Sign(CUpdateDownload::SignedMessage(
                                                        kAnnounced, strInstaller))),
              ESIG_VALID);
    const std::string strSwapped = MakeTestInstaller(1000001, " swapped");
    download.swap = [&](const std::string& strPath)
    {
        // Another file renamed over the path, and the path itself made a link to a third.
        ASSERT_TRUE(WriteWholeFile(strPath, strSwapped));
        ::chmod(strPath.c_str(), 0700);
        const std::string strOther = m_folder.Write("other", strSwapped);
        ::chmod(strOther.c_str(), 0700);
        ::unlink(strPath.c_str());
        ASSERT_EQ(::symlink(strOther.c_str(), strPath.c_str()), 0);
    };
    EXPECT_EQ(Reap(download.StartInstaller(strInstaller)), "0 closed verified\n");
}

TEST_F(UpdateDownloadTest, AnInstallerThatCannotBeWrittenOrStartedFails)
{
    // The private folder is a link to somewhere else: nothing is written through it.
    const std::string strElsewhere = m_folder.Path() + "elsewhere";
    std::filesystem::create_directories(strElsewhere);
    ASSERT_EQ(::symlink(strElsewhere.c_str(), (m_folder.Path() + "Update").c_str()), 0);
    const CUpdateDownload linked(Setup(m_key.GetPublicKeyPem()));
    EXPECT_EQ(linked.StartInstaller(MakeTestInstaller()), -1);
    EXPECT_TRUE(std::filesystem::is_empty(strElsewhere));
    std::filesystem::remove(m_folder.Path() + "Update");

    // No data folder.
    const CUpdateDownload nowhere(
        Setup(m_key.GetPublicKeyPem(), kAnnounced, m_folder.Path() + "missing/"));
    EXPECT_EQ(nowhere.StartInstaller(MakeTestInstaller()), -1);

    // Bytes that are no program: the start fails and says so.
    const CUpdateDownload download(Setup(m_key.GetPublicKeyPem()));
    EXPECT_EQ(download.StartInstaller(std::string(1000001, '\x7f')), -1);
    EXPECT_EQ(errno, ENOEXEC);
}

} // namespace
