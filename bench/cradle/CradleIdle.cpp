// Opens the first cradle of a virtual cradle bus, runs the cradle I/O thread for a while and
// prints the CPU time the process used meanwhile. With --sleep-loop the thread polls with a
// 1 ms sleep instead of sleeping until there is work (the peer the idle cost is compared with).
//
//   cradle_idle --bus DIR [--seconds N] [--sleep-loop]
#include "cradle/D2XXCom.h"
#include "cradle/VirtualCradleBus.h"
#include "messaging/MessageCodes.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace
{
// The polling loop: take a message, read, write, sleep 1 ms.
class CSleepLoopCom : public CD2XXCom
{
public:
    using CD2XXCom::CD2XXCom;
    ~CSleepLoopCom() override { Stop(); }

protected:
    void Run() override
    {
        while (IsRunning())
        {
            if (auto pMessage = Get(false); pMessage && IsRunning())
                Dispatch(std::move(pMessage));
            if (!IsRunning())
                break;
            ReadStep();
            WriteStep();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    std::string strBus;
    int nSeconds = 60;
    bool bSleepLoop = false;
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strcmp(argv[i], "--bus") && i + 1 < argc)
            strBus = argv[++i];
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            nSeconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--sleep-loop"))
            bSleepLoop = true;
        else
        {
            std::fprintf(stderr, "usage: cradle_idle --bus DIR [--seconds N] [--sleep-loop]\n");
            return 2;
        }
    }
    CZEBMessageQueue centre;
    CVirtualCradleBus bus(strBus, nullptr);
    std::unique_ptr<CD2XXCom> pCom = bSleepLoop ? std::make_unique<CSleepLoopCom>(centre, bus)
                                                : std::make_unique<CD2XXCom>(centre, bus);
    if (pCom->CountDevices(false) == 0 || !pCom->Reopen(0))
    {
        std::fprintf(stderr, "cradle_idle: no cradle on %s\n", strBus.c_str());
        return 1;
    }
    const double nCpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    const double nCpu = CpuSeconds() - nCpuStart;
    const double nWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pCom->Close();
    std::size_t nStatus = 0;
    while (auto pMessage = centre.Get(false))
        nStatus += pMessage->GetCode() == ECM_TRANSPONDER_STATUS;
    std::printf("%s cpu=%.3fs wall=%.1fs core=%.3f%% transponder_status=%zu\n",
                bSleepLoop ? "sleep-loop" : "wake-on-work", nCpu, nWall, 100.0 * nCpu / nWall,
                nStatus);
    return nStatus > 0 ? 0 : 1;
}
