// The libftdi1 back end and the cradle thread through the real libusb and libftdi1, against FT232R
// bridges emulated under umockdev (run by CTest under umockdev-wrapper).
#include "usb/EmulatedFtdi.h"

#include "cradle/CradleTestSupport.h"
#include "cradle/D2XXCom.h"
#include "cradle/FtdiLibrary.h"
#include "messaging/MessageCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>


namespace
{
using Bridge = CEmulatedFtdi::SBridge;

Bridge Ordinary(const std::string& strSerial)
{
    Bridge bridge;
    bridge.strSerial = strSerial;
    return bridge;
}

Bridge Cradle(const std::string& strSerial, std::uint32_t nId = 0x000101)
{
    Bridge bridge;
    bridge.strManufacturer = CD2XXCom::kManufacturer;
    bridge.strProduct = CD2XXCom::kCradleDescription;
    bridge.strSerial = strSerial;
    bridge.nImage = CEmulatedFtdi::EEI_CRADLE;
    bridge.bCradle = true;
    bridge.nCradleId = nId;
    return bridge;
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
        const auto nCradles = static_cast<std::uint32_t>(std::count(c.cradles.begin(), c.cradles.end(), true));
        SCOPED_TRACE("chosen cradle " + std::to_string(c.nCradle) + " of " + std::to_string(c.cradles.size()) + " bridges");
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
} // namespace
