/*
 * Tests CWebServiceSim in-process and the kiteweb-sim program as a child process. The fixture
 * loads a two-account table from a temporary file, fixes the clock at kNow and collects every log
 * line. Handle takes a path and form fields and returns an SWebReply, whose body SParsedReply
 * parses. Device records are built by Device, encoded with the secret and turned into Base64 by
 * Relay for the "data" field, and type 2 replies are decoded back by FrameOf. Several tests rely
 * on the service keeping state across calls, so their steps must stay in order.
 */
#include "tools/kiteweb-sim/WebServiceSim.h"

#include "SimProcess.h"
#include "TempFolder.h"
#include "tools/kite-records/SimKeys.h"
#include "tools/kite-records/SimRecord.h"
#include "xml/XmlDocument.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace
{
// The time every service here reports; expected times derive from it, e.g. time.php with
// time-offset -100 must answer kNow - 100.
constexpr std::int64_t kNow = 1800000000;
// Matches the first account written in SetUp, which has 30 days to book.
constexpr std::uint32_t kTransponder = 1234567;
// Not in the account table; used as the device number for cradle and time records.
constexpr std::uint32_t kCradle = 100001;
constexpr std::int64_t kDay = 86400;
// The key Relay and FrameOf use unless told otherwise; the "wrong key" case encodes with another
// to fail authentication.
const std::string kSecret(CSimKeys::kDefaultSecret);

using Fields = std::multimap<std::string, std::string>;

// The reply's message element, parsed.
struct SParsedReply
{
    // bParsed holds only when the body parses and has a message element, so Type gives -1 for a
    // garbage or empty body, which matches no real type.
    explicit SParsedReply(const SWebReply& reply)
    {
        bParsed = document.SetText(reply.strBody) && document.FindElement("message");
    }
    std::string Get(const char* pszName) const { return document.GetAttribute(pszName); }
    // atoi yields 0 for a type attribute that is not a number.
    int Type() const { return bParsed ? std::atoi(Get("type").c_str()) : -1; }

    CXmlDocument document;
    bool bParsed = false;
};

// The frame carried by a type 2 reply, decoded as the device would.
CSimRecord FrameOf(const SParsedReply& reply)
{
    const std::string strData = reply.Get("rawdata");
    // The first call, given no buffer, supplies the size for the vector; the second fills it, and
    // its result trims the vector to the bytes written.
    std::vector<std::uint8_t> frame(CXmlDocument::DecodeBase64(strData, nullptr, 0));
    frame.resize(CXmlDocument::DecodeBase64(strData, frame.data(), frame.size()));
    CSimRecord record;
    // EXPECT rather than ASSERT: a frame that fails to decode records a failure but still returns
    // the record, so the caller's checks run on it.
    EXPECT_EQ(CSimRecord::Decode(frame, kSecret, record), CSimRecord::ESD_OK);
    return record;
}

// Encodes the record with strSecret and wraps it in Base64, the form the "data" field carries.
std::string Relay(const CSimRecord& record, const std::string& strSecret = kSecret)
{
    const std::vector<std::uint8_t> frame = record.Encode(strSecret);
    return CXmlDocument::EncodeBase64(frame.data(), frame.size());
}

// Only kind, device, time and nonce are set; every other field keeps its CSimRecord default, e.g.
// nConfirmed, which one test sets to 1 afterwards.
CSimRecord Device(CSimRecord::ESimRecordKind nKind, std::uint32_t nDevice, std::uint32_t nTime,
                  std::uint32_t nNonce)
{
    CSimRecord record;
    record.nKind = nKind;
    record.nDevice = nDevice;
    record.nTime = nTime;
    record.nNonce = nNonce;
    return record;
}

class WebServiceSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two accounts: 1234567 with 30 days and an empty activation date, and 7654321 with 0 days
        // and "-" as its date. The leading '#' line must be accepted, or the ASSERT stops the
        // test.
        const std::string strPath = m_folder.File("accounts.tsv");
        std::ofstream(strPath) << "# test accounts\n"
                                  "transponder\towner\tfirstname\tlastname\temail\tphonenumber\t"
                                  "countrycode\tnotification_email\tnotification_text\t"
                                  "availablecredits\tactivationdate\n"
                                  "1234567\tAnna Berg\tAnna\tBerg\tanna@example.org\t555\t"
                                  "46\t1\t0\t30\t\n"
                                  "7654321\tNo Days\tNo\tDays\tn@example.org\t\t\t0\t0\t0\t-\n";
        std::string strError;
        ASSERT_TRUE(m_service.LoadAccounts(strPath, strError)) << strError;
        // The sink is set after loading, so m_log.back() in the tests is the line of the last
        // request or setting handled.
        m_service.SetLogSink([this](const std::string& strLine) { m_log.push_back(strLine); });
    }

    SWebReply Index(const CSimRecord& record, const std::string& strSecret = kSecret)
    {
        // Posts the record as the "data" field to /index.php; another strSecret gives a record the
        // service cannot authenticate.
        return m_service.Handle("/index.php", Fields{{"data", Relay(record, strSecret)}});
    }

    void Set(const char* pszName, const char* pszValue)
    {
        std::string strError;
        ASSERT_TRUE(m_service.SetOption(pszName, pszValue, strError)) << strError;
    }

    CTempFolder m_folder;
    // A fixed clock keeps every reply time and activation end exact.
    CWebServiceSim m_service{kSecret, [] { return kNow; }};
    std::vector<std::string> m_log;
};

