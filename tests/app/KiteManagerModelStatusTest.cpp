/*
 * Tests the dialog's model through the ModelTest fixture: each test calls Start first, feeds
 * window messages with Send or Connect, and then reads what the fake view records (keys, texts,
 * pictures, visibility, tooltips, repaints) together with the drained log lines and the codes sent
 * to the centre. Table-driven suites cover how status codes become sentences, how end times become
 * the expiration line, and how battery minutes become the gauge. TakeLogs and TakeCenterCodes
 * empty their buffers, so a test calls them just before an action to check only what that action
 * produced. The last tests run the message thread for real: posting from another thread, shutting
 * it down, and injecting a fault.
 */
#include "ModelFixture.h"
#include "framework/CaseName.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{

// How long a check that nothing is handed over waits: a message thread still running hands a
// message over within microseconds.
constexpr std::chrono::milliseconds kNothingComesWait{300};

// Compares whole lines for equality, so a log line that only contains strLine as a substring does
// not count.
bool Contains(const std::vector<std::string>& lines, const std::string& strLine)
{
    return std::find(lines.begin(), lines.end(), strLine) != lines.end();
}

// Start alone, with no cradle, transponder or internet reported, must leave every line in its
// searching or unknown state.
TEST_F(ModelTest, StartWithoutCradleAndNetwork)
{
    Start();
    // The window's own first messages came back through the message thread.
    EXPECT_EQ(m_view.Key(IDC_CRADLE_TEXT), "kiteLabel_SearchingCradle");
    EXPECT_EQ(m_view.Picture(IDC_CRADLE_DOT), EPIC_GREY_DOT);
    EXPECT_EQ(m_view.Key(IDC_TRANSPONDER_TEXT), "kiteLabel_TransponderNotDetected");
    EXPECT_EQ(m_view.Picture(IDC_TRANSPONDER_DOT), EPIC_GREY_DOT);
    EXPECT_EQ(m_view.Key(IDC_EXPIRATION_TEXT), "kiteLabel_EndDateUnknown");
    EXPECT_EQ(m_view.Key(IDC_INTERNET_TEXT), "kitelabel_ConnectingToInternet");
    EXPECT_EQ(m_view.m_nProgressLower, 0);
    EXPECT_EQ(m_view.m_nProgressUpper, 4);
    EXPECT_EQ(m_view.Tooltip(ETIP_INTERNET).strText, "https://kiteweb.test");
    // The unknown internet state counts as connected.
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), "Connect the cradle");
    TakeLogs();

    // The first tick: the timer message and the version poll, which fails.
    m_pModel->OnTimer();
    EXPECT_EQ(TakeCenterCodes(), std::vector<std::uint16_t>{ECM_TIMER});
    // Exactly one web request must start on the tick, on connection B, with empty second and third
    // request fields.
    ASSERT_EQ(m_web.m_started.size(), 1u);
    EXPECT_EQ(m_web.m_started[0].first, EWEBCONN_B);
    EXPECT_EQ(m_web.m_started[0].second, (SWebRequest{"https://kiteweb.test/version.php", "", ""}));
    // Reports the version request as failed; the outcome reaches the view only as a handed-over
    // message, so the delivery is asserted before anything is checked.
    m_pModel->OnComplete(EWEBCONN_B, false, "");
    ASSERT_TRUE(m_view.DeliverHandedOver(1));

    EXPECT_EQ(m_view.Key(IDC_INTERNET_TEXT), "kitelabel_NoInternetConnection");
    EXPECT_EQ(m_view.Picture(IDC_INTERNET_DOT), EPIC_RED_DOT);
    EXPECT_FALSE(m_view.Visible(IDC_ACTIVATE));
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "Connect the cradle");
    EXPECT_EQ(m_view.Picture(IDC_STATUS_PICTURE), EPIC_WARNING);
    // The log shows the status code going from 64 to 0: before the failure the unknown internet
    // counted as connected, which gave 64; losing it leaves nothing set.
    EXPECT_TRUE(Contains(TakeLogs(), "UpdateStatus: \"Connect the cradle (64 -> 0)\""));

    // A second failure changes nothing.
    const int nRepaints = m_view.m_nWindowRepaints;
    // A second no-internet message must not repaint the window, because neither the state nor the
    // sentence changes.
    Send(msg::Plain(EWM_NO_INTERNET));
    EXPECT_EQ(m_view.m_nWindowRepaints, nRepaints);
}

