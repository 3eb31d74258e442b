// The cradle thread against kite-cradle-sim on a private virtual cradle bus.
#include "cradle/D2XXCom.h"
#include "cradle/VirtualCradleBus.h"

#include "CradleTestSupport.h"
#include "SimulatedBus.h"
#include "messaging/MessageCodes.h"
#include "tools/kite-records/SimKeys.h"
#include "tools/kite-records/SimRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <vector>

using cradletest::CSimulatedBus;
using cradletest::CodesUntil;
using cradletest::Drain;
using cradletest::ReadString;
using cradletest::WaitFor;

namespace
{
using ByteVector = std::vector<std::uint8_t>;

// Fields in the order NextTransponderStatus reads them from an ECM_TRANSPONDER_STATUS message. The
// tests treat bit 0 of nType as the enabled bit and bits 2 to 4 as the model: model 3, enabled,
// gives 1 | 3 << 2 = 13.
struct CTransponderStatus
{
    std::uint32_t nNumber = 0;
    std::uint32_t nEnd = 0;
    std::uint8_t nType = 0;
    std::uint16_t nBattery = 0;
};

// The cradle thread of a program, with ticks that the test moves on by whole write slots.
struct CCradleLink
{
    // Members are built in declaration order, so centre, vLogs, bus and nOffset all exist before
    // com takes them. The tick source com is given is the monotonic clock plus nOffset, which lets
    // NextSlot move com's time forward without waiting.
    explicit CCradleLink(const std::string& strFolder)
        : bus(strFolder, [this](const std::string& strText) { vLogs.push_back(strText); }),
          com(centre, bus, [this] { return CD2XXCom::MonotonicTicks() + nOffset.load(); })
    {
    }
    // Closing com first stops the cradle thread before the bus and queue it uses are destroyed in
    // reverse member order.
    ~CCradleLink() { com.Close(); }

    // Makes the next write slot due now.
    void NextSlot() { nOffset += CD2XXCom::kWriteIntervalMs; }

    // One command message carrying a single 32-bit parameter; ownership passes to com, which
    // writes it in its next write slot.
    void Post(std::uint16_t nCode, std::uint32_t nParameter)
    {
        auto pMessage = std::make_unique<CMessage>(nCode);
        pMessage->PutLong(nParameter);
        com.Post(std::move(pMessage));
    }

    // Drains every message from centre and keeps only log texts, so status and record messages
    // queued so far are lost too. Tests call it and ignore the result to start a later check from
    // an empty queue.
    std::vector<std::string> Logs()
    {
        std::vector<std::string> logs;
        for (auto& pMessage : Drain(centre))
            if (pMessage->GetCode() == ECM_LOG)
                logs.push_back(ReadString(*pMessage));
        return logs;
    }

    // The next forwarded record, decoded with the simulators' secret.
    CSimRecord::ESimDecode NextForwarded(CSimRecord& record)
    {
        // When WaitFor gives nothing, the result is ESD_NOT_A_RECORD, so a caller's ASSERT_EQ
        // against ESD_OK fails instead of reading a null message.
        auto pMessage = WaitFor(centre, ECM_FORWARD_RECORD);
        if (!pMessage)
            return CSimRecord::ESD_NOT_A_RECORD;
        ByteVector frame;
        pMessage->GetBytes(frame);
        return CSimRecord::Decode(frame, CSimKeys::kDefaultSecret, record);
    }

    // Waits for the next transponder status and fills the fields in message order; false when none
    // came.
    bool NextTransponderStatus(CTransponderStatus& status)
    {
        auto pMessage = WaitFor(centre, ECM_TRANSPONDER_STATUS);
        if (!pMessage)
            return false;
        std::uint16_t nSecond = 0;
        pMessage->GetLong(status.nNumber)
            .GetLong(status.nEnd)
            .GetByte(status.nType)
            .GetWord(status.nBattery);
        // The report's trailing word is read so the whole message is consumed, but its value is
        // not checked by these tests.
        pMessage->GetWord(nSecond);
        return true;
    }

