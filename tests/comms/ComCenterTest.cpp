#include "comms/ComCenter.h"

#include "TempFolder.h"
#include "cradle/D2XXCom.h"
#include "cradle/FakeD2XX.h"
#include "messaging/MessageCodes.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr std::int64_t kSecond = 1000000;
// 2027-01-15 08:00:00 local; its seconds are a multiple of 5 in every count the centre makes.
constexpr std::int64_t kStart = 1800000000 * kSecond;
constexpr std::uint32_t kCradleId = 12345;
constexpr std::uint32_t kTransponder = 1234567;

class CManualClock : public CComClock
{
public:
    std::int64_t GetLocalMicroseconds() override { return m_nNow; }
    std::uint32_t GetTickCount() override { return m_nTicks; }

    std::int64_t m_nNow = kStart;
    std::uint32_t m_nTicks = 5000;
};

// The centre with its own thread never started: the test hands it messages one by one, and the
// commands for the cradle thread are kept for inspection.
class CTestCenter : public CComCenter
{
public:
    using CComCenter::CComCenter;
    using CComCenter::Dispatch;

    struct SCommand
    {
        std::uint16_t nCode;
        std::uint32_t nParameter;
    };
    std::vector<SCommand> m_commands;

protected:
    void PostToCradle(std::unique_ptr<CMessage> pMessage) override
    {
        std::uint32_t nParameter = 0;
        pMessage->Rewind();
        pMessage->GetLong(nParameter);
        m_commands.push_back({pMessage->GetCode(), nParameter});
    }
};

// A window-bound message as the test saw it: when, which code, and its reader.
struct SSeen
{
    std::int64_t nSecond;
    std::unique_ptr<CMessage> pMessage;
    std::uint16_t Code() const { return pMessage->GetCode(); }
};

class ComCenterTest : public ::testing::Test
{
protected:
    // nCradles attached (fake bridges that are cradles); no transfers happen on them.
    void Create(std::size_t nCradles, cradletest::CDeviceScript script = {})
    {
        script.descriptions.assign(nCradles, CD2XXCom::kCradleDescription);
        m_pCenter.reset();
        m_pFolder = std::make_unique<CTempFolder>(); // a log of its own
        auto pClock = std::make_unique<CManualClock>();
        m_pClock = pClock.get();
        SComCenterSetup setup;
        setup.pLibrary = std::make_unique<cradletest::CFakeLibrary>(script);
        setup.pClock = std::move(pClock);
        setup.strDataFolder = m_pFolder->Path().string() + "/";
        m_pCenter = std::make_unique<CTestCenter>(m_window, std::move(setup));
    }

    void Send(std::unique_ptr<CMessage> pMessage)
    {
        pMessage->Rewind(); // as the queue hands it over
        m_pCenter->Dispatch(std::move(pMessage));
        Collect();
    }
    void Send(std::uint16_t nCode) { Send(std::make_unique<CMessage>(nCode)); }
    // A record the cradle I/O thread relays: its frame, whether its type is logged, its type.
    static std::unique_ptr<CMessage> Forward(const std::string& strFrame, bool bTypeLogged,
                                             std::uint8_t nType)
    {
        auto pForward = std::make_unique<CMessage>(ECM_FORWARD_RECORD);
        pForward->PutBytes(strFrame.data(), static_cast<std::uint32_t>(strFrame.size()));
        pForward->PutByte(bTypeLogged ? 1 : 0).PutByte(nType);
        return pForward;
    }

    // Advances the clock by one second and ticks.
    void Tick()
    {
        m_pClock->m_nNow += kSecond;
        m_pClock->m_nTicks += 1000;
        Send(ECM_TIMER);
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            Tick();
    }

    void CradleStatus(std::uint32_t nClock = 1800000000)
    {
        auto pMessage = std::make_unique<CMessage>(ECM_CRADLE_STATUS);
        pMessage->PutLong(nClock).PutByte(7).PutLong(kCradleId);
        Send(std::move(pMessage));
    }
    void TransponderStatus(std::uint32_t nEndTime = 1900000000,
                           std::uint32_t nNumber = kTransponder)
    {
        auto pMessage = std::make_unique<CMessage>(ECM_TRANSPONDER_STATUS);
        pMessage->PutLong(nNumber)
            .PutLong(nEndTime)
            .PutByte(5)
            .PutWord(480)
            .PutWord(9)
            .PutByte(12);
        Send(std::move(pMessage));
    }
    void Reply(const std::string& strText) { ReplyFor(strText, 0); }
    // A reply to a request sent for transponder nFor (0: none known).
    void ReplyFor(const std::string& strText, std::uint32_t nFor)
    {
        auto pMessage = std::make_unique<CMessage>(ECM_WEB_REPLY);
        pMessage->PutString(strText).PutLong(nFor);
        Send(std::move(pMessage));
    }
    void Long2(std::uint16_t nCode, std::int32_t nFirst, std::int32_t nSecond)
    {
        auto pMessage = std::make_unique<CMessage>(nCode);
        pMessage->PutLong(nFirst).PutLong(nSecond);
        Send(std::move(pMessage));
    }

