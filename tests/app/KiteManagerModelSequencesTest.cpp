#include "ModelFixture.h"

#include <algorithm>
#include <ostream>

// Sequences of window messages and commands after which the window used to say something false:
// one row each, the sequence and what the window must say and show afterwards. Whatever the
// row, an Activate button that is shown and enabled must start an activation when clicked.

namespace
{

constexpr std::uint32_t kOtherTransponder = 654321;
constexpr std::uint32_t kThirtyDays = 30 * 86400;
constexpr const char* kConnected = "kiteLabel_TransponderConnected";
constexpr const char* kNotDetected = "kiteLabel_TransponderNotDetected";

class SequenceTest : public ModelTest
{
public:
    using ModelTest::Connect;
    using ModelTest::m_pModel;
    using ModelTest::m_view;
    using ModelTest::Send;
    using ModelTest::Start;

    // Online, a cradle, an expired transponder (123456) and 30 days to redeem.
    void ReadyToActivate()
    {
        Start();
        Connect(kExpiredType);
        Send(msg::Subscription("30"));
    }
    void Activate() { m_pModel->OnBnClickedActivate(); }
    void OwnerFormAnswers(bool bOk)
    {
        m_view.m_bFormAnswersOk = bOk;
        m_pModel->OnBnClickedOwnerForm();
    }
};

struct SSequenceCase
{
    const char* pszName;
    void (*pSequence)(SequenceTest&);
    const char* pszCradleKey;
    const char* pszStatus; // text shown
    bool bActivateEnabled;
    bool bProgressVisible;
    bool bSubscriptionTooltip; // the owner's details are offered
    const char* pszLogged;     // a log line that must have been written, or nullptr
    // What else the owner sees.
    struct SScreen
    {
        bool bActivateVisible;
        bool bOwnerFormEnabled;
        int nStatusPicture;
        const char* pszTransponderKey;
        int nTransponderDot;
    } screen;
};

void PrintTo(const SSequenceCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

class Sequences : public SequenceTest, public ::testing::WithParamInterface<SSequenceCase>
{
};

TEST_P(Sequences, WindowTellsTheTruthAfterwards)
{
    const SSequenceCase& c = GetParam();
    c.pSequence(*this);
    const std::vector<std::string> logs = TakeLogs();

    EXPECT_EQ(m_view.Key(IDC_CRADLE_TEXT), c.pszCradleKey);
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), c.pszStatus);
    EXPECT_EQ(m_view.Enabled(IDC_ACTIVATE), c.bActivateEnabled);
    EXPECT_EQ(m_view.Visible(IDC_PROGRESS), c.bProgressVisible);
    EXPECT_EQ(m_view.Tooltip(ETIP_SUBSCRIPTION).bEnabled, c.bSubscriptionTooltip);
    EXPECT_EQ(m_view.Visible(IDC_ACTIVATE), c.screen.bActivateVisible);
    EXPECT_TRUE(m_view.Visible(IDC_OWNER_FORM));
    EXPECT_EQ(m_view.Enabled(IDC_OWNER_FORM), c.screen.bOwnerFormEnabled);
    EXPECT_EQ(m_view.Picture(IDC_STATUS_PICTURE), c.screen.nStatusPicture);
    EXPECT_EQ(m_view.Key(IDC_TRANSPONDER_TEXT), c.screen.pszTransponderKey);
    EXPECT_EQ(m_view.Picture(IDC_TRANSPONDER_DOT), c.screen.nTransponderDot);
    if (c.pszLogged)
    {
        EXPECT_TRUE(std::find(logs.begin(), logs.end(), c.pszLogged) != logs.end())
            << "not logged: " << c.pszLogged;
    }
    // No success is waiting to be shown.
    EXPECT_TRUE(m_view.m_later.empty());

