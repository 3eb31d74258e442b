// The whole communication path with both simulators: the centre, the cradle I/O thread on the
// virtual cradle bus served by kite-cradle-sim, and kiteweb-sim reached through the HTTP
// transport by a small stand-in for the main window's relay.
#include "comms/ComCenter.h"

#include "RelayWindow.h"
#include "SimProcess.h"
#include "TempFolder.h"
#include "cradle/VirtualCradleBus.h"
#include "messaging/MessageCodes.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using commstest::CRelayWindow;

constexpr std::uint32_t kTransponder = 1234567;
using commstest::kDay;

TEST(CommsIntegrationTest, CradleConfirmedSubscriptionShownAndActivationApplied)
{
    CTempFolder folder;
    const std::int64_t nEnd = commstest::DaysFromNow(10);
    CSimProcess service;
    std::string strUrl;
    ASSERT_TRUE(commstest::StartService(service, KITEWEB_SIM_PATH, folder, kTransponder, strUrl));

    const std::string strBus = folder.File("bus");
    CSimProcess cradles;
    ASSERT_TRUE(
        cradles.Start(KITE_CRADLE_SIM_PATH,
                      {"--bus", strBus, "--cradles", "1", "--transponder",
                       "1:number=" + std::to_string(kTransponder) + ",end=" + std::to_string(nEnd),
                       "--period-ms", "500"}));
    std::string strLine;
    ASSERT_TRUE(cradles.WaitForLine("serving", strLine));

    CRelayWindow window(strUrl);
    commstest::CRunningCentre centre(
        window, std::make_unique<CVirtualCradleBus>(strBus, [](const std::string&) {}),
        folder.Path().string() + "/");
    ASSERT_TRUE(centre.Start());

    const std::string strLog = folder.File("Log");
    const auto logHas = [&](const char* pszText) { return commstest::LogHas(strLog, pszText); };

    // On failure: what the centre logged and what the simulators said.
    const auto explain = [&]
    {
        std::string strText = commstest::LogText(strLog);
        for (CSimProcess* pProcess : {&service, &cradles})
            for (std::string strOut; pProcess->ReadLine(strOut, 100);)
                strText += strOut + "\n";
        return strText;
    };

    // Found, subscription information with the account's values, and confirmed.
    ASSERT_TRUE(window.RunUntil(
        [&]
        {
            return window.Last(EWM_SUBSCRIPTION_INFO) != nullptr &&
                   logHas("CComCenter::HandleCradleConfirm");
        },
        90))
        << explain();
    EXPECT_NE(window.Last(EWM_CRADLE_INFO), nullptr);
    const auto* pInfo = window.Last(EWM_SUBSCRIPTION_INFO);
    EXPECT_EQ(pInfo->texts[0], "Anna Berg");
    EXPECT_EQ(pInfo->texts[3], "anna@example.org");
    EXPECT_EQ(pInfo->texts[8], "30");
    ASSERT_NE(window.Last(EWM_TRANSPONDER_INFO), nullptr);
    EXPECT_EQ(window.Last(EWM_TRANSPONDER_INFO)->nNumber, kTransponder);
    EXPECT_EQ(window.Last(EWM_TRANSPONDER_INFO)->nEndTime, static_cast<std::uint32_t>(nEnd));

    // Activation: the transponder's end time moves by the 30 days, and the days are used up.
    const std::uint32_t nNewEnd = static_cast<std::uint32_t>(nEnd + 30 * kDay);
    centre.Post(ECM_ACTIVATE);
    ASSERT_TRUE(window.RunUntil([&] { return window.ShowsActivated(nNewEnd); }, 90)) << explain();
    EXPECT_EQ(window.m_nFailedTransfers, 0);

    centre.Stop();
    EXPECT_TRUE(logHas("CComCenter::ProcessActivate"));
    EXPECT_TRUE(logHas("KM log closed."));
    const int nCradles = cradles.Stop();
    const int nService = service.Stop();
    // Both simulators end on SIGTERM by themselves, well.
    EXPECT_TRUE(WIFEXITED(nCradles) && WEXITSTATUS(nCradles) == 0) << "status " << nCradles;
    EXPECT_TRUE(WIFEXITED(nService) && WEXITSTATUS(nService) == 0) << "status " << nService;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