    // A connected, awake cradle at second 1.
    void Connect()
    {
        Create(1);
        Tick();
        CradleStatus();
    }

    // One cradle status and one transponder status per second, n times.
    void Live(int n, bool bTransponder = true)
    {
        for (int i = 0; i < n; ++i)
        {
            Tick();
            CradleStatus();
            if (bTransponder)
                TransponderStatus();
        }
    }

    void Collect()
    {
        while (std::unique_ptr<CMessage> pMessage = m_window.Get(false))
            m_seen.push_back({Second(), std::move(pMessage)});
    }
    std::int64_t Second() const { return (m_pClock->m_nNow - kStart) / kSecond; }

    std::vector<std::int64_t> SecondsOf(std::uint16_t nCode) const
    {
        std::vector<std::int64_t> seconds;
        for (const SSeen& seen : m_seen)
            if (seen.Code() == nCode)
                seconds.push_back(seen.nSecond);
        return seconds;
    }
    CMessage* Last(std::uint16_t nCode)
    {
        for (auto it = m_seen.rbegin(); it != m_seen.rend(); ++it)
            if (it->Code() == nCode)
                return it->pMessage.get();
        return nullptr;
    }
    // The texts of the log lines so far (without date and time).
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(m_pFolder->Path() / "Log"))
        {
            std::ifstream file(entry.path());
            std::string strLine;
            while (std::getline(file, strLine))
            {
                if (!strLine.empty() && strLine.back() == '\r')
                    strLine.pop_back();
                // "<date> <time> <text>"; a text with a line break continues undated.
                const bool bDated = strLine.size() > 10 && strLine[4] == '-' && strLine[7] == '-';
                const std::size_t nText = strLine.find(' ', strLine.find(' ') + 1);
                lines.push_back(!bDated || nText == std::string::npos ? strLine
                                                                      : strLine.substr(nText + 1));
            }
        }
        return lines;
    }
    std::size_t CountLog(const std::string& strText) const
    {
        std::size_t n = 0;
        for (const std::string& strLine : LogLines())
            n += strLine == strText ? 1 : 0;
        return n;
    }

    std::unique_ptr<CTempFolder> m_pFolder;
    CZEBMessageQueue m_window;
    CManualClock* m_pClock = nullptr;
    std::unique_ptr<CTestCenter> m_pCenter;
    std::vector<SSeen> m_seen;
};

std::uint32_t ReadLong(CMessage& message)
{
    std::uint32_t n = 0;
    message.GetLong(n);
    return n;
}

