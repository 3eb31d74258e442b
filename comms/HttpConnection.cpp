#include "comms/HttpConnection.h"

#include "framework/Package.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace
{
// The program's report of a certificate problem; touched on the thread of the transfers only.
std::function<void()> g_programSecurityHandler;

void ReportSecurityProblem()
{
    if (g_programSecurityHandler)
    {
        g_programSecurityHandler();
        return;
    }
    std::fprintf(stderr, "%s: %s", CHttpConnection::kSecurityProblemTitle,
                 CHttpConnection::kSecurityProblemText);
}

// The network module's entry point. The module lies in the program folder; test builds' test
// programs, which have no package, find it where the build put it. Loaded once, for the rest of
// the run (Qt's network state must never be unloaded under it); null, said once on standard
// error, when it cannot be loaded.
FCreateHttpTransfer LoadNetworkModule()
{
    std::string strError;
    std::vector<std::string> folders;
    if (g_pPackage != nullptr)
        folders.push_back(g_pPackage->GetFolder(EFOLDER_PROGRAM));
#ifdef KITE_TEST_HOOKS
    folders.push_back(KITE_NETWORK_MODULE_DIR "/");
#endif
    for (const std::string& strFolder : folders)
    {
        if (strFolder.empty())
            continue;
        const std::string strPath = strFolder + kNetworkModuleFile;
        if (access(strPath.c_str(), F_OK) != 0)
            continue;
        void* pModule = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (pModule == nullptr)
        {
            strError = dlerror();
            break;
        }
        if (void* pEntry = dlsym(pModule, kCreateHttpTransferName))
            return reinterpret_cast<FCreateHttpTransfer>(pEntry);
        strError = strPath + ": no " + kCreateHttpTransferName;
        break;
    }
    std::fprintf(stderr, "KITE Manager: the network module cannot be loaded: %s\n",
                 strError.empty() ? kNetworkModuleFile : strError.c_str());
    return nullptr;
}

FCreateHttpTransfer NetworkModule()
{
    static const FCreateHttpTransfer s_create = LoadNetworkModule();
    return s_create;
}
} // namespace

CHttpConnection::CHttpConnection() : m_securityHandler(ReportSecurityProblem)
{
}

CHttpConnection::~CHttpConnection()
{
    Detach();
}

CHttpTransfer* CHttpConnection::Transfer()
{
    if (m_pTransfer)
        return m_pTransfer.get();
    if (FCreateHttpTransfer create = NetworkModule())
    {
        create(*this, m_pTransfer);
        if (m_pTransfer)
            m_pTransfer->SetSecurityProblemHandler(m_securityHandler);
    }
    return m_pTransfer.get();
}

bool CHttpConnection::Send(const CHttpForm* pForm, const std::string& strUrl,
                           CHttpConnStatus* pReceiver)
{
    CHttpTransfer* pTransfer = Transfer();
    if (pTransfer == nullptr || !pTransfer->Prepare(strUrl, pForm != nullptr, m_limits.inactivity))
        return false;
    pTransfer->Drop();
    m_headers.clear();
    m_strReply.clear();
    m_bHasReply = false;

    if (pReceiver != nullptr)
        pReceiver->OnStart();
    pTransfer->Start(pForm, pReceiver, m_limits.nMaxBytes);
    return true;
}

void CHttpConnection::Detach()
{
    if (m_pTransfer)
        m_pTransfer->Drop();
}

std::string CHttpConnection::GetHeader(const std::string& strName) const
{
    const auto it = m_headers.find(strName);
    return it == m_headers.end() ? std::string() : it->second;
}

std::string CHttpConnection::TakeReply()
{
    m_bHasReply = false;
    return std::exchange(m_strReply, std::string());
}

void CHttpConnection::SetSecurityProblemHandler(std::function<void()> handler)
{
    m_securityHandler = std::move(handler);
    if (m_pTransfer)
        m_pTransfer->SetSecurityProblemHandler(m_securityHandler);
}

void CHttpConnection::SetProgramSecurityProblemHandler(std::function<void()> handler)
{
    g_programSecurityHandler = std::move(handler);
}

bool CHttpConnection::AddTrustedCertificates(const std::string& strPemFile)
{
    CHttpTransfer* pTransfer = Transfer();
    return pTransfer != nullptr && pTransfer->AddTrustedCertificates(strPemFile);
}

void CHttpConnection::OnHeaders(const std::map<std::string, std::string>& headers)
{
    m_headers = headers;
}

void CHttpConnection::OnFinished(bool bSuccess, std::string strBody)
{
    // Like the reply buffer it stands for, a reply exists only when body bytes arrived.
    m_bHasReply = bSuccess && !strBody.empty();
    m_strReply = m_bHasReply ? std::move(strBody) : std::string();
}
