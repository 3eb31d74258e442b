#pragma once

#include "app/KiteManagerMessageThread.h"
#include "app/KiteManagerView.h"
#include "app/WebRequester.h"
#include "dialogs/RegistrationInfo.h"
#include "messaging/Message.h"
#include "messaging/ZEBMessageQueue.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <string>

class CLanguageAccess;

// Where the model finds its files and addresses.
struct SKiteManagerSetup
{
    std::string strSettingsPath;     // data folder + "settings.xml"
    std::string strHelpPath;         // program folder + "help.htm"
    std::string strDefaultWebServer; // web service base address when the settings name none
    std::string strHomePage;         // the vendor's home page
};

// The main window's status model and commands, without a toolkit: what the window knows about
// the internet connection, the cradle, the docked transponder, its battery and subscription;
// how the communication centre's window messages, the one-second timer and the user's commands
// change that; and what the window shows, as operations on CKiteManagerView.
//
// Thread contract: everything public runs on the UI thread, except GetMessageQueue().Post,
// which any thread may call (the communication centre posts window messages there). The
// model owns the window's message thread: it takes each posted message off the queue and
// hands it to the view (CKiteManagerView::HandOver), which brings it back to the UI thread
// as Dispatch. So every handler, the timers, the commands and the HTTP completions run on the
// UI thread one at a time and no model field is shared between threads; nothing is locked.
// Every message to the centre is posted, never waited for. Shutdown (also run by the
// destructor) stops the message thread; messages posted afterwards are destroyed unread.
//
// How the window drives it, in order:
//   construction (with the view, the language catalogue, the HTTP transport, the setup);
//   GetMessageQueue() handed to the communication centre; SetComCenter with the centre's queue;
//   window initialisation: fill the language list, then Initialise (settings, language, texts,
//   tooltips, progress range, message thread, the first two window messages); start the
//   1,000 ms timer calling OnTimer; commands as the user acts; Shutdown when the window is
//   destroyed.
class CKiteManagerModel : public CWebRequestReceiver
{
public:
    CKiteManagerModel(CKiteManagerView& view, CLanguageAccess& languages, CWebRequester& web,
                      SKiteManagerSetup setup);
    ~CKiteManagerModel() override;

    CKiteManagerModel(const CKiteManagerModel&) = delete;
    CKiteManagerModel& operator=(const CKiteManagerModel&) = delete;

    // The centre's requests that may wait for connection A: an activation exchange has a few
    // records in flight, so only a device flooding the relay while the service is slow comes
    // near this. Past it the centre's requests are dropped; it asks again for what it needs.
    static constexpr std::size_t kMaxWaitingRequests = 64;

    // The queue the communication centre posts window messages to.
    CZEBMessageQueue& GetMessageQueue() { return m_messageThread; }
    // The centre's queue; messages to the centre are dropped until it is set.
    // Set before Initialise: the message thread's crash report goes there too.
    void SetComCenter(CZEBMessageQueue* pComCenter)
    {
        m_pComCenter = pComCenter;
        m_messageThread.SetComCenter(pComCenter);
    }

    // The model's part of the window's initialisation. nUserLanguageId is the user's interface
    // language (see DefaultLanguageId); the settings file may name another. The language list
    // must already hold the catalogue's languages. False when the message thread cannot start.
    bool Initialise(int nUserLanguageId);
    // Stops the message thread. Called when the window is destroyed.
    void Shutdown();

    // Handles one window message (codes 33600 to 33618) and owns it.
    void Dispatch(std::unique_ptr<CMessage> pMessage);

    // The one-second timer.
    void OnTimer();
    // The 25 ms battery gauge timer, running between StartGaugeTimer and StopGaugeTimer.
    void OnGaugeTimer();
    // A system power event (4: going to sleep, 7: resumed). True grants the request.
    bool OnPowerEvent(std::uint32_t nEvent, std::uint32_t nData);
    // End of an HTTP transfer started by the model.
    void OnComplete(int nConnection, bool bSuccess, std::string strReply) override;

    // Commands.
    void OnBnClickedActivate();
    void OnBnClickedOwnerForm();
    void OnBnClickedHelp();
    void OnBnClickedHomePage();
    void OnBnClickedSetCradleTimeButton();
    // The language list's selection changed; the id of the selected item, none without one.
    void OnSelChangeLanguage(std::optional<int> nLanguageId);
    // The cradle list's selection changed to position nPosition (0 is "Select Cradle").
    void OnSelChangeCradle(int nPosition);
    void OnCancel();

    // What painting needs.
    bool IsTransponderPresent() const { return m_bTransponderPresent != 0; }
    std::uint32_t GetTransponderNumber() const { return m_nTransponderNumber; }
    int GetTransponderPicture() const { return m_nTransponderPicture; }
    std::uint8_t GetBatteryShown() const { return m_nBatteryShown; }
    bool IsProgrammerMode() const { return m_bProgrammerMode != 0; }
    const std::string& GetWebServer() const { return m_strWebServer; }

private:
    // Indexes of the four kept messages.
    enum EKept : int
    {
        EKEPT_CRADLE_CLOCK = 0,
        EKEPT_CRADLE_INFO = 1,
        EKEPT_TRANSPONDER_INFO = 2,
        EKEPT_SUBSCRIPTION_INFO = 3,
        EKEPT_COUNT = 4,
    };

    // Fields of one transponder information message.
    struct STransponderInfo
    {
        std::uint32_t nNumber = 0;
        std::uint32_t nEndTime = 0;
        std::uint8_t nTypeByte = 0;
        std::uint16_t nBatteryMinutes = 0;
        std::uint8_t nVersion = 0;
    };