// One row per status code: the situation that produces it and the sentence shown.
struct SStatusCase
{
    const char* pszName;
    bool bInternet;
    bool bCradle;
    int nTypeByte; // -1: no transponder
    std::uint32_t nEndTime;
    const char* pszDays; // nullptr: no subscription information
    // Besides choosing the sentence, the code is expected verbatim inside the UpdateStatus log
    // line.
    int nCode;
    const char* pszSentence;
};

void PrintTo(const SStatusCase& c, std::ostream* pStream)
{
    *pStream << CaseName(c.pszName);
}

class StatusTable : public ModelTest, public ::testing::WithParamInterface<SStatusCase>
{
};

TEST_P(StatusTable, SentenceAndLogForCode)
{
    const SStatusCase& c = GetParam();
    Start();
    // The internet state is sent first, so every later message is handled with the row's
    // connectivity already known.
    Send(msg::Plain(c.bInternet ? EWM_VERSION_CURRENT : EWM_NO_INTERNET));
    if (c.bCradle)
        Send(msg::CradleInfo(1, 2));
    if (c.nTypeByte >= 0)
        Send(msg::Transponder(99, c.nEndTime, static_cast<std::uint8_t>(c.nTypeByte)));
    if (c.pszDays)
        Send(msg::Subscription(c.pszDays));
    // Drains the setup's log lines, so the search below sees only what the power event logs.
    TakeLogs();
    m_pModel->OnPowerEvent(7, 0); // any path that runs UpdateStatus

    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), c.pszSentence);
    // The status was already set by the setup messages, so running UpdateStatus again must log the
    // same sentence and code with "No change.", e.g. "UpdateStatus: \"Buy a renewal (114)\", No
    // change."
    const std::string strNoChange = "UpdateStatus: \"" + std::string(c.pszSentence) + " (" +
                                    std::to_string(c.nCode) + ")\", No change.";
    EXPECT_TRUE(Contains(TakeLogs(), strNoChange)) << strNoChange;
}

// In these rows the code reads as a sum: 64 internet, 32 cradle, 16 transponder, then 2 expired, 4
// active or 8 never activated (end time 0), plus 1 when days are left; for example 115 = 64 + 32 +
// 16 + 2 + 1.
INSTANTIATE_TEST_SUITE_P(
    Codes, StatusTable,
    ::testing::Values(
        SStatusCase{"nothing", false, false, -1, 0, nullptr, 0, "Connect the cradle"},
        SStatusCase{"cradle_only", false, true, -1, 0, nullptr, 32, "Dock your transponder"},
        SStatusCase{"expired_offline", false, true, kExpiredType, kEndTime, nullptr, 50,
                    "Connect to the internet to renew"},
        SStatusCase{"active_offline", false, true, kActiveType, kEndTime, nullptr, 52,
                    "Connect to the internet"},
        SStatusCase{"not_activated_offline", false, true, kActiveType, 0, nullptr, 56,
                    "Connect to the internet to renew"},
        SStatusCase{"internet_only", true, false, -1, 0, nullptr, 64, "Connect the cradle"},
        SStatusCase{"internet_cradle", true, true, -1, 0, nullptr, 96, "Dock your transponder"},
        SStatusCase{"expired_no_days", true, true, kExpiredType, kEndTime, "0", 114,
                    "Buy a renewal"},
        SStatusCase{"expired_days", true, true, kExpiredType, kEndTime, "30", 115,
                    "Click Activate to reactivate"},
        SStatusCase{"active_no_days", true, true, kActiveType, kEndTime, "0", 116, "Everything OK"},
        SStatusCase{"active_days", true, true, kActiveType, kEndTime, "30", 117,
                    "Click Activate to redeem"},
        SStatusCase{"not_activated_no_days", true, true, kActiveType, 0, "0", 120,
                    "Buy a subscription"},
        SStatusCase{"not_activated_days", true, true, kActiveType, 0, "30", 121,
                    "Click Activate to activate"},
        // A transponder without a cradle: codes no sentence belongs to.
        SStatusCase{"expired_without_cradle", true, false, kExpiredType, kEndTime, nullptr, 82,
                    "Unknown error (code: 82)"},
        SStatusCase{"transponder_without_cradle", true, false, kActiveType, kEndTime, "0", 84,
                    "Unknown error (code: 84)"}),
    [](const ::testing::TestParamInfo<SStatusCase>& row) { return row.param.pszName; });