TEST_F(ComCenterTest, WithoutCradleSearchesEveryFewSecondsAndReportsTheLossOnce)
{
    Create(0);
    Ticks(20);
    // Each search is more than 5 s after the previous one.
    EXPECT_EQ(SecondsOf(EWM_CRADLES_FOUND), (std::vector<std::int64_t>{1, 7, 13, 19}));
    for (SSeen& seen : m_seen)
        if (seen.Code() == EWM_CRADLES_FOUND)
        {
            EXPECT_EQ(ReadLong(*seen.pMessage), 0u);
        }
    EXPECT_EQ(SecondsOf(EWM_CRADLE_NOT_CONNECTED), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(SecondsOf(EWM_NO_TRANSPONDER), (std::vector<std::int64_t>{6}));
    EXPECT_TRUE(m_pCenter->m_commands.empty());
    EXPECT_EQ(LogLines().front(), "KM log opened.");
}

TEST_F(ComCenterTest, FoundCradleIsOpenedReportedAndConfirmed)
{
    Create(2);
    Tick();
    ASSERT_NE(Last(EWM_CRADLES_FOUND), nullptr);
    EXPECT_EQ(ReadLong(*Last(EWM_CRADLES_FOUND)), 2u);
    EXPECT_EQ(CountLog("CComCenter::ProcessConnectCradle, m_pD2XXCom->Open(0)"), 1u);

    CradleStatus(1800000123);
    ASSERT_NE(Last(EWM_CRADLE_CLOCK), nullptr);
    EXPECT_EQ(ReadLong(*Last(EWM_CRADLE_CLOCK)), 1800000123u);
    CMessage* pInfo = Last(EWM_CRADLE_INFO);
    ASSERT_NE(pInfo, nullptr);
    std::uint8_t nVersion = 0;
    std::uint32_t nId = 0;
    pInfo->GetByte(nVersion).GetLong(nId);
    EXPECT_EQ(nVersion, 7);
    EXPECT_EQ(nId, kCradleId);

    // Confirmation requests every 6 s (more than 6 s apart) until the service confirms.
    std::vector<std::int64_t> requests;
    for (int i = 0; i < 16; ++i)
    {
        Tick();
        CradleStatus();
        if (!m_pCenter->m_commands.empty() &&
            m_pCenter->m_commands.back().nCode == ECRM_CONFIRM_CRADLE)
        {
            EXPECT_EQ(m_pCenter->m_commands.back().nParameter, kCradleId);
            m_pCenter->m_commands.clear();
            requests.push_back(Second());
        }
    }
    EXPECT_EQ(requests, (std::vector<std::int64_t>{2, 9, 16}));
    Reply("<message type=\"5\"/>");
    EXPECT_EQ(CountLog("CComCenter::HandleCradleConfirm"), 1u);
    Live(20, false);
    EXPECT_TRUE(m_pCenter->m_commands.empty());
    EXPECT_TRUE(SecondsOf(EWM_CRADLE_NOT_CONNECTED).empty());
}

TEST_F(ComCenterTest, CradleIndexRules)
{
    struct SCase
    {
        const char* pszName;
        std::size_t nCradles;
        std::int32_t nIndex;
        const char* pszConnectLine;
        const char* pszSearchLine;
    };
    const SCase cases[] = {
        {"index beyond the cradles found", 2, 3,
         "CComCenter::ProcessConnectCradle, m_pD2XXCom->Open(3), var",
         "CComCenter::ProcessConnectCradle, m_pD2XXCom->Open(0)"},
        {"negative index", 2, -4, "CComCenter::ProcessConnectCradle, m_pD2XXCom->Open(0), var",
         "CComCenter::ProcessConnectCradle, m_pD2XXCom->Open(0)"},
        {"second cradle", 2, 1, "CComCenter::ProcessConnectCradle, m_pD2XXCom->Open(1), var",
         "CComCenter::ProcessConnectCradle, m_pD2XXCom->Open(1)"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        m_seen.clear();
        Create(c.nCradles);
        auto pConnect = std::make_unique<CMessage>(ECM_CONNECT_CRADLE);
        pConnect->PutLong(c.nIndex);
        Send(std::move(pConnect));
        EXPECT_EQ(CountLog("CComCenter::ProcessConnectCradle"), 1u);
        EXPECT_EQ(CountLog(c.pszConnectLine), 1u);
        Tick(); // not connected: the search opens the index it keeps, within the cradles found
        EXPECT_EQ(CountLog(c.pszSearchLine), 1u);
        m_pCenter.reset();
    }
}

TEST_F(ComCenterTest, LostCradleIsClosedAndReported)
{
    Connect();
    Live(9);
    EXPECT_TRUE(SecondsOf(EWM_CRADLE_NOT_CONNECTED).empty());
    Ticks(5); // statuses stop at second 10
    EXPECT_EQ(SecondsOf(EWM_CRADLE_NOT_CONNECTED), (std::vector<std::int64_t>{13}));
    EXPECT_EQ(SecondsOf(EWM_NO_TRANSPONDER), (std::vector<std::int64_t>{13}));
    // The next search (the tick after) reopens it.
    EXPECT_EQ(SecondsOf(EWM_CRADLES_FOUND), (std::vector<std::int64_t>{1, 14}));
}

// Choosing a cradle closes the one connected: the window hears of it at once, and the chosen
// cradle is reported when it answers.
TEST_F(ComCenterTest, ChoosingACradleReportsTheConnectedOneLost)
{
    Create(2);
    Tick();
    CradleStatus();
    Live(5);
    auto pConnect = std::make_unique<CMessage>(ECM_CONNECT_CRADLE);
    pConnect->PutLong(1);
    Send(std::move(pConnect));
    EXPECT_EQ(SecondsOf(EWM_CRADLE_NOT_CONNECTED), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(SecondsOf(EWM_NO_TRANSPONDER), (std::vector<std::int64_t>{6}));
    Live(2);
    EXPECT_EQ(SecondsOf(EWM_CRADLE_INFO), (std::vector<std::int64_t>{1, 7}));
    EXPECT_EQ(SecondsOf(EWM_CRADLE_NOT_CONNECTED).size(), 1u);
}

TEST_F(ComCenterTest, TransponderLossFollowsThe3And10And15SecondRules)
{
    struct SCase
    {
        const char* pszName;
        int nLiveSeconds;   // seconds with transponder statuses after connecting
        bool bActivate;     // an activation command at the last of them
        std::int64_t nGone; // second of the 33610
    };
    const SCase cases[] = {
        // Statuses until second 12: gone more than 3 s later.
        {"present, then silent", 11, false, 16},
        // Statuses until second 3: not within 15 s of the start (tick count 5000 at start).
        {"silent early", 2, false, 16},
        // Activation at second 20 (ticks 20000 ms after 5000): not within 15 s.
        {"silent during activation", 19, true, 36},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        m_seen.clear();
        Connect();
        Live(c.nLiveSeconds);
        if (c.bActivate)
        {
            Send(ECM_ACTIVATE);
            ASSERT_FALSE(m_pCenter->m_commands.empty());
            EXPECT_EQ(m_pCenter->m_commands.back().nCode, ECRM_ACTIVATE_TRANSPONDER);
            EXPECT_EQ(m_pCenter->m_commands.back().nParameter, kTransponder);
        }
        Live(25, false);
        const std::vector<std::int64_t> gone = SecondsOf(EWM_NO_TRANSPONDER);
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_EQ(gone[0], c.nGone);
        m_pCenter.reset();
    }
}

TEST_F(ComCenterTest, UnknownTransponderIsReportedAbsentAfter10Seconds)
{
    Connect();
    Live(15, false);
    EXPECT_EQ(SecondsOf(EWM_NO_TRANSPONDER), (std::vector<std::int64_t>{12}));
}

TEST_F(ComCenterTest, SubscriptionIsRequestedUntilItArrivesAndRefreshed)
{
    Connect();
    Reply("<message type=\"5\"/>");
    std::vector<std::int64_t> requests;
    const auto record = [&]
    {
        for (const auto& command : m_pCenter->m_commands)
            if (command.nCode == ECRM_REQUEST_SUBSCRIPTION)
            {
                EXPECT_EQ(command.nParameter, kTransponder);
                requests.push_back(Second());
            }
        m_pCenter->m_commands.clear();
    };
    for (int i = 0; i < 10; ++i)
    {
        Live(1);
        record();
    }
    // From the first tick that knows the transponder, then more than 7 s apart.
    EXPECT_EQ(requests, (std::vector<std::int64_t>{3, 11}));
    EXPECT_EQ(CountLog("Request SubscriptionInfo, attempt 2"), 1u);

    Reply("<message type=\"3\" result=\"1\" owner=\"A\" availablecredits=\"30\"/>");
    requests.clear();
    for (int i = 0; i < 62; ++i)
    {
        Live(1);
        record();
    }
    // 60 s after the information it is asked for again, the counter restarted.
    EXPECT_EQ(requests, (std::vector<std::int64_t>{72}));
    EXPECT_EQ(CountLog("Request SubscriptionInfo, attempt 1"), 2u);

    // A changed end time asks again at the next tick.
    Reply("<message type=\"3\" result=\"0\"/>");
    requests.clear();
    Tick();
    CradleStatus();
    TransponderStatus(1950000000);
    record();
    EXPECT_TRUE(requests.empty());
    Tick();
    record();
    EXPECT_EQ(requests, (std::vector<std::int64_t>{Second()}));

    // So does the refresh command.
    Reply("<message type=\"3\" result=\"1\"/>");
    requests.clear();
    Send(ECM_REFRESH_SUBSCRIPTION);
    Tick();
    record();
    EXPECT_EQ(requests, (std::vector<std::int64_t>{Second()}));
}

// Another transponder docked within the 3 s a removal takes to notice: its own subscription is
// asked for at the next tick, not a minute later.
TEST_F(ComCenterTest, SwappedTransponderHasItsSubscriptionAskedForAtOnce)
{
    Connect();
    Reply("<message type=\"5\"/>");
    Live(4);
    Reply("<message type=\"3\" result=\"1\" owner=\"A\" availablecredits=\"30\"/>");
    Live(2);
    m_pCenter->m_commands.clear();

    Tick();
    CradleStatus();
    TransponderStatus(1900000000, kTransponder + 1); // the same end time
    Tick();
    ASSERT_EQ(m_pCenter->m_commands.size(), 1u);
    EXPECT_EQ(m_pCenter->m_commands[0].nCode, ECRM_REQUEST_SUBSCRIPTION);
    EXPECT_EQ(m_pCenter->m_commands[0].nParameter, kTransponder + 1);
}

// A subscription reply belongs to the transponder that was docked when its request was sent,
// whatever became of the requests before it: the reply for one taken out since is not shown
// for the one now docked (which is asked again at once), and a request the service never
// answered (a 5xx, a time-out) does not make the next transponder's own reply look like
// another's.
TEST_F(ComCenterTest, SubscriptionReplyIsJudgedByTheTransponderItsRequestWasSentFor)
{
    const auto second = [&](std::uint32_t nNumber)
    {
        Tick();
        CradleStatus();
        TransponderStatus(1900000000, nNumber);
    };
    // The transponder's request record goes out; the request carries who was docked.
    const auto forward = [&]
    {
        m_seen.clear();
        Send(Forward("\x02" "48E70108028000620A87D61200\x03", true, 0x80));
        std::uint32_t nFor = 0;
        std::string strText;
        m_seen.at(0).pMessage->GetString(strText).GetString(strText).GetString(strText).GetLong(
            nFor);
        return nFor;
    };
    const auto subscription = [&](const char* pszOwner, std::uint32_t nFor)
    {
        m_seen.clear();
        ReplyFor(std::string("<message type=\"3\" result=\"1\" owner=\"") + pszOwner + "\"/>",
                 nFor);
        CMessage* pInfo = Last(EWM_SUBSCRIPTION_INFO);
        std::string strOwner;
        if (pInfo)
            pInfo->GetString(strOwner);
        return strOwner;
    };
    Connect();
    Reply("<message type=\"5\"/>");
    Live(2);
    const std::uint32_t nOld = forward(); // never answered
    EXPECT_EQ(nOld, kTransponder);
    Live(7); // asked again
    const std::uint32_t nOldAgain = forward();
    second(kTransponder + 1); // swapped
    second(kTransponder + 1); // asked for the new one
    const std::uint32_t nNew = forward();
    EXPECT_EQ(nNew, kTransponder + 1);
    m_pCenter->m_commands.clear();

    EXPECT_EQ(subscription("Old", nOldAgain), "");
    EXPECT_EQ(CountLog("Subscription information for transponder 1234567 dropped, transponder "
                       "1234568 is docked"),
              1u);
    second(kTransponder + 1);
    ASSERT_EQ(m_pCenter->m_commands.size(), 1u);
    EXPECT_EQ(m_pCenter->m_commands[0].nCode, ECRM_REQUEST_SUBSCRIPTION);
    EXPECT_EQ(m_pCenter->m_commands[0].nParameter, kTransponder + 1);

    // The docked one's own replies are shown, and it is not asked again for a minute.
    EXPECT_EQ(subscription("New", nNew), "New");
    EXPECT_EQ(subscription("Newer", forward()), "Newer");
    m_pCenter->m_commands.clear();
    for (int i = 0; i < 30; ++i)
        second(kTransponder + 1);
    for (const auto& command : m_pCenter->m_commands)
        EXPECT_NE(command.nCode, ECRM_REQUEST_SUBSCRIPTION);
}

TEST_F(ComCenterTest, SuspendKeepsTheDeviceAndResumeWaitsForAMultipleOf5Seconds)
{
    Connect();
    Reply("<message type=\"5\"/>");
    Live(3);
    m_pCenter->m_commands.clear();
    Long2(ECM_POWER_EVENT, 4, 0);
    EXPECT_EQ(CountLog("PBT_APMSUSPEND - nPowerEvent: 4, nEventData: 0 -> EPWRS_PREP_FOR_SLEEP"),
              1u);
    const std::size_t nFoundBefore = SecondsOf(EWM_CRADLES_FOUND).size();
    Tick();
    EXPECT_EQ(CountLog("CComCenter::ProcessTimer - EPWRS_PREP_FOR_SLEEP -> NOT Close Device"), 1u);
    EXPECT_EQ(CountLog("CComCenter::ProcessTimer - EPWRS_SLEEPING"), 1u);
    Ticks(30); // asleep: no statuses, and nothing is searched, closed or requested
    EXPECT_EQ(CountLog("CComCenter::ProcessTimer - EPWRS_SLEEPING"), 31u);
    EXPECT_TRUE(SecondsOf(EWM_CRADLE_NOT_CONNECTED).empty());
    EXPECT_EQ(SecondsOf(EWM_CRADLES_FOUND).size(), nFoundBefore);
    EXPECT_TRUE(m_pCenter->m_commands.empty());

    Long2(ECM_POWER_EVENT, 7, 0);
    EXPECT_EQ(CountLog("PBT_APMRESUMESUSPEND - nPowerEvent: 7, nEventData: 0 -> "
                       "EPWRS_RESUME_FROM_SLEEP"),
              1u);
    // Statuses come again, but requests wait for the awake state.
    CradleStatus();
    TransponderStatus(1960000000);
    std::int64_t nAwake = -1;
    for (int i = 0; i < 6 && nAwake < 0; ++i)
    {
        Tick();
        CradleStatus();
        TransponderStatus(1960000000);
        if (CountLog("ProcessTimer: EPWRS_RESUME_FROM_SLEEP->EPWRS_AWAKE(3)") == 1)
            nAwake = Second();
        else
            EXPECT_TRUE(m_pCenter->m_commands.empty());
    }
    ASSERT_GE(nAwake, 0);
    EXPECT_EQ((static_cast<std::uint32_t>(m_pClock->m_nNow) / kSecond) % 5, 0u);
    EXPECT_FALSE(m_pCenter->m_commands.empty()); // the subscription request went out at once
}

// A transponder status that comes while no cradle is connected (none answered yet, or the
// one there was is lost) is dropped: the window hears of no transponder and nothing is asked
// for it until a cradle status connects the cradle again.
TEST_F(ComCenterTest, TransponderStatusWithoutACradleIsIgnored)
{
    struct SCase
    {
        const char* pszName;
        bool bLoseACradleFirst;
    };
    for (const SCase c : {SCase{"no cradle yet", false}, SCase{"cradle lost", true}})
    {
        SCOPED_TRACE(c.pszName);
        m_seen.clear();
        Create(1);
        Tick();
        if (c.bLoseACradleFirst)
        {
            CradleStatus();
            Reply("<message type=\"5\"/>");
            Live(3);
            Ticks(8);
            ASSERT_FALSE(SecondsOf(EWM_CRADLE_NOT_CONNECTED).empty());
        }
        m_pCenter->m_commands.clear();
        const std::size_t nReported = SecondsOf(EWM_TRANSPONDER_INFO).size();

        TransponderStatus();
        Ticks(3);
        EXPECT_EQ(SecondsOf(EWM_TRANSPONDER_INFO).size(), nReported);
        EXPECT_TRUE(m_pCenter->m_commands.empty());

        CradleStatus();
        TransponderStatus();
        EXPECT_EQ(SecondsOf(EWM_TRANSPONDER_INFO).size(), nReported + 1);
        m_pCenter.reset();
    }
}

// After a wake-up the centre normally waits for a tick on a multiple of 5 s before it asks
// anything again; a cradle that answers for the first time since (it was lost while the
// computer slept) wakes it at once.
TEST_F(ComCenterTest, FirstCradleStatusAfterAResumeWakesTheCentreAtOnce)
{
    Connect();
    Reply("<message type=\"5\"/>");
    Live(3);
    Long2(ECM_POWER_EVENT, 4, 0);
    Ticks(10);
    Long2(ECM_POWER_EVENT, 7, 0);
    // No statuses after the wake-up: the cradle is found lost and searched for again.
    Ticks(3);
    ASSERT_EQ(SecondsOf(EWM_CRADLE_NOT_CONNECTED).size(), 1u);
    while (Second() % 5 != 2)
        Tick();
    m_pCenter->m_commands.clear();

    CradleStatus();
    TransponderStatus();
    Tick(); // second 3 of 5: no resume tick
    EXPECT_EQ(CountLog("ProcessTimer: EPWRS_RESUME_FROM_SLEEP->EPWRS_AWAKE(3)"), 0u);
    std::vector<std::uint16_t> codes;
    for (const CTestCenter::SCommand& command : m_pCenter->m_commands)
        codes.push_back(command.nCode);
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{ECRM_REQUEST_SUBSCRIPTION, ECRM_CONFIRM_CRADLE}))
        << "awake: the subscription and the cradle's confirmation are asked for at once";
}

TEST_F(ComCenterTest, PowerEventsAreLoggedWithBothNumbers)
{
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "PBT_APMQUERYSUSPEND - nPowerEvent: 0, nEventData: 9 -> EPWRS_PREP_FOR_SLEEP"},
        {1, "PBT_APMQUERYSTANDBY - nPowerEvent: 1, nEventData: 9 -> EPWRS_PREP_FOR_SLEEP"},
        {10, "PBT_APMPOWERSTATUSCHANGE - nPowerEvent: 10, nEventData: 9"},
        {18, "PBT_APMRESUMEAUTOMATIC - nPowerEvent: 18, nEventData: 9 -> EPWRS_RESUME_FROM_SLEEP"},
        {32787, "PBT_POWERSETTINGCHANGE - nPowerEvent: 32787, nEventData: 9"},
        {-3, "nPowerEvent: -3, nEventData: 9"},
    };
    Create(0);
    for (const auto& [nEvent, pszLine] : cases)
    {
        SCOPED_TRACE(pszLine);
        Long2(ECM_POWER_EVENT, nEvent, 9);
        EXPECT_EQ(LogLines().back(), pszLine);
    }
}

