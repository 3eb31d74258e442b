/*
 * Tests for CD2XXCom, run against CFakeLibrary, a fake of the D2XX library that records line
 * settings, timed writes and programmed memory. Each test makes a CZEBMessageQueue as the centre
 * that receives the class's log messages. It makes a library from a CDeviceScript and a CD2XXCom
 * bound to both, often sharing one tick lambda so that pacing can be checked tick by tick. Pacing
 * tests call WriteStep directly after Open. Worker tests call CountDevices, then Reopen, and wait
 * for the fake to record writes. Device tests check the results and the log text that Logs
 * collects from the centre.
 */
#include "cradle/D2XXCom.h"

#include "CradleTestSupport.h"
#include "FakeD2XX.h"
#include "crash/FaultTrigger.h"
#include "framework/ProductPackage.h"
#include "messaging/MessageCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using cradletest::CDeviceScript;
using cradletest::CFakeLibrary;
using cradletest::Drain;
using cradletest::ReadString;

namespace
{
using ByteVector = std::vector<std::uint8_t>;

// Builds a frame of exactly nCharacters bytes: STX first, ETX last, '0' in between, so Frame(20)
// has 18 filler bytes. Every caller passes 6 or more, so the STX and ETX bytes are distinct.
ByteVector Frame(std::size_t nCharacters)
{
    ByteVector frame(nCharacters, '0');
    frame.front() = 0x02;
    frame.back() = 0x03;
    return frame;
}

// Drains the whole centre and keeps only the ECM_LOG texts. Messages with any other code are
// discarded, so a bare call such as Logs(centre) also serves to clear logs from earlier steps.
std::vector<std::string> Logs(CZEBMessageQueue& centre)
{
    std::vector<std::string> logs;
    for (auto& pMessage : Drain(centre))
        if (pMessage->GetCode() == ECM_LOG)
            logs.push_back(ReadString(*pMessage));
    return logs;
}

// The centre's request for transponder 1234567's subscription.
void PostSubscriptionRequest(CD2XXCom& com)
{
    auto pCommand = std::make_unique<CMessage>(ECRM_REQUEST_SUBSCRIPTION);
    pCommand->PutLong(1234567u);
    com.Post(std::move(pCommand));
}

// Memory contents the fake reports for a cradle that needs no programming. The ProgramDevice cases
// change one field so it differs, and what gets written is expected to equal this again.
CD2XXProgramData ProgrammedCradle()
{
    CD2XXProgramData data;
    data.strDescription = "TORVEN CRADLE";
    data.strManufacturer = "Torven";
    data.strManufacturerId = "KS";
    data.strSerialNumber = "KS000123";
    data.nMaxPower = 500;
    data.bRIsD2XX = true;
    return data;
}

// The write step against injected ticks: which bytes go out at which tick.
TEST(D2XXComPacing, WritesOneFrameEveryTwoSecondsAtMost256Bytes)
{
    // One expected write: the tick offset from nStart and the number of bytes written.
    struct CWrite
    {
        std::uint32_t nTick;
        std::size_t nBytes;
    };
    struct CCase
    {
        const char* pszName;
        std::uint32_t nStart; // tick at construction
        std::vector<ByteVector> queued;
        std::vector<CWrite> writes; // ticks relative to the start
    };
    // 300 bytes with ETX only at the end, so the first 256-byte write carries no ETX and the
    // second write carries the remaining 44 (256 + 44 = 300).
    ByteVector longFrame = Frame(300);
    // No write happens before start + 2000, and writes come at most one per 2000 ticks. In the
    // wrap case the start is 0xFFFFF000, 4096 ticks before the counter wraps, so the run crosses
    // zero. The unsigned subtraction at the check still gives offsets 2000 and 4000 only if the
    // pacing also uses the wrapping difference.
    const CCase cases[] = {
        {"three frames queued together",
         0,
         {Frame(20), Frame(26), Frame(30)},
         {{2000, 20}, {4000, 26}, {6000, 30}}},
        {"a run without ETX goes as 256 then 44",
         0,
         {ByteVector(300, 'A')},
         {{2000, 256}, {4000, 44}}},
        {"a frame longer than 256 bytes", 0, {longFrame}, {{2000, 256}, {4000, 44}}},
        {"the tick count wraps", 0xFFFFF000u, {Frame(10), Frame(12)}, {{2000, 10}, {4000, 12}}},
        {"nothing queued", 0, {}, {}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        std::uint32_t nTick = c.nStart;
        CZEBMessageQueue centre;
        // The fake and the class read the same nTick, so each recorded write carries the tick at
        // which WriteStep made it.
        CFakeLibrary library({}, [&] { return nTick; });
        CD2XXCom com(centre, library, [&] { return nTick; });
        ASSERT_TRUE(com.Open(0));
        for (const ByteVector& bytes : c.queued)
            com.QueueBytes(bytes);
        // 9001 calls, one per tick. The longest case needs only writes at 2000, 4000 and 6000, so
        // any extra or early write shows up in the comparison.
        for (std::uint32_t n = 0; n <= 9000; ++n)
        {
            nTick = c.nStart + n;
            com.WriteStep();
        }
        std::vector<std::pair<std::uint32_t, std::size_t>> actual, expected;
        for (const auto& [nAt, bytes] : library.m_record.writes)
            actual.emplace_back(nAt - c.nStart, bytes.size());
        for (const CWrite& write : c.writes)
            expected.emplace_back(write.nTick, write.nBytes);
        EXPECT_EQ(actual, expected);
        // Everything queued has gone out by tick 9000, and the empty case leaves nothing pending.
        EXPECT_EQ(com.GetPendingBytes(), 0u);
    }
}

// Two frames in one QueueBytes call must become two writes, each ending at its own ETX, rather
// than one 14-byte write.
TEST(D2XXComPacing, ConcatenatedBytesAreSplitAfterEachEtx)
{
    std::uint32_t nTick = 0;
    CZEBMessageQueue centre;
    CFakeLibrary library({}, [&] { return nTick; });
    CD2XXCom com(centre, library, [&] { return nTick; });
    ASSERT_TRUE(com.Open(0));
    ByteVector two = Frame(8);
    const ByteVector second = Frame(6);
    two.insert(two.end(), second.begin(), second.end());
    com.QueueBytes(two);
    for (nTick = 2000; nTick <= 4000; nTick += 2000)
        com.WriteStep();
    ASSERT_EQ(library.m_record.writes.size(), 2u);
    EXPECT_EQ(library.m_record.writes[0].second, Frame(8));
    EXPECT_EQ(library.m_record.writes[1].second, second);
}

// A service that answers every poll with frames can only fill the queue up to its bound: what
// would pass it is dropped whole, logged, and the frames already queued still go out in order.
TEST(D2XXComPacing, OutgoingQueueIsBounded)
{
    // The cases sit on the bound: kLimit - 100 plus 100 is exactly kLimit and is accepted, while
    // kLimit - 100 plus 101 passes it by one, so that whole frame is dropped and pending stays at
    // kLimit - 100. A single frame of kLimit + 1 is dropped even into an empty queue, and the
    // 20-byte frame after it is still taken.
    constexpr std::size_t kLimit = CD2XXCom::kMaxOutgoingBytes;
    struct CCase
    {
        const char* pszName;
        std::vector<std::size_t> queued; // frame sizes, queued in this order
        std::size_t nPending;            // bytes waiting afterwards
        std::vector<std::string> logs;
    };
    const std::string strDropped = "Cradle output queue full: frames of ";
    const CCase cases[] = {
        {"up to the bound", {kLimit - 100, 100}, kLimit, {}},
        {"one byte past it",
         {kLimit - 100, 101},
         kLimit - 100,
         {strDropped + "101 bytes dropped"}},
        {"a single reply larger than the bound",
         {kLimit + 1, 20},
         20,
         {strDropped + std::to_string(kLimit + 1) + " bytes dropped"}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        std::uint32_t nTick = 0;
        CZEBMessageQueue centre;
        CFakeLibrary library({}, [&] { return nTick; });
        CD2XXCom com(centre, library, [&] { return nTick; });
        ASSERT_TRUE(com.Open(0));
        // Clears the open logs so that only drop messages remain to compare.
        Logs(centre);
        for (std::size_t nSize : c.queued)
            com.QueueBytes(Frame(nSize));
        EXPECT_EQ(com.GetPendingBytes(), c.nPending);
        EXPECT_EQ(Logs(centre), c.logs);
    }

    // A flood: many replies in a row never hold more than the bound, and once the cradle has
    // taken what was queued, new frames are queued again.
    std::uint32_t nTick = 0;
    CZEBMessageQueue centre;
    CFakeLibrary library({}, [&] { return nTick; });
    CD2XXCom com(centre, library, [&] { return nTick; });
    ASSERT_TRUE(com.Open(0));
    // 1000 frames of 200 bytes; the check after each one shows the queue never holds more than the
    // bound.
    for (int n = 0; n < 1000; ++n)
    {
        com.QueueBytes(Frame(200));
        ASSERT_LE(com.GetPendingBytes(), kLimit);
    }
    // Advances by one write interval per WriteStep until the queue is empty. Each 200-byte frame
    // is under 256 bytes and goes out whole, so the write count equals the number of frames that
    // fit, kLimit / 200.
    for (nTick = 0; com.GetPendingBytes() != 0; nTick += CD2XXCom::kWriteIntervalMs)
        com.WriteStep();
    EXPECT_EQ(library.m_record.writes.size(), kLimit / 200);
    // After the queue has emptied, a new frame is accepted again instead of being dropped.
    com.QueueBytes(Frame(30));
    EXPECT_EQ(com.GetPendingBytes(), 30u);
}

TEST(D2XXCom, CommandsWhileClosedProduceNoBytes)
{
    std::uint32_t nTick = 0;
    CZEBMessageQueue centre;
    CFakeLibrary library({}, [&] { return nTick; });
    CD2XXCom com(centre, library, [&] { return nTick; });
    PostSubscriptionRequest(com); // the thread is stopped: destroyed at once
    com.QueueBytes(Frame(20));    // closed: discarded
    // Nothing was kept while closed: no pending messages and no pending bytes.
    EXPECT_EQ(com.GetCount(), 0u);
    EXPECT_EQ(com.GetPendingBytes(), 0u);
    ASSERT_TRUE(com.Open(0));
    // Twenty steps past the first write slot after opening still produce no write, so the frame
    // queued while closed was not held back for later.
    for (nTick = 0; nTick <= 10000; nTick += 500)
        com.WriteStep();
    EXPECT_TRUE(library.m_record.writes.empty());
}

TEST(D2XXCom, OpenConfiguresTheLineAndLogs)
{
    CZEBMessageQueue centre;
    CFakeLibrary library({});
    CD2XXCom com(centre, library);
    ASSERT_TRUE(com.Open(0));
    EXPECT_TRUE(com.IsOpened());
    // Open sets the line to 4800 baud with break turned off.
    EXPECT_EQ(library.m_record.nBaudRate, 4800u);
    EXPECT_TRUE(library.m_record.bBreakOff);
    EXPECT_EQ(Logs(centre), (std::vector<std::string>{"Opening device: 0", "Opened device: 0"}));

    // The failed open logs the status as its number, here 3.
    CDeviceScript failing;
    failing.nOpen = FT_DEVICE_NOT_OPENED;
    CFakeLibrary busy(failing);
    CD2XXCom other(centre, busy);
    EXPECT_FALSE(other.Open(1));
    EXPECT_FALSE(other.IsOpened());
    EXPECT_EQ(Logs(centre), (std::vector<std::string>{"Opening device: 1",
                                                      "Failed to open device: 1, status 3"}));
}

// The worker sleeps until there is work: a posted command is written as soon as its slot is due.
TEST(D2XXCom, WorkerWakesForAPostedCommand)
{
    // Atomic because the worker thread reads the tick while the test thread sets it.
    std::atomic<std::uint32_t> nTick{0};
    auto fnTicks = [&] { return nTick.load(); };
    CZEBMessageQueue centre;
    CFakeLibrary library({}, fnTicks);
    CD2XXCom com(centre, library, fnTicks);
    // CountDevices comes before Reopen, as in the fault test.
    ASSERT_EQ(com.CountDevices(false), 1u);
    ASSERT_TRUE(com.Reopen(0));
    // Moving the tick to 2000 makes the first write slot due, so the write can happen as soon as
    // the worker wakes for the command.
    nTick = 2000;
    PostSubscriptionRequest(com);
    ASSERT_TRUE(library.m_record.WaitForWrites(1));
    com.Close();
    EXPECT_FALSE(com.IsOpened());
    // Holds the record's lock while reading writes, because the fake records from the worker
    // thread.
    std::lock_guard guard(library.m_record.lock);
    EXPECT_EQ(library.m_record.writes[0].second, cradletest::Bytes("\x02"
                                                                   "48E70108028000620A87D61200"
                                                                   "\x03"));
}

#if defined(KITE_TEST_HOOKS)
// The crash report needs the package for its system information.
class D2XXComFault : public testing::Test
{
protected:
    // Points the global package at this fixture's package and clears it after each test, so the
    // crash report can read system information only while the test runs.
    void SetUp() override { g_pPackage = &m_package; }
    void TearDown() override { g_pPackage = nullptr; }

    CProductPackage m_package;
};

// A fault on the worker ends the worker alone: the centre gets one crash report naming it,
// and the cradle can be opened again and used afterwards.
TEST_F(D2XXComFault, FaultOnTheWorkerIsReportedAndTheCradleReopens)
{
    std::atomic<std::uint32_t> nTick{0};
    auto fnTicks = [&] { return nTick.load(); };
    CZEBMessageQueue centre;
    CFakeLibrary library({}, fnTicks);
    CD2XXCom com(centre, library, fnTicks);
    ASSERT_EQ(com.CountDevices(false), 1u);
    // The fault is armed before Reopen, so it fires on the worker thread that Reopen starts.
    dbg::ArmFault(dbg::EFAULT_CRADLE);
    ASSERT_TRUE(com.Reopen(0));

    std::vector<std::string> reports;
    // WaitFor drops messages that are not logs, and this loop skips logs without the
    // access-violation text. A null result means 10 seconds passed with no report, and the test
    // fails.
    while (reports.empty())
    {
        std::unique_ptr<CMessage> pLog = cradletest::WaitFor(centre, ECM_LOG);
        ASSERT_NE(pLog, nullptr) << "no crash report from the cradle worker";
        if (const std::string strText = ReadString(*pLog);
            strText.find("an Access Violation") != std::string::npos)
            reports.push_back(strText);
    }
    EXPECT_NE(reports.front().find("0xc0000005"), std::string::npos) << reports.front();

    // After the worker's fault, Reopen succeeds and a command is written again.
    ASSERT_TRUE(com.Reopen(0));
    nTick = 2000;
    PostSubscriptionRequest(com);
    EXPECT_TRUE(library.m_record.WaitForWrites(1));
    com.Close();
    // Logs gathered after Close must not hold a second crash report for the same fault.
    for (const std::string& strText : Logs(centre))
        EXPECT_EQ(strText.find("an Access Violation"), std::string::npos) << "a second report";
}
#endif

TEST(D2XXCom, CountDevicesLogsEveryDeviceAndCountsCradles)
{
    CDeviceScript script;
    // The description at index 2 has a trailing space and is not counted as a cradle, so the count
    // is an exact match. With false only the two exact matches count; with true all four devices
    // count. Every device is logged with its index either way.
    script.descriptions = {"TORVEN CRADLE", "FT232R USB UART", "TORVEN CRADLE ", "TORVEN CRADLE"};
    CZEBMessageQueue centre;
    CFakeLibrary library(script);
    CD2XXCom com(centre, library);
    EXPECT_EQ(com.CountDevices(false), 2u);
    EXPECT_EQ(Logs(centre), (std::vector<std::string>{"Found device: TORVEN CRADLE (0)",
                                                      "Found device: FT232R USB UART (1)",
                                                      "Found device: TORVEN CRADLE  (2)",
                                                      "Found device: TORVEN CRADLE (3)"}));
    EXPECT_EQ(com.CountDevices(true), 4u);
}

TEST(D2XXCom, ProgramDevice)
{
    // One ProgramDevice scenario: a change to the script, the expected result (which also decides
    // IsOpened and IsRunning), whether memory was written, and the last log line.
    struct CCase
    {
        const char* pszName;
        std::function<void(CDeviceScript&)> fnScript;
        bool bResult;
        bool bProgrammed;
        std::string strLastLog;
    };
    // Only the already-programmed cradle returns true and stays open and running. When any
    // identity field differs, the memory is written and the call returns false. When programming
    // or the port cycle fails, the write is still recorded but the status is logged. An unreadable
    // memory or a failed open writes nothing.
    const CCase cases[] = {
        {"already programmed", [](CDeviceScript&) {}, true, false, "Opened device: 0"},
        {"other description", [](CDeviceScript& s) { s.eeprom.strDescription = "FT232R USB UART"; },
         false, true, "Programmed device: 0"},
        {"serial port driver", [](CDeviceScript& s) { s.eeprom.bRIsD2XX = false; }, false, true,
         "Programmed device: 0"},
        {"other power", [](CDeviceScript& s) { s.eeprom.nMaxPower = 90; }, false, true,
         "Programmed device: 0"},
        {"other manufacturer", [](CDeviceScript& s) { s.eeprom.strManufacturer = "FTDI"; }, false,
         true, "Programmed device: 0"},
        {"memory unreadable", [](CDeviceScript& s) { s.nEeRead = FT_EEPROM_READ_FAILED; }, false,
         false, "Failed to program device: reading the memory, status 11"},
        {"programming fails",
         [](CDeviceScript& s) { s.eeprom.nMaxPower = 90, s.nEeProgram = FT_EEPROM_WRITE_FAILED; },
         false, true, "Failed to program device: status 12"},
        {"port cycle fails",
         [](CDeviceScript& s) { s.eeprom.nMaxPower = 90, s.nCycle = FT_IO_ERROR; }, false, true,
         "Failed to program device: status 4"},
        {"open fails", [](CDeviceScript& s) { s.nOpen = FT_DEVICE_NOT_FOUND; }, false, false,
         "Failed to open device: 0, status 2"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CDeviceScript script;
        script.eeprom = ProgrammedCradle();
        c.fnScript(script);
        CZEBMessageQueue centre;
        CFakeLibrary library(script);
        CD2XXCom com(centre, library);
        // The default script lists one device.
        ASSERT_EQ(com.CountDevices(true), 1u);
        Logs(centre);
        EXPECT_EQ(com.ProgramDevice(), c.bResult);
        EXPECT_EQ(com.IsOpened(), c.bResult);
        EXPECT_EQ(com.IsRunning(), c.bResult);
        const auto logs = Logs(centre);
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.front(), "Opening device: 0");
        EXPECT_EQ(logs.back(), c.strLastLog);
        ASSERT_EQ(library.m_record.programmed.size(), c.bProgrammed ? 1u : 0u);
        if (c.bProgrammed)
        {
            // The identity is written; what identifies the chip is kept.
            CD2XXProgramData expected = ProgrammedCradle();
            // Whatever field the case changed, the memory written equals the full cradle identity.
            EXPECT_EQ(library.m_record.programmed[0], expected);
        }
        // Closes before the next case, since a true result leaves the device open.
        com.Close();
    }
}

// Programmer mode writes only the one bridge that is new or already a cradle; another device of
// the owner's is never opened, and with two candidates nothing is written.
TEST(D2XXCom, ProgramDeviceChoosesTheOneNewBridgeOrNone)
{
    struct CCase
    {
        std::vector<std::string> descriptions;
        std::vector<std::string> expectedLogs;
    };
    // "FT232R USB UART" and an empty description count as new bridges and "USB-RS485 Cable" does
    // not. A cradle plus a new bridge makes two candidates, so nothing is written. Only the case
    // with a single candidate opens it, at index 1.
    const CCase cases[] = {
        {{"USB-RS485 Cable", "FT232R USB UART"}, {"Opening device: 1", "Programmed device: 1"}},
        {{"USB-RS485 Cable", ""}, {"Opening device: 1", "Programmed device: 1"}},
        {{"FT232R USB UART", "USB-RS485 Cable", "FT232R USB UART"},
         {"Failed to program device: 2 bridges could be programmed; attach only the one to "
          "program"}},
        {{"TORVEN CRADLE", "FT232R USB UART"},
         {"Failed to program device: 2 bridges could be programmed; attach only the one to "
          "program"}},
        {{"USB-RS485 Cable"}, {"Failed to program device: no new bridge or cradle is attached"}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.descriptions.front() + ", " + std::to_string(c.descriptions.size()));
        CDeviceScript script;
        script.descriptions = c.descriptions;
        // The fake memory describes a new bridge, so the one chosen candidate is programmed.
        // ProgramDevice still returns false, as it does after every programming.
        script.eeprom = ProgrammedCradle();
        script.eeprom.strDescription = "FT232R USB UART";
        script.eeprom.strManufacturer = "FTDI";
        CZEBMessageQueue centre;
        CFakeLibrary library(script);
        CD2XXCom com(centre, library);
        ASSERT_EQ(com.CountDevices(true), c.descriptions.size());
        Logs(centre);
        EXPECT_FALSE(com.ProgramDevice());
        EXPECT_EQ(Logs(centre), c.expectedLogs);
        // Only the successful cases produce two log lines, and only they write memory.
        EXPECT_EQ(library.m_record.programmed.size(), c.expectedLogs.size() == 2 ? 1u : 0u);
    }
}

// A bridge listed as new whose memory says otherwise is left alone.
TEST(D2XXCom, ProgramDeviceLeavesAMemoryOfAnotherDeviceAlone)
{
    // The listed description says "new bridge", but the memory read after opening names another
    // device, so nothing is written.
    CDeviceScript script;
    script.descriptions = {"FT232R USB UART"};
    script.eeprom = ProgrammedCradle();
    script.eeprom.strDescription = "USB-RS485 Cable";
    CZEBMessageQueue centre;
    CFakeLibrary library(script);
    CD2XXCom com(centre, library);
    ASSERT_EQ(com.CountDevices(true), 1u);
    Logs(centre);
    EXPECT_FALSE(com.ProgramDevice());
    EXPECT_EQ(Logs(centre).back(),
              "Failed to program device: its memory describes it as \"USB-RS485 Cable\"");
    EXPECT_TRUE(library.m_record.programmed.empty());
}
} // namespace
