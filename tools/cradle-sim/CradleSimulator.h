#pragma once

#include "tools/cradle-sim/SimDevice.h"
#include "tools/cradle-sim/SimOptions.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class CMessage;
class CVirtualBusLink;

// Serves the simulated devices on the virtual cradle bus: one listening socket per plugged
// device, the connections of the program (device queries and the one open serial line per
// device), the status period and the commands.
//
// Thread contract: single-threaded. Run drives everything on the calling thread; Stop may be
// called from any thread (or a signal handler) to end it.
class CCradleSimulator
{
public:
    CCradleSimulator(CSimOptions options, std::ostream& out);
    ~CCradleSimulator();

    // Creates (or checks) the bus folder and plugs every device. False with strError.
    bool Start(std::string& strError);
    // Serves until "quit" arrives on nCommandFd (-1: no commands) or Stop is called.
    void Run(int nCommandFd);
    void Stop() { m_bStop.store(true); }

    // One command line; false for "quit".
    bool HandleCommand(const std::string& strLine);

    const std::string& GetBus() const { return m_strBus; }
    CSimDevice* GetCradle(unsigned nNumber);

private:
    struct CSlot; // a device, its listening socket and its connections
    struct CConnection
    {
        std::unique_ptr<CVirtualBusLink> pLink;
        CSlot* pSlot;
        bool bOpen = false;
    };

    bool Plug(CSlot& slot, std::string& strError);
    void Unplug(CSlot& slot);
    void Accept(CSlot& slot);
    // False when the connection is to be dropped.
    bool Serve(CConnection& connection);
    bool HandleMessage(CConnection& connection, CMessage& message);
    void DropConnections(const CSlot& slot);
    void Flush(CSlot& slot);
    void OnPeriod();
    void ReadCommands(int nCommandFd, bool& bOpen);

    CSimOptions m_options;
    std::ostream& m_out;
    std::string m_strBus;
    std::vector<std::unique_ptr<CSlot>> m_slots;
    std::vector<std::unique_ptr<CConnection>> m_connections;
    std::string m_strCommandLine;
    std::atomic<bool> m_bStop{false};
    std::chrono::steady_clock::time_point m_nextPeriod;
};