TEST_F(WebServiceSimTest, PlainRequestsFollowTheScenario)
{
    Set("version", "1.2.0");
    Set("state", "3");
    Set("time-offset", "-100");
    // After the three settings, version.php must carry the version and state set, and time.php
    // must answer kNow shifted by the offset.
    SParsedReply version(m_service.Handle("/version.php", {}));
    EXPECT_EQ(version.Type(), 1);
    EXPECT_EQ(version.Get("kitemanagerversion"), "1.2.0");
    EXPECT_EQ(version.Get("state"), "3");
    SParsedReply time(m_service.Handle("/time.php", {}));
    EXPECT_EQ(time.Type(), 7);
    EXPECT_EQ(time.Get("timestamp"), std::to_string(kNow - 100));
    // A path the service does not know gets 404.
    EXPECT_EQ(m_service.Handle("/nothing.php", {}).nStatus, 404);

    Set("garbage", "1");
    SWebReply garbage = m_service.Handle("/version.php", {});
    EXPECT_EQ(garbage.nStatus, 200);
    EXPECT_FALSE(SParsedReply(garbage).bParsed);
    // Each body fault is turned off before the next is tried, so only one shapes each reply.
    Set("garbage", "0");
    Set("empty-body", "1");
    SWebReply empty = m_service.Handle("/version.php", {});
    EXPECT_EQ(empty.nStatus, 200);
    EXPECT_EQ(empty.strBody, "");
    Set("empty-body", "0");
    Set("redirect-loop", "1");
    SWebReply redirect = m_service.Handle("/index.php", {});
    EXPECT_EQ(redirect.nStatus, 302);
    EXPECT_EQ(redirect.headers["Location"], "/index.php");
    // redirect-loop is still on here, yet the test expects 503, so http-error must take effect
    // over it.
    Set("http-error", "503");
    EXPECT_EQ(m_service.Handle("/index.php", {}).nStatus, 503);
    EXPECT_EQ(m_log.back(), "/index.php HTTP error 503 -> HTTP 503");

    std::string strError;
    // 200 is not accepted as an error status, and an unknown name is refused with its name quoted
    // in strError.
    EXPECT_FALSE(m_service.SetOption("http-error", "200", strError));
    EXPECT_FALSE(m_service.SetOption("colour", "1", strError));
    EXPECT_EQ(strError, "unknown setting \"colour\"");
}

TEST_F(WebServiceSimTest, ControlPathChangesTheScenario)
{
    // One control request may carry several settings; the reply is the plain text "ok\n".
    const SWebReply ok =
        m_service.Handle(CWebServiceSim::kControlPath, {{"version", "9.9"}, {"no-credits", "1"}});
    EXPECT_EQ(ok.strBody, "ok\n");
    EXPECT_EQ(m_service.GetScenario().strVersion, "9.9");
    EXPECT_TRUE(m_service.GetScenario().bNoCredits);
    // A non-numeric delay is refused with 400.
    EXPECT_EQ(m_service.Handle(CWebServiceSim::kControlPath, {{"delay-ms", "x"}}).nStatus, 400);
}

