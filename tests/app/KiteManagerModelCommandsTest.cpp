#include "ModelFixture.h"

#include "xml/XmlDocument.h"

#include <algorithm>

namespace
{

bool Contains(const std::vector<std::string>& lines, const std::string& strLine)
{
    return std::find(lines.begin(), lines.end(), strLine) != lines.end();
}

class ActivationTest : public ModelTest
{
protected:
    // An expired transponder with days to redeem, online.
    void Ready()
    {
        Start();
        Connect(kExpiredType);
        Send(msg::Subscription("30"));
        ASSERT_TRUE(m_view.Enabled(IDC_ACTIVATE));
        TakeLogs();
    }

    void Activate()
    {
        m_pModel->OnBnClickedActivate();
        ASSERT_EQ(TakeCenterCodes(), std::vector<std::uint16_t>{ECM_ACTIVATE});
    }
};

TEST_F(ActivationTest, ActivateBeforeTheOwnerInformationOnlyLogs)
{
    Start();
    Connect(kExpiredType);
    TakeLogs();
    const auto controls = m_view.m_controls;
    m_pModel->OnBnClickedActivate();
    EXPECT_EQ(TakeCenterCodes(), std::vector<std::uint16_t>{});
    EXPECT_EQ(m_logs, std::vector<std::string>{"CKiteManagerDlg::OnBnClickedActivate"});
    EXPECT_EQ(m_view.m_controls.size(), controls.size());
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), controls.at(IDC_STATUS_TEXT).strKey);
    EXPECT_FALSE(m_view.Visible(IDC_PROGRESS));
}

TEST_F(ActivationTest, ActivateStartsAndFollowsTheRelay)
{
    Ready();
    Activate();
    EXPECT_EQ(TakeLogs(), (std::vector<std::string>{"CKiteManagerDlg::OnBnClickedActivate",
                                                    "CKiteManagerDlg::Activate_Transponder"}));
    EXPECT_FALSE(m_view.Enabled(IDC_ACTIVATE));
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "kiteLabel_ActivatingTransponder");
    EXPECT_TRUE(m_view.Visible(IDC_PROGRESS));
    EXPECT_EQ(m_view.m_nProgress, 1);

    Send(msg::Plain(EWM_WEB_ACTIVITY));
    Send(msg::Plain(EWM_WEB_ACTIVITY));
    EXPECT_EQ(m_view.m_nProgress, 3);

    // The status sentence stays while the activation runs, whatever else happens.
    Send(msg::Plain(EWM_NO_INTERNET));
    Send(msg::Plain(EWM_VERSION_CURRENT));
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "kiteLabel_ActivatingTransponder");
}

TEST_F(ActivationTest, SuccessShowsAfterAPauseAndLaterMessagesWait)
{
    Ready();
    Activate();
    Send(msg::Transponder(123456, kEndTime + 30 * 86400, kActiveType));
    EXPECT_EQ(m_view.m_nProgress, 4);
    ASSERT_EQ(m_view.m_later.size(), 1u);
    EXPECT_EQ(m_view.m_later[0].first, 1000u);
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "kiteLabel_ActivatingTransponder");

    // During the pause: a message waits, and the time-out does not strike.
    Send(msg::Plain(EWM_CRADLE_NOT_CONNECTED));
    EXPECT_EQ(m_view.Key(IDC_CRADLE_TEXT), "kitelabel_ConnectedToCradle");
    m_view.m_nTick += 20000;
    m_pModel->OnTimer();
    EXPECT_FALSE(Contains(TakeLogs(), "CKiteManagerDlg::ActivationFailed"));

    m_view.RunLater();
    EXPECT_FALSE(m_view.Visible(IDC_PROGRESS));
    EXPECT_EQ(m_view.Picture(IDC_STATUS_PICTURE), EPIC_WARNING); // the waiting message's status
    EXPECT_EQ(m_view.Key(IDC_CRADLE_TEXT), "kitelabel_NotConnectedToCradle");
}