    // Declaration order here is the construction order the constructor relies on: com must stay
    // last.
    CZEBMessageQueue centre;
    std::vector<std::string> vLogs; // from the bus itself
    CVirtualCradleBus bus;
    // Atomic because the tick lambda loads it through com while NextSlot adds to it from the test
    // thread.
    std::atomic<std::uint32_t> nOffset{0};
    CD2XXCom com;
};

// CountDevices(false) counts only cradles but logs every device with its place in the list;
// CountDevices(true) counts the other bridge as well.
TEST(VirtualCradle, CountDevicesFindsTwoCradlesAmongThreeDevices)
{
    CSimulatedBus sim({"--cradles", "2", "--other-ftdi", "1"});
    CCradleLink link(sim.GetFolder());
    EXPECT_EQ(link.com.CountDevices(false), 2u);
    EXPECT_EQ(link.Logs(), (std::vector<std::string>{"Found device: TORVEN CRADLE (0)",
                                                     "Found device: TORVEN CRADLE (1)",
                                                     "Found device: FT232R USB UART (2)"}));
    EXPECT_EQ(link.com.CountDevices(true), 3u);
    // vLogs holds only what the bus itself logged, which here is nothing.
    EXPECT_TRUE(link.vLogs.empty());
}

// Another bridge listed before the cradles: the cradle chosen among those counted is the one
// opened, by its place in the whole list, and the other bridge is never opened.
TEST(VirtualCradle, ReopenOpensTheChosenCradleWhenAnotherBridgeIsListedFirst)
{
    // The list is bridge 0, cradle 1, cradle 2. Cradle 2 is given identifier 100077, and cradle 1
    // keeps 100001, the identifier the next test reads from a cradle given none.
    CSimulatedBus sim(
        {"--cradles", "2", "--cradle", "2:id=100077", "--other-ftdi", "1", "--other-ftdi-first"});
    CCradleLink link(sim.GetFolder());
    ASSERT_EQ(link.com.CountDevices(false), 2u);
    EXPECT_EQ(link.Logs(), (std::vector<std::string>{"Found device: FT232R USB UART (0)",
                                                     "Found device: TORVEN CRADLE (1)",
                                                     "Found device: TORVEN CRADLE (2)"}));
    struct SCase
    {
        std::uint32_t nCradle;
        const char* pszOpened;
        std::uint32_t nIdentifier;
    };
    // Reopen takes an index among counted cradles: cradle 1 maps to device 2 (identifier 100077)
    // and cradle 0 maps to device 1 (identifier 100001).
    for (const SCase& c :
         {SCase{1, "Opened device: 2", 100077}, SCase{0, "Opened device: 1", 100001}})
    {
        SCOPED_TRACE(c.pszOpened);
        ASSERT_TRUE(link.com.Reopen(c.nCradle));
        const std::vector<std::string> logs = link.Logs(); // posted before Reopen returns
        EXPECT_NE(std::find(logs.begin(), logs.end(), c.pszOpened), logs.end());
        auto pCradle = WaitFor(link.centre, ECM_CRADLE_STATUS);
        ASSERT_TRUE(pCradle);
        std::uint32_t nClock = 0, nIdentifier = 0;
        std::uint8_t nVersion = 0;
        // The cradle status reads clock, version, identifier in that order; only the identifier
        // tells which device was opened.
        pCradle->GetLong(nClock).GetByte(nVersion).GetLong(nIdentifier);
        EXPECT_EQ(nIdentifier, c.nIdentifier);
    }
    // No cradle beyond those counted is opened, whatever is listed there.
    EXPECT_FALSE(link.com.Reopen(2));
    // A refused Reopen leaves the thread stopped, even though one was running from the loop above.
    EXPECT_FALSE(link.com.IsRunning());
}

TEST(VirtualCradle, StatusFlowsAfterReopenAndAgainAfterUnplugAndPlug)
{
    CSimulatedBus sim({"--transponder", "1:number=777,model=3,end=1800000000,battery=100"});
    CCradleLink link(sim.GetFolder());
    ASSERT_EQ(link.com.CountDevices(false), 1u);
    ASSERT_TRUE(link.com.Reopen(0));
    EXPECT_TRUE(link.com.IsRunning());
    CTransponderStatus status;
    ASSERT_TRUE(link.NextTransponderStatus(status));
    EXPECT_EQ(status.nNumber, 777u);
    EXPECT_EQ(status.nEnd, 1800000000u);
    // Model 3 in bits 2 to 4 with the enabled bit set is 13.
    EXPECT_EQ(status.nType, 1 | 3 << 2);
    auto pCradle = WaitFor(link.centre, ECM_CRADLE_STATUS);
    ASSERT_TRUE(pCradle);
    std::uint32_t nClock = 0, nIdentifier = 0;
    std::uint8_t nVersion = 0;
    pCradle->GetLong(nClock).GetByte(nVersion).GetLong(nIdentifier);
    EXPECT_EQ(nIdentifier, 100001u);
    // The cradle's clock is checked against the wall clock, allowing 5 seconds of delay.
    EXPECT_NEAR(static_cast<double>(nClock), static_cast<double>(std::time(nullptr)), 5.0);

    // Once unplugged the cradle is no longer counted and cannot be reopened. Drain drops whatever
    // it reported before, so the status read after plugging it back is a new one.
    sim.Command("unplug 1");
    EXPECT_EQ(link.com.CountDevices(false), 0u);
    EXPECT_FALSE(link.com.Reopen(0));
    Drain(link.centre);

    sim.Command("plug 1");
    ASSERT_EQ(link.com.CountDevices(false), 1u);
    ASSERT_TRUE(link.com.Reopen(0));
    ASSERT_TRUE(link.NextTransponderStatus(status));
    EXPECT_EQ(status.nNumber, 777u);

    sim.Command("undock 1");
    // Two cradle statuses after the undock whatever was on its way has come; then cradle status
    // keeps coming and transponder status stops, over ten status periods.
    ASSERT_TRUE(WaitFor(link.centre, ECM_CRADLE_STATUS));
    ASSERT_TRUE(WaitFor(link.centre, ECM_CRADLE_STATUS));
    // The collected codes must hold ten cradle statuses and no transponder status at all.
    const std::vector<std::uint16_t> codes = CodesUntil(link.centre, ECM_CRADLE_STATUS, 10);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ECM_CRADLE_STATUS), 10);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ECM_TRANSPONDER_STATUS), 0);
}

