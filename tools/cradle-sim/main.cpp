// kite-cradle-sim: simulated cradles and transponders on the virtual cradle bus.
#include "tools/cradle-sim/CradleSimulator.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
// Set only between a successful Start and the return from Run, so the handler never reaches a
// simulator that is not running.
CCradleSimulator* g_pRunning = nullptr; // only for the signal handler

void OnSignal(int)
{
    if (g_pRunning)
        g_pRunning->Stop();
}
} // namespace

int main(int argc, char** argv)
{
    CSimOptions options;
    std::string strError;
    // Argument errors exit with 2, a failed start with 1.
    if (!CSimOptions::Parse(std::vector<std::string>(argv + 1, argv + argc), options, strError))
    {
        std::cerr << "kite-cradle-sim: " << strError << "\nTry kite-cradle-sim --help\n";
        return 2;
    }
    if (options.bHelp)
    {
        std::cout << CSimOptions::HelpText();
        return 0;
    }
    CCradleSimulator simulator(options, std::cout);
    if (!simulator.Start(strError))
    {
        std::cerr << "kite-cradle-sim: " << strError << "\n";
        return 1;
    }
    g_pRunning = &simulator;
    // Zero-initialised: no flags and an empty mask while the handler runs.
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    simulator.Run(STDIN_FILENO);
    // Cleared before the simulator is destroyed at the end of main.
    g_pRunning = nullptr;
    return 0;
}