TEST_F(ActivationTest, SuccessSentenceStaysWhenTheStateDidNotChange)
{
    Ready();
    Activate();
    // Still expired, but a new end date: the activation ended.
    Send(msg::Transponder(123456, kEndTime + 86400, kExpiredType));
    m_view.RunLater();
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "kiteLabel_ActivatedTransponder");
    EXPECT_EQ(m_view.Control(IDC_STATUS_TEXT).nStyle, ETEXT_GREEN_BOLD);
    EXPECT_EQ(m_view.Picture(IDC_STATUS_PICTURE), EPIC_NONE);
    EXPECT_FALSE(m_view.Visible(IDC_PROGRESS));
    // Idle again: the next change updates the status.
    m_pModel->OnPowerEvent(7, 0);
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "Buy a renewal");
}

// A renewal that makes the transponder active: the success sentence is read, not replaced at
// once by the new status, nor by the subscription read again after it; the next event of
// another kind (here a loss, a language change, a click) shows the status.
TEST_F(ActivationTest, SuccessSentenceStaysUntilTheNextEventOfAnotherKind)
{
    const struct
    {
        const char* pszEvent;
        std::function<void()> fnEvent;
        const char* pszStatus;
    } cases[] = {
        {"transponder taken out", [this] { Send(msg::Plain(EWM_NO_TRANSPONDER)); },
         "Dock your transponder"},
        {"language change", [this] { m_pModel->OnSelChangeLanguage(1031); },
         "DE:Everything OK"},
        {"click", [this] { m_pModel->OnBnClickedHelp(); }, "Everything OK"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszEvent);
        Ready();
        Activate();
        Send(msg::Transponder(123456, kEndTime + 30 * 86400, kActiveType));
        m_view.RunLater();
        Send(msg::Subscription("0"));
        Send(msg::Transponder(123456, kEndTime + 30 * 86400, kActiveType));
        EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "kiteLabel_ActivatedTransponder");
        EXPECT_EQ(m_view.Control(IDC_STATUS_TEXT).nStyle, ETEXT_GREEN_BOLD);
        EXPECT_EQ(m_view.Picture(IDC_STATUS_PICTURE), EPIC_NONE);
        EXPECT_TRUE(m_view.Enabled(IDC_OWNER_FORM)); // the rest of the status did follow

        c.fnEvent();
        EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), c.pszStatus);
        m_pModel->OnSelChangeLanguage(9);
        m_pModel->Shutdown();
    }
}

TEST_F(ActivationTest, FailureByMessage)
{
    Ready();
    Activate();
    Send(msg::Plain(EWM_ACTIVATION_FAILED));
    EXPECT_TRUE(Contains(TakeLogs(), "CKiteManagerDlg::ActivationFailed"));
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "kiteLabel_ActivationFailed");
    EXPECT_FALSE(m_view.Visible(IDC_PROGRESS));
    EXPECT_TRUE(m_view.Enabled(IDC_ACTIVATE));
}

TEST_F(ActivationTest, FailureByTimeoutAcrossTheTickWrap)
{
    m_view.m_nTick = 0xFFFFF000;
    Ready();
    Activate();
    Send(msg::Plain(EWM_NO_INTERNET)); // offline: the button stays off after the failure
    m_view.m_nTick = 0xFFFFF000 + 15000;
    m_pModel->OnTimer();
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "kiteLabel_ActivatingTransponder");
    m_view.m_nTick += 1;
    m_pModel->OnTimer();
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "kiteLabel_ActivationFailed");
    EXPECT_FALSE(m_view.Enabled(IDC_ACTIVATE));
    // Only once.
    TakeLogs();
    m_pModel->OnTimer();
    EXPECT_FALSE(Contains(TakeLogs(), "CKiteManagerDlg::ActivationFailed"));
}

TEST_F(ActivationTest, RetryWhileRunningOnlyLogs)
{
    Ready();
    Activate();
    TakeLogs();
    Send(msg::Plain(EWM_ACTIVATION_RETRY));
    EXPECT_EQ(TakeLogs(), std::vector<std::string>{"CKiteManagerDlg::ProcessActivationRetry"});
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "kiteLabel_ActivatingTransponder");

    Send(msg::Plain(EWM_ACTIVATION_FAILED));
    m_view.EnableControl(IDC_ACTIVATE, false);
    Send(msg::Plain(EWM_ACTIVATION_RETRY));
    EXPECT_EQ(m_view.Key(IDC_STATUS_TEXT), "kiteLabel_LastActivationFailed");
    EXPECT_EQ(m_view.Picture(IDC_STATUS_PICTURE), EPIC_WARNING);
    EXPECT_FALSE(m_view.Visible(IDC_HOME_PAGE));
    EXPECT_TRUE(m_view.Enabled(IDC_ACTIVATE));
}