TEST_F(WebServiceSimTest, ControlPathCreditsDaysToAnAccount)
{
    struct SCase
    {
        const char* pszValue;
        int nStatus;
        int nDays; //!< of transponder 1234567 afterwards
    };
    // The cases run in order on one service, so days accumulate: 30 + 5 = 35. The later "+0" keeps
    // 35, and every refused form (negative, no colon, unknown account, non-numeric) leaves it at
    // 35.
    for (const SCase& c : {SCase{"1234567:5", 200, 35}, SCase{"1234567:0", 200, 35},
                           SCase{"1234567:-1", 400, 35}, SCase{"1234567", 400, 35},
                           SCase{"999:5", 400, 35}, SCase{"1234567:x", 400, 35}})
    {
        SCOPED_TRACE(c.pszValue);
        EXPECT_EQ(m_service.Handle(CWebServiceSim::kControlPath, {{"credit", c.pszValue}}).nStatus,
                  c.nStatus);
        SAccount account;
        ASSERT_TRUE(m_service.GetAccount(kTransponder, account));
        EXPECT_EQ(account.nAvailableDays, c.nDays);
    }
    // The refusals after "+0" leave the last log line unchanged.
    EXPECT_EQ(m_log.back(), "credit 1234567 +0 -> 35 days");
    // The days credited are those the next activation puts on.
    const SParsedReply reply(Index(Device(CSimRecord::ESRK_ACTIVATION_REQUEST, kTransponder,
                                          static_cast<std::uint32_t>(kNow + kDay), 7)));
    ASSERT_EQ(reply.Type(), 2);
    // The end one day out plus the 35 days: kNow + 1 * 86400 + 35 * 86400 = kNow + 36 days.
    EXPECT_EQ(FrameOf(reply).nTime, static_cast<std::uint32_t>(kNow + 36 * kDay));
}

// Days bought while an activation is under way are not the ones it put on: they stay.
TEST_F(WebServiceSimTest, DaysCreditedDuringAnActivationStay)
{
    // The request adds the 30 days to an end 5 days out, giving kNow + 35 days.
    const std::uint32_t nEnd = static_cast<std::uint32_t>(kNow + 5 * kDay);
    const CSimRecord e = FrameOf(
        SParsedReply(Index(Device(CSimRecord::ESRK_ACTIVATION_REQUEST, kTransponder, nEnd, 41))));
    ASSERT_EQ(e.nTime, nEnd + 30 * kDay);
    ASSERT_EQ(m_service.Handle(CWebServiceSim::kControlPath, {{"credit", "1234567:7"}}).nStatus,
              200);
    SParsedReply done(Index(Device(CSimRecord::ESRK_ACTIVATION_DONE, kTransponder, e.nTime, 41)));
    EXPECT_EQ(done.Type(), 3);
    // The done record takes away only the 30 days the activation put on, so the 7 credited between
    // request and done remain.
    EXPECT_EQ(done.Get("availablecredits"), "7");
}

TEST_F(WebServiceSimTest, StallsAndEndlessBodiesFollowThePaths)
{
    // Paths are separated by commas; each path listed gets the fault.
    Set("stall", "/version.php,/index.php");
    Set("endless-body", "/time.php");
    struct SCase
    {
        const char* pszPath;
        EWebFault eFault;
    };
    for (const SCase c : {SCase{"/version.php", EWF_STALL}, SCase{"/index.php", EWF_STALL},
                          SCase{"/time.php", EWF_ENDLESS}, SCase{"/ownerinfo.php", EWF_NONE},
                          SCase{CWebServiceSim::kControlPath, EWF_NONE}})
    {
        SCOPED_TRACE(c.pszPath);
        // TakeFault reports the fault set for each path; paths not listed, including the control
        // path, get EWF_NONE.
        EXPECT_EQ(m_service.TakeFault(c.pszPath), c.eFault);
    }
    EXPECT_EQ(m_log.back(), "/time.php endless body");
    std::string strError;
    // A path without its leading '/' is refused.
    EXPECT_FALSE(m_service.SetOption("stall", "version.php", strError));

    // Held until the bound while stalled; let go as soon as the stall is lifted.
    EXPECT_TRUE(m_service.HoldStalled("/version.php", std::chrono::milliseconds(1)));
    // The other thread may clear the stall before or during the hold; either way the hold ends
    // long before 20 s and returns false.
    std::thread lift([this] { Set("stall", ""); });
    EXPECT_FALSE(m_service.HoldStalled("/version.php", std::chrono::seconds(20)));
    lift.join();
    EXPECT_EQ(m_service.TakeFault("/version.php"), EWF_NONE);

    // A stopping service lets every held request go.
    Set("stall", "/version.php");
    // After Release, HoldStalled returns false at once even though a stall is set.
    m_service.Release();
    EXPECT_FALSE(m_service.HoldStalled("/version.php", std::chrono::seconds(20)));
    EXPECT_TRUE(m_service.IsReleased());
}

