#pragma once

// A kite-cradle-sim serving a private bus folder on its own thread, for tests.
#include "cradle/VirtualCradleBus.h"
#include "tools/cradle-sim/CradleSimulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cradletest
{
// What the simulator prints, readable from the test's thread while it runs.
class CSharedOutput : public std::streambuf
{
public:
    // Waits until the text is printed after what earlier calls found (at most 10 s).
    bool WaitFor(const std::string& strText)
    {
        std::unique_lock lock(m_lock);
        std::size_t nFound = std::string::npos;
        m_changed.wait_for(lock, std::chrono::seconds(10),
                           [&]
                           {
                               nFound = m_strText.find(strText, m_nSeen);
                               return nFound != std::string::npos;
                           });
        if (nFound == std::string::npos)
            return false;
        m_nSeen = nFound + strText.size();
        return true;
    }

protected:
    std::streamsize xsputn(const char* p, std::streamsize n) override
    {
        {
            std::lock_guard lock(m_lock);
            m_strText.append(p, static_cast<std::size_t>(n));
        }
        m_changed.notify_all();
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
        {
            const char ch = static_cast<char>(c);
            xsputn(&ch, 1);
        }
        return c;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_strText;   //!< guarded by m_lock
    std::size_t m_nSeen = 0; //!< guarded by m_lock
};

class CSimulatedBus
{
public:
    // Starts the simulator with the options (the bus folder and a short period are added).
    explicit CSimulatedBus(std::vector<std::string> args, unsigned nPeriodMs = 20)
    {
        char szTemplate[] = "/tmp/kite-bus-test-XXXXXX";
        m_strFolder = mkdtemp(szTemplate); // mode 0700, ours
        args.insert(args.end(), {"--bus", m_strFolder, "--period-ms", std::to_string(nPeriodMs)});
        CSimOptions options;
        std::string strError;
        EXPECT_TRUE(CSimOptions::Parse(args, options, strError)) << strError;
        m_pSimulator = std::make_unique<CCradleSimulator>(options, m_output);
        EXPECT_TRUE(m_pSimulator->Start(strError)) << strError;
        EXPECT_EQ(pipe(m_commandPipe), 0);
        m_thread = std::thread([this] { m_pSimulator->Run(m_commandPipe[0]); });
    }

    ~CSimulatedBus()
    {
        Command("quit");
        m_thread.join();
        m_pSimulator.reset();
        close(m_commandPipe[0]);
        close(m_commandPipe[1]);
        std::filesystem::remove_all(m_strFolder);
    }

    // A command line as typed on the simulator's standard input; returns once it is done.
    void Command(const std::string& strLine)
    {
        Send(strLine);
        if (strLine != "quit")
        {
            EXPECT_TRUE(m_buffer.WaitFor(strLine + ": done")) << strLine;
        }
    }

    // A command line as typed, without waiting for it.
    void Send(const std::string& strLine)
    {
        const std::string strText = strLine + "\n";
        EXPECT_EQ(write(m_commandPipe[1], strText.data(), strText.size()),
                  static_cast<ssize_t>(strText.size()));
    }

    // Waits until the simulator has printed the text.
    bool WaitForOutput(const std::string& strText) { return m_buffer.WaitFor(strText); }

    const std::string& GetFolder() const { return m_strFolder; }

private:
    std::string m_strFolder;
    CSharedOutput m_buffer;
    std::ostream m_output{&m_buffer};
    std::unique_ptr<CCradleSimulator> m_pSimulator;
    int m_commandPipe[2] = {-1, -1};
    std::thread m_thread;
};
} // namespace cradletest
