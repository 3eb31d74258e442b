#pragma once

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A simulator process started for one test (from the test's main thread): its standard output comes
// through a pipe, so the test can wait for the line that says it is ready. The destructor stops it
// (SIGTERM, then SIGKILL if it does not end within the wait) and reaps it, so no process outlives
// the test.
class CSimProcess
{
public:
    CSimProcess() = default;
    ~CSimProcess() { Stop(); }
    CSimProcess(const CSimProcess&) = delete;
    CSimProcess& operator=(const CSimProcess&) = delete;

    // Starts strProgram with the arguments; standard input is a pipe kept open (closing it
    // would end simulators that read commands), standard output is read by ReadLine.
    bool Start(const std::string& strProgram, const std::vector<std::string>& args)
    {
        int output[2];
        int input[2];
        if (pipe2(output, O_CLOEXEC) != 0)
            return false;
        if (pipe2(input, O_CLOEXEC) != 0)
        {
            close(output[0]);
            close(output[1]);
            return false;
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(strProgram.c_str()));
        for (const std::string& strArg : args)
            argv.push_back(const_cast<char*>(strArg.c_str()));
        argv.push_back(nullptr);
        // fork and exec rather than posix_spawn: the child asks to be killed when the test
        // ends in any way (even when it is killed itself), so no simulator outlives it.
        const pid_t nParent = getpid();
        m_nPid = fork();
        if (m_nPid == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != nParent)
                _exit(127);
            dup2(output[1], STDOUT_FILENO);
            dup2(input[0], STDIN_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        const int nResult = m_nPid > 0 ? 0 : errno;
        close(output[1]);
        close(input[0]);
        m_nOutput = output[0];
        m_nInput = input[1];
        if (nResult != 0)
        {
            m_nPid = -1;
            CloseFiles();
            return false;
        }
        return true;
    }

    // The next line of standard output, waiting at most nTimeoutMs; false at the end of output
    // or on time-out.
    bool ReadLine(std::string& strLine, int nTimeoutMs = 20000)
    {
        strLine.clear();
        for (;;)
        {
            const std::size_t nEnd = m_strBuffer.find('\n');
            if (nEnd != std::string::npos)
            {
                strLine = m_strBuffer.substr(0, nEnd);
                m_strBuffer.erase(0, nEnd + 1);
                return true;
            }
            pollfd descriptor{m_nOutput, POLLIN, 0};
            if (m_nOutput < 0 || poll(&descriptor, 1, nTimeoutMs) <= 0)
                return false;
            char chunk[4096];
            const ssize_t nRead = read(m_nOutput, chunk, sizeof(chunk));
            if (nRead <= 0)
                return false;
            m_strBuffer.append(chunk, static_cast<std::size_t>(nRead));
        }
    }

    // Reads lines until one contains strText; false if the output ends or stalls first.
    bool WaitForLine(const std::string& strText, std::string& strLine, int nTimeoutMs = 20000)
    {
        while (ReadLine(strLine, nTimeoutMs))
            if (strLine.find(strText) != std::string::npos)
                return true;
        return false;
    }

    // Writes one command line to the process's standard input.
    bool Command(const std::string& strLine)
    {
        const std::string strText = strLine + "\n";
        return m_nInput >= 0 && write(m_nInput, strText.data(), strText.size()) ==
                                    static_cast<ssize_t>(strText.size());
    }

    // Stops the process and returns its wait status (-1 when none ran).
    int Stop()
    {
        if (m_nPid <= 0)
            return -1;
        kill(m_nPid, SIGTERM);
        int nStatus = 0;
        for (int nTry = 0; nTry < 100; ++nTry)
        {
            pollfd descriptor{m_nOutput, POLLIN, 0};
            if (waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid)
            {
                m_nPid = -1;
                CloseFiles();
                return nStatus;
            }
            // Drain its output while waiting, so a full pipe cannot hold it up.
            if (poll(&descriptor, 1, 50) > 0)
            {
                char chunk[4096];
                if (read(m_nOutput, chunk, sizeof(chunk)) <= 0)
                    poll(nullptr, 0, 50);
            }
        }
        kill(m_nPid, SIGKILL);
        waitpid(m_nPid, &nStatus, 0);
        m_nPid = -1;
        CloseFiles();
        return nStatus;
    }

    pid_t GetPid() const { return m_nPid; }

private:
    void CloseFiles()
    {
        if (m_nOutput >= 0)
            close(m_nOutput);
        if (m_nInput >= 0)
            close(m_nInput);
        m_nOutput = m_nInput = -1;
    }

    pid_t m_nPid = -1;
    int m_nOutput = -1;
    int m_nInput = -1;
    std::string m_strBuffer;
};