// Another transponder docked in the same cradle while the line is open: the status that follows
// is the new one's, and "show" tells what the cradle holds.
TEST(VirtualCradle, SwapDocksAnotherTransponderThatShowTells)
{
    CSimulatedBus sim({"--transponder", "1:number=777,model=3,end=1800000000,battery=100"});
    CCradleLink link(sim.GetFolder());
    ASSERT_EQ(link.com.CountDevices(false), 1u);
    ASSERT_TRUE(link.com.Reopen(0));
    CTransponderStatus status;
    ASSERT_TRUE(link.NextTransponderStatus(status));
    EXPECT_EQ(status.nNumber, 777u);

    // The swap names only some settings; the unnamed battery setting is kept from the transponder
    // it replaces.
    sim.Send("swap 1 number=888,model=2,enabled=0,end=1700000000");
    ASSERT_TRUE(sim.WaitForOutput("swap 1: done"));
    // Statuses of transponder 777 may still be queued; dropping them makes the next status the new
    // transponder's.
    Drain(link.centre);
    ASSERT_TRUE(link.NextTransponderStatus(status));
    EXPECT_EQ(status.nNumber, 888u);
    EXPECT_EQ(status.nEnd, 1700000000u);
    // With enabled=0 and model 2, the type is 0 | 2 << 2 = 8.
    EXPECT_EQ(status.nType, 0 | 2 << 2);
    EXPECT_EQ(status.nBattery, 100u); // settings not named stay

    sim.Send("show 1");
    EXPECT_TRUE(sim.WaitForOutput(
        "show 1: docked=1 number=888 model=2 enabled=0 end=1700000000 battery=100"));
    // Undocking empties the cradle but "show" still reports the last transponder's number.
    sim.Command("undock 1");
    sim.Send("show 1");
    EXPECT_TRUE(sim.WaitForOutput("show 1: docked=0 number=888"));

    // A bad setting changes nothing.
    sim.Send("swap 1 number=999,colour=red");
    // The unknown setting "colour" rejects the whole swap, so the number stays 888 rather than
    // becoming 999.
    EXPECT_TRUE(sim.WaitForOutput("swap needs a cradle and settings"));
    sim.Send("show 1");
    EXPECT_TRUE(sim.WaitForOutput("show 1: docked=0 number=888"));
}