// Without a cradle, an expired transponder gives code 82 (64 + 16 + 2), which has no sentence, so
// the fallback text is logged both alone and in the status change from 64.
TEST_F(ModelTest, CodeWithoutSentenceIsLogged)
{
    Start();
    Send(msg::Plain(EWM_VERSION_CURRENT));
    TakeLogs();
    Send(msg::Transponder(99, kEndTime, kExpiredType)); // no cradle reported
    const auto logs = TakeLogs();
    EXPECT_TRUE(Contains(logs, "Unknown error (code: 82)"));
    EXPECT_TRUE(Contains(logs, "UpdateStatus: \"Unknown error (code: 82) (64 -> 82)\""));
}

// Follows the owner form button, the home page link and the subscription tooltip as the owner
// record and the transponder's state change.
TEST_F(ModelTest, OwnerButtonAndHomeLinkFollowTheOwnerRecord)
{
    Start();
    Connect(kActiveType);
    Send(msg::Subscription("0"));
    // 116 with a complete, known owner: the owner form is offered, the home link is not.
    EXPECT_EQ(m_view.Picture(IDC_STATUS_PICTURE), EPIC_GOOD);
    EXPECT_EQ(m_view.Control(IDC_STATUS_TEXT).nStyle, ETEXT_GREEN_BOLD);
    EXPECT_TRUE(m_view.Enabled(IDC_OWNER_FORM));
    EXPECT_FALSE(m_view.Visible(IDC_HOME_PAGE));
    EXPECT_TRUE(m_view.Tooltip(ETIP_SUBSCRIPTION).bEnabled);

    // An owner without a last name is not complete.
    Send(msg::Subscription("0", "Ada", "  "));
    EXPECT_FALSE(m_view.Enabled(IDC_OWNER_FORM));

    // 120: the home link only for a complete owner; 114: always.
    Send(msg::Transponder(123456, 0, kActiveType));
    // An empty last name makes the owner incomplete, which hides the home link under 120.
    Send(msg::Subscription("0", "Ada", ""));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), "Buy a subscription");
    EXPECT_FALSE(m_view.Visible(IDC_HOME_PAGE));
    // The default subscription fields give a complete owner, which shows the link.
    Send(msg::Subscription("0"));
    EXPECT_TRUE(m_view.Visible(IDC_HOME_PAGE));
    // Back to expired with no days (114): the link shows even with both names empty.
    Send(msg::Transponder(123456, kEndTime, kExpiredType));
    Send(msg::Subscription("0", "", ""));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), "Buy a renewal");
    EXPECT_TRUE(m_view.Visible(IDC_HOME_PAGE));
}

// End times: what the expiration line shows, the state it gives and the subscription dot.
struct SEndCase
{
    const char* pszName;
    std::uint32_t nEndTime;
    std::uint32_t nServerState;
    std::uint8_t nTypeByte;
    const char* pszShown;
    int nDot;
};

void PrintTo(const SEndCase& c, std::ostream* pStream)
{
    *pStream << CaseName(c.pszName);
}

class EndTimeTable : public ModelTest, public ::testing::WithParamInterface<SEndCase>
{
};