TEST_F(WebServiceSimTest, RedirectChainAnswers302Then307ThenAsUsual)
{
    Set("redirect-chain", "/version.php");
    // The listed path first answers 302 to a hop path, which answers 307 back with redirected=1.
    // The request carrying that field gets the usual version reply.
    const SWebReply first = m_service.Handle("/version.php", {});
    EXPECT_EQ(first.nStatus, 302);
    EXPECT_EQ(first.headers.at("Location"), "/sim/hop307/version.php");
    const SWebReply second = m_service.Handle("/sim/hop307/version.php", {});
    EXPECT_EQ(second.nStatus, 307);
    EXPECT_EQ(second.headers.at("Location"), "/version.php?redirected=1");
    const SWebReply last = m_service.Handle("/version.php", {{"redirected", "1"}});
    EXPECT_EQ(last.nStatus, 200);
    EXPECT_NE(last.strBody.find("kitemanagerversion"), std::string::npos);
}

TEST_F(WebServiceSimTest, AnswersDeviceRecordsByKind)
{
    // An unconfirmed cradle confirmation is answered with a type 2 frame that echoes the device
    // number and the nonce, 77.
    CSimRecord unconfirmed = Device(CSimRecord::ESRK_CRADLE_CONFIRMATION, kCradle, 0, 77);
    SParsedReply confirm(Index(unconfirmed));
    ASSERT_EQ(confirm.Type(), 2);
    const CSimRecord k = FrameOf(confirm);
    EXPECT_EQ(k.nKind, CSimRecord::ESRK_CONFIRM_CRADLE);
    EXPECT_EQ(k.nDevice, kCradle);
    EXPECT_EQ(k.nNonce, 77u);

    CSimRecord confirmed = unconfirmed;
    confirmed.nConfirmed = 1;
    // The same record marked confirmed gets type 5 instead.
    EXPECT_EQ(SParsedReply(Index(confirmed)).Type(), 5);

    SParsedReply subscription(
        Index(Device(CSimRecord::ESRK_SUBSCRIPTION_QUERY, kTransponder, 0, 1)));
    // A known transponder gets type 3 with result 1 and the table's fields; the empty activation
    // date comes back as an empty attribute.
    EXPECT_EQ(subscription.Type(), 3);
    EXPECT_EQ(subscription.Get("result"), "1");
    EXPECT_EQ(subscription.Get("owner"), "Anna Berg");
    EXPECT_EQ(subscription.Get("email"), "anna@example.org");
    EXPECT_EQ(subscription.Get("notification_email"), "1");
    EXPECT_EQ(subscription.Get("availablecredits"), "30");
    EXPECT_EQ(subscription.Get("activationdate"), "");
    // An unknown number, 42, still gets type 3, but with result 0.
    SParsedReply unknown(Index(Device(CSimRecord::ESRK_SUBSCRIPTION_QUERY, 42, 0, 1)));
    EXPECT_EQ(unknown.Type(), 3);
    EXPECT_EQ(unknown.Get("result"), "0");

    SParsedReply time(Index(Device(CSimRecord::ESRK_TIME_QUERY, kCradle, 5, 9)));
    ASSERT_EQ(time.Type(), 2);
    EXPECT_EQ(FrameOf(time).nKind, CSimRecord::ESRK_SET_CLOCK);
    // The clock frame carries kNow; the request's own time, 5, does not show in the answer.
    EXPECT_EQ(FrameOf(time).nTime, static_cast<std::uint32_t>(kNow));
}

