// The libftdi1 back end and the cradle thread through the real libusb and libftdi1, against FT232R
// bridges emulated under umockdev (run by CTest under umockdev-wrapper).
#include "usb/EmulatedFtdi.h"

#include "cradle/CradleTestSupport.h"
#include "cradle/D2XXCom.h"
#include "cradle/FtdiLibrary.h"
#include "cradle/ModuleLibrary.h"
#include "messaging/MessageCodes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace
{
using Bridge = CEmulatedFtdi::SBridge;
using ByteVector = std::vector<std::uint8_t>;

Bridge Ordinary(const std::string& strSerial)
{
    Bridge bridge;
    bridge.strSerial = strSerial;
    return bridge;
}

Bridge Cradle(const std::string& strSerial, std::uint32_t nId = 0x000101)
{
    return CEmulatedFtdi::CradleBridge(strSerial, nId);
}

// Two cradles among ordinary bridges: the chosen cradle is the one opened, configured for the
// cradle line (4800 baud, 8N1, break off, 16 ms latency), and no other bridge is opened.
TEST(FtdiUsbList, CradleIndexOpensTheChosenCradleOnly)
{
    struct CCase
    {
        std::vector<bool> cradles; // per port: a cradle or an ordinary bridge
        std::uint32_t nCradle;     // the cradle chosen
        std::size_t nExpected;     // the bridge that must be opened
    };
    const CCase cases[] = {
        {{false, true, true}, 0, 1},
        {{true, false, true}, 1, 2},
        {{true, true, false}, 1, 1},
        {{false, true, false, true, false}, 1, 3},
    };
    for (const CCase& c : cases)
    {
        CEmulatedFtdi bus;
        std::vector<std::size_t> bridges;
        for (std::size_t i = 0; i < c.cradles.size(); ++i)
        {
            const std::string strSerial = "S" + std::to_string(i);
            bridges.push_back(bus.Add(c.cradles[i] ? Cradle(strSerial) : Ordinary(strSerial)));
        }
        CFtdiLibrary library([](const std::string&) {});
        CZEBMessageQueue centre;
        CD2XXCom com(centre, library);
        const auto nCradles =
            static_cast<std::uint32_t>(std::count(c.cradles.begin(), c.cradles.end(), true));
        SCOPED_TRACE("chosen cradle " + std::to_string(c.nCradle) + " of " +
                     std::to_string(c.cradles.size()) + " bridges");
        ASSERT_EQ(com.CountDevices(false), nCradles);
        ASSERT_TRUE(com.Reopen(c.nCradle));
        com.Close();
        for (std::size_t nBridge : bridges)
        {
            const CEmulatedFtdi::SChipState state = bus.GetState(nBridge);
            EXPECT_EQ(state.nClaims, nBridge == c.nExpected ? 1u : 0u) << "bridge " << nBridge;
            if (nBridge != c.nExpected)
                continue;
            EXPECT_EQ(state.nDivisor, 0x0271); // 3 MHz / 625 = 4800 baud
            EXPECT_EQ(state.nDivisorIndex & 1, 0);
            EXPECT_EQ(state.nLineProperties, 0x0008); // 8 bits, no parity, 1 stop bit, no break
            EXPECT_EQ(state.nLatencyMs, 16);
        }
    }
}
// The back end as the program has it, loaded from its module at the first listing: the cradle
// is found, opened and configured, and a device opened keeps the module's code loaded after the
// back end that opened it is gone.
TEST(FtdiUsbModule, TheModuleServesTheCradleAndOutlivesItsBackEndForItsDevices)
{
    CEmulatedFtdi bus;
    const std::size_t nBridge = bus.Add(Cradle("M1"));
    std::vector<std::string> log;
    auto pLibrary = std::make_unique<CModuleLibrary>(
        KITE_FTDI_MODULE_PATH, [&](const std::string& str) { log.push_back(str); });
    std::unique_ptr<CD2XXDevice> pDevice;
    {
        CZEBMessageQueue centre;
        CD2XXCom com(centre, *pLibrary);
        ASSERT_EQ(com.CountDevices(false), 1u);
        ASSERT_TRUE(com.Reopen(0));
        com.Close();
    }
    EXPECT_EQ(bus.GetState(nBridge).nDivisor, 0x0271);
    EXPECT_EQ(bus.GetState(nBridge).nLatencyMs, 16);
    ASSERT_EQ(pLibrary->Open(0, pDevice), FT_OK);
    pLibrary.reset();
    ASSERT_TRUE(pDevice);
    ASSERT_EQ(pDevice->SetTimeouts(200, 2000), FT_OK);
    const ByteVector sent = {0x02, 0x41, 0x03};
    bus.Send(nBridge, sent);
    ByteVector received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < deadline)
    {
        std::uint8_t chunk[8] = {};
        std::uint32_t nRead = 0;
        ASSERT_EQ(pDevice->Read(chunk, 1, nRead), FT_OK);
        received.insert(received.end(), chunk, chunk + nRead);
    }
    EXPECT_EQ(received, sent);
    pDevice.reset();
    EXPECT_EQ(log, std::vector<std::string>{});
}