// Counting finds the cradle, then it is unplugged before the open, so Reopen fails on the open
// itself.
TEST(VirtualCradle, OpenOfAnUnpluggedCradleFailsWithItsStatus)
{
    CSimulatedBus sim({});
    CCradleLink link(sim.GetFolder());
    ASSERT_EQ(link.com.CountDevices(false), 1u);
    sim.Command("unplug 1");
    // Clears the "Found device" lines so the check below sees only the open attempt; status 2 is
    // what the bus answers for an unplugged device.
    link.Logs();
    EXPECT_FALSE(link.com.Reopen(0));
    EXPECT_FALSE(link.com.IsRunning());
    EXPECT_EQ(link.Logs(), (std::vector<std::string>{"Opening device: 0",
                                                     "Failed to open device: 0, status 2"}));
}

// Commands become records for the web service that the simulated service can check.
TEST(VirtualCradle, CommandsAreAnsweredWithRecordsForTheWebService)
{
    // The cradle's clock runs 60 seconds behind, which the time query record must carry.
    CSimulatedBus sim(
        {"--cradle", "1:id=12345,skew=-60", "--transponder", "1:number=1234567,end=1800000000"});
    CCradleLink link(sim.GetFolder());
    ASSERT_EQ(link.com.CountDevices(false), 1u);
    ASSERT_TRUE(link.com.Reopen(0));

    struct CCase
    {
        std::uint16_t nCode;
        std::uint32_t nParameter;
        CSimRecord::ESimRecordKind nKind;
        std::uint32_t nDevice;
    };
    // Each command's parameter comes back as the record's device: a transponder number for
    // subscription and activation, the cradle identifier for the two cradle commands.
    const CCase cases[] = {
        {ECRM_REQUEST_SUBSCRIPTION, 1234567, CSimRecord::ESRK_SUBSCRIPTION_QUERY, 1234567},
        {ECRM_CONFIRM_CRADLE, 12345, CSimRecord::ESRK_CRADLE_CONFIRMATION, 12345},
        {ECRM_SET_CRADLE_TIME, 12345, CSimRecord::ESRK_TIME_QUERY, 12345},
        {ECRM_ACTIVATE_TRANSPONDER, 1234567, CSimRecord::ESRK_ACTIVATION_REQUEST, 1234567},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.nCode);
        // Makes the write slot due now so the posted command goes out without waiting a real write
        // interval.
        link.NextSlot();
        link.Post(c.nCode, c.nParameter);
        CSimRecord record;
        ASSERT_EQ(link.NextForwarded(record), CSimRecord::ESD_OK);
        EXPECT_EQ(record.nKind, c.nKind);
        EXPECT_EQ(record.nDevice, c.nDevice);
        // The skew of -60 shows here: the record's time is within 5 seconds of now minus 60.
        if (c.nKind == CSimRecord::ESRK_TIME_QUERY)
        {
            EXPECT_NEAR(static_cast<double>(record.nTime),
                        static_cast<double>(std::time(nullptr) - 60), 5.0);
        }
        // Both transponder records carry its current end time.
        if (c.nKind == CSimRecord::ESRK_SUBSCRIPTION_QUERY ||
            c.nKind == CSimRecord::ESRK_ACTIVATION_REQUEST)
        {
            EXPECT_EQ(record.nTime, 1800000000u);
        }
    }
}

