#include "dialogs/UpdateDownload.h"

#include "dialogs/UpdatePublicKey.h"
#include "dialogs/WholeFile.h"
#include "framework/Package.h"
#include "framework/Version.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

extern char** environ;

namespace
{

// The installer's descriptor and the descriptor that reports a failed start, in the child.
constexpr int kInstallerDescriptor = 3;
constexpr int kReportDescriptor = 4;
// Where the child parks its descriptors before moving them to the two above.
constexpr int kParkedDescriptors = 10;

// Keeps errno across the clean-up of a failure.
int Fail(int nDescriptor)
{
    const int nError = errno;
    if (nDescriptor >= 0)
        ::close(nDescriptor);
    errno = nError;
    return -1;
}

// Makes sure the private folder exists, is a folder of ours (no link) and admits nobody else.
bool MakePrivateFolder(std::string strFolder)
{
    strFolder = WithoutSlash(std::move(strFolder));
    if (::mkdir(strFolder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    const int nFolder = ::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFolder < 0)
        return false;
    struct stat info
    {
    };
    if (::fstat(nFolder, &info) != 0)
        return Fail(nFolder) == 0;
    if (info.st_uid != ::geteuid())
    {
        errno = EPERM;
        return Fail(nFolder) == 0;
    }
    if (::fchmod(nFolder, S_IRWXU) != 0)
        return Fail(nFolder) == 0;
    ::close(nFolder);
    return true;
}

// Writes the bytes to a new file of the private folder, executable by its owner only, and
// names it strPath. A read-only descriptor of that file (writable descriptors would keep it from
// being started), or -1.
int WriteExecutable(const std::string& strPath, std::string_view bytes)
{
    std::string strTempPath;
    const int nFile = CreateFileBeside(strPath, strTempPath);
    if (nFile < 0)
        return -1;
    if (!WriteAll(nFile, bytes) || ::fsync(nFile) != 0 || ::fchmod(nFile, S_IRWXU) != 0 ||
        std::rename(strTempPath.c_str(), strPath.c_str()) != 0)
    {
        const int nError = errno;
        ::unlink(strTempPath.c_str());
        errno = nError;
        return Fail(nFile);
    }
    // The same file again, read-only: through the descriptor, never through the path.
    const std::string strSelf = "/proc/self/fd/" + std::to_string(nFile);
    const int nReadOnly = ::open(strSelf.c_str(), O_RDONLY | O_CLOEXEC);
    if (nReadOnly < 0)
        return Fail(nFile);
    ::close(nFile);
    return nReadOnly;
}

// In the child, between fork and exec: only calls that are safe there. Never returns.
[[noreturn]] void ExecInstaller(int nInstaller, int nReport, char* const argv[])
{
    struct sigaction defaultAction
    {
    };
    defaultAction.sa_handler = SIG_DFL;
    for (int nSignal = 1; nSignal < NSIG; ++nSignal)
        ::sigaction(nSignal, &defaultAction, nullptr);
    const int nParkedInstaller = ::fcntl(nInstaller, F_DUPFD, kParkedDescriptors);
    const int nParkedReport = ::fcntl(nReport, F_DUPFD_CLOEXEC, kParkedDescriptors);
    if (nParkedInstaller >= 0 && nParkedReport >= 0 &&
        ::dup3(nParkedReport, kReportDescriptor, O_CLOEXEC) == kReportDescriptor &&
        ::dup3(nParkedInstaller, kInstallerDescriptor, O_CLOEXEC) == kInstallerDescriptor &&
        ::close_range(kReportDescriptor + 1, ~0U, 0) == 0)
    {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execveat(kInstallerDescriptor, "", argv, environ, AT_EMPTY_PATH);
        // A script: its interpreter reads it through /dev/fd/3, which must stay open for it.
        if (errno == ENOENT && ::fcntl(kInstallerDescriptor, F_SETFD, 0) == 0)
            ::execveat(kInstallerDescriptor, "", argv, environ, AT_EMPTY_PATH);
    }
    const int nError = errno;
    [[maybe_unused]] const ssize_t nWritten = ::write(kReportDescriptor, &nError, sizeof nError);
    ::_exit(127);
}

// Starts the file open on nInstaller with strPath as its name. The child's pid, or -1 with errno
// when it could not be started.
pid_t Spawn(int nInstaller, const std::string& strPath)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    std::string strArgument = strPath;
    char* argv[] = {strArgument.data(), nullptr};
    // No handler of this program may run in the child before it has reset them all.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t nChild = ::fork();
    if (nChild == 0)
        ExecInstaller(nInstaller, report[1], argv);
    const int nForkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (nChild < 0)
    {
        errno = nForkError;
        return Fail(report[0]);
    }
    // The report end closes at a successful exec: nothing to read then.
    int nError = 0;
    ssize_t nRead = 0;
    do
        nRead = ::read(report[0], &nError, sizeof nError);
    while (nRead < 0 && errno == EINTR);
    ::close(report[0]);
    if (nRead == static_cast<ssize_t>(sizeof nError))
    {
        ::waitpid(nChild, nullptr, 0);
        errno = nError;
        return -1;
    }
    return nChild;
}

// The program's version from its package's version text ("Version 1.1.3").
std::string RunningVersion()
{
    if (g_pPackage == nullptr)
        return {};
    const std::string strText = g_pPackage->GetVersionText();
    return strText.substr(strText.rfind(' ') + 1);
}

} // namespace

