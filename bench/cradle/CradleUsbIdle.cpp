// The idle cost of an open cradle on both back ends, in one run: the libftdi1 back end against
// an FT232R emulated under umockdev (a cradle with a docked transponder, 16 ms latency timer),
// then the virtual bus of a running kite-cradle-sim. Each is left open and idle for N seconds
// and the CPU time of the program's threads is printed as a share of one core. The emulator's
// threads (umockdev's, GLib's and its own clock) are left out: they stand for the chip.
//
// umockdev answers each usbdevfs call through a socket to its thread, which costs the calling
// thread far more than the kernel's usbfs does. This program therefore puts its own ioctl()
// in front of umockdev's and keeps, per thread, the CPU time spent inside: that is the emulated
// kernel's, and the program's figure is printed without it (and without the clock reads that
// measure it), beside the raw one. A real usbfs call costs a few microseconds, and an idle
// cradle makes three per latency period: submit, reap, and one look that finds nothing.
//
//   umockdev-wrapper cradle_usb_idle --bus DIR [--seconds N]
#include "usb/EmulatedFtdi.h"

#include "cradle/D2XXCom.h"
#include "cradle/FtdiLibrary.h"
#include "cradle/VirtualCradleBus.h"
#include "messaging/MessageCodes.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

namespace
{
struct SThread
{
    std::string strName;
    double nSeconds = 0;
    double nInIoctl = 0; //!< of those, inside ioctl() (umockdev's usbfs)
    unsigned long nIoctls = 0;
};

std::mutex g_ioctlLock;
std::map<pid_t, std::pair<double, unsigned long>> g_ioctlTimes; // seconds, calls

double OwnSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}
} // namespace

// In front of umockdev's ioctl(): the CPU time each thread spends in the emulated usbfs.
extern "C" int ioctl(int nFd, unsigned long nRequest, ...)
{
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto pNext = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, nRequest);
    void* pArg = va_arg(args, void*);
    va_end(args);
    const double nStart = OwnSeconds();
    const int nResult = pNext(nFd, nRequest, pArg);
    const int nErrno = errno;
    const double nUsed = OwnSeconds() - nStart;
    {
        std::lock_guard guard(g_ioctlLock);
        thread_local const pid_t nThread = ::gettid();
        auto& [nSeconds, nCalls] = g_ioctlTimes[nThread];
        nSeconds += nUsed;
        ++nCalls;
    }
    errno = nErrno;
    return nResult;
}

