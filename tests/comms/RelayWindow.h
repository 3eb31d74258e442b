// A stand-in for the main window's relay between the communication centre and the web
// service, for tests that run the whole centre.
#pragma once

#include "comms/ComCenter.h"
#include "comms/HttpConnection.h"
#include "messaging/MessageCodes.h"

#include "SimProcess.h"
#include "TempFolder.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace commstest
{
// What the main window does with the centre's messages, reduced to the relay: each HTTP
// request (33606) is sent through the transport, one at a time in the order they came, and its
// reply goes back to the centre as a web reply (code 4). Every message is kept for the test.
// Messages arrive on the centre's thread and are handed to the Qt thread, as the window does.
class CRelayWindow : public CZEBMessageQueue, public CHttpConnStatus
{
public:
    explicit CRelayWindow(std::string strBaseUrl) : m_strBaseUrl(std::move(strBaseUrl)) {}

    void SetCenter(CZEBMessageQueue* pCenter) { m_pCenter = pCenter; }

    // The message waits in this queue (its lock orders the hand-over for the thread sanitizer,
    // which cannot see inside Qt); the posted event only wakes the Qt thread to take it. The
    // event is read and freed by Qt alone, never by this code on the other thread.
    void Post(std::unique_ptr<CMessage> pMessage) override
    {
        pMessage->Rewind(); // as a queue hands it over
        CZEBMessageQueue::Post(std::move(pMessage));
        QCoreApplication::postEvent(&m_context, new QEvent(QEvent::User));
    }

    // Runs the Qt loop until bDone() holds (checked after each message), at most nSeconds.
    bool RunUntil(const std::function<bool()>& bDone, int nSeconds)
    {
        if (bDone())
            return true;
        m_bDone = bDone;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        limit.start(nSeconds * 1000);
        m_loop.exec();
        m_bDone = nullptr;
        return bDone();
    }

    struct SSeen
    {
        std::uint16_t nCode;
        std::vector<std::string> texts; // 33612: the ten texts
        std::uint32_t nNumber = 0;      // 33608: transponder number
        std::uint32_t nEndTime = 0;     // 33608: end time
    };
    std::vector<SSeen> m_seen;
    int m_nFailedTransfers = 0;

    const SSeen* Last(std::uint16_t nCode) const
    {
        for (auto it = m_seen.rbegin(); it != m_seen.rend(); ++it)
            if (it->nCode == nCode)
                return &*it;
        return nullptr;
    }

    // Whether the last transponder status ends at nEndTime and the account shows no days left:
    // an activation of all its days was applied.
    bool ShowsActivated(std::uint32_t nEndTime) const
    {
        const SSeen* pStatus = Last(EWM_TRANSPONDER_INFO);
        const SSeen* pSubscription = Last(EWM_SUBSCRIPTION_INFO);
        return pStatus != nullptr && pStatus->nEndTime == nEndTime && pSubscription != nullptr &&
               pSubscription->texts[8] == "0";
    }

private:
    void Handle(CMessage& message)
    {
        SSeen seen{message.GetCode(), {}};
        if (seen.nCode == EWM_SUBSCRIPTION_INFO)
        {
            seen.texts.resize(10);
            for (std::string& strText : seen.texts)
                message.GetString(strText);
        }
        else if (seen.nCode == EWM_TRANSPONDER_INFO)
            message.GetLong(seen.nNumber).GetLong(seen.nEndTime);
        else if (seen.nCode == EWM_HTTP_REQUEST)
        {
            SRequest request;
            message.GetString(request.strPath)
                .GetString(request.strName)
                .GetString(request.strValue)
                .GetLong(request.nFor);
            m_requests.push_back(std::move(request));
            SendNext();
        }
        m_seen.push_back(std::move(seen));
        if (m_bDone && m_bDone())
            m_loop.quit();
    }

    void SendNext()
    {
        if (m_bBusy || m_requests.empty())
            return;
        const SRequest request = std::move(m_requests.front());
        m_requests.pop_front();
        m_nRequestFor = request.nFor;
        CHttpForm form;
        if (!request.strName.empty())
            form.AddField(request.strName, request.strValue);
        m_bBusy = m_connection.Send(&form, m_strBaseUrl + request.strPath, this);
    }

    void OnStatus(int) override {}
    void OnProgress(std::uint32_t, std::uint32_t) override {}
    void OnStart() override {}
    void OnComplete(bool bSuccess) override
    {
        m_bBusy = false;
        if (bSuccess && m_connection.HasReply() && m_pCenter != nullptr)
        {
            auto pReply = std::make_unique<CMessage>(ECM_WEB_REPLY);
            pReply->PutString(m_connection.TakeReply()).PutLong(m_nRequestFor);
            m_pCenter->Post(std::move(pReply));
        }
        else if (!bSuccess)
            ++m_nFailedTransfers;
        SendNext();
    }

    struct SRequest
    {
        std::string strPath, strName, strValue;
        std::uint32_t nFor = 0; // handed back with the reply, as the window does
    };
    std::uint32_t m_nRequestFor = 0;

    std::string m_strBaseUrl;
    CZEBMessageQueue* m_pCenter = nullptr;
    // Lives on the Qt thread: each wake-up takes every message waiting.
    class CContext : public QObject
    {
    public:
        explicit CContext(CRelayWindow& window) : m_window(window) {}

    protected:
        void customEvent(QEvent*) override
        {
            while (std::unique_ptr<CMessage> pTaken = m_window.Get(false))
                m_window.Handle(*pTaken);
        }

    private:
        CRelayWindow& m_window;
    };
    CContext m_context{*this};
    QEventLoop m_loop;
    std::function<bool()> m_bDone;
    CHttpConnection m_connection;
    std::deque<SRequest> m_requests;
    bool m_bBusy = false;
};

// The centre as the main window runs it: built on a device list and a data folder, relaying
// through window, driven by the window's one-second timer (faster here: the centre judges by
// its clock, not by the ticks). Stop (or the destructor) ends it with its log closed.
class CRunningCentre
{
public:
    CRunningCentre(CRelayWindow& window, std::unique_ptr<CD2XXLibrary> pLibrary,
                   const std::string& strDataFolder)
    {
        SComCenterSetup setup;
        setup.pLibrary = std::move(pLibrary);
        setup.strDataFolder = strDataFolder;
        m_pCenter = std::make_unique<CComCenter>(window, std::move(setup));
        window.SetCenter(m_pCenter.get());
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_pCenter->Post(std::make_unique<CMessage>(ECM_TIMER)); });
    }

    bool Start()
    {
        if (!m_pCenter->Start())
            return false;
        m_timer.start(250);
        return true;
    }

    void Post(std::uint16_t nCode) { m_pCenter->Post(std::make_unique<CMessage>(nCode)); }

    void Stop()
    {
        m_timer.stop();
        m_pCenter.reset();
    }