TEST_F(ComCenterTest, WebRepliesByType)
{
    struct SCase
    {
        const char* pszReply;
        std::vector<std::uint16_t> codes; // window messages, in order
        const char* pszLog;               // the last log line
    };
    const SCase cases[] = {
        {"<message type=\"1\" kitemanagerversion=\"1.1.3\" state=\"2\"/>",
         {EWM_SERVICE_STATE, EWM_VERSION_CURRENT},
         "KM log opened."},
        {"<message type=\"1\" kitemanagerversion=\"1.1.4\" state=\"2\"/>",
         {EWM_SERVICE_STATE, EWM_NEWER_VERSION},
         "KM log opened."},
        {"<message type=\"1\" kitemanagerversion=\"1.2\" state=\"2\"/>",
         {EWM_SERVICE_STATE, EWM_NEWER_VERSION},
         "KM log opened."},
        // Only a newer version is worth a download the installer check would refuse after.
        {"<message type=\"1\" kitemanagerversion=\"1.1.2\" state=\"2\"/>",
         {EWM_SERVICE_STATE, EWM_VERSION_CURRENT},
         "Announced version \"1.1.2\" is not newer than 1.1.3: no update"},
        {"<message type=\"1\" kitemanagerversion=\"1.1.3.0\" state=\"2\"/>",
         {EWM_SERVICE_STATE, EWM_VERSION_CURRENT},
         "Announced version \"1.1.3.0\" is not newer than 1.1.3: no update"},
        {"<message type=\"1\" kitemanagerversion=\"\" state=\"2\"/>",
         {EWM_SERVICE_STATE, EWM_VERSION_CURRENT},
         "Announced version \"\" is not newer than 1.1.3: no update"},
        {"<message type=\"1\" state=\"2\"/>",
         {EWM_SERVICE_STATE, EWM_VERSION_CURRENT},
         "Announced version \"\" is not newer than 1.1.3: no update"},
        {"<message type=\"1\" kitemanagerversion=\"1.1.4 beta\" state=\"2\"/>",
         {EWM_SERVICE_STATE, EWM_VERSION_CURRENT},
         "Announced version \"1.1.4 beta\" is not newer than 1.1.3: no update"},
        {"<message type=\"3\" result=\"1\"/>",
         {EWM_SUBSCRIPTION_INFO},
         "CComCenter::HandleSubscriptionInfo"},
        {"<message type=\"3\" result=\"0\"/>", {}, "CComCenter::HandleSubscriptionInfo"},
        {"<message type=\"4\" result=\"1\"/>", {}, "CComCenter::HandleUnkownError"},
        {"<message type=\"4\" result=\"2\"/>", {EWM_UNKNOWN_ERROR}, "An unknown error occured"},
        {"<message type=\"5\"/>", {}, "CComCenter::HandleCradleConfirm"},
        {"<message type=\"6\" result=\"1\"/>",
         {EWM_SUBSCRIPTION_INFO, EWM_ACTIVATION_RETRY},
         "CComCenter::HandleSubscriptionInfo"},
        {"<message type=\"9\"/>", {EWM_ACTIVATION_FAILED}, "CComCenter::HandleActivationFailure"},
        {"<message type=\"2\" rawdata=\"\"/>",
         {EWM_WEB_ACTIVITY},
         "Raw data received from KiteWeb"},
        {"<message type=\"8\"/>", {}, "KM log opened."},
        {"<message/>", {}, "KM log opened."},
        {"<message type=\"x\"/>", {}, "KM log opened."},
        {"<other type=\"5\"/>", {}, "Message received from KiteWeb without message element"},
        {"not xml at all", {}, "Message received from KiteWeb without message element"},
        {"", {}, "Message received from KiteWeb without message element"},
        {"<message type=\"11\"/>", {}, "{<message type=\"11\"/>}"},
        {"<message type=\"-1\"/>", {}, "{<message type=\"-1\"/>}"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszReply);
        m_seen.clear();
        Create(0);
        Reply(c.pszReply);
        std::vector<std::uint16_t> codes;
        for (const SSeen& seen : m_seen)
            codes.push_back(seen.Code());
        EXPECT_EQ(codes, c.codes);
        const std::vector<std::string> lines = LogLines();
        EXPECT_EQ(lines.back(), c.pszLog);
        m_pCenter.reset();
    }
}

