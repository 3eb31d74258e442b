#pragma once

#include "comms/HttpConnStatus.h"
#include "comms/HttpForm.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

// The network side of a CHttpConnection: Qt Network, its TLS back end and the proxy and
// Kerberos libraries it needs. It lives in the network module (kite-network.so beside the
// program), which is loaded at the first transfer rather than with the program: nothing of
// the network is needed before the window is on screen.
//
// Same thread contract as CHttpConnection.

// What a transfer tells its connection.
class CHttpTransferOwner
{
public:
    virtual void OnHeaders(const std::map<std::string, std::string>& headers) = 0;
    virtual void OnFinished(bool bSuccess, std::string strBody) = 0;

protected:
    ~CHttpTransferOwner() = default;
};

class CHttpTransfer
{
public:
    virtual ~CHttpTransfer() = default;

    // Makes the request for a transfer to strUrl (kept from the last one while nothing of it
    // changed). False for a URL that is not http or https.
    virtual bool Prepare(const std::string& strUrl, bool bForm,
                         std::chrono::milliseconds inactivity) = 0;
    // Starts the prepared request; the receiver hears of it as CHttpConnection describes.
    virtual void Start(const CHttpForm* pForm, CHttpConnStatus* pReceiver,
                       std::size_t nMaxBytes) = 0;
    // Aborts the running transfer without notifying its receiver.
    virtual void Drop() = 0;
    virtual void SetSecurityProblemHandler(std::function<void()> handler) = 0;
    // Adds the PEM certificates of a file to the trusted authorities; drops a running transfer
    // and the kept connections. False when the file holds none.
    virtual bool AddTrustedCertificates(const std::string& strPemFile) = 0;
};

// The module's one entry point: makes the transfer of a connection.
using FCreateHttpTransfer = void (*)(CHttpTransferOwner& owner,
                                     std::unique_ptr<CHttpTransfer>& pTransfer);
inline constexpr const char* kCreateHttpTransferName = "KiteCreateHttpTransfer";
inline constexpr const char* kNetworkModuleFile = "kite-network.so";
