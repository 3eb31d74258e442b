#pragma once

#include "tools/kiteweb-sim/AccountTable.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

// One HTTP answer of the simulated service.
struct SWebReply
{
    int nStatus = 200;
    std::string strContentType = "text/xml; charset=utf-8";
    std::string strBody;
    std::map<std::string, std::string> headers;
};

// What the simulated service does besides answering correctly; every field can be set by
// name (SetOption), from the command line or at run time.
struct SWebScenario
{
    std::string strVersion = "1.1.3"; //!< kitemanagerversion of the version reply
    int nState = 1;                   //!< state of the version reply
    int nHttpError = 0;               //!< answer every request with this HTTP status (0: off)
    bool bGarbage = false;            //!< answer every request with a text that is no XML
    bool bEmptyBody = false;          //!< answer every request with an empty 200 reply
    bool bRedirectLoop = false;       //!< answer every request with a redirect to itself
    unsigned nDelayMs = 0;            //!< wait this long before each answer
    unsigned nRetryActivations = 0;   //!< answer this many activation requests with type 6
    bool bFailActivations = false;    //!< answer every activation request with type 9
    bool bNoCredits = false;          //!< every account has 0 days to redeem
    std::int64_t nTimeOffset = 0;     //!< seconds added to the service's clock
    std::set<std::string> stallPaths; //!< read the request, never answer (held, see HoldStalled)
    std::set<std::string> endlessPaths; //!< answer with a body that never ends
    std::set<std::string> redirectChainPaths; //!< answer 302, then 307, then as usual
};

// What the HTTP server does with a request besides answering it.
enum EWebFault : int
{
    EWF_NONE,
    EWF_STALL,   // hold the request unanswered
    EWF_ENDLESS, // stream a body without end
};

// The web service's behaviour, without the HTTP server: requests by path with their decoded
// form fields, answers as the service gives them. Records relayed from cradles and
// transponders are checked with the per-device keys derived from the shared secret.
//
// Thread contract: every public operation may be called from any thread; one mutex (m_mutex)
// guards the scenario, the accounts and the activations in progress, and is held for the
// whole of one request. The log sink is called with the mutex held.
class CWebServiceSim
{
public:
    using Clock = std::function<std::int64_t()>;             //!< seconds since 1970
    using LogSink = std::function<void(const std::string&)>; //!< one line per request

    static constexpr const char* kInstallerPath = "/kitemanager/KiteManager_Setup.exe";
    static constexpr const char* kControlPath = "/sim/control";
    static constexpr const char* kSecondHopPath = "/sim/hop307"; //!< + path: the chain's 307

    explicit CWebServiceSim(std::string strSecret, Clock clock = {});

    // Replaces the accounts by a file's (CAccountTable::Load).
    bool LoadAccounts(const std::string& strPath, std::string& strError);
    // The file served as the installer and its signature ("" for none: 404).
    void SetInstaller(std::string strInstaller, std::string strSignature);
    // A PEM Ed25519 private key: the signature served is then made with it (in place of the
    // signature file) over the installer and the version the service announces at that moment,
    // as KITE Manager checks it.
    void SetSigningKey(std::string strPrivateKeyPem);
    void SetLogSink(LogSink sink);

    // Sets a scenario field by its option name (version, state, http-error, garbage, empty-body,
    // redirect-loop, delay-ms, retry-activations, fail-activations, no-credits, time-offset, stall,
    // endless-body, redirect-chain; the last three take paths separated by commas). False with
    // strError for an unknown name or a bad value.
    bool SetOption(const std::string& strName, const std::string& strValue, std::string& strError);
    SWebScenario GetScenario() const;
    // A copy of one account; false when there is none.
    bool GetAccount(std::uint32_t nTransponder, SAccount& account) const;

    // The fault the scenario has for a path (never for "/sim/control"); logs a line for one.
    EWebFault TakeFault(const std::string& strPath);
    // Holds a stalled request while its path stays stalled, at most bound: true when it is
    // still stalled then (the server closes it unanswered), false when the stall was lifted
    // (it is answered as usual).
    bool HoldStalled(const std::string& strPath, std::chrono::milliseconds bound);
    // Lets every held request go and ends every endless body: the server is stopping.
    void Release();
    bool IsReleased() const;

    // Answers one request. "/sim/control" sets scenario fields from the form instead, and
    // its field "credit" (NUMBER:DAYS) adds days to an account.
    SWebReply Handle(const std::string& strPath,
                     const std::multimap<std::string, std::string>& fields);

private:
    struct SPendingActivation
    {
        std::uint32_t nNonce;
        std::uint32_t nNewEndTime;
        int nDays; //!< put on by this activation
    };

    SWebReply HandleControl(const std::multimap<std::string, std::string>& fields);
    // "NUMBER:DAYS": the account of that transponder gets the days (bought meanwhile).
    bool Credit(const std::string& strValue, std::string& strError);
    SWebReply HandleRecord(const std::string& strData, std::string& strSummary);
    SWebReply HandleOwnerInfo(const std::string& strData, std::string& strSummary);
    SWebReply HandleFile(const std::string& strPath, std::string& strSummary) const;
    std::string SubscriptionReply(int nType, const SAccount* pAccount) const;
    std::string FramesReply(const std::vector<std::uint8_t>& frame) const;
    std::int64_t Now() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; //!< the scenario changed or the service was released
    bool m_bReleased = false;          //!< guarded by m_mutex
    std::string m_strSecret;
    Clock m_clock;
    LogSink m_log;                                         //!< guarded by m_mutex
    SWebScenario m_scenario;                               //!< guarded by m_mutex
    CAccountTable m_accounts;                              //!< guarded by m_mutex
    std::map<std::uint32_t, SPendingActivation> m_pending; //!< guarded by m_mutex
    std::string m_strInstaller;
    std::string m_strSignature;
    std::string m_strSigningKey;
};