namespace
{

using ThreadTimes = std::map<pid_t, SThread>;

// The CPU clock of another thread of this process, by its thread id (the kernel's encoding of
// a per-thread scheduler clock).
double ThreadSeconds(pid_t nThread)
{
    const auto nClock = static_cast<clockid_t>((~static_cast<unsigned>(nThread) << 3) | 6);
    timespec time{};
    if (clock_gettime(nClock, &time) != 0)
        return 0;
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

ThreadTimes Threads()
{
    ThreadTimes threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    {
        const auto nThread = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        std::ifstream comm(entry.path() / "comm");
        SThread thread;
        std::getline(comm, thread.strName);
        thread.nSeconds = ThreadSeconds(nThread);
        threads[nThread] = thread;
    }
    std::lock_guard guard(g_ioctlLock);
    for (auto& [nThread, thread] : threads)
        if (const auto it = g_ioctlTimes.find(nThread); it != g_ioctlTimes.end())
            std::tie(thread.nInIoctl, thread.nIoctls) = it->second;
    return threads;
}

// What one read of the thread's CPU clock costs. About one of the two reads around each ioctl()
// falls outside the part measured, and is the measuring's, not the program's.
double ClockReadSeconds()
{
    constexpr int kReads = 20000;
    const double nStart = OwnSeconds();
    for (int i = 0; i < kReads; ++i)
        OwnSeconds();
    return (OwnSeconds() - nStart) / kReads;
}

double ProcessSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The emulator's threads: those it started before the program's cradle layer ran, its clock,
// and the threads GLib starts for umockdev later on.
class CEmulatorThreads
{
public:
    void Take(const ThreadTimes& threads)
    {
        for (const auto& [nThread, thread] : threads)
            if (nThread != ::getpid())
                m_threads.insert(nThread);
    }
    bool Has(pid_t nThread, const std::string& strName) const
    {
        return m_threads.count(nThread) > 0 || strName == CEmulatedFtdi::kThreadName ||
               strName.rfind("pool-", 0) == 0 || strName == "gmain" || strName == "gdbus";
    }

private:
    std::set<pid_t> m_threads;
};

struct SFigure
{
    double nProgram = 0; //!< CPU seconds of the program's threads
    double nInIoctl = 0; //!< of those, inside ioctl()
    unsigned long nIoctls = 0;
    double nWall = 0;

    double Share(double nSeconds) const { return 100.0 * nSeconds / nWall; }
};

// Leaves the open cradle idle for nSeconds and prints what each thread used meanwhile.
SFigure Measure(const char* pszWhat, int nSeconds, const CEmulatorThreads& emulator)
{
    const ThreadTimes before = Threads();
    const double nProcessBefore = ProcessSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    const ThreadTimes after = Threads();
    const double nProcess = ProcessSeconds() - nProcessBefore;
    SFigure figure;
    figure.nWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    double nEmulator = 0;
    std::printf("%s, %d s:\n  %-8s %-16s %9s %9s %7s\n", pszWhat, nSeconds, "", "thread", "cpu s",
                "ioctl s", "ioctls");
    for (const auto& [nThread, thread] : after)
    {
        SThread used = thread;
        if (const auto it = before.find(nThread); it != before.end())
        {
            used.nSeconds -= it->second.nSeconds;
            used.nInIoctl -= it->second.nInIoctl;
            used.nIoctls -= it->second.nIoctls;
        }
        const bool bEmulator = emulator.Has(nThread, thread.strName);
        std::printf("  %-8s %-16s %9.4f %9.4f %7lu\n", bEmulator ? "emulator" : "program",
                    thread.strName.c_str(), used.nSeconds, used.nInIoctl, used.nIoctls);
        if (bEmulator)
        {
            nEmulator += used.nSeconds;
            continue;
        }
        figure.nProgram += used.nSeconds;
        figure.nInIoctl += used.nInIoctl;
        figure.nIoctls += used.nIoctls;
    }
    // Threads that ended during the window took their time with them; the process keeps it.
    std::printf("  threads that ended: %.4f s\n", nProcess - figure.nProgram - nEmulator);
    std::printf("  program threads: %.4f s over %.1f s = %.3f %% of one core\n", figure.nProgram,
                figure.nWall, figure.Share(figure.nProgram));
    return figure;
}

std::size_t CountStatus(CZEBMessageQueue& centre)
{
    std::size_t nStatus = 0;
    while (auto pMessage = centre.Get(false))
        nStatus += pMessage->GetCode() == ECM_TRANSPONDER_STATUS;
    return nStatus;
}

// The libftdi1 back end, alone, on an emulated cradle with a docked transponder that reports
// as often as kite-cradle-sim's does.
bool MeasureUsb(int nSeconds, double& nShare, unsigned& nTransfers)
{
    CEmulatedFtdi chips;
    CEmulatedFtdi::SBridge bridge = CEmulatedFtdi::CradleBridge("KS000001");
    bridge.nTransponder = 1234567;
    bridge.nTransponderEnd = static_cast<std::uint32_t>(std::time(nullptr)) + 86400;
    bridge.firmwarePeriod = std::chrono::seconds(1);
    chips.Add(bridge);
    CEmulatorThreads emulator;
    emulator.Take(Threads());

    CFtdiLibrary library([](const std::string& str) { std::fprintf(stderr, "%s\n", str.c_str()); });
    CZEBMessageQueue centre;
    CD2XXCom com(centre, library);
    if (com.CountDevices(false) != 1 || !com.Reopen(0))
    {
        std::fprintf(stderr, "cradle_usb_idle: the emulated cradle did not open\n");
        return false;
    }
    const unsigned nTransfersBefore = chips.GetState(0).nInTransfers;
    const SFigure figure =
        Measure("libftdi1 back end, emulated FT232R (16 ms latency timer)", nSeconds, emulator);
    const CEmulatedFtdi::SChipState state = chips.GetState(0);
    com.Close();
    nTransfers = state.nInTransfers - nTransfersBefore;
    const double nClockRead = ClockReadSeconds();
    const double nMeasuring = static_cast<double>(figure.nIoctls) * nClockRead;
    const double nOwn = figure.nProgram - figure.nInIoctl - nMeasuring;
    nShare = figure.Share(nOwn);
    const std::size_t nStatus = CountStatus(centre);
    std::printf(
        "  of those, in the emulated usbfs: %.4f s (%lu ioctls, %.1f us each)\n"
        "  and measuring them: %.4f s (one clock read each, %.2f us)\n"
        "  program threads without both: %.4f s = %.3f %% of one core (%.1f us a transfer)\n"
        "  latency timer %u ms, bulk IN transfers %u, transponder status messages %zu\n",
        figure.nInIoctl, figure.nIoctls,
        figure.nIoctls ? 1e6 * figure.nInIoctl / static_cast<double>(figure.nIoctls) : 0.0,
        nMeasuring, 1e6 * nClockRead, nOwn, nShare, nTransfers ? 1e6 * nOwn / nTransfers : 0.0,
        state.nLatencyMs, nTransfers, nStatus);
    return nStatus > 0;
}

// The floor on this machine: the CPU a thread uses that only wakes as often as the reader did
// (once per transfer) and does nothing else. Returns its share of one core.
double MeasureWakes(int nSeconds, unsigned nWakes)
{
    if (nWakes == 0)
        return 0;
    const auto period = std::chrono::nanoseconds(std::chrono::seconds(nSeconds)) / nWakes;
    double nUsed = 0;
    std::thread waker(
        [&]
        {
            const double nStart = OwnSeconds();
            auto next = std::chrono::steady_clock::now();
            for (unsigned i = 0; i < nWakes; ++i)
                std::this_thread::sleep_until(next += period);
            nUsed = OwnSeconds() - nStart;
        });
    waker.join();
    const double nShare = 100.0 * nUsed / nSeconds;
    std::printf("a thread that only wakes %u times in %d s: %.4f s = %.3f %% of one core (%.1f us "
                "a wake)\n",
                nWakes, nSeconds, nUsed, nShare, 1e6 * nUsed / nWakes);
    return nShare;
}

// The virtual bus of a running kite-cradle-sim.
bool MeasureVirtualBus(const std::string& strBus, int nSeconds, double& nShare)
{
    CEmulatorThreads none;
    none.Take(Threads());
    CZEBMessageQueue centre;
    CVirtualCradleBus bus(strBus, nullptr);
    CD2XXCom com(centre, bus);
    if (com.CountDevices(false) == 0 || !com.Reopen(0))
    {
        std::fprintf(stderr, "cradle_usb_idle: no cradle on %s\n", strBus.c_str());
        return false;
    }
    const SFigure figure = Measure("virtual bus", nSeconds, none);
    nShare = figure.Share(figure.nProgram);
    com.Close();
    const std::size_t nStatus = CountStatus(centre);
    std::printf("  transponder status messages: %zu\n", nStatus);
    return nStatus > 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::string strBus;
    int nSeconds = 60;
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strcmp(argv[i], "--bus") && i + 1 < argc)
            strBus = argv[++i];
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            nSeconds = std::atoi(argv[++i]);
        else
        {
            std::fprintf(stderr,
                         "usage: umockdev-wrapper cradle_usb_idle --bus DIR [--seconds N]\n");
            return 2;
        }
    }
    try
    {
        double nUsb = 0, nVirtual = 0;
        unsigned nTransfers = 0;
        if (!MeasureUsb(nSeconds, nUsb, nTransfers))
            return 1;
        const double nWakes = MeasureWakes(nSeconds, nTransfers);
        if (!strBus.empty() && !MeasureVirtualBus(strBus, nSeconds, nVirtual))
            return 1;
        std::printf("libftdi1 back end %.3f %% of one core without the emulated usbfs (goal at "
                    "most 0.3 %%; waking alone as often: %.3f %%)",
                    nUsb, nWakes);
        if (!strBus.empty())
            std::printf(", virtual bus %.3f %%", nVirtual);
        std::printf("\n");
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "cradle_usb_idle: %s\n", e.what());
        return 1;
    }
}