TEST_F(WebServiceSimTest, RefusesWhatDoesNotDecodeOrAuthenticate)
{
    struct SCase
    {
        const char* pszName;
        Fields fields;
        const char* pszLog;
    };
    // Each failure gets type 4 with result 0. The log tells an absent or undecodable record apart
    // from one made with the wrong key.
    const SCase cases[] = {
        {"no data", {}, "/index.php no valid record -> type 4"},
        {"not Base64 of a frame", {{"data", "\r\nAAAA"}}, "/index.php no valid record -> type 4"},
        {"wrong key",
         {{"data", Relay(Device(CSimRecord::ESRK_SUBSCRIPTION_QUERY, kTransponder, 0, 1),
                         "another secret")}},
         "/index.php authentication failed -> type 4"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        SParsedReply reply(m_service.Handle("/index.php", c.fields));
        EXPECT_EQ(reply.Type(), 4);
        EXPECT_EQ(reply.Get("result"), "0");
        EXPECT_EQ(m_log.back(), c.pszLog);
    }
}

TEST_F(WebServiceSimTest, ActivationSetsTheNewEndAndUsesTheDaysUp)
{
    // A subscription still running gets the days added to its end.
    const std::uint32_t nEnd = static_cast<std::uint32_t>(kNow + 5 * kDay);
    // The subscription still runs 5 days, so its end moves to nEnd + 30 * 86400, and the frame
    // echoes nonce 31.
    SParsedReply reply(Index(Device(CSimRecord::ESRK_ACTIVATION_REQUEST, kTransponder, nEnd, 31)));
    ASSERT_EQ(reply.Type(), 2);
    const CSimRecord e = FrameOf(reply);
    EXPECT_EQ(e.nKind, CSimRecord::ESRK_SET_END_TIME);
    EXPECT_EQ(e.nNonce, 31u);
    EXPECT_EQ(e.nTime, nEnd + 30 * kDay);

    // A done record with another nonce changes nothing; the right one uses the days up.
    EXPECT_EQ(
        SParsedReply(Index(Device(CSimRecord::ESRK_ACTIVATION_DONE, kTransponder, e.nTime, 32)))
            .Type(),
        4);
    SParsedReply done(Index(Device(CSimRecord::ESRK_ACTIVATION_DONE, kTransponder, e.nTime, 31)));
    EXPECT_EQ(done.Type(), 3);
    EXPECT_EQ(done.Get("availablecredits"), "0");
    // The activation date is the service clock at the moment done arrives, i.e. kNow.
    EXPECT_EQ(done.Get("activationdate"), std::to_string(kNow));
    EXPECT_EQ(m_log.back(), "/index.php activation done 1234567, 30 days -> type 3");
    // Only once.
    EXPECT_EQ(
        SParsedReply(Index(Device(CSimRecord::ESRK_ACTIVATION_DONE, kTransponder, e.nTime, 31)))
            .Type(),
        4);
    // Nothing left to redeem now.
    EXPECT_EQ(
        SParsedReply(Index(Device(CSimRecord::ESRK_ACTIVATION_REQUEST, kTransponder, nEnd, 33)))
            .Type(),
        9);
}

TEST_F(WebServiceSimTest, ActivationOutcomesByScenario)
{
    struct SCase
    {
        const char* pszName;
        const char* pszSetting;
        const char* pszValue;
        std::uint32_t nTransponder;
        int nType;
    };
    // Each case sets one option on a fresh service and sends an activation request whose end is
    // 1000.
    const SCase cases[] = {
        {"expired: counts from now", "state", "1", kTransponder, 2},
        {"no account", "state", "1", 99, 9},
        {"no days", "state", "1", 7654321, 9},
        {"retry", "retry-activations", "1", kTransponder, 6},
        {"failing service", "fail-activations", "1", kTransponder, 9},
        {"no credits", "no-credits", "1", kTransponder, 9},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // A new service per case, so no setting or used-up day carries into the next case.
        CWebServiceSim service(kSecret, [] { return kNow; });
        std::string strError;
        ASSERT_TRUE(service.LoadAccounts(m_folder.File("accounts.tsv"), strError));
        ASSERT_TRUE(service.SetOption(c.pszSetting, c.pszValue, strError));
        const CSimRecord request =
            Device(CSimRecord::ESRK_ACTIVATION_REQUEST, c.nTransponder, 1000, 5);
        SParsedReply reply(service.Handle("/index.php", {{"data", Relay(request)}}));
        EXPECT_EQ(reply.Type(), c.nType);
        if (c.nType == 2)
        {
            // The end 1000 lies before kNow, so the new end counts from kNow: kNow + 30 * 86400.
            EXPECT_EQ(FrameOf(reply).nTime, static_cast<std::uint32_t>(kNow + 30 * kDay));
        }
        if (c.nType == 6)
        {
            // A retry answer (type 6) still carries the owner, and only one retry is given.
            EXPECT_EQ(reply.Get("owner"), "Anna Berg");
            // The retry is used up: the next request is served.
            EXPECT_EQ(SParsedReply(service.Handle("/index.php", {{"data", Relay(request)}})).Type(),
                      2);
        }
    }
}

TEST_F(WebServiceSimTest, StoresTheOwnerMessage)
{
    // A type 8 owner message for transponder 1234567. Its lastname holds an escaped quote, which
    // must arrive unescaped in the stored owner.
    const std::string strOwner =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><message type=\"8\" transponder=\"1234567\" "
        "firstname=\"Zo\xC3\xAB\" lastname=\"O&quot;Brien\" email=\"z@example.org\" "
        "phonenumber=\"123\" countrycode=\"31\" notification_email=\"0\" "
        "notification_text=\"1\" language=\"nl\"/>";
    SParsedReply reply(
        m_service.Handle("/ownerinfo.php",
                         {{"data", CXmlDocument::EncodeBase64(strOwner.data(), strOwner.size())}}));
    // The owner reply is type 4 with result 1.
    EXPECT_EQ(reply.Type(), 4);
    EXPECT_EQ(reply.Get("result"), "1");
    SAccount account;
    ASSERT_TRUE(m_service.GetAccount(kTransponder, account));
    // Stored as firstname, a space and lastname, with the non-ASCII bytes kept as sent; the
    // account's days stay at 30.
    EXPECT_EQ(account.strOwner, "Zo\xC3\xAB O\"Brien");
    EXPECT_EQ(account.strNotificationText, "1");
    EXPECT_EQ(account.nAvailableDays, 30);

    // A data field that does not hold a usable owner message gets result 0.
    SParsedReply bad(m_service.Handle("/ownerinfo.php", {{"data", "\r\nPGE+\r\n"}}));
    EXPECT_EQ(bad.Get("result"), "0");
}

TEST_F(WebServiceSimTest, ServesTheInstallerAndItsSignature)
{
    // Until SetInstaller is called there is nothing to serve, so the path answers 404.
    EXPECT_EQ(m_service.Handle(CWebServiceSim::kInstallerPath, {}).nStatus, 404);
    // The length 4 keeps the zero byte, which a plain C-string would cut off, so the test checks
    // the body byte for byte.
    std::ofstream(m_folder.File("setup.exe"), std::ios::binary) << std::string("MZ\0\1", 4);
    std::ofstream(m_folder.File("setup.sig")) << "signature";
    m_service.SetInstaller(m_folder.File("setup.exe"), m_folder.File("setup.sig"));
    const SWebReply installer = m_service.Handle(CWebServiceSim::kInstallerPath, {});
    EXPECT_EQ(installer.strBody, std::string("MZ\0\1", 4));
    EXPECT_EQ(installer.headers.at("X-Prefered-Filename"), "KiteManager_Setup.exe");
    const SWebReply signature =
        m_service.Handle(std::string(CWebServiceSim::kInstallerPath) + ".sig", {});
    EXPECT_EQ(signature.strBody, "signature");
}

TEST(AccountTableTest, RefusesBadFilesNamingTheLine)
{
    struct SCase
    {
        const char* pszText;
        const char* pszError;
    };
    const SCase cases[] = {
        {"transponder\tcolour\n1\tred\n", ":1: unknown column \"colour\""},
        {"transponder\tavailablecredits\n1\tmany\n", ":2: bad availablecredits \"many\""},
        {"owner\nAnna\n", ":2: no transponder number"},
        {"transponder\n1\t2\n", ":2: more fields than columns"},
    };
    CTempFolder folder;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszText);
        std::ofstream(folder.File("a.tsv")) << c.pszText;
        CAccountTable table;
        std::string strError;
        EXPECT_FALSE(table.Load(folder.File("a.tsv"), strError));
        EXPECT_NE(strError.find(c.pszError), std::string::npos) << strError;
    }
    CAccountTable table;
    std::string strError;
    // A missing file also fails; the same table is then reused for the successful load below.
    EXPECT_FALSE(table.Load(folder.File("missing.tsv"), strError));

    // The example shipped for the demo stays loadable.
    const char* pszSource = std::getenv("KITE_SOURCE_DIR");
    // The environment variable must name the source tree, or the example file cannot be found.
    ASSERT_NE(pszSource, nullptr);
    EXPECT_TRUE(table.Load(std::string(pszSource) + "/tools/kiteweb-sim/accounts.example.tsv",
                           strError))
        << strError;
    ASSERT_NE(table.Find(1234567), nullptr);
    // The shipped example must give transponder 1234567 365 days.
    EXPECT_EQ(table.Find(1234567)->nAvailableDays, 365);
}