TEST_P(EndTimeTable, ExpirationLine)
{
    const SEndCase& c = GetParam();
    Start();
    // The service state is sent before the transponder, and the expiration line is checked after
    // the transponder's message.
    Send(msg::Long(EWM_SERVICE_STATE, c.nServerState));
    Send(msg::Plain(EWM_VERSION_CURRENT));
    Send(msg::CradleInfo(1, 2));
    Send(msg::Transponder(42, c.nEndTime, c.nTypeByte));
    // The expected text is the fixed label, CR LF, then the row's date or "None".
    EXPECT_EQ(m_view.Text(IDC_EXPIRATION_TEXT), std::string("Expiration date:\r\n") + c.pszShown);
    EXPECT_EQ(m_view.Picture(IDC_SUBSCRIPTION_DOT), c.nDot);
}

// The rows fix the boundaries: 172999 seconds shows "None" under state 0 but a January 1970 date
// under state 2, 0xFFFFFFFF shows "None", and kEndTime falls a day later under state 2 than under
// state 0.
INSTANTIATE_TEST_SUITE_P(
    Times, EndTimeTable,
    ::testing::Values(SEndCase{"zero", 0, 0, kActiveType, "None", EPIC_RED_DOT},
                      SEndCase{"just_short_of_a_date", 172999, 0, kActiveType, "None",
                               EPIC_RED_DOT},
                      SEndCase{"same_with_state_2", 172999, 2, kActiveType,
                               "Saturday 03 January 1970", EPIC_GREEN_DOT},
                      SEndCase{"never", 0xFFFFFFFF, 0, kActiveType, "None", EPIC_RED_DOT},
                      SEndCase{"ordinary_active", kEndTime, 0, kActiveType,
                               "Monday 13 November 2023", EPIC_GREEN_DOT},
                      SEndCase{"ordinary_expired", kEndTime, 0, kExpiredType,
                               "Monday 13 November 2023", EPIC_RED_DOT},
                      SEndCase{"ordinary_state_2", kEndTime, 2, kActiveType,
                               "Tuesday 14 November 2023", EPIC_GREEN_DOT}),
    [](const ::testing::TestParamInfo<SEndCase>& row) { return row.param.pszName; });

TEST_F(ModelTest, NotActivatedTransponderWithoutDaysAsksToBuy)
{
    Start();
    // Docking with end time 0 and then reading a subscription with no days gives the "buy" status.
    Connect(kActiveType, 0);
    Send(msg::Subscription("0"));
    EXPECT_EQ(m_view.Text(IDC_EXPIRATION_TEXT), "Expiration date:\r\nNone");
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "Buy a subscription");
}

TEST_F(ModelTest, TransponderDisplaysAndTooltips)
{
    Start();
    Send(msg::CradleInfo(3, 4711));
    EXPECT_EQ(m_view.Tooltip(ETIP_CRADLE).strText, "Version: 3\r\nID: 4711");
    EXPECT_TRUE(m_view.Tooltip(ETIP_CRADLE).bEnabled);

    // Model 3, 2 days 3 h 25 min of battery.
    Send(msg::Transponder(123456, kEndTime, 0x0D, 2 * 1440 + 3 * 60 + 25, 9));
    EXPECT_EQ(m_view.Key(IDC_TRANSPONDER_TEXT), "kiteLabel_TransponderConnected");
    EXPECT_EQ(m_view.Picture(IDC_TRANSPONDER_DOT), EPIC_GREEN_DOT);
    EXPECT_EQ(m_pModel->GetTransponderPicture(), EPIC_APEX_ELITE);
    EXPECT_EQ(m_view.Tooltip(ETIP_TRANSPONDER).strText,
              "Number: 123456\r\nType: Apex Elite\r\nVersion: 9");
    EXPECT_EQ(m_view.Tooltip(ETIP_BATTERY).strText, "Battery left: 2 day(s) 03:25:00");
    EXPECT_TRUE(m_view.m_bGaugeTimer);

    // Models 4 to 7 have no name and the unknown picture.
    Send(msg::Transponder(123456, kEndTime, 0x1D));
    EXPECT_EQ(m_pModel->GetTransponderPicture(), EPIC_UNKNOWN_TRANSPONDER);
    EXPECT_EQ(m_view.Tooltip(ETIP_TRANSPONDER).strText, "Number: 123456\r\nType: \r\nVersion: 7");

    // The transponder leaves: everything about it is reset and its kept message dropped.
    Send(msg::Plain(EWM_NO_TRANSPONDER));
    EXPECT_EQ(m_view.Key(IDC_TRANSPONDER_TEXT), "kiteLabel_TransponderNotDetected");
    EXPECT_EQ(m_view.Picture(IDC_TRANSPONDER_DOT), EPIC_RED_DOT); // the cradle is there
    EXPECT_EQ(m_view.Key(IDC_BATTERY_TEXT), "");
    EXPECT_FALSE(m_view.Tooltip(ETIP_TRANSPONDER).bEnabled);
    EXPECT_FALSE(m_view.Tooltip(ETIP_BATTERY).bEnabled);
    EXPECT_FALSE(m_pModel->IsTransponderPresent());
    // A language change redraws the texts from stored state, so the removed transponder must not
    // come back through its dropped message.
    m_pModel->OnSelChangeLanguage(9);
    EXPECT_EQ(m_view.Key(IDC_TRANSPONDER_TEXT), "kiteLabel_TransponderNotDetected");
}