private:
    std::unique_ptr<CComCenter> m_pCenter;
    QTimer m_timer;
};

inline std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// All the daily logs in strFolder, one after the other.
inline std::string LogText(const std::string& strFolder)
{
    std::string strText;
    for (const auto& entry : std::filesystem::directory_iterator(strFolder))
        strText += ReadFile(entry.path().string());
    return strText;
}

// A kiteweb-sim accounts file with one account: Anna Berg, 30 days to book on nTransponder.
inline void WriteAccounts(const std::string& strPath, std::uint32_t nTransponder)
{
    std::ofstream(strPath) << "transponder\towner\tfirstname\tlastname\temail\t"
                              "availablecredits\tactivationdate\n"
                           << nTransponder << "\tAnna Berg\tAnna\tBerg\tanna@example.org\t30\t\n";
}

constexpr std::int64_t kDay = 86400;

// Starts kiteweb-sim (at strProgram) with one account of 30 days to book on nTransponder;
// strUrl: where it listens. False when it does not come up.
inline bool StartService(CSimProcess& service, const std::string& strProgram,
                         const CTempFolder& folder, std::uint32_t nTransponder, std::string& strUrl)
{
    const std::string strAccounts = folder.File("accounts.tsv");
    WriteAccounts(strAccounts, nTransponder);
    std::string strLine;
    if (!service.Start(strProgram, {"--accounts", strAccounts, "--exit-with-parent"}) ||
        !service.WaitForLine("listening on http://", strLine))
        return false;
    strUrl = strLine.substr(strLine.find("http://"));
    return true;
}

// Seconds since 1970, nDays from now.
inline std::int64_t DaysFromNow(int nDays)
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() +
           nDays * kDay;
}

// Whether any of the daily logs in strFolder holds pszText.
inline bool LogHas(const std::string& strFolder, const char* pszText)
{
    for (const auto& entry : std::filesystem::directory_iterator(strFolder))
        if (ReadFile(entry.path().string()).find(pszText) != std::string::npos)
            return true;
    return false;
}
} // namespace commstest