TEST(VirtualCradle, ActivationAppliesTheEndTimeTheWebServiceSends)
{
    CSimulatedBus sim({"--transponder", "1:number=1234567,end=1800000000"});
    CCradleLink link(sim.GetFolder());
    ASSERT_EQ(link.com.CountDevices(false), 1u);
    ASSERT_TRUE(link.com.Reopen(0));
    link.NextSlot();
    link.Post(ECRM_ACTIVATE_TRANSPONDER, 1234567);
    CSimRecord request;
    ASSERT_EQ(link.NextForwarded(request), CSimRecord::ESD_OK);
    ASSERT_EQ(request.nKind, CSimRecord::ESRK_ACTIVATION_REQUEST);

    // A forged answer (another secret) and a replayed one (another nonce) change nothing.
    CSimRecord answer;
    answer.nKind = CSimRecord::ESRK_SET_END_TIME;
    answer.nDevice = 1234567;
    answer.nTime = 1900000000;
    // The right secret with the wrong nonce is "ignored". The next answer has the right nonce but
    // a different secret and is "refused". Neither changes the end time.
    answer.nNonce = request.nNonce + 1;
    link.NextSlot();
    link.com.QueueBytes(answer.Encode(CSimKeys::kDefaultSecret));
    ASSERT_TRUE(sim.WaitForOutput("ignored"));
    answer.nNonce = request.nNonce;
    link.NextSlot();
    link.com.QueueBytes(answer.Encode("another secret"));
    ASSERT_TRUE(sim.WaitForOutput("refused"));
    CTransponderStatus status;
    // Statuses queued before the refused answers are dropped, so the status read shows the end
    // time as it stands afterwards.
    Drain(link.centre);
    ASSERT_TRUE(link.NextTransponderStatus(status));
    EXPECT_EQ(status.nEnd, 1800000000u);

    link.NextSlot();
    // Right secret and the request's own nonce: the program forwards an activation-done record
    // with the new end, and the status shows it.
    link.com.QueueBytes(answer.Encode(CSimKeys::kDefaultSecret));
    CSimRecord done;
    ASSERT_EQ(link.NextForwarded(done), CSimRecord::ESD_OK);
    EXPECT_EQ(done.nKind, CSimRecord::ESRK_ACTIVATION_DONE);
    EXPECT_EQ(done.nTime, 1900000000u);
    ASSERT_TRUE(link.NextTransponderStatus(status));
    EXPECT_EQ(status.nEnd, 1900000000u);
}