TEST_F(ModelTest, CradleLostAndFound)
{
    Start();
    // Connect brings the cradle and transponder in first, so losing the cradle must also disable
    // Activate and reset the sentence.
    Connect();
    Send(msg::Plain(EWM_CRADLE_NOT_CONNECTED));
    EXPECT_EQ(m_view.Key(IDC_CRADLE_TEXT), "kitelabel_NotConnectedToCradle");
    EXPECT_EQ(m_view.Picture(IDC_CRADLE_DOT), EPIC_RED_DOT);
    EXPECT_FALSE(m_view.Tooltip(ETIP_CRADLE).bEnabled);
    EXPECT_FALSE(m_view.Enabled(IDC_ACTIVATE));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), "Connect the cradle");
}

// Battery minutes: level, line text and whether the line blinks.
struct SBatteryCase
{
    std::uint16_t nMinutes;
    const char* pszLine;
    bool bBlinks;
};

TEST_F(ModelTest, BatteryLevels)
{
    // 7200 minutes is the threshold: anything below it charges and blinks, 7200 and above are
    // full.
    const SBatteryCase cases[] = {
        {0, "kitelabel_BatteryCharging", true},
        {7199, "kitelabel_BatteryCharging", true},
        {7200, "kitelabel_BatteryFull", false},
        {9000, "kitelabel_BatteryFull", false}, // more than full counts as full
    };
    for (const SBatteryCase& c : cases)
    {
        SCOPED_TRACE(c.nMinutes);
        Start();
        Send(msg::Transponder(1, kEndTime, kActiveType, c.nMinutes));
        EXPECT_EQ(m_view.Key(IDC_BATTERY_TEXT), c.pszLine);
        m_pModel->OnTimer();
        m_pModel->OnTimer();
        // Two ticks: "charging", then the empty key while blinking.
        EXPECT_EQ(m_view.Key(IDC_BATTERY_TEXT), c.bBlinks ? "" : c.pszLine);
        // Shutdown and the removal message clear the state before the next row calls Start again
        // in the same fixture.
        m_pModel->Shutdown();
        Send(msg::Plain(EWM_NO_TRANSPONDER));
    }
}