TEST_F(ActivationTest, UnknownError)
{
    Ready();
    Send(msg::Plain(EWM_UNKNOWN_ERROR));
    EXPECT_TRUE(Contains(TakeLogs(), "CKiteManagerDlg::ProcessUnknownError"));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), "Unknown error (code: 0)");
    EXPECT_EQ(m_view.Picture(IDC_STATUS_PICTURE), EPIC_WARNING);
}

// Cradle clock differences in both modes: the sentence afterwards ("" unchanged) and whether
// the set-cradle-time operation ran.
struct STimeDiffCase
{
    bool bProgrammer;
    std::int64_t nDifference;
    const char* pszSentence;
    bool bSetTime;
};

TEST_F(ModelTest, CradleTimeDifference)
{
    const STimeDiffCase cases[] = {
        {false, 43200, "", false},
        {false, 43201, "...", true},
        {false, INT64_MAX, "...", true},
        {true, 100, "Cradle succesfully programmed!", false},
        {true, -7, "Cradle succesfully programmed!", false},
        {true, 101, "Cradle programming failed!", true},
        {true, INT64_MAX, "Cradle programming failed! No dongle time received.", true},
    };
    for (const STimeDiffCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bProgrammer) + " " + std::to_string(c.nDifference));
        CFakeLanguages languages;
        CFakeView view(languages);
        CZEBMessageQueue center;
        const std::string strSettings = (m_dir / "programmer.xml").string();
        std::ofstream(strSettings)
            << "<settings program=\"" << (c.bProgrammer ? "yes" : "no") << "\"/>";
        CKiteManagerModel model(view, languages, m_web,
                                SKiteManagerSetup{strSettings, "", "https://kiteweb.test", ""});
        view.SetModel(&model);
        model.SetComCenter(&center);
        ASSERT_TRUE(model.Initialise(9));
        ASSERT_TRUE(view.DeliverHandedOver(2));
        EXPECT_EQ(model.IsProgrammerMode(), c.bProgrammer);
        view.SetTextKey(IDC_STATUS_TEXT, "");
        const int nRepaints = view.Control(IDC_STATUS_TEXT).nRepaints;

        model.Dispatch(msg::TimeDiff(c.nDifference));
        EXPECT_EQ(view.Key(IDC_STATUS_TEXT), c.pszSentence);
        EXPECT_EQ(view.Control(IDC_STATUS_TEXT).nRepaints, nRepaints + 1);
        if (c.bProgrammer && c.nDifference <= 100)
        {
            EXPECT_EQ(view.Picture(IDC_STATUS_PICTURE), EPIC_PROGRAMMED_CRADLE);
        }

        bool bSetTime = false;
        bool bProgrammerMessage = false;
        while (auto p = center.Get(false))
        {
            bProgrammerMessage |= p->GetCode() == ECM_PROGRAMMER_MODE;
            std::string strText;
            if (p->GetCode() == ECM_LOG)
                p->GetString(strText);
            bSetTime |= strText == "CKiteManagerDlg::OnBnClickedSetCradleTimeButton";
        }
        EXPECT_EQ(bSetTime, c.bSetTime);
        EXPECT_EQ(bProgrammerMessage, c.bProgrammer);
    }
}

