// The whole communication centre with the libftdi1 back end alone, against an emulated cradle
// bridge (run by CTest under umockdev-wrapper), and kiteweb-sim reached over HTTP.
#include "usb/EmulatedFtdi.h"

#include "comms/RelayWindow.h"
#include "comms/SimProcess.h"
#include "comms/TempFolder.h"
#include "cradle/FtdiLibrary.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace
{
using commstest::CRelayWindow;

constexpr std::uint32_t kTransponder = 7654321;
using commstest::kDay;

// An ordinary bridge ahead of the cradle: the centre finds the cradle on the device list,
// reads the docked transponder, and an activation's records cross the emulated USB both ways
// until the transponder carries the booked days and the account has none left.
TEST(FtdiUsbCentre, FindsTheCradleAndCompletesAnActivation)
{
    CTempFolder folder;
    const auto nEnd = static_cast<std::uint32_t>(commstest::DaysFromNow(10));
    CSimProcess service;
    std::string strUrl;
    ASSERT_TRUE(commstest::StartService(service, KITEWEB_SIM_PATH, folder, kTransponder, strUrl));

    CEmulatedFtdi bus;
    CEmulatedFtdi::SBridge other;
    other.strSerial = "A7000001";
    bus.Add(other);
    CEmulatedFtdi::SBridge cradle = CEmulatedFtdi::CradleBridge("KS007001", 0x070001);
    cradle.nTransponder = kTransponder;
    cradle.nTransponderEnd = nEnd;
    const std::size_t nCradle = bus.Add(cradle);

    CRelayWindow window(strUrl);
    commstest::CRunningCentre centre(window,
                                     std::make_unique<CFtdiLibrary>([](const std::string&) {}),
                                     folder.Path().string() + "/");
    ASSERT_TRUE(centre.Start());

    const std::string strLog = folder.File("Log");
    const auto explain = [&]
    {
        std::string strText = commstest::LogText(strLog);
        for (std::string strOut; service.ReadLine(strOut, 100);)
            strText += strOut + "\n";
        return strText;
    };

    ASSERT_TRUE(window.RunUntil(
        [&]
        {
            return window.Last(EWM_SUBSCRIPTION_INFO) != nullptr &&
                   window.Last(EWM_TRANSPONDER_INFO) != nullptr &&
                   commstest::LogHas(strLog, "CComCenter::HandleCradleConfirm");
        },
        60))
        << explain();
    EXPECT_EQ(window.Last(EWM_TRANSPONDER_INFO)->nNumber, kTransponder);
    EXPECT_EQ(window.Last(EWM_TRANSPONDER_INFO)->nEndTime, nEnd);
    EXPECT_EQ(window.Last(EWM_SUBSCRIPTION_INFO)->texts[8], "30");
    const std::size_t nSentBefore = bus.GetState(nCradle).received.size();

    const auto nNewEnd = static_cast<std::uint32_t>(nEnd + 30 * kDay);
    centre.Post(ECM_ACTIVATE);
    ASSERT_TRUE(window.RunUntil([&] { return window.ShowsActivated(nNewEnd); }, 60)) << explain();
    EXPECT_EQ(window.m_nFailedTransfers, 0);
    // The web service's records went down the emulated line to the cradle.
    EXPECT_GT(bus.GetState(nCradle).received.size(), nSentBefore);
    EXPECT_EQ(bus.GetState(0).nClaims, 0u);

    centre.Stop();
    EXPECT_TRUE(commstest::LogHas(strLog, "CComCenter::ProcessActivate"));
    const int nService = service.Stop();
    EXPECT_TRUE(WIFEXITED(nService) && WEXITSTATUS(nService) == 0);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