// One bridge opened through the back end alone.
class FtdiUsbDevice : public testing::Test
{
protected:
    void Open(const Bridge& bridge)
    {
        m_nBridge = m_bus.Add(bridge);
        std::uint32_t nCount = 0;
        ASSERT_EQ(m_library.CreateDeviceInfoList(nCount), FT_OK);
        ASSERT_EQ(nCount, 1u);
        ASSERT_EQ(m_library.Open(0, m_pDevice), FT_OK);
        ASSERT_TRUE(m_pDevice);
        ASSERT_EQ(m_pDevice->SetTimeouts(200, 2000), FT_OK);
    }

    // Reads until nCount bytes came or the device fails; at most 5 s.
    FT_STATUS ReadAll(std::size_t nCount, ByteVector& bytes)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (bytes.size() < nCount && std::chrono::steady_clock::now() < deadline)
        {
            ByteVector chunk(nCount - bytes.size());
            std::uint32_t nRead = 0;
            const FT_STATUS nStatus =
                m_pDevice->Read(chunk.data(), static_cast<std::uint32_t>(chunk.size()), nRead);
            if (nStatus != FT_OK)
                return nStatus;
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + nRead);
        }
        return FT_OK;
    }

    CEmulatedFtdi m_bus;
    std::size_t m_nBridge = 0;
    std::vector<std::string> m_log;
    CFtdiLibrary m_library{[this](const std::string& str) { m_log.push_back(str); }};
    std::unique_ptr<CD2XXDevice> m_pDevice;
};

// Bytes longer than several USB packets arrive whole and in order, without the two status
// bytes the chip puts at the start of every packet; a long write reaches the chip whole, in
// transfers no longer than one packet.
TEST_F(FtdiUsbDevice, ReadsAndWritesAcrossPacketBoundaries)
{
    ASSERT_NO_FATAL_FAILURE(Open(Ordinary("A1")));
    ByteVector sent(200);
    std::iota(sent.begin(), sent.end(), std::uint8_t{0});
    m_bus.Send(m_nBridge, sent);
    ByteVector received;
    ASSERT_EQ(ReadAll(sent.size(), received), FT_OK);
    EXPECT_EQ(received, sent);

    ByteVector frame(300, '7');
    frame.front() = 0x02;
    frame.back() = 0x03;
    std::uint32_t nWritten = 0;
    ASSERT_EQ(m_pDevice->Write(frame.data(), static_cast<std::uint32_t>(frame.size()), nWritten),
              FT_OK);
    EXPECT_EQ(nWritten, frame.size());
    const CEmulatedFtdi::SChipState state = m_bus.GetState(m_nBridge);
    EXPECT_EQ(state.received, frame);
    EXPECT_GT(state.outTransfers.size(), 1u);
    EXPECT_LE(*std::max_element(state.outTransfers.begin(), state.outTransfers.end()),
              CEmulatedFtdi::kPacketBytes);
}