    // Only a button the owner can see can be clicked.
    if (m_view.Enabled(IDC_ACTIVATE) && m_view.Visible(IDC_ACTIVATE))
    {
        m_pModel->OnBnClickedActivate();
        EXPECT_EQ(TakeCenterCodes(), std::vector<std::uint16_t>{ECM_ACTIVATE})
            << "the enabled Activate button did nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Sequences,
    ::testing::Values(
        // The kept cradle information is not shown again once the cradle is gone.
        SSequenceCase{"language_change_after_the_cradle_was_lost",
                      [](SequenceTest& m)
                      {
                          m.Start();
                          m.Connect();
                          m.Send(msg::Plain(EWM_CRADLE_NOT_CONNECTED));
                          m.Send(msg::Plain(EWM_NO_TRANSPONDER));
                          m.m_pModel->OnSelChangeLanguage(1031);
                          m.m_pModel->OnSelChangeLanguage(9);
                      },
                      "kitelabel_NotConnectedToCradle",
                      "Connect the cradle",
                      false,
                      false,
                      false,
                      nullptr,
                      {true, false, EPIC_WARNING, kNotDetected, EPIC_GREY_DOT}},
        // An activation whose transponder left ends as failed, even when it comes back.
        SSequenceCase{"transponder_out_and_back_during_an_activation",
                      [](SequenceTest& m)
                      {
                          m.ReadyToActivate();
                          m.Activate();
                          m.Send(msg::Plain(EWM_NO_TRANSPONDER));
                          m.Send(msg::Transponder(123456, kEndTime, kExpiredType));
                      },
                      "kitelabel_ConnectedToCradle",
                      "Buy a renewal",
                      false,
                      false,
                      false,
                      "CKiteManagerDlg::ActivationFailed",
                      {true, false, EPIC_WARNING, kConnected, EPIC_GREEN_DOT}},
        SSequenceCase{"transponder_out_during_an_activation",
                      [](SequenceTest& m)
                      {
                          m.ReadyToActivate();
                          m.Activate();
                          m.Send(msg::Plain(EWM_NO_TRANSPONDER));
                      },
                      "kitelabel_ConnectedToCradle",
                      "kiteLabel_ActivationFailed",
                      false,
                      false,
                      false,
                      "CKiteManagerDlg::ActivationFailed",
                      {true, false, EPIC_WARNING, kNotDetected, EPIC_RED_DOT}},
        // Another transponder's end date is no success of this one's activation.
        SSequenceCase{"another_transponder_docked_during_an_activation",
                      [](SequenceTest& m)
                      {
                          m.ReadyToActivate();
                          m.Activate();
                          m.Send(msg::Transponder(kOtherTransponder, kEndTime + kThirtyDays,
                                                  kActiveType));
                      },
                      "kitelabel_ConnectedToCradle",
                      "Everything OK",
                      false,
                      false,
                      false,
                      "CKiteManagerDlg::ActivationFailed",
                      {true, false, EPIC_GOOD, kConnected, EPIC_GREEN_DOT}},
        // A subscription reply for a transponder that has gone is not applied.
        SSequenceCase{"subscription_reply_after_the_transponder_went",
                      [](SequenceTest& m)
                      {
                          m.Start();
                          m.Connect();
                          m.Send(msg::Plain(EWM_NO_TRANSPONDER));
                          m.Send(msg::Subscription("5"));
                          m.Send(msg::Plain(EWM_NO_INTERNET));
                          m.Send(msg::Plain(EWM_VERSION_CURRENT)); // nothing kept to show again
                      },
                      "kitelabel_ConnectedToCradle",
                      "Dock your transponder",
                      false,
                      false,
                      false,
                      nullptr,
                      {true, false, EPIC_WARNING, kNotDetected, EPIC_RED_DOT}},
        // A cancelled owner form changes nothing: the record stays known.
        SSequenceCase{"owner_form_cancelled",
                      [](SequenceTest& m)
                      {
                          m.Start();
                          m.Connect(kActiveType);
                          m.Send(msg::Subscription("30"));
                          m.OwnerFormAnswers(false);
                      },
                      "kitelabel_ConnectedToCradle",
                      "Click Activate to redeem",
                      true,
                      false,
                      true,
                      nullptr,
                      {true, true, EPIC_WARNING, kConnected, EPIC_GREEN_DOT}},
        // A confirmed form asks for the record again; Activate waits for it.
        SSequenceCase{"owner_form_confirmed",
                      [](SequenceTest& m)
                      {
                          m.Start();
                          m.Connect(kActiveType);
                          m.Send(msg::Subscription("30"));
                          m.OwnerFormAnswers(true);
                      },
                      "kitelabel_ConnectedToCradle",
                      "Click Activate to redeem",
                      false,
                      false,
                      false,
                      nullptr,
                      {true, false, EPIC_WARNING, kConnected, EPIC_GREEN_DOT}},
        SSequenceCase{"owner_form_confirmed_and_the_record_read_again",
                      [](SequenceTest& m)
                      {
                          m.Start();
                          m.Connect(kActiveType);
                          m.Send(msg::Subscription("30"));
                          m.OwnerFormAnswers(true);
                          m.Send(msg::Subscription("30"));
                      },
                      "kitelabel_ConnectedToCradle",
                      "Click Activate to redeem",
                      true,
                      false,
                      true,
                      nullptr,
                      {true, true, EPIC_WARNING, kConnected, EPIC_GREEN_DOT}},
        // A quick swap: the new transponder is a new docking, the old owner's details go.
        // A subscription reply that comes after the internet was found lost (the version poll
        // failed while the reply was on its way) waits for the internet to come back.
        SSequenceCase{"subscription_reply_while_the_internet_is_lost",
                      [](SequenceTest& m)
                      {
                          m.Start();
                          m.Connect(kActiveType);
                          m.Send(msg::Plain(EWM_NO_INTERNET));
                          m.Send(msg::Subscription("30"));
                      },
                      "kitelabel_ConnectedToCradle",
                      "Connect to the internet",
                      false,
                      false,
                      false,
                      "CKiteManagerDlg::ProcessSubscriptionInfo - no internet, kept",
                      {false, false, EPIC_WARNING, kConnected, EPIC_GREEN_DOT}},
        SSequenceCase{"subscription_reply_while_the_internet_is_lost_then_back",
                      [](SequenceTest& m)
                      {
                          m.Start();
                          m.Connect(kActiveType);
                          m.Send(msg::Plain(EWM_NO_INTERNET));
                          m.Send(msg::Subscription("30"));
                          m.Send(msg::Plain(EWM_VERSION_CURRENT));
                      },
                      "kitelabel_ConnectedToCradle",
                      "Click Activate to redeem",
                      true,
                      false,
                      true,
                      nullptr,
                      {true, true, EPIC_WARNING, kConnected, EPIC_GREEN_DOT}},
        // A confirmed form's old record is not shown again by a language change.
        SSequenceCase{"owner_form_confirmed_then_a_language_change",
                      [](SequenceTest& m)
                      {
                          m.Start();
                          m.Connect(kActiveType);
                          m.Send(msg::Subscription("30"));
                          m.OwnerFormAnswers(true);
                          m.m_pModel->OnSelChangeLanguage(1031);
                          m.m_pModel->OnSelChangeLanguage(9);
                      },
                      "kitelabel_ConnectedToCradle",
                      "Click Activate to redeem",
                      false,
                      false,
                      false,
                      nullptr,
                      {true, false, EPIC_WARNING, kConnected, EPIC_GREEN_DOT}},
        // A renewal that makes the transponder active: its success is read, without a picture,
        // also after the subscription was read again.
        SSequenceCase{"renewal_that_makes_the_transponder_active",
                      [](SequenceTest& m)
                      {
                          m.ReadyToActivate();
                          m.Activate();
                          m.Send(msg::Transponder(123456, kEndTime + kThirtyDays, kActiveType));
                          m.m_view.RunLater();
                          m.Send(msg::Subscription("0"));
                      },
                      "kitelabel_ConnectedToCradle",
                      "kiteLabel_ActivatedTransponder",
                      false,
                      false,
                      true,
                      nullptr,
                      {true, true, EPIC_NONE, kConnected, EPIC_GREEN_DOT}},
        SSequenceCase{"quick_swap_with_the_same_end_date",
                      [](SequenceTest& m)
                      {
                          m.Start();
                          m.Connect(kActiveType);
                          m.Send(msg::Subscription("30"));
                          m.Send(msg::Transponder(kOtherTransponder, kEndTime, kActiveType));
                      },
                      "kitelabel_ConnectedToCradle",
                      "Everything OK",
                      false,
                      false,
                      false,
                      nullptr,
                      {true, false, EPIC_GOOD, kConnected, EPIC_GREEN_DOT}}),
    [](const ::testing::TestParamInfo<SSequenceCase>& row) { return row.param.pszName; });

// A swap is a docking: the new transponder's subscription is taken, and the gauge starts anew.
TEST_F(SequenceTest, SwappedTransponderIsShownAsANewOne)
{
    Start();
    Connect(kActiveType);
    Send(msg::Subscription("30", "Ada"));
    for (int i = 0; i < 100 && m_view.m_bGaugeTimer; ++i)
        m_pModel->OnGaugeTimer();
    ASSERT_FALSE(m_view.m_bGaugeTimer);
    Send(msg::Transponder(kOtherTransponder, kEndTime, kActiveType, 7200));
    EXPECT_TRUE(m_view.m_bGaugeTimer);
    EXPECT_EQ(m_pModel->GetBatteryShown(), 0);
    EXPECT_EQ(m_pModel->GetTransponderNumber(), kOtherTransponder);
    Send(msg::Subscription("0", "Grace"));
    EXPECT_EQ(m_view.Text(IDC_STATUS_TEXT), "Everything OK");
    EXPECT_NE(m_view.Tooltip(ETIP_SUBSCRIPTION).strText.find("Grace"), std::string::npos);
}

// The cradle's own kept details are not shown again after it went, but a new cradle's are.
TEST_F(SequenceTest, CradleFoundAgainIsShownAfterALanguageChange)
{
    Start();
    Send(msg::CradleInfo(3, 4711));
    Send(msg::Plain(EWM_CRADLE_NOT_CONNECTED));
    Send(msg::CradleInfo(5, 4712));
    m_pModel->OnSelChangeLanguage(1031);
    EXPECT_EQ(m_view.Key(IDC_CRADLE_TEXT), "kitelabel_ConnectedToCradle");
    EXPECT_EQ(m_view.Tooltip(ETIP_CRADLE).strText, "DE:Version: 5\r\nID: 4712");
}

} // namespace