TEST_F(ModelTest, LanguageChangeWritesSettingsOnlyForAnotherLanguage)
{
    Start();
    Send(msg::Plain(EWM_VERSION_CURRENT));
    Send(msg::CradleInfo(3, 4711));
    Send(msg::Transponder(123456, kEndTime, kExpiredType));
    Send(msg::Subscription("2"));
    const int nRefreshes = m_view.m_nRefreshes;
    TakeLogs();

    // The current language again: everything is shown anew, nothing is written.
    m_pModel->OnSelChangeLanguage(9);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
    EXPECT_EQ(m_view.m_nRefreshes, nRefreshes + 1);
    EXPECT_TRUE(Contains(TakeLogs(), "CKiteManagerDlg::ProcessSubscriptionInfo"));

    // Another language: selected, stored, and every kept message shown in it.
    m_pModel->OnSelChangeLanguage(1031);
    EXPECT_EQ(m_languages.m_nCurrent, 1031);
    EXPECT_EQ(ReadSettings(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><settings language=\"1031\"/>");
    EXPECT_EQ(m_view.m_nRefreshes, nRefreshes + 2);
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), "DE:Click Activate to reactivate");
    EXPECT_EQ(m_view.Tooltip(ETIP_CRADLE).strText, "DE:Version: 3\r\nID: 4711");
    EXPECT_EQ(m_view.Tooltip(ETIP_TRANSPONDER).strText.rfind("DE:Number: 123456", 0), 0u);
    EXPECT_EQ(m_view.Tooltip(ETIP_SUBSCRIPTION).strText.rfind("DE:Owner: Ada Lovelace", 0), 0u);
    EXPECT_EQ(m_view.Tooltip(ETIP_HELP).strText, "DE:Help");
    EXPECT_EQ(m_view.Key(IDC_ACTIVATE), "kiteButton_Activate");

    // No selection: nothing at all.
    const int nSelections = m_languages.m_nSelections;
    m_pModel->OnSelChangeLanguage(std::nullopt);
    EXPECT_EQ(m_view.m_nRefreshes, nRefreshes + 2);
    EXPECT_EQ(m_languages.m_nSelections, nSelections);
}

// A settings file that does not load is kept aside, with one log line, before the language
// is stored in a new one.
TEST_F(ModelTest, LanguageChangeKeepsAnUnreadableSettingsFileAndSaysSo)
{
    WriteSettings("<settings webserver=\"https://other.test\" program=\"yes\"");
    Start();
    TakeLogs();
    m_pModel->OnSelChangeLanguage(1031);
    EXPECT_EQ(ReadSettings(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><settings language=\"1031\"/>");
    std::ifstream kept(SettingsPath() + ".unreadable", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}),
              "<settings webserver=\"https://other.test\" program=\"yes\"");
    const std::vector<std::string> logs = TakeLogs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& strLine)
                            { return strLine.find("settings.xml.unreadable") != std::string::npos; }),
              1);
}

TEST_F(ModelTest, SubscriptionIsReplayedOnLanguageChangeOnlyWhenOnline)
{
    Start();
    Send(msg::CradleInfo(3, 4711));
    Send(msg::Transponder(123456, kEndTime, kExpiredType));
    Send(msg::Subscription("2"));
    TakeLogs();
    m_pModel->OnSelChangeLanguage(1031);
    EXPECT_FALSE(Contains(TakeLogs(), "CKiteManagerDlg::ProcessSubscriptionInfo"));
    EXPECT_EQ(m_view.Tooltip(ETIP_SUBSCRIPTION).strText.rfind("Owner: Ada Lovelace", 0), 0u);
}

TEST_F(ModelTest, StartLanguageComesFromSettingsElseTheUser)
{
    WriteSettings("<settings language=\"1031\" webserver=\"https://other.test\"/>");
    Start(1036);
    EXPECT_EQ(m_view.m_nSelectedLanguage, 1031);
    EXPECT_EQ(m_languages.m_nCurrent, 1031);
    EXPECT_EQ(m_pModel->GetWebServer(), "https://other.test");
    EXPECT_EQ(m_view.Tooltip(ETIP_INTERNET).strText, "https://other.test");
    m_pModel->OnTimer();
    ASSERT_EQ(m_web.m_started.size(), 1u);
    EXPECT_EQ(m_web.m_started[0].second.strUrl, "https://other.test/version.php");
}

TEST_F(ModelTest, SettingsLanguageWithoutAFileKeepsEnglish)
{
    WriteSettings("<settings language=\"1043\"/>");
    Start(1031);
    EXPECT_EQ(m_view.m_nSelectedLanguage, 1043);
    EXPECT_EQ(m_languages.m_nCurrent, 9);
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), "Connect the cradle");
}

TEST_F(ModelTest, UserLanguageWithoutAnItemLeavesTheCatalogueAlone)
{
    Start(1036);
    EXPECT_EQ(m_view.m_nSelectedLanguage, 1036);
    EXPECT_EQ(m_languages.m_nSelections, 0);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
}

TEST_F(ModelTest, CradleChoicePostsTheDeviceIndex)
{
    Start();
    TakeCenterCodes();
    for (int nPosition : {0, 2})
        m_pModel->OnSelChangeCradle(nPosition);
    ASSERT_EQ(TakeCenterCodes(),
              (std::vector<std::uint16_t>{ECM_CONNECT_CRADLE, ECM_CONNECT_CRADLE}));
    std::int32_t nFirst = 0, nSecond = 0;
    m_centerMessages[0]->GetLong(nFirst);
    m_centerMessages[1]->GetLong(nSecond);
    EXPECT_EQ(nFirst, -1);
    EXPECT_EQ(nSecond, 1);
}

