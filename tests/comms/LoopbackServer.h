#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

// An HTTP (or, given a certificate, HTTPS) server on 127.0.0.1 and a free port, serving from a
// thread of its own for the lifetime of the object. Routes are added before Start.
class CLoopbackServer
{
public:
    CLoopbackServer() : m_pServer(std::make_unique<httplib::Server>()) {}
    CLoopbackServer(const std::string& strCertificate, const std::string& strKey)
        : m_pServer(std::make_unique<httplib::SSLServer>(strCertificate.c_str(), strKey.c_str()))
    {
    }
    ~CLoopbackServer() { Stop(); }

    httplib::Server& Routes() { return *m_pServer; }

    // Binds and starts serving; the port accepts connections when this returns.
    bool Start()
    {
        m_pServer->set_keep_alive_max_count(1000);
        m_nPort = m_pServer->bind_to_any_port("127.0.0.1");
        if (m_nPort <= 0)
            return false;
        m_thread = std::thread([this] { m_pServer->listen_after_bind(); });
        // The library offers no ready signal, and a stop before its loop runs would be lost.
        while (!m_pServer->is_running())
            std::this_thread::yield();
        return true;
    }

    void Stop()
    {
        if (!m_thread.joinable())
            return;
        m_pServer->stop();
        m_thread.join();
    }

    int GetPort() const { return m_nPort; }
    std::string GetUrl(const std::string& strScheme = "http") const
    {
        return strScheme + "://127.0.0.1:" + std::to_string(m_nPort);
    }

private:
    std::unique_ptr<httplib::Server> m_pServer;
    std::thread m_thread;
    int m_nPort = 0;
};