CUpdateDownload::CUpdateDownload(SUpdateSetup setup) : m_setup(std::move(setup))
{
}

SUpdateSetup CUpdateDownload::GetProgramSetup(const std::string& strDefaultBaseUrl,
                                              const std::string& strAnnouncedVersion)
{
    return {strDefaultBaseUrl, g_pPackage != nullptr ? g_pPackage->GetFolder(EFOLDER_DATA) : "",
            GetUpdatePublicKey(), strAnnouncedVersion, RunningVersion()};
}

std::string CUpdateDownload::GetInstallerUrl() const
{
    return m_setup.strBaseUrl + kServiceFolder + kInstallerName;
}

std::string CUpdateDownload::GetSignatureUrl() const
{
    return GetInstallerUrl() + kSignatureSuffix;
}

std::string CUpdateDownload::GetInstallerPath() const
{
    return m_setup.strDataFolder + kPrivateFolder + kInstallerName;
}

std::string CUpdateDownload::GetRejectedPath() const
{
    return m_setup.strDataFolder + kRejectedName;
}

int CUpdateDownload::Advance(std::uint32_t nReceived, std::uint32_t nTotal)
{
    if (nTotal == 0)
        return -1;
    // 64 bits: received × 100 passes 2^32 from 43 MB on.
    const std::uint64_t nShare = std::uint64_t(nReceived) * kProgressUpper / nTotal;
    const int nPosition = nShare > kProgressUpper ? kProgressUpper : int(nShare);
    if (nPosition <= m_nLastPosition)
        return -1;
    m_nLastPosition = nPosition;
    return nPosition;
}

CUpdateDownload::ESaveResult CUpdateDownload::SaveReply(std::string_view reply) const
{
    if (reply.empty())
        return ESAVE_NOTHING;
    if (reply.size() > kMinInstallerSize)
        return ESAVE_INSTALLER;
    return WriteWholeFile(GetRejectedPath(), reply) ? ESAVE_REJECTED : ESAVE_FAILED;
}

std::string CUpdateDownload::SignedMessage(std::string_view strVersion, std::string_view installer)
{
    std::string strMessage = kSignedContext;
    strMessage.reserve(strMessage.size() + strVersion.size() + 1 + installer.size());
    strMessage.append(strVersion).append(1, '\n').append(installer);
    return strMessage;
}

ESignatureResult CUpdateDownload::CheckInstaller(std::string_view installer,
                                                 std::string_view signature) const
{
    if (!IsNewerVersion(m_setup.strAnnouncedVersion, m_setup.strRunningVersion))
        return ESIG_NOT_NEWER;
    return CSignatureCheck::Verify(SignedMessage(m_setup.strAnnouncedVersion, installer), signature,
                                   m_setup.strPublicKeyPem);
}

std::string CUpdateDownload::DescribeRefusal(ESignatureResult eResult) const
{
    const std::string strVersion = "version \"" + m_setup.strAnnouncedVersion + "\"";
    std::string strReason;
    switch (eResult)
    {
    case ESIG_VALID:
        return {};
    case ESIG_NO_KEY:
        strReason = "this build has no update key";
        break;
    case ESIG_BAD_KEY:
        strReason = "the built-in update key is unusable";
        break;
    case ESIG_BAD_SIGNATURE:
        strReason = "the signature is missing or malformed";
        break;
    case ESIG_MISMATCH:
        strReason = "the signature does not cover this installer as " + strVersion;
        break;
    case ESIG_NOT_NEWER:
        strReason = strVersion + " is not newer than " + m_setup.strRunningVersion;
        break;
    case ESIG_NO_LIBRARY:
        strReason = "the cryptography library cannot be loaded";
        break;
    }
    return "Update installer refused: " + strReason + ".";
}

pid_t CUpdateDownload::StartInstaller(std::string_view installer) const
{
    if (!MakePrivateFolder(m_setup.strDataFolder + kPrivateFolder))
        return -1;
    const std::string strPath = GetInstallerPath();
    const int nInstaller = WriteExecutable(strPath, installer);
    if (nInstaller < 0)
        return -1;
    OnInstallerWritten(strPath);
    const pid_t nProcess = Spawn(nInstaller, strPath);
    Fail(nInstaller);
    return nProcess;
}