TEST(KiteWebSimProgramTest, HelpDocumentsEveryOption)
{
    CSimProcess process;
    ASSERT_TRUE(process.Start(KITEWEB_SIM_PATH, {"--help"}));
    std::string strHelp;
    std::string strLine;
    // Reads until the output ends; ReadLine also stops after its 20 s wait with no new output.
    while (process.ReadLine(strLine))
        strHelp += strLine + "\n";
    for (const char* pszOption : {"--port",
                                  "--cert",
                                  "--key",
                                  "--accounts",
                                  "--secret",
                                  "--installer",
                                  "--installer-sig",
                                  "--signing-key",
                                  "--request-log",
                                  "--exit-with-parent",
                                  "--version",
                                  "--state",
                                  "--http-error",
                                  "--garbage",
                                  "--empty-body",
                                  "--redirect-loop",
                                  "--delay-ms",
                                  "--retry-activations",
                                  "--fail-activations",
                                  "--no-credits",
                                  "--time-offset",
                                  "--stall",
                                  "--endless-body",
                                  "--redirect-chain",
                                  "/sim/control"})
        EXPECT_NE(strHelp.find(pszOption), std::string::npos) << pszOption;
    const int nStatus = process.Stop();
    // Stop reaps the process; the status must show a normal exit with code 0.
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}