// The service is asked every other second: an older version it keeps announcing is logged once,
// and again only after another was announced; a long text is logged shortened.
TEST_F(ComCenterTest, AnOlderAnnouncedVersionIsLoggedOncePerAnnouncement)
{
    Create(0);
    const std::string strLong(300, '9');
    for (const char* pszVersion : {"1.1.2", "1.1.2", "1.1.2", "1.0", "1.1.2", "1.1.2"})
        Reply("<message type=\"1\" kitemanagerversion=\"" + std::string(pszVersion) +
              "\" state=\"2\"/>");
    Reply("<message type=\"1\" kitemanagerversion=\"" + strLong + ".\" state=\"2\"/>");
    EXPECT_EQ(CountLog("Announced version \"1.1.2\" is not newer than 1.1.3: no update"), 2u);
    EXPECT_EQ(CountLog("Announced version \"1.0\" is not newer than 1.1.3: no update"), 1u);
    EXPECT_EQ(CountLog("Announced version \"" + strLong.substr(0, 40) +
                       "...\" is not newer than 1.1.3: no update"),
              1u);
}

TEST_F(ComCenterTest, ReplyContentsReachTheWindow)
{
    Create(0);
    Reply("<message type=\"1\" kitemanagerversion=\"1.1.3\" state=\"42\"/>");
    EXPECT_EQ(ReadLong(*Last(EWM_SERVICE_STATE)), 42u);

    Reply("<message type=\"3\" result=\"1\" owner=\"o\" firstname=\"f\" lastname=\"O&quot;Brien\" "
          "email=\"e\" phonenumber=\"p\" countrycode=\"c\" notification_email=\"1\" "
          "notification_text=\"0\" availablecredits=\"30\" activationdate=\"-\"/>");
    CMessage* pInfo = Last(EWM_SUBSCRIPTION_INFO);
    ASSERT_NE(pInfo, nullptr);
    std::vector<std::string> texts(10);
    for (std::string& strText : texts)
        pInfo->GetString(strText);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"o", "f", "O\"Brien", "e", "1", "p", "c", "0", "30", "-"}));

    // The cradle clock of the last status against the service's time, either way round.
    CradleStatus(1800000100);
    for (const char* pszStamp : {"1800000000", "1800000200"})
    {
        Reply(std::string("<message type=\"7\" timestamp=\"") + pszStamp + "\"/>");
        std::int64_t nDifference = 0;
        Last(EWM_CRADLE_TIME_DIFF)->GetInt64(nDifference);
        EXPECT_EQ(nDifference, 100);
    }

    const std::string strLong(2000, 'z');
    Reply("<message type=\"11\" note=\"" + strLong + "\"/>");
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(lines[lines.size() - 2], "Message received from KiteWeb with unknown MessageType:");
    EXPECT_EQ(lines.back().rfind("{<message type=\"11\" note=\"zzz", 0), 0u);
    EXPECT_LT(lines.back().size(), 1024u); // cut to fit
}