// An idle open bridge sends a status-only packet once per latency period. The reader waits
// for each one: it does not ask the chip again and again in between.
TEST_F(FtdiUsbDevice, IdleReaderWaitsForEachPacket)
{
    ASSERT_NO_FATAL_FAILURE(Open(Ordinary("A4")));
    constexpr unsigned kPackets = 30; // about half a second at 16 ms
    ASSERT_TRUE(m_bus.WaitForState(
        m_nBridge,
        [](const CEmulatedFtdi::SChipState& state) { return state.nInTransfers >= kPackets; },
        std::chrono::seconds(10)));
    const CEmulatedFtdi::SChipState state = m_bus.GetState(m_nBridge);
    // Each wake-up may end with one look that finds nothing more (libusb reaps until empty).
    EXPECT_LE(state.nEmptyReaps, 2 * state.nInTransfers) << state.nInTransfers << " packets";
}

// Opens the only bridge listed and reads its memory, which must name the FT232R's vendor and
// product whatever it holds.
void OpenAndReadMemory(CFtdiLibrary& library, std::unique_ptr<CD2XXDevice>& pDevice,
                       CD2XXProgramData& data)
{
    std::uint32_t nCount = 0;
    ASSERT_EQ(library.CreateDeviceInfoList(nCount), FT_OK);
    ASSERT_EQ(nCount, 1u);
    ASSERT_EQ(library.Open(0, pDevice), FT_OK);
    ASSERT_EQ(pDevice->EE_Read(data), FT_OK);
    EXPECT_EQ(data.nVendorId, 0x0403);
    EXPECT_EQ(data.nProductId, 0x6001);
}

// A blank memory and one without strings read without harm, and come back with the chip's own
// vendor and product, never the 0xFFFF a blank memory holds; programming writes that identity.
TEST_F(FtdiUsbDevice, BlankAndStringlessMemoriesReadAndProgramWithTheChipIdentity)
{
    const CEmulatedFtdi::EEepromImage images[] = {CEmulatedFtdi::EEI_BLANK,
                                                  CEmulatedFtdi::EEI_STRINGLESS};
    for (CEmulatedFtdi::EEepromImage nImage : images)
    {
        SCOPED_TRACE(nImage == CEmulatedFtdi::EEI_BLANK ? "blank" : "string-less");
        CEmulatedFtdi bus;
        Bridge bridge = Ordinary("A2");
        bridge.nImage = nImage;
        const std::size_t nBridge = bus.Add(bridge);
        CFtdiLibrary library([](const std::string&) {});
        std::unique_ptr<CD2XXDevice> pDevice;
        CD2XXProgramData data;
        ASSERT_NO_FATAL_FAILURE(OpenAndReadMemory(library, pDevice, data));
        EXPECT_TRUE(data.strDescription.empty()) << data.strDescription;

        data.strManufacturer = CD2XXCom::kManufacturer;
        data.strDescription = CD2XXCom::kCradleDescription;
        data.strSerialNumber = "KS000123";
        ASSERT_EQ(pDevice->EE_Program(data), FT_OK);
        const CEmulatedFtdi::SChipState state = bus.GetState(nBridge);
        ASSERT_GT(state.nEepromWrites, 0u);
        EXPECT_EQ(state.eeprom[1], 0x0403);
        EXPECT_EQ(state.eeprom[2], 0x6001);
        EXPECT_EQ(state.eeprom[63], CEmulatedFtdi::Checksum(state.eeprom));
        // Read back, the memory describes a cradle.
        CD2XXProgramData programmed;
        ASSERT_EQ(pDevice->EE_Read(programmed), FT_OK);
        EXPECT_EQ(programmed.strDescription, CD2XXCom::kCradleDescription);
        EXPECT_EQ(programmed.nVendorId, 0x0403);
    }
}

// Programmed memories read back with their identity and strings.
TEST(FtdiUsbMemory, FactoryAndCradleMemoriesReadWithTheirStrings)
{
    for (const Bridge& bridge : {Ordinary("A1234567"), Cradle("KS000123")})
    {
        SCOPED_TRACE(bridge.strProduct);
        CEmulatedFtdi bus;
        bus.Add(bridge);
        CFtdiLibrary library([](const std::string&) {});
        std::unique_ptr<CD2XXDevice> pDevice;
        CD2XXProgramData data;
        ASSERT_NO_FATAL_FAILURE(OpenAndReadMemory(library, pDevice, data));
        EXPECT_EQ(data.strManufacturer, bridge.strManufacturer);
        EXPECT_EQ(data.strDescription, bridge.strProduct);
        EXPECT_EQ(data.strSerialNumber, bridge.strSerial);
    }
}

