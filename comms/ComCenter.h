#pragma once

#include "comms/ComClock.h"
#include "comms/DailyLog.h"
#include "messaging/ZEBMessageThread.h"

#include <cstdint>
#include <memory>
#include <limits>
#include <string>
#include <string_view>

class CD2XXCom;
class CD2XXLibrary;
class CXmlDocument;

// Power states of the computer as the centre follows them.
enum EPowerState : int
{
    EPWRS_PREP_FOR_SLEEP = 0,
    EPWRS_SLEEPING = 1,
    EPWRS_RESUME_FROM_SLEEP = 2,
    EPWRS_AWAKE = 3,
};

// What the centre is built from; every part has a default for the program.
struct SComCenterSetup
{
    std::unique_ptr<CD2XXLibrary> pLibrary; //!< default: virtual cradle bus, then USB
    std::unique_ptr<CComClock> pClock;      //!< default: LocalMicroseconds and the tick count
    std::string strDataFolder;              //!< default: the package's data folder
};

// The communication centre: the worker that owns the cradle connection and the daily log.
// Driven by the main window's one-second timer (ECM_TIMER), it searches for and reopens the
// cradle, notices lost cradles and transponders, follows sleep and resume, keeps asking cradle
// and transponder for what the web service needs, relays records between the cradle and the
// web service, interprets the web service's replies, and reports every change to the main
// window's message thread as window-bound messages (EWM_*).
//
// Thread contract:
// - The owner calls Start once the centre is built (never from the constructor: the worker
//   would dispatch through a derived class still under construction); posts before that are
//   destroyed.
// - Any thread may Post to the centre. Everything else runs on the centre's worker thread:
//   Dispatch and every handler, all state below, the daily log, and every CountDevices, Open,
//   Close, Reopen and ProgramDevice of the cradle object. The constructing thread writes the
//   log and builds the members before the worker starts; the destructor stops the worker
//   before it closes the cradle and the log. No member is shared, so there is no lock.
// - The worker's loop runs inside the crash guard: a fault ends the loop (the report goes to
//   the log) and later posts are destroyed.
// - At stop (destruction) the power state becomes sleeping, the worker stops, the cradle
//   thread stops and its device closes, and the log closes.
class CComCenter : public CZEBMessageThread
{
public:
    static constexpr std::int64_t kNever = 0x7FFFFFFFFFFFFFFF;
    static constexpr const char* kVersionText = "1.1.3";

    // Opens the log and builds the cradle connection; the worker starts with Start.
    explicit CComCenter(CZEBMessageQueue& window, SComCenterSetup setup = {});
    ~CComCenter() override;

    CComCenter(const CComCenter&) = delete;
    CComCenter& operator=(const CComCenter&) = delete;

protected:
    void Run() override;
    void Dispatch(std::unique_ptr<CMessage> pMessage) override;

    // Hands a command to the cradle I/O thread (codes ECRM_*). Tests observe it here.
    virtual void PostToCradle(std::unique_ptr<CMessage> pMessage);

private:
    void Log(std::string_view strText);
    void LogFormat(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void PostToWindow(std::unique_ptr<CMessage> pMessage);
    void PostToWindow(std::uint16_t nCode);
    void PostCradleCommand(std::uint16_t nCode, std::uint32_t nParameter);
    // More than nInterval microseconds since nSince (never counts as long ago).
    bool IsOver(std::int64_t nSince, std::int64_t nInterval) const;

    void ProcessTimer();
    void SearchCradle();
    void HandleCradleLost();
    void HandleTransponderGone();
    void RequestSubscription();
    void ProcessCradleStatus(CMessage& message);
    void ProcessTransponderStatus(CMessage& message);
    void ProcessActivate();
    void ProcessConnectCradle(CMessage& message);
    void ProcessSetCradleTime();
    void ProcessProgrammer();
    void ProcessRefreshSubscription();
    void ProcessPowerEvent(CMessage& message);
    void ProcessForward(CMessage& message);
    bool FitsTheCradleLink(std::size_t nBytes);
    void ProcessWebReply(CMessage& message);

    void HandleVersion(const CXmlDocument& reply);
    void LogOlderVersion(const std::string& strVersion);
    void HandleRawData(const CXmlDocument& reply);
    void HandleSubscriptionInfo(const CXmlDocument& reply);
    bool IsForTheDockedTransponder();
    void ApplySubscriptionInfo(const CXmlDocument& reply);
    void HandleUnkownError(const CXmlDocument& reply);
    void HandleCradleConfirm();
    void HandleActivationRetry(const CXmlDocument& reply);
    void HandleServerTime(const CXmlDocument& reply);
    void HandleActivationFailure();

    CZEBMessageQueue& m_window; //!< the main window's message thread; not owned
    std::unique_ptr<CComClock> m_pClock;
    CDailyLog m_log;
    std::unique_ptr<CD2XXLibrary> m_pLibrary;
    std::unique_ptr<CD2XXCom> m_pD2XXCom; //!< destroyed before the library it uses

    std::int64_t m_nNow = 0; //!< "now" of the message being handled
    EPowerState m_nPowerState = EPWRS_RESUME_FROM_SLEEP;
    bool m_bReportDisconnected = true;
    bool m_bCradleConnected = false;
    bool m_bCradleConfirmed = false;
    bool m_bTransponderPresent = false;
    bool m_bTransponderUnknown = true;
    bool m_bSubscriptionReceived = false;
    std::uint8_t m_nSubscriptionAttempts = 0;
    bool m_bProgrammerMode = false;
    bool m_bTimeCheck = false;
    std::int32_t m_nCradleIndex = 0;
    std::uint8_t m_nCradleVersion = 0xFF;
    std::uint32_t m_nCradleClock = 0xFFFFFFFF;
    std::uint32_t m_nCradleIdentifier = 0xFFFFFFFF;
    std::uint32_t m_nTransponderNumber = 0xFFFFFFFF;
    std::int64_t m_nLastEndTime = kNever;
    std::int64_t m_nStartTime = 0;
    std::uint32_t m_nTickAtStart = 0;
    std::int64_t m_nLastConnectAttempt = kNever;
    std::int64_t m_nLastSearchWithDevices = kNever;
    std::int64_t m_nLastCradleStatus = kNever;
    std::int64_t m_nFirstCradleStatus = kNever;
    std::int64_t m_nLastTransponderStatus = kNever;
    std::int64_t m_nLastConfirmationRequest = kNever;
    std::int64_t m_nLastSubscriptionRequest = kNever;
    std::int64_t m_nLastSubscriptionInfo = kNever;
    // The transponder that was docked when the request of the reply being handled was sent
    // (0: none known).
    std::uint32_t m_nReplyFor = 0;
    std::int64_t m_nLastTimeRequest = kNever;
    // When the records forwarded so far could have ended on a cradle's serial link, sent back
    // to back; and how many records were dropped since one was last forwarded.
    std::int64_t m_nLinkFree = std::numeric_limits<std::int64_t>::min();
    std::uint32_t m_nDroppedRecords = 0;
    // The last announced version that was not newer, logged once until another is announced
    // (the service is asked every other second).
    std::string m_strOlderVersion;
    bool m_bOlderVersionLogged = false;
};