    static constexpr std::uint32_t kNoActivation = 0xFFFFFFFF;
    static constexpr std::uint32_t kNoEndDate = 0xFFFFFFFF;
    static constexpr std::uint32_t kActivationTimeout = 15000; // milliseconds
    static constexpr int kProgressSteps = 4;                     // the activation bar's range

    // Window messages.
    void ProcessNoInternet();
    void ProcessInternetConnected();
    void ProcessOutOfDate(CMessage& message);
    void ProcessCradleNotConnected();
    void ProcessCradleTime(CMessage& message);
    void ProcessWebRequest(CMessage& message);
    void ProcessCradleInfo(CMessage& message);
    void ProcessTransponderInfo(CMessage& message);
    void ProcessCradleList(CMessage& message);
    void ProcessNoTransponder();
    void ProcessSearchingCradle();
    void ProcessSubscriptionInfo(CMessage& message);
    void ProcessActivationRetry();
    void ProcessActivationStep();
    void ProcessCradleTimeDiff(CMessage& message);
    void ProcessServerState(CMessage& message);
    void ActivationFailed();
    void ProcessUnknownError();

    // The rest of the transponder information after the end date (tooltips, status), also run
    // after the pause that shows a successful activation.
    void FinishTransponderInfo(const STransponderInfo& info, bool bStateChanged);
    void ShowActivationSucceeded();
    void Activate_Transponder();
    void SendSubscriptionInfo(const CRegistrationInfo& owner);
    void UpdateStatus(bool bKeepSuccess);
    void UpdateStatus() { UpdateStatus(false); }
    // The status after what a successful activation itself brought (the transponder's new
    // state, its subscription read again): the success sentence and its blank picture stay.
    void UpdateStatusAfterActivation() { UpdateStatus(true); }
    // A click: the success sentence, if shown, gives way to the status.
    void EndSuccessSentence();

    void ReadSettings(int& nLanguageId);
    void Replay(EKept eKept, void (CKiteManagerModel::*pHandler)(CMessage&));
    void Keep(EKept eKept, std::unique_ptr<CMessage> pMessage);
    void DispatchDeferred();
    bool IsActivationRunning() const { return m_nActivationStart != kNoActivation; }
    bool IsOwnerKnownAndComplete() const;

    // nFor: the transponder a relayed request was sent for, handed back with its reply.
    void QueueWebRequest(SWebRequest request, std::uint32_t nFor = 0);
    void StartNextWebRequest();

    void PostToCenter(std::unique_ptr<CMessage> pMessage);
    void PostToCenter(std::uint16_t nCode);
    void PostToSelf(std::uint16_t nCode);
    void Log(const std::string& strText);
    std::string Label(const char* pszKey);
    // The label text used as a printf format with the arguments.
    std::string FormatLabel(const char* pszKey, ...);
    void SetText(int nControl, const std::string& strKey, int nStyle = 0);

    CKiteManagerView& m_view;
    CLanguageAccess& m_languages;
    CWebRequester& m_web;
    const SKiteManagerSetup m_setup;
    CKiteManagerMessageThread m_messageThread;
    CZEBMessageQueue* m_pComCenter = nullptr;

    int m_nInternetState = 0; // 0 not yet known, 2 connected, 3 not connected
    int m_bCradleConnected = 0;
    int m_bTransponderPresent = 0;
    std::uint8_t m_nTransponderState = 3; // 0 expired, 1 active, 2 not activated, 3 none
    std::uint32_t m_nTransponderNumber = 0xFFFFFFFF;
    std::uint8_t m_nTransponderModel = 255;
    int m_nTransponderPicture = EPIC_UNKNOWN_TRANSPONDER;
    std::uint16_t m_nBatteryMinutes = 0;
    std::uint8_t m_nBatteryLevel = 0; // percent, the gauge's target
    std::uint8_t m_nBatteryShown = 0; // percent the gauge shows
    int m_bBatteryAnimDone = 0;
    int m_bBlink = 1;
    std::uint32_t m_nEndDate = kNoEndDate;
    int m_nServerState = 0;
    int m_nSubscriptionDays = 0;
    std::uint32_t m_nActivationStart = kNoActivation; // tick count; kNoActivation: idle
    int m_nActivationStep = 0;
    int m_bProgrammerMode = 0;
    int m_nLastStatusCode = -1;
    int m_nCradleIndex = 0;
    int m_nOpenForms = 0;
    bool m_bUpdateRunning = false;
    std::string m_strWebServer;
    std::unique_ptr<CRegistrationInfo> m_pOwnerInfo;
    std::array<std::unique_ptr<CMessage>, EKEPT_COUNT> m_pKept;

    // While a successful activation is shown for a second, later window messages wait here
    // so that they are handled in order afterwards.
    bool m_bSuccessPause = false;
    // The success sentence shows until an event of another kind updates the status.
    bool m_bSuccessShown = false;
    std::deque<std::unique_ptr<CMessage>> m_deferred;

    // Requests for connection A wait here and go out one at a time, in order, each with the
    // transponder it was sent for; m_nRequestFor is the one of the request under way.
    std::deque<std::pair<SWebRequest, std::uint32_t>> m_pendingRequests;
    std::uint32_t m_nRequestFor = 0;
    std::uint32_t m_nDroppedRequests = 0; // since the queue was last below its bound
    std::array<bool, 2> m_bConnectionBusy{false, false};
};