TEST(KiteWebSimProgramTest, EndlessBodiesStreamAsTheyAreToClientsThatAcceptCompression)
{
    CSimProcess process;
    // Both an ordinary page and the installer path are given endless bodies.
    ASSERT_TRUE(process.Start(KITEWEB_SIM_PATH, {"--endless-body", "/version.php,/kitemanager/"
                                                                   "KiteManager_Setup.exe"}));
    std::string strLine;
    ASSERT_TRUE(process.WaitForLine("listening on http://127.0.0.1:", strLine));
    httplib::Client client(strLine.substr(strLine.find("http://")));
    client.set_decompress(false); // count the bytes on the wire
    // A stalled stream ends after 5 s with fewer bytes than kEnough, and the test fails.
    client.set_read_timeout(5, 0);
    // A compressing server would turn the spaces into next to nothing: a stall, not a body
    // that keeps coming.
    constexpr std::size_t kEnough = std::size_t(4) << 20;
    for (const char* pszPath : {"/version.php", "/kitemanager/KiteManager_Setup.exe"})
    {
        SCOPED_TRACE(pszPath);
        std::size_t nReceived = 0;
        std::string strEncoding = "(no answer)";
        client.Get(
            pszPath, {{"Accept-Encoding", "br, gzip, deflate"}},
            [&](const httplib::Response& response)
            {
                // The server must send no Content-Encoding even though the request offers br, gzip
                // and deflate.
                strEncoding = response.get_header_value("Content-Encoding");
                return true;
            },
            [&](const char*, std::size_t nLength)
            {
                nReceived += nLength;
                // Returning false once kEnough bytes have come in ends the transfer.
                return nReceived < kEnough;
            });
        EXPECT_EQ(strEncoding, "");
        EXPECT_GE(nReceived, kEnough);
    }
}

TEST(KiteWebSimProgramTest, RefusesBadArgumentsAndStopsCleanlyOnSignal)
{
    CSimProcess bad;
    ASSERT_TRUE(bad.Start(KITEWEB_SIM_PATH, {"--http-error", "200"}));
    std::string strLine;
    // The refused option ends the program before it prints anything, so ReadLine finds the end of
    // output.
    EXPECT_FALSE(bad.ReadLine(strLine));
    const int nBad = bad.Stop();
    // Exit code 2 marks the refused arguments.
    EXPECT_TRUE(WIFEXITED(nBad) && WEXITSTATUS(nBad) == 2);

    CTempFolder folder;
    CSimProcess process;
    ASSERT_TRUE(process.Start(
        KITEWEB_SIM_PATH, {"--request-log", folder.File("requests.log"), "--exit-with-parent"}));
    ASSERT_TRUE(process.WaitForLine("listening on http://127.0.0.1:", strLine));
    // Stop sends SIGTERM first, and a normal start must then end with exit code 0.
    const int nStatus = process.Stop();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}
} // namespace