TEST_F(ComCenterTest, ForwardedFramesGoToTheServiceAsBase64)
{
    Create(0);
    const std::string strFrame = "\x02"
                                 "48E70108028000620A87D61200\x03";
    struct SCase
    {
        bool bTypeLogged; // a record for another address; a relay record to the program is not
        std::vector<std::string> lines;
    };
    const SCase cases[] = {
        {true,
         {"Forward record to KiteWeb of type 0x80", "CComCenter::ProcessForward to the Web app"}},
        {false, {"CComCenter::ProcessForward to the Web app"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.bTypeLogged);
        m_seen.clear();
        const std::size_t nLines = LogLines().size();
        m_pClock->m_nNow += kSecond;
        Send(Forward(strFrame, c.bTypeLogged, 0x80));
        ASSERT_EQ(m_seen.size(), 2u);
        EXPECT_EQ(m_seen[0].Code(), EWM_HTTP_REQUEST);
        EXPECT_EQ(m_seen[1].Code(), EWM_WEB_ACTIVITY);
        std::string strPath, strName, strValue;
        m_seen[0].pMessage->GetString(strPath).GetString(strName).GetString(strValue);
        EXPECT_EQ(strPath, "/index.php");
        EXPECT_EQ(strName, "data");
        EXPECT_EQ(strValue, CXmlDocument::EncodeBase64(strFrame.data(), strFrame.size()));
        const std::vector<std::string> lines = LogLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + nLines, lines.end()), c.lines);
    }
}

