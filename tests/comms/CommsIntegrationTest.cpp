// The whole communication path with both simulators: the centre, the cradle I/O thread on the
// virtual cradle bus served by kite-cradle-sim, and kiteweb-sim reached through the HTTP
// transport by a small stand-in for the main window's relay.
#include "comms/ComCenter.h"
#include "comms/HttpConnection.h"

#include "SimProcess.h"
#include "TempFolder.h"
#include "cradle/VirtualCradleBus.h"
#include "messaging/MessageCodes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr std::uint32_t kTransponder = 1234567;
constexpr std::int64_t kDay = 86400;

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
    // which cannot see inside Qt); the queued call only wakes the Qt thread to take it.
    void Post(std::unique_ptr<CMessage> pMessage) override
    {
        pMessage->Rewind(); // as a queue hands it over
        CZEBMessageQueue::Post(std::move(pMessage));
        QMetaObject::invokeMethod(
            &m_context,
            [this]
            {
                while (std::unique_ptr<CMessage> pTaken = Get(false))
                    Handle(*pTaken);
            },
            Qt::QueuedConnection);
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
                .GetString(request.strValue);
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
            pReply->PutString(m_connection.TakeReply());
            m_pCenter->Post(std::move(pReply));
        }
        else if (!bSuccess)
            ++m_nFailedTransfers;
        SendNext();
    }

    struct SRequest
    {
        std::string strPath, strName, strValue;
    };

    std::string m_strBaseUrl;
    CZEBMessageQueue* m_pCenter = nullptr;
    QObject m_context; // lives on the Qt thread: queued calls run there
    QEventLoop m_loop;
    std::function<bool()> m_bDone;
    CHttpConnection m_connection;
    std::deque<SRequest> m_requests;
    bool m_bBusy = false;
};

std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CommsIntegrationTest, CradleConfirmedSubscriptionShownAndActivationApplied)
{
    CTempFolder folder;
    const std::string strAccounts = folder.File("accounts.tsv");
    std::ofstream(strAccounts) << "transponder\towner\tfirstname\tlastname\temail\t"
                                  "availablecredits\tactivationdate\n"
                                  "1234567\tAnna Berg\tAnna\tBerg\tanna@example.org\t30\t\n";
    const std::int64_t nEnd = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count() +
                              10 * kDay;

    CSimProcess service;
    ASSERT_TRUE(service.Start(KITEWEB_SIM_PATH, {"--accounts", strAccounts, "--exit-with-parent"}));
    std::string strLine;
    ASSERT_TRUE(service.WaitForLine("listening on http://", strLine));
    const std::string strUrl = strLine.substr(strLine.find("http://"));

    const std::string strBus = folder.File("bus");
    CSimProcess cradles;
    ASSERT_TRUE(
        cradles.Start(KITE_CRADLE_SIM_PATH,
                      {"--bus", strBus, "--cradles", "1", "--transponder",
                       "1:number=" + std::to_string(kTransponder) + ",end=" + std::to_string(nEnd),
                       "--period-ms", "500"}));
    ASSERT_TRUE(cradles.WaitForLine("serving", strLine));

    CRelayWindow window(strUrl);
    SComCenterSetup setup;
    setup.pLibrary = std::make_unique<CVirtualCradleBus>(strBus, [](const std::string&) {});
    setup.strDataFolder = folder.Path().string() + "/";
    auto pCenter = std::make_unique<CComCenter>(window, std::move(setup));
    window.SetCenter(pCenter.get());
    ASSERT_TRUE(pCenter->Start());

    // The window's one-second timer, faster: the centre judges by its clock, not by the ticks.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout,
                     [&pCenter] { pCenter->Post(std::make_unique<CMessage>(ECM_TIMER)); });
    timer.start(250);

    const std::string strLog = folder.File("Log");
    const auto logHas = [&](const char* pszText)
    {
        for (const auto& entry : std::filesystem::directory_iterator(strLog))
            if (ReadFile(entry.path().string()).find(pszText) != std::string::npos)
                return true;
        return false;
    };

    // On failure: what the centre logged and what the simulators said.
    const auto explain = [&]
    {
        std::string strText;
        for (const auto& entry : std::filesystem::directory_iterator(strLog))
            strText += ReadFile(entry.path().string());
        for (CSimProcess* pProcess : {&service, &cradles})
            for (std::string strOut; pProcess->ReadLine(strOut, 100);)
                strText += strOut + "\n";
        return strText;
    };

    // Found, subscription information with the account's values, and confirmed.
    ASSERT_TRUE(window.RunUntil(
        [&]
        {
            return window.Last(EWM_SUBSCRIPTION_INFO) != nullptr &&
                   logHas("CComCenter::HandleCradleConfirm");
        },
        90))
        << explain();
    EXPECT_NE(window.Last(EWM_CRADLE_INFO), nullptr);
    const auto* pInfo = window.Last(EWM_SUBSCRIPTION_INFO);
    EXPECT_EQ(pInfo->texts[0], "Anna Berg");
    EXPECT_EQ(pInfo->texts[3], "anna@example.org");
    EXPECT_EQ(pInfo->texts[8], "30");
    ASSERT_NE(window.Last(EWM_TRANSPONDER_INFO), nullptr);
    EXPECT_EQ(window.Last(EWM_TRANSPONDER_INFO)->nNumber, kTransponder);
    EXPECT_EQ(window.Last(EWM_TRANSPONDER_INFO)->nEndTime, static_cast<std::uint32_t>(nEnd));

    // Activation: the transponder's end time moves by the 30 days, and the days are used up.
    const std::uint32_t nNewEnd = static_cast<std::uint32_t>(nEnd + 30 * kDay);
    pCenter->Post(std::make_unique<CMessage>(ECM_ACTIVATE));
    ASSERT_TRUE(window.RunUntil(
        [&]
        {
            const auto* pStatus = window.Last(EWM_TRANSPONDER_INFO);
            const auto* pSubscription = window.Last(EWM_SUBSCRIPTION_INFO);
            return pStatus != nullptr && pStatus->nEndTime == nNewEnd && pSubscription != nullptr &&
                   pSubscription->texts[8] == "0";
        },
        90))
        << explain();
    EXPECT_EQ(window.m_nFailedTransfers, 0);

    timer.stop();
    pCenter.reset();
    EXPECT_TRUE(logHas("CComCenter::ProcessActivate"));
    EXPECT_TRUE(logHas("KM log closed."));
    const int nCradles = cradles.Stop();
    const int nService = service.Stop();
    EXPECT_TRUE(WIFEXITED(nCradles) || WIFSIGNALED(nCradles));
    EXPECT_TRUE(WIFEXITED(nService) && WEXITSTATUS(nService) == 0);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