// The one cradle listed opens, and its status records carry nIdentifier.
void ExpectOneCradleReporting(CD2XXCom& com, CZEBMessageQueue& centre, std::uint32_t nIdentifier)
{
    ASSERT_EQ(com.CountDevices(false), 1u);
    ASSERT_TRUE(com.Reopen(0));
    auto pStatus = cradletest::WaitFor(centre, ECM_CRADLE_STATUS);
    ASSERT_TRUE(pStatus);
    std::uint32_t nClock = 0, nReported = 0;
    std::uint8_t nVersion = 0;
    pStatus->GetLong(nClock).GetByte(nVersion).GetLong(nReported);
    EXPECT_EQ(nReported, nIdentifier);
    com.Close();
}

// A bridge pulled out while the reader waits: the next read reports the loss within its wait.
TEST_F(FtdiUsbDevice, UnplugDuringAReadIsReported)
{
    ASSERT_NO_FATAL_FAILURE(Open(Ordinary("A3")));
    m_bus.Send(m_nBridge, {1, 2, 3});
    ByteVector received;
    ASSERT_EQ(ReadAll(3, received), FT_OK);
    m_bus.Unplug(m_nBridge);
    EXPECT_NE(ReadAll(10, received), FT_OK);
}

// The cradle firmware behind the emulated chip: its status records cross USB (each longer than
// one packet's payload with the status bytes) and reach the centre as cradle status.
TEST(FtdiUsbCradle, StatusRecordsReachTheCentre)
{
    CEmulatedFtdi bus;
    bus.Add(Ordinary("B0"));
    bus.Add(Cradle("KS000777", 0x012345));
    CFtdiLibrary library([](const std::string&) {});
    CZEBMessageQueue centre;
    CD2XXCom com(centre, library);
    ExpectOneCradleReporting(com, centre, 0x012345u);
}

// A new bridge with the cradle behind it, programmed in programmer mode: the port cycle after
// the write makes it enumerate with the strings of its new memory, so it is found as a cradle.
TEST(FtdiUsbCradle, ProgrammedBridgeIsFoundAsACradleAfterThePortCycle)
{
    CEmulatedFtdi bus;
    Bridge bridge = Ordinary("A7000002");
    bridge.bCradle = true;
    bridge.nCradleId = 0x054321;
    bus.Add(bridge);
    CFtdiLibrary library([](const std::string&) {});
    CZEBMessageQueue centre;
    CD2XXCom com(centre, library);
    ASSERT_EQ(com.CountDevices(false), 0u);
    ASSERT_EQ(com.CountDevices(true), 1u);
    // Writing and cycling the port closes the bridge: programming reports no open cradle.
    com.ProgramDevice();
    ASSERT_GT(bus.GetState(0).nEepromWrites, 0u);
    ExpectOneCradleReporting(com, centre, 0x054321u);
}

// A bridge whose device node this user may not open: the log says what the owner can do.
TEST(FtdiUsbAccess, RefusedOpenTellsTheOwnerWhatToDo)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any device node (CTest runs this test as an unprivileged user)";
    CEmulatedFtdi bus;
    bus.RefuseOpen(bus.Add(Cradle("KS000778")));
    std::vector<std::string> log;
    CFtdiLibrary library([&](const std::string& str) { log.push_back(str); });
    std::uint32_t nCount = 0;
    library.CreateDeviceInfoList(nCount);
    std::unique_ptr<CD2XXDevice> pDevice;
    if (nCount > 0)
    {
        EXPECT_NE(library.Open(0, pDevice), FT_OK);
        log.push_back(library.GetErrorText());
    }
    EXPECT_FALSE(pDevice);
    const bool bAdvised = std::any_of(
        log.begin(), log.end(),
        [](const std::string& str)
        { return str.find("install the udev rule 60-kite-cradle.rules") != std::string::npos; });
    EXPECT_TRUE(bAdvised) << testing::PrintToString(log);
}
} // namespace