// The transponder's enabled bit follows its end time: ahead is enabled, passed is not, and
// "enabled=0" forces a disabled transponder until the web service gives it a new end time.
TEST(VirtualCradle, EnabledBitFollowsTheEndTimeAndARenewalEnables)
{
    const auto nNow = static_cast<std::uint32_t>(std::time(nullptr));
    struct CCase
    {
        const char* pszSettings; //!< after the number
        std::uint32_t nEnd;
        bool bEnabledBefore;
        std::uint32_t nNewEnd;
        bool bEnabledAfter;
    };
    // Columns are: extra settings, end, enabled before, new end, enabled after. An end a day ahead
    // is enabled unless enabled=0 forces it off. Any renewal ahead enables, and a renewal to an
    // hour ago leaves the transponder disabled.
    const CCase cases[] = {
        {"", nNow + 86400, true, nNow + 31 * 86400, true},
        {"", nNow - 86400, false, nNow + 29 * 86400, true},
        {",enabled=1", nNow - 86400, false, nNow + 29 * 86400, true},
        {",enabled=0", nNow - 86400, false, nNow + 29 * 86400, true},
        {",enabled=0", nNow + 86400, false, nNow + 31 * 86400, true},
        {"", nNow + 86400, true, nNow - 3600, false},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.pszSettings) + " end " + std::to_string(c.nEnd));
        // For example "1:number=1234567,enabled=0,end=" followed by the end, so the settings come
        // between the number and the end.
        CSimulatedBus sim({"--transponder", "1:number=1234567" + std::string(c.pszSettings) +
                                                ",end=" + std::to_string(c.nEnd)});
        CCradleLink link(sim.GetFolder());
        ASSERT_EQ(link.com.CountDevices(false), 1u);
        ASSERT_TRUE(link.com.Reopen(0));
        CTransponderStatus status;
        ASSERT_TRUE(link.NextTransponderStatus(status));
        EXPECT_EQ((status.nType & 1) != 0, c.bEnabledBefore);

        link.NextSlot();
        link.Post(ECRM_ACTIVATE_TRANSPONDER, 1234567);
        CSimRecord request;
        ASSERT_EQ(link.NextForwarded(request), CSimRecord::ESD_OK);
        CSimRecord answer;
        answer.nKind = CSimRecord::ESRK_SET_END_TIME;
        answer.nDevice = 1234567;
        answer.nTime = c.nNewEnd;
        answer.nNonce = request.nNonce;
        link.NextSlot();
        link.com.QueueBytes(answer.Encode(CSimKeys::kDefaultSecret));
        CSimRecord done;
        ASSERT_EQ(link.NextForwarded(done), CSimRecord::ESD_OK);
        ASSERT_EQ(done.nKind, CSimRecord::ESRK_ACTIVATION_DONE);
        ASSERT_TRUE(link.NextTransponderStatus(status));
        EXPECT_EQ(status.nEnd, c.nNewEnd);
        EXPECT_EQ((status.nType & 1) != 0, c.bEnabledAfter);
        // No model is named in the settings, so the model read back, 1, is the one the simulator
        // gives by default, and renewal must keep it.
        EXPECT_EQ(status.nType >> 2 & 7, 1); // the model stays
    }
}

TEST(VirtualCradle, ProgrammingABlankBridgeMakesItACradle)
{
    // A blank bridge is not counted as a cradle but is counted among all devices.
    CSimulatedBus sim({"--cradles", "0", "--blank-bridge"});
    CCradleLink link(sim.GetFolder());
    EXPECT_EQ(link.com.CountDevices(false), 0u);
    ASSERT_EQ(link.com.CountDevices(true), 1u);
    link.Logs();
    // The first run programs the memory but returns false and leaves the device neither open nor
    // running; a recount is needed before it is listed as a cradle.
    EXPECT_FALSE(link.com.ProgramDevice());
    EXPECT_FALSE(link.com.IsOpened());
    EXPECT_FALSE(link.com.IsRunning());
    EXPECT_EQ(link.Logs(), (std::vector<std::string>{"Opening device: 0", "Programmed device: 0"}));

    ASSERT_EQ(link.com.CountDevices(false), 1u);
    EXPECT_EQ(link.Logs(), std::vector<std::string>{"Found device: TORVEN CRADLE (0)"});
    // Programmed now: the next programming run leaves the memory alone and starts the thread.
    EXPECT_TRUE(link.com.ProgramDevice());
    EXPECT_TRUE(link.com.IsRunning());
    EXPECT_TRUE(WaitFor(link.centre, ECM_CRADLE_STATUS));
}

TEST(VirtualCradle, ASecondOpenOfTheSameCradleIsRefused)
{
    CSimulatedBus sim({});
    CCradleLink first(sim.GetFolder());
    // Two links share one bus folder. After the first opens the cradle, the second's open fails,
    // and its last log gives status 3.
    CCradleLink second(sim.GetFolder());
    ASSERT_EQ(first.com.CountDevices(false), 1u);
    ASSERT_EQ(second.com.CountDevices(false), 1u);
    ASSERT_TRUE(first.com.Open(0));
    second.Logs();
    EXPECT_FALSE(second.com.Open(0));
    EXPECT_EQ(second.Logs().back(), "Failed to open device: 0, status 3");
}
} // namespace
