// kiteweb-sim: the KITE web service, simulated on 127.0.0.1.
#include "tools/kite-records/SimKeys.h"
#include "tools/kiteweb-sim/WebServiceSim.h"
#include "tools/kiteweb-sim/WebSimOptions.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace
{
std::string Timestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char szText[32];
    std::strftime(szText, sizeof(szText), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return szText;
}

// A stalled request is held this long at most: longer than any of KITE Manager's time-outs, short
// enough that held requests never take all of the server's threads.
constexpr std::chrono::seconds kStallHold(20);
// An endless body ends here all the same, so that a client that never stops reading cannot keep
// the simulator busy for good.
constexpr std::size_t kEndlessBound = std::size_t(1) << 30;

// Serves every path of the simulated service through httplib.
void AddRoutes(httplib::Server& server, CWebServiceSim& service)
{
    const auto handler = [&service](const httplib::Request& request, httplib::Response& response)
    {
        switch (service.TakeFault(request.path))
        {
        case EWF_STALL:
            if (!service.HoldStalled(request.path, kStallHold))
                break; // lifted meanwhile: answered as usual
            response.status = 503;
            return;
        case EWF_ENDLESS:
            // A type the server never compresses: compressed, the spaces would shrink to next
            // to nothing and the client would see a stall rather than a body that keeps coming.
            response.set_chunked_content_provider(
                "application/octet-stream",
                [&service](std::size_t nOffset, httplib::DataSink& sink)
                {
                    static const std::string strChunk(65536, ' ');
                    if (nOffset >= kEndlessBound || service.IsReleased())
                    {
                        sink.done();
                        return true;
                    }
                    return sink.write(strChunk.data(), strChunk.size());
                });
            return;
        case EWF_NONE:
            break;
        }
        // A slow service is the point of this setting; the control path stays quick, so that
        // a test can end the slowness.
        const unsigned nDelayMs = service.GetScenario().nDelayMs;
        if (nDelayMs > 0 && request.path != CWebServiceSim::kControlPath)
            std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
        SWebReply reply = service.Handle(request.path, request.params);
        response.status = reply.nStatus;
        for (const auto& [strName, strValue] : reply.headers)
            response.set_header(strName.c_str(), strValue);
        response.set_content(std::move(reply.strBody), reply.strContentType.c_str());
    };
    server.Post(R"(/.*)", handler);
    server.Get(R"(/.*)", handler);
}
} // namespace

int main(int argc, char** argv)
{
    CWebSimOptions options;
    std::string strError;
    if (!CWebSimOptions::Parse(std::vector<std::string>(argv + 1, argv + argc), options, strError))
    {
        std::cerr << "kiteweb-sim: " << strError << "\nTry kiteweb-sim --help\n";
        return 2;
    }
    if (options.bHelp)
    {
        std::cout << CWebSimOptions::HelpText();
        return 0;
    }

    // SIGINT and SIGTERM are taken by one thread with sigwait, so stopping is ordinary code.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (options.bExitWithParent)
    {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1)
            return 0;
    }

    CWebServiceSim service(options.strSecret.empty() ? std::string(CSimKeys::kDefaultSecret)
                                                     : options.strSecret);
    for (const auto& [strName, strValue] : options.scenario)
        if (!service.SetOption(strName, strValue, strError))
        {
            std::cerr << "kiteweb-sim: " << strError << "\n";
            return 2;
        }
    if (!options.strAccounts.empty() && !service.LoadAccounts(options.strAccounts, strError))
    {
        std::cerr << "kiteweb-sim: " << strError << "\n";
        return 1;
    }
    service.SetInstaller(options.strInstaller, options.strSignature);
    if (!options.strSigningKey.empty())
    {
        std::ifstream keyFile(options.strSigningKey, std::ios::binary);
        if (!keyFile)
        {
            std::cerr << "kiteweb-sim: cannot read " << options.strSigningKey << "\n";
            return 1;
        }
        service.SetSigningKey(
            std::string(std::istreambuf_iterator<char>(keyFile), std::istreambuf_iterator<char>()));
    }

    std::ofstream requestLog;
    if (!options.strRequestLog.empty())
    {
        requestLog.open(options.strRequestLog, std::ios::app);
        if (!requestLog)
        {
            std::cerr << "kiteweb-sim: cannot write " << options.strRequestLog << "\n";
            return 1;
        }
    }
    service.SetLogSink(
        [&requestLog](const std::string& strLine)
        {
            const std::string strText = Timestamp() + " " + strLine + "\n";
            std::cout << strText << std::flush;
            if (requestLog.is_open())
                requestLog << strText << std::flush;
        });

    const bool bHttps = !options.strCertificate.empty();
    std::unique_ptr<httplib::Server> pServer;
    if (bHttps)
    {
        auto pSsl = std::make_unique<httplib::SSLServer>(options.strCertificate.c_str(),
                                                         options.strKey.c_str());
        if (!pSsl->is_valid())
        {
            std::cerr << "kiteweb-sim: cannot use the certificate " << options.strCertificate
                      << " with the key " << options.strKey << "\n";
            return 1;
        }
        pServer = std::move(pSsl);
    }
    else
        pServer = std::make_unique<httplib::Server>();
    // Connections are kept alive as a web server's usually are: up to 100 requests, closed
    // after 5 s without one (the program polls every 2 s over one kept connection).
    pServer->set_keep_alive_max_count(100);
    pServer->set_keep_alive_timeout(5);
    AddRoutes(*pServer, service);

    const int nPort =
        options.nPort == 0
            ? pServer->bind_to_any_port("127.0.0.1")
            : (pServer->bind_to_port("127.0.0.1", options.nPort) ? options.nPort : -1);
    if (nPort <= 0)
    {
        std::cerr << "kiteweb-sim: cannot listen on 127.0.0.1 port " << options.nPort << "\n";
        return 1;
    }

    std::atomic<bool> bServing{true};
    std::thread stopper(
        [&]
        {
            int nSignal = 0;
            sigwait(&stopSignals, &nSignal);
            service.Release();
            // A stop that comes before the server loop has started is not seen by it: repeat.
            while (bServing.load())
            {
                pServer->stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    std::thread server(
        [&]
        {
            pServer->listen_after_bind();
            bServing = false;
        });
    // The socket already accepts connections (they wait in its backlog).
    std::cout << "kiteweb-sim: listening on " << (bHttps ? "https" : "http")
              << "://127.0.0.1:" << nPort << std::endl;
    server.join();
    // Ends the stopper when the server stopped by itself.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}