// A bridge talks to its cradle at 4800 baud, 480 bytes a second: a device that hands on records
// faster poses as one. What a real link can carry is forwarded (after a pause, a second of it at
// once, as the I/O thread and the queue may hand records on late); the rest is dropped, and the
// log says so without a line for every dropped record.
TEST_F(ComCenterTest, RelayedRecordsAreForwardedAndLoggedNoFasterThanACradleLinkCarries)
{
    const std::string strSmall = "\x02" + std::string(30, 'A') + "\x03"; // 32 bytes: 1/15 s
    const std::string strLarge = "\x02" + std::string(4798, 'B') + "\x03"; // 10 s of the link
    struct SCase
    {
        const char* pszName;
        const std::string* pFrame;
        int nRecords;
        std::int64_t nApart;   // microseconds between records
        int nForwarded;        // of them
    };
    const SCase cases[] = {
        {"at the link's pace", &strSmall, 150, kSecond / 15, 150},
        {"all at once: the first and a second of the link", &strSmall, 100, 0, 16},
        {"a flood at a thousand a second for three seconds", &strSmall, 3000, 1000, 16 + 44},
        {"one large record after a pause", &strLarge, 1, 0, 1},
        {"two large records at once", &strLarge, 2, 0, 1},
        {"large records at the link's pace", &strLarge, 3, 10 * kSecond, 3},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        m_seen.clear();
        Create(0);
        m_pClock->m_nNow += 60 * kSecond; // the link has been quiet
        const std::size_t nLines = LogLines().size();
        for (int i = 0; i < c.nRecords; ++i)
        {
            Send(Forward(*c.pFrame, true, 0x80));
            m_pClock->m_nNow += c.nApart;
        }
        int nRequests = 0;
        for (const SSeen& seen : m_seen)
            nRequests += seen.Code() == EWM_HTTP_REQUEST;
        EXPECT_EQ(nRequests, c.nForwarded);
        EXPECT_EQ(CountLog("Forward record to KiteWeb of type 0x80"),
                  static_cast<std::size_t>(c.nForwarded));
        // Two lines a forwarded record; one when records begin to be dropped, one with their
        // number when one passes again.
        EXPECT_LE(LogLines().size() - nLines, 4u * static_cast<std::size_t>(c.nForwarded) + 2u);
        m_pCenter.reset();
    }
}