TEST_F(ModelTest, RelayedRequestsGoOutOneAtATimeInOrder)
{
    Start();
    TakeCenterCodes();
    Send(msg::WebRequest("/index.php", "data", "AAA", 1234567));
    Send(msg::WebRequest("/time.php", "", ""));
    ASSERT_EQ(m_web.m_started.size(), 1u);
    EXPECT_EQ(m_web.m_started[0],
              (std::pair<int, SWebRequest>{EWEBCONN_A,
                                           {"https://kiteweb.test/index.php", "data", "AAA"}}));

    // The version poll has its own connection; a poll still running is not repeated.
    m_pModel->OnTimer();
    m_pModel->OnTimer();
    ASSERT_EQ(m_web.m_started.size(), 2u);
    EXPECT_EQ(m_web.m_started[1].first, EWEBCONN_B);

    m_pModel->OnComplete(EWEBCONN_A, true, "<message type=\"2\"/>");
    ASSERT_EQ(m_web.m_started.size(), 3u);
    EXPECT_EQ(m_web.m_started[2].second.strUrl, "https://kiteweb.test/time.php");
    std::vector<std::uint16_t> codes = TakeCenterCodes();
    codes.erase(std::remove(codes.begin(), codes.end(), ECM_TIMER), codes.end());
    ASSERT_EQ(codes, std::vector<std::uint16_t>{ECM_WEB_REPLY});
    // The reply goes back with the transponder its request was sent for.
    std::string strReply;
    std::uint32_t nFor = 0;
    m_centerMessages.back()->GetString(strReply).GetLong(nFor);
    EXPECT_EQ(strReply, "<message type=\"2\"/>");
    EXPECT_EQ(nFor, 1234567u);

    // A poll on an odd second is skipped; once the running one ends the next may go.
    m_pModel->OnComplete(EWEBCONN_B, true, "<message type=\"1\"/>");
    m_view.m_nLocalMicroseconds = 1000000;
    m_pModel->OnTimer();
    EXPECT_EQ(m_web.m_started.size(), 3u);
    m_view.m_nLocalMicroseconds = 2000000;
    m_pModel->OnTimer();
    EXPECT_EQ(m_web.m_started.size(), 4u);

    // A request that cannot start is dropped and the next one goes.
    m_pModel->OnComplete(EWEBCONN_A, true, "");
    m_web.m_bAccept = false;
    Send(msg::WebRequest("/index.php", "data", "lost"));
    m_web.m_bAccept = true;
    Send(msg::WebRequest("/index.php", "data", "sent"));
    EXPECT_EQ(m_web.m_started.back().second.strFieldValue, "sent");

    // A failure reports the lost connection through the window's own queue.
    m_pModel->OnComplete(EWEBCONN_A, false, "");
    ASSERT_TRUE(m_view.DeliverHandedOver(1));
    EXPECT_EQ(m_view.Key(IDC_INTERNET_TEXT), "kitelabel_NoInternetConnection");
}

// While the service is slow, the centre's requests wait in a queue that no real exchange fills:
// past it they are dropped (the centre asks again for what it needs), and the log says so
// once when it begins and once with the number when the queue takes requests again.
TEST_F(ModelTest, RelayedRequestsWaitingForASlowServiceAreBounded)
{
    Start();
    TakeLogs();
    const std::size_t nQueued = CKiteManagerModel::kMaxWaitingRequests;
    for (std::size_t i = 0; i < nQueued + 1 + 50; ++i)
        Send(msg::WebRequest("/index.php", "data", std::to_string(i)));
    ASSERT_EQ(m_web.m_started.size(), 1u); // the first is under way, the others wait
    EXPECT_EQ(TakeLogs(), std::vector<std::string>{"Web requests wait for a slow service: "
                                                   "further ones are dropped"});
    for (std::size_t i = 0; i < nQueued; ++i)
        m_pModel->OnComplete(EWEBCONN_A, true, "");
    ASSERT_EQ(m_web.m_started.size(), nQueued + 1);
    EXPECT_EQ(m_web.m_started.back().second.strFieldValue, std::to_string(nQueued));
    Send(msg::WebRequest("/index.php", "data", "again"));
    EXPECT_EQ(TakeLogs(), std::vector<std::string>{"50 web requests were dropped"});
    m_pModel->OnComplete(EWEBCONN_A, true, "");
    EXPECT_EQ(m_web.m_started.back().second.strFieldValue, "again");
}