TEST_F(ModelTest, GaugeFillsQuicklyThenSlowsAndStops)
{
    Start();
    Send(msg::Transponder(1, kEndTime, kActiveType, 7200));
    std::vector<int> steps;
    int nPrevious = 0;
    // The 100-tick cap keeps the loop finite if the gauge timer never stops.
    for (int i = 0; i < 100 && m_view.m_bGaugeTimer; ++i)
    {
        m_pModel->OnGaugeTimer();
        if (m_pModel->GetBatteryShown() != nPrevious)
            steps.push_back(m_pModel->GetBatteryShown() - nPrevious);
        nPrevious = m_pModel->GetBatteryShown();
    }
    // The steps shrink as the gauge nears its target and add up to 100 percent in 21 ticks: 20 +
    // 16 + 12 + 10 + 8 + 6 + 5 + 4 + 3 + 3 + 2 + 2 and nine 1s.
    EXPECT_EQ(steps, (std::vector<int>{20, 16, 12, 10, 8, 6, 5, 4, 3, 3, 2,
                                       2,  1,  1,  1,  1, 1, 1, 1, 1, 1}));
    EXPECT_FALSE(m_view.m_bGaugeTimer);
    // Each tick that moves the gauge repaints the gauge area once, so 21 steps give 21 repaints.
    EXPECT_EQ(m_view.m_repaintedAreas.size(), 21u);
    EXPECT_EQ(m_view.m_repaintedAreas.back(), kGaugeArea);

    // Once the gauge stands, a new level shows at once.
    Send(msg::Transponder(1, kEndTime, kActiveType, 3600));
    // 3600 of 7200 minutes is 50 percent, shown without a new animation because the gauge already
    // stands.
    EXPECT_EQ(m_pModel->GetBatteryShown(), 50);
}

// The level is the whole percent of 7,200 minutes, computed in double precision: in single
// precision these minutes came out one percent off.
TEST_F(ModelTest, BatteryLevelIsTheWholePercentOfFullCharge)
{
    Start();
    Send(msg::Transponder(1, kEndTime, kActiveType, 7200));
    // Runs the first animation to its end, so each later level is shown at once.
    for (int i = 0; i < 100 && m_view.m_bGaugeTimer; ++i)
        m_pModel->OnGaugeTimer();
    const struct
    {
        std::uint16_t nMinutes;
        int nLevel;
    } cases[] = {{0, 0},       {71, 0},      {72, 1},      {2088, 28},   {3600, 50},
                 {3816, 53},   {4104, 56},   {4176, 57},   {4248, 59},   {7199, 99},
                 {7200, 100},  {65535, 100}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nMinutes);
        Send(msg::Transponder(1, kEndTime, kActiveType, c.nMinutes));
        EXPECT_EQ(int(m_pModel->GetBatteryShown()), c.nLevel);
    }
}

TEST_F(ModelTest, GaugeRepaintsWhenTheShownLevelChanges)
{
    Start();
    Send(msg::Transponder(1, kEndTime, kActiveType, 7200));
    for (int i = 0; i < 100 && m_view.m_bGaugeTimer; ++i)
        m_pModel->OnGaugeTimer();
    // Clears the animation's repaints, so only the ones from the level change are counted.
    m_view.m_repaintedAreas.clear();

    Send(msg::Transponder(1, kEndTime, kActiveType, 3600));
    EXPECT_EQ(m_pModel->GetBatteryShown(), 50);
    EXPECT_EQ(m_view.m_repaintedAreas, std::vector<SKiteRect>{kGaugeArea});
    // The same level again needs no repaint.
    Send(msg::Transponder(1, kEndTime, kActiveType, 3600));
    EXPECT_EQ(m_view.m_repaintedAreas.size(), 1u);
}

