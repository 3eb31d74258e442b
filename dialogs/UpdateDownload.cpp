#include "dialogs/UpdateDownload.h"

#include "dialogs/UpdatePublicKey.h"
#include "dialogs/WholeFile.h"
#include "framework/Package.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

extern char** environ;

namespace
{

// Owns the attributes and file actions of one posix_spawn call.
class CSpawnSetup
{
public:
    CSpawnSetup()
    {
        m_bReady = posix_spawnattr_init(&m_attributes) == 0;
        m_bReady = posix_spawn_file_actions_init(&m_actions) == 0 && m_bReady;
    }
    ~CSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

    // The child starts with no signal blocked, every signal at its default action and only
    // the standard streams open (a lock file inherited by the installer would keep the next
    // start of this program out).
    bool Prepare()
    {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        return m_bReady && posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
               posix_spawnattr_setflags(&m_attributes,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1) == 0;
    }

    const posix_spawnattr_t* Attributes() const { return &m_attributes; }
    const posix_spawn_file_actions_t* Actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attributes{};
    posix_spawn_file_actions_t m_actions{};
    bool m_bReady = false;
};

} // namespace

CUpdateDownload::CUpdateDownload(SUpdateSetup setup) : m_setup(std::move(setup))
{
}

SUpdateSetup CUpdateDownload::GetProgramSetup(const std::string& strDefaultBaseUrl)
{
    return {strDefaultBaseUrl, g_pPackage != nullptr ? g_pPackage->GetFolder(EFOLDER_DATA) : "",
            GetUpdatePublicKey()};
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
    return m_setup.strDataFolder + kInstallerName;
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
    const bool bInstaller = reply.size() > kMinInstallerSize;
    if (!WriteWholeFile(bInstaller ? GetInstallerPath() : GetRejectedPath(), reply))
        return ESAVE_FAILED;
    return bInstaller ? ESAVE_INSTALLER : ESAVE_REJECTED;
}

ESignatureResult CUpdateDownload::VerifyInstaller(std::string_view signature) const
{
    return CSignatureCheck::VerifyFile(GetInstallerPath(), signature, m_setup.strPublicKeyPem);
}

void CUpdateDownload::DiscardInstaller() const
{
    ::unlink(GetInstallerPath().c_str());
}

pid_t CUpdateDownload::StartInstaller() const
{
    const std::string strPath = GetInstallerPath();
    if (::chmod(strPath.c_str(), S_IRWXU) != 0)
        return -1;
    CSpawnSetup spawn;
    if (!spawn.Prepare())
        return -1;
    std::string strArgument = strPath;
    char* argv[] = {strArgument.data(), nullptr};
    pid_t nProcess = -1;
    if (posix_spawn(&nProcess, strPath.c_str(), spawn.Actions(), spawn.Attributes(), argv,
                    environ) != 0)
        return -1;
    return nProcess;
}