TEST_F(ComCenterTest, ProgrammedCradleAsksForTheTimeAndReportsAMissingAnswer)
{
    cradletest::CDeviceScript script;
    script.eeprom.strDescription = CD2XXCom::kCradleDescription;
    script.eeprom.strManufacturer = CD2XXCom::kManufacturer;
    script.eeprom.nMaxPower = CD2XXCom::kMaxPower;
    script.eeprom.bRIsD2XX = true;
    Create(1, script);
    Send(ECM_PROGRAMMER_MODE);
    EXPECT_EQ(LogLines().back(), "CComCenter::ProcessProgrammer");
    Tick(); // the search programs (here: finds programmed) the bridge, which sets the time check
    CradleStatus();
    std::vector<std::int64_t> requests;
    for (int i = 0; i < 14; ++i)
    {
        for (SSeen& seen : m_seen)
            if (seen.Code() == EWM_HTTP_REQUEST)
            {
                std::string strPath;
                seen.pMessage->GetString(strPath);
                EXPECT_EQ(strPath, "/time.php");
                requests.push_back(seen.nSecond);
            }
        m_seen.erase(std::remove_if(m_seen.begin(), m_seen.end(),
                                    [](const SSeen& s) { return s.Code() == EWM_HTTP_REQUEST; }),
                     m_seen.end());
        Tick();
        if (i < 3)
            CradleStatus();
    }
    // A request with the first status, another more than 6 s later would need a status; the
    // missing answer is reported more than 10 s after the request, once.
    EXPECT_EQ(requests, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(SecondsOf(EWM_CRADLE_TIME_DIFF), (std::vector<std::int64_t>{12}));
    std::int64_t nDifference = 0;
    Last(EWM_CRADLE_TIME_DIFF)->GetInt64(nDifference);
    EXPECT_EQ(nDifference, CComCenter::kNever);
}
} // namespace