// The gauge timer runs only while the gauge moves.
TEST_F(ModelTest, GaugeTimerStopsWhenNothingAnimates)
{
    struct SCase
    {
        const char* pszName;
        std::uint16_t nMinutes;
        // The value -1 means the removal message is never sent, and the loop below then runs no
        // ticks.
        int nTicksBeforeRemoval; // -1: not removed
    };
    const SCase cases[] = {
        {"empty battery docked", 0, -1},
        {"removed mid-animation", 7200, 3},
        {"removed before the first tick", 7200, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        Start();
        Send(msg::Transponder(1, kEndTime, kActiveType, c.nMinutes));
        // Every row docks a transponder, and docking must start the gauge timer, even at 0
        // minutes.
        ASSERT_TRUE(m_view.m_bGaugeTimer);
        for (int i = 0; i < c.nTicksBeforeRemoval; ++i)
            m_pModel->OnGaugeTimer();
        if (c.nTicksBeforeRemoval >= 0)
            Send(msg::Plain(EWM_NO_TRANSPONDER));
        // At most one more tick.
        m_pModel->OnGaugeTimer();
        EXPECT_FALSE(m_view.m_bGaugeTimer);
        m_pModel->Shutdown();
        Send(msg::Plain(EWM_NO_TRANSPONDER));
    }
}

// An empty battery that starts charging shows its new level.
TEST_F(ModelTest, EmptyBatteryThatChargesIsShown)
{
    Start();
    // One tick on the empty battery settles the gauge at 0 before the charging level arrives.
    Send(msg::Transponder(1, kEndTime, kActiveType, 0));
    m_pModel->OnGaugeTimer();
    Send(msg::Transponder(1, kEndTime, kActiveType, 720));
    for (int i = 0; i < 100 && m_view.m_bGaugeTimer; ++i)
        m_pModel->OnGaugeTimer();
    // 720 of 7200 minutes is 10 percent, and reaching it must repaint the gauge and stop the
    // timer.
    EXPECT_EQ(m_pModel->GetBatteryShown(), 10);
    EXPECT_FALSE(m_view.m_bGaugeTimer);
    EXPECT_EQ(m_view.m_repaintedAreas.back(), kGaugeArea);
}

TEST_F(ModelTest, CradleListByCount)
{
    Start();
    for (std::uint32_t nCount : {0u, 1u, 2u, 3u})
    {
        SCOPED_TRACE(nCount);
        Send(msg::Long(EWM_CRADLES_FOUND, nCount));
        // The list always starts with the "Select Cradle" entry, which stays selected, and then
        // has one "Cradle i" entry per cradle found.
        std::vector<std::string> expected{"Select Cradle"};
        for (std::uint32_t i = 0; i < nCount; ++i)
            expected.push_back("Cradle " + std::to_string(i));
        EXPECT_EQ(m_view.Control(IDC_CRADLE_LIST).items, expected);
        EXPECT_EQ(m_view.Control(IDC_CRADLE_LIST).nSelected, 0);
        // The list is shown only when there is a choice, that is, from two cradles.
        EXPECT_EQ(m_view.Visible(IDC_CRADLE_LIST), nCount >= 2);
    }
}

TEST_F(ModelTest, SubscriptionInformation)
{
    Start();
    Connect(kExpiredType);
    // The last field is the activation time in seconds, shown as a date in the tooltip; with 12
    // days left, Activate is enabled.
    Send(msg::Subscription("12", "Ada", "Lovelace", "ada@example.org", "1700000000"));
    EXPECT_EQ(m_view.Tooltip(ETIP_SUBSCRIPTION).strText,
              "Owner: Ada Lovelace\r\nEmail: ada@example.org\r\nActivation Date: Tuesday 14 "
              "November 2023\r\nSubscription available: 12 day(s)");
    EXPECT_TRUE(m_view.Enabled(IDC_ACTIVATE));

    // An empty or negative activation time gives "Unknown", and with 0 days Activate is disabled.
    for (const char* pszDate : {"", "-5"})
    {
        Send(msg::Subscription("0", "Ada", "Lovelace", "ada@example.org", pszDate));
        EXPECT_NE(m_view.Tooltip(ETIP_SUBSCRIPTION).strText.find("Activation Date: Unknown\r\n"),
                  std::string::npos);
        EXPECT_FALSE(m_view.Enabled(IDC_ACTIVATE));
    }
}

TEST_F(ModelTest, InternetRegainedShowsTheKeptSubscriptionAgain)
{
    Start();
    Connect(kExpiredType);
    Send(msg::Subscription("3"));
    // Losing the internet hides Activate and switches to the offline sentence, but the
    // subscription just read is kept.
    Send(msg::Plain(EWM_NO_INTERNET));
    EXPECT_FALSE(m_view.Visible(IDC_ACTIVATE));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), "Connect to the internet to renew");
    // With the internet back, the kept days reappear: the sentence for code 115 and an enabled
    // Activate button.
    Send(msg::Plain(EWM_VERSION_CURRENT));
    EXPECT_TRUE(m_view.Visible(IDC_ACTIVATE));
    EXPECT_TRUE(m_view.Enabled(IDC_ACTIVATE));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), "Click Activate to reactivate");
}

