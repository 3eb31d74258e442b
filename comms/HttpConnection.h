#pragma once

#include "comms/HttpConnStatus.h"
#include "comms/HttpForm.h"
#include "comms/HttpTransfer.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

// One HTTP transfer at a time: a POST of a form to a URL, with its response headers and body.
//
// Requests carry the user agent "KiteManager 1.1.3"; a request with a form also carries the
// form as its body and "Content-Type: application/x-www-form-urlencoded" (an empty form is an
// empty body, still with the header). Redirects are followed; a redirected POST continues as GET
// after 301, 302 and 303 and stays POST after 307 and 308. HTTP errors (4xx, 5xx), network
// errors and certificate problems fail the transfer. Only the body of a successful transfer
// becomes the reply.
//
// Every transfer is bounded (SHttpLimits): one during which no byte moves for the inactivity
// time fails, and so does one whose body is announced or grows larger than the size limit (it is
// aborted at once, so an endless body costs no more than the limit).
//
// The network side lives in the network module, loaded at the first Send (HttpTransfer.h); a
// program without the module sends nothing (Send returns false).
//
// Thread contract: Send, the reply and header accessors, Detach and destruction are called on
// one thread, which runs a Qt event loop; every notification of the receiver arrives on that
// thread from that loop. Nothing is locked. Destroying the connection (or Detach) while a
// transfer runs aborts it silently: no notification reaches the receiver afterwards.
// The bounds of a connection's transfers.
struct SHttpLimits
{
    std::chrono::milliseconds inactivity; // no byte sent or received for this long: failure
    std::size_t nMaxBytes;                // a longer body (announced or received): failure
};

class CHttpConnection : private CHttpTransferOwner
{
public:
    // Web service replies are XML of a few hundred bytes; a megabyte leaves room for any owner
    // record while a body that never ends cannot eat the memory.
    static constexpr std::size_t kMaxWebReply = std::size_t(1) << 20;
    // Until told otherwise: web replies, and half a minute without a byte, long enough for a
    // slow link and a busy service, short enough that a wedged proxy or a connection left
    // half-open by a suspend does not hold the connection for good.
    static constexpr SHttpLimits kDefaultLimits{std::chrono::seconds(30), kMaxWebReply};

    // The response headers kept in the header map.
    static constexpr const char* kKeptHeaders[] = {"Content-Type", "Content-Disposition",
                                                   "X-Prefered-Filename"};

    CHttpConnection();
    virtual ~CHttpConnection();

    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // Starts a transfer: POST of pForm's encoded text to strUrl (no body and no Content-Type
    // without a form). A transfer still running on this connection is dropped first, with its
    // reply. Calls pReceiver->OnStart before returning true. False, with no notification, when
    // the request cannot be started (an empty URL or one that is not http or https).
    bool Send(const CHttpForm* pForm, const std::string& strUrl, CHttpConnStatus* pReceiver);

    // The bounds of the transfers sent from now on.
    void SetLimits(const SHttpLimits& limits) { m_limits = limits; }
    const SHttpLimits& GetLimits() const { return m_limits; }

    // Aborts the running transfer without notifying its receiver.
    void Detach();

    // Values of the kept response headers of the last response; an absent header maps to the
    // empty text. Empty until a response arrives.
    const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }
    std::string GetHeader(const std::string& strName) const;

    // The body of the last successful transfer that had one, until taken or the next Send.
    bool HasReply() const { return m_bHasReply; }
    const std::string& GetReply() const { return m_strReply; }
    // Moves the reply out and leaves the connection without one.
    std::string TakeReply();

    // The warning a certificate problem calls for; the application shows it.
    static constexpr const char* kSecurityProblemTitle = "Security-problem";
    static constexpr const char* kSecurityProblemText =
        "An error occurred while checking the certificate validity.\n\n";

    // Called on a certificate problem; the transfer fails. Without a handler of its own the
    // connection reports to the program's (SetProgramSecurityProblemHandler), and without that
    // writes the warning to standard error. The report runs from the event loop after the
    // network signal has returned, never inside another report, and once per run of problems
    // in the whole program: later transfers of any connection that meet a problem fail without
    // it, until one succeeds (a poll every few seconds would otherwise stack modal boxes on the
    // owner without end).
    void SetSecurityProblemHandler(std::function<void()> handler);
    // The program's report of a certificate problem (the application shows the warning). Set
    // on the thread of the transfers; an empty one removes it.
    static void SetProgramSecurityProblemHandler(std::function<void()> handler);

    // Adds the PEM certificates of a file to the authorities this connection trusts besides the
    // system's (a private service, or a test server). A running transfer is dropped. False when
    // the file holds none.
    bool AddTrustedCertificates(const std::string& strPemFile);

    static constexpr const char* kUserAgent = "KiteManager 1.1.3";
    static const char* GetUserAgent() { return kUserAgent; }

private:
    // The transfer, made by the network module at the first need; null while the module
    // cannot be loaded.
    CHttpTransfer* Transfer();

    void OnHeaders(const std::map<std::string, std::string>& headers) override;
    void OnFinished(bool bSuccess, std::string strBody) override;

    std::unique_ptr<CHttpTransfer> m_pTransfer; // network access and the running reply
    std::function<void()> m_securityHandler;
    SHttpLimits m_limits = kDefaultLimits;
    std::map<std::string, std::string> m_headers;
    std::string m_strReply;
    bool m_bHasReply = false;
};