// A request that cannot start (an address without its scheme, say) and a transfer that timed
// out are failures like any other: the internet shows as lost, and the connection takes the
// next request at once, so the window recovers by itself.
TEST_F(ModelTest, WebRequestsThatCannotStartOrTimeOutShowNoInternetAndFreeTheConnection)
{
    Start();
    const auto expectLost = [this]
    {
        ASSERT_TRUE(m_view.DeliverHandedOver(1));
        EXPECT_EQ(m_view.Key(IDC_INTERNET_TEXT), "kitelabel_NoInternetConnection");
        Send(msg::Plain(EWM_VERSION_CURRENT));
    };
    Connect();

    // The version poll cannot start; the next one goes.
    m_web.m_bAccept = false;
    m_pModel->OnTimer();
    expectLost();
    m_web.m_bAccept = true;
    m_view.m_nLocalMicroseconds = 2000000;
    m_pModel->OnTimer();
    ASSERT_EQ(m_web.m_started.size(), 1u);
    EXPECT_EQ(m_web.m_started.back().first, EWEBCONN_B);

    // A relayed request cannot start; the next one goes.
    m_web.m_bAccept = false;
    Send(msg::WebRequest("/index.php", "data", "lost"));
    expectLost();
    m_web.m_bAccept = true;
    Send(msg::WebRequest("/index.php", "data", "stalls"));
    ASSERT_EQ(m_web.m_started.size(), 2u);

    // It times out: the request queued behind it goes at once.
    Send(msg::WebRequest("/index.php", "data", "queued"));
    EXPECT_EQ(m_web.m_started.size(), 2u);
    m_pModel->OnComplete(EWEBCONN_A, false, "");
    expectLost();
    ASSERT_EQ(m_web.m_started.size(), 3u);
    EXPECT_EQ(m_web.m_started.back().second.strFieldValue, "queued");
}

class OwnerFormTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        Start();
        Connect(kActiveType);
        Send(msg::Subscription("0", "Ada", "Love\"lace"));
        TakeCenterCodes();
    }
};

TEST_F(OwnerFormTest, ConfirmedFormIsSentAndTheSubscriptionAskedForAgain)
{
    ASSERT_TRUE(m_view.Enabled(IDC_OWNER_FORM));
    m_view.m_formRecord.m_strFirstName = "stale";
    m_view.m_bFormAnswersOk = true;
    m_pModel->OnBnClickedOwnerForm();
    EXPECT_TRUE(m_view.m_bFormCopiedIn);
    EXPECT_EQ(m_view.m_formRecord.m_strFirstName, "Ada");

    ASSERT_EQ(m_web.m_started.size(), 1u);
    const SWebRequest& request = m_web.m_started[0].second;
    EXPECT_EQ(m_web.m_started[0].first, EWEBCONN_A);
    EXPECT_EQ(request.strUrl, "https://kiteweb.test/ownerinfo.php");
    EXPECT_EQ(request.strFieldName, "data");
    std::string strDecoded(CXmlDocument::DecodeBase64(request.strFieldValue, nullptr, 0), '\0');
    strDecoded.resize(
        CXmlDocument::DecodeBase64(request.strFieldValue, strDecoded.data(), strDecoded.size()));
    EXPECT_EQ(strDecoded, "<?xml version=\"1.0\" encoding=\"utf-8\"?><message type=\"8\" "
                          "transponder=\"123456\" firstname=\"Ada\" lastname=\"Love&quot;lace\" "
                          "email=\"ada@example.org\" phonenumber=\"+3161234\" countrycode=\"31\" "
                          "notification_email=\"1\" notification_text=\"0\" language=\"en\"/>");

    const auto codes = TakeCenterCodes();
    EXPECT_EQ(codes, std::vector<std::uint16_t>{ECM_REFRESH_SUBSCRIPTION});
    EXPECT_TRUE(Contains(m_logs, "CKiteManagerDlg::SendSubscriptionInfo"));
    EXPECT_TRUE(Contains(m_logs, strDecoded));
    // The record must be read again: Activate does nothing until it is.
    m_pModel->OnBnClickedActivate();
    EXPECT_EQ(TakeCenterCodes(), std::vector<std::uint16_t>{});
    EXPECT_FALSE(m_view.Enabled(IDC_OWNER_FORM));
}