TEST_F(ModelTest, CradleClockGoesToTheTitleOnlyWhileItsButtonShows)
{
    Start();
    // While the set-time control is hidden, the cradle clock must leave the title empty.
    Send(msg::CradleClock(kEndTime));
    EXPECT_EQ(m_view.m_strTitle, "");
    m_view.ShowControl(IDC_SET_CRADLE_TIME, true);
    Send(msg::CradleClock(kEndTime));
    EXPECT_EQ(m_view.m_strTitle, "KITE Manager - Cradle Time: Tuesday 14 November 2023 22:13:20.0");
}

TEST_F(ModelTest, UnknownCodesAreDroppedAndPowerRequestsGrantedOnlyForSuspendQuery)
{
    Start();
    TakeCenterCodes();
    // Neither an unknown code nor a centre code sent as a window message may send anything to the
    // centre.
    Send(msg::Plain(33603));
    Send(msg::Plain(ECM_TIMER));
    // The two power events give opposite answers: only the (0, 5) pair is granted.
    EXPECT_TRUE(m_pModel->OnPowerEvent(0, 5));
    EXPECT_FALSE(m_pModel->OnPowerEvent(4, 0));
    ASSERT_EQ(TakeCenterCodes(), (std::vector<std::uint16_t>{ECM_POWER_EVENT, ECM_POWER_EVENT}));
    // nEvent starts at 1, so reading back 0 proves the first centre message carried the event
    // value.
    std::uint32_t nEvent = 1, nData = 0;
    m_centerMessages[0]->GetLong(nEvent).GetLong(nData);
    EXPECT_EQ(nEvent, 0u);
    EXPECT_EQ(nData, 5u);
}

TEST_F(ModelTest, MessagesFromAnotherThreadArriveInOrder)
{
    Start();
    // The centre posts from its own thread; the window hands each message back in order.
    std::thread centre(
        [this]
        {
            // The counts 2, 3, 0 must arrive in that order: only the last one, 0, leaves the list
            // with just its first entry and hidden.
            for (std::uint32_t n : {2u, 3u, 0u})
                m_pModel->GetMessageQueue().Post(msg::Long(EWM_CRADLES_FOUND, n));
        });
    centre.join();
    ASSERT_TRUE(m_view.DeliverHandedOver(3));
    EXPECT_EQ(m_view.Control(IDC_CRADLE_LIST).items.size(), 1u);
    EXPECT_FALSE(m_view.Visible(IDC_CRADLE_LIST));

    // After shutdown nothing more is handed over.
    m_pModel->Shutdown();
    // Posting after Shutdown must hand nothing over within kNothingComesWait.
    m_pModel->GetMessageQueue().Post(msg::Plain(EWM_NO_TRANSPONDER));
    EXPECT_FALSE(m_view.AnyHandedOverWithin(kNothingComesWait));
}

} // namespace

#if defined(KITE_TEST_HOOKS)
#include "crash/FaultTrigger.h"

namespace
{

// The armed fault throws a C++ exception inside the window's message handling, and the report must
// reach the centre's log.
TEST_F(ModelTest, FaultInTheMessageThreadIsReportedToTheCentre)
{
    Start();
    TakeCenterCodes();
    dbg::ArmFault(dbg::EFAULT_WINDOW, dbg::EFAULTKIND_CPP_EXCEPTION);
    m_pModel->GetMessageQueue().Post(msg::Plain(EWM_SEARCHING_CRADLE));
    bool bReported = false;
    // Waits on the centre's work signal and scans each new batch of log lines, stopping once a
    // line carries the exception code or the wait gives up.
    while (!bReported && m_center.WaitForWork(20'000'000))
        for (const std::string& strLine : TakeLogs())
            bReported |= strLine.find("(0xe06d7363)") != std::string::npos;
    EXPECT_TRUE(bReported);
    // The dead loop takes no more messages.
    m_pModel->GetMessageQueue().Post(msg::Plain(EWM_SEARCHING_CRADLE));
    EXPECT_FALSE(m_view.AnyHandedOverWithin(kNothingComesWait));
}

} // namespace
#endif