// After OK the record shown before the edit is gone: neither a language change nor the
// internet coming back shows it again (old e-mail, Activate and the form enabled) before the
// service's refreshed record arrives.
TEST_F(OwnerFormTest, ConfirmedFormDropsTheRecordShownBefore)
{
    const struct
    {
        const char* pszTrigger;
        std::function<void()> fnTrigger;
    } cases[] = {
        {"language change", [this] { m_pModel->OnSelChangeLanguage(1031); }},
        {"internet back",
         [this]
         {
             Send(msg::Plain(EWM_NO_INTERNET));
             Send(msg::Plain(EWM_VERSION_CURRENT));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszTrigger);
        Send(msg::Subscription("30", "Ada", "Lovelace", "old@example.org"));
        ASSERT_TRUE(m_view.Enabled(IDC_ACTIVATE));
        m_view.m_bFormAnswersOk = true;
        m_pModel->OnBnClickedOwnerForm();
        TakeLogs();
        c.fnTrigger();
        EXPECT_FALSE(Contains(TakeLogs(), "CKiteManagerDlg::ProcessSubscriptionInfo"));
        EXPECT_FALSE(m_view.Enabled(IDC_ACTIVATE));
        EXPECT_FALSE(m_view.Enabled(IDC_OWNER_FORM));
        EXPECT_FALSE(m_view.Tooltip(ETIP_SUBSCRIPTION).bEnabled); // the old owner and e-mail
        m_pModel->OnSelChangeLanguage(9);
    }
}

TEST_F(OwnerFormTest, CancelledFormSendsNothing)
{
    m_view.m_bFormAnswersOk = false;
    m_pModel->OnBnClickedOwnerForm();
    EXPECT_TRUE(m_web.m_started.empty());
    EXPECT_EQ(TakeCenterCodes(), std::vector<std::uint16_t>{});
    // The record stays known: the next showing starts from it again.
    m_view.m_formRecord.m_strFirstName = "edited, then cancelled";
    m_pModel->OnBnClickedOwnerForm();
    EXPECT_TRUE(m_view.m_bFormCopiedIn);
    EXPECT_EQ(m_view.m_formRecord.m_strFirstName, "Ada");
}

TEST_F(OwnerFormTest, TransponderLeavingClosesTheForm)
{
    m_view.m_whileFormOpen = [this] { Send(msg::Plain(EWM_NO_TRANSPONDER)); };
    m_pModel->OnBnClickedOwnerForm();
    EXPECT_TRUE(m_view.m_bFormClosedFromOutside);
    EXPECT_TRUE(m_web.m_started.empty());
    // Closed from outside only while open.
    m_view.m_whileFormOpen = nullptr;
    m_view.m_bFormClosedFromOutside = false;
    Send(msg::Plain(EWM_NO_TRANSPONDER));
    EXPECT_FALSE(m_view.m_bFormClosedFromOutside);
}

TEST_F(ModelTest, WindowCommands)
{
    Start();
    m_pModel->OnBnClickedHelp();
    m_pModel->OnBnClickedHomePage();
    EXPECT_EQ(m_view.m_openedUrls,
              (std::vector<std::string>{(m_dir / "help.htm").string(), "https://home.test"}));

    // Out of date: the update dialog once, for the announced version, then the window ends.
    for (const char* pszVersion : {"1.2.0", "1.3.0"})
    {
        auto pNewer = std::make_unique<CMessage>(EWM_NEWER_VERSION);
        pNewer->PutString(pszVersion);
        Send(std::move(pNewer));
    }
    EXPECT_EQ(m_view.m_nUpdateDownloads, 1);
    EXPECT_EQ(m_view.m_strAnnouncedVersion, "1.2.0");
    EXPECT_EQ(m_view.m_nEndDialogs, 1);

    TakeLogs();
    m_pModel->OnCancel();
    EXPECT_EQ(TakeLogs(), std::vector<std::string>{"CKiteManagerDlg::OnCancel."});
    EXPECT_EQ(m_view.m_nEndDialogs, 2);
}

} // namespace
