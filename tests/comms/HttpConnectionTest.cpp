#include "comms/HttpConnection.h"

#include "LoopbackServer.h"
#include "SimProcess.h"
#include "TestCertificate.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Records every notification as text and ends the waiting loop at completion.
class CRecordingReceiver : public CHttpConnStatus
{
public:
    void OnStatus(int nCode) override { m_events.push_back("status " + std::to_string(nCode)); }
    void OnProgress(std::uint32_t nProgress, std::uint32_t nMaximum) override
    {
        m_nLastProgress = nProgress;
        m_nLastMaximum = nMaximum;
        ++m_nProgressCalls;
    }
    void OnComplete(bool bSuccess) override
    {
        m_events.push_back(bSuccess ? "complete 1" : "complete 0");
        ++m_nCompletions;
        m_bSuccess = bSuccess;
        m_loop.quit();
    }
    void OnStart() override { m_events.push_back("start"); }

    // Runs the event loop until completion (or a generous limit, which fails the test).
    bool WaitForCompletion()
    {
        if (m_nCompletions > 0)
            return true;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        limit.start(20000);
        m_loop.exec();
        return m_nCompletions > 0;
    }

    bool HasEvent(const std::string& strEvent) const
    {
        for (const std::string& e : m_events)
            if (e == strEvent)
                return true;
        return false;
    }

    std::vector<std::string> m_events;
    int m_nCompletions = 0;
    int m_nProgressCalls = 0;
    bool m_bSuccess = false;
    std::uint32_t m_nLastProgress = 0;
    std::uint32_t m_nLastMaximum = 0;

private:
    QEventLoop m_loop;
};

// Holds a server thread until the test lets it go (or a generous limit passes).
class CGate
{
public:
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_bOpen = true;
        m_opened.notify_all();
    }
    void Close()
    {
        std::lock_guard lock(m_mutex);
        m_bOpen = false;
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_opened.wait_for(lock, std::chrono::seconds(20), [this] { return m_bOpen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_bOpen = false;
};

// Echo of what the server saw: method, content type, user agent and body, one per line.
std::string Describe(const httplib::Request& request)
{
    return request.method + "\n" + request.get_header_value("Content-Type") + "\n" +
           request.get_header_value("User-Agent") + "\n" + request.body;
}

void AddRoutes(httplib::Server& routes)
{
    const auto echo = [](const httplib::Request& request, httplib::Response& response)
    {
        response.set_header("Content-Disposition", "attachment; filename=\"a.txt\"");
        response.set_header("X-Prefered-Filename", "KiteManager_Setup.exe");
        response.set_content(Describe(request), "text/xml");
    };
    routes.Post("/echo", echo);
    routes.Get("/echo", echo);
    routes.Post("/plain", [](const httplib::Request&, httplib::Response& response)
                { response.set_content("<message type=\"5\"/>", "text/html"); });
    routes.Post("/empty", [](const httplib::Request&, httplib::Response& response)
                { response.status = 200; });
    const auto redirect = [](const httplib::Request& request, httplib::Response& response)
    { response.set_redirect("/echo", std::stoi(request.matches[1])); };
    routes.Post(R"(/redirect/(\d+))", redirect);
    routes.Get(R"(/redirect/(\d+))", redirect);
    routes.Post("/r302to307", [](const httplib::Request&, httplib::Response& response)
                { response.set_redirect("/redirect/307", 302); });
    routes.Post("/loop", [](const httplib::Request&, httplib::Response& response)
                { response.set_redirect("/loop", 307); });
    routes.Post("/missing",
                [](const httplib::Request&, httplib::Response& response)
                {
                    response.status = 404;
                    response.set_content("not here", "text/plain");
                });
    routes.Post("/big", [](const httplib::Request&, httplib::Response& response)
                { response.set_content(std::string(300000, 'k'), "application/octet-stream"); });
}

class HttpConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AddRoutes(m_server.Routes());
        ASSERT_TRUE(m_server.Start());
    }

    std::string Url(const std::string& strPath) const { return m_server.GetUrl() + strPath; }

    CLoopbackServer m_server;
    CHttpConnection m_connection;
    CRecordingReceiver m_receiver;
};

TEST_F(HttpConnectionTest, PostsTheFormWithHeaderAndUserAgent)
{
    CHttpForm form;
    form.AddField("data", "a b+c");
    ASSERT_TRUE(m_connection.Send(&form, Url("/echo"), &m_receiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());

    EXPECT_TRUE(m_receiver.m_bSuccess);
    EXPECT_EQ(m_receiver.m_events.front(), "start");
    EXPECT_EQ(m_receiver.m_events.back(), "complete 1");
    EXPECT_EQ(m_receiver.m_events[m_receiver.m_events.size() - 2], "status 100");
    ASSERT_TRUE(m_connection.HasReply());
    EXPECT_EQ(m_connection.TakeReply(),
              "POST\napplication/x-www-form-urlencoded\nKiteManager 1.1.3\ndata=a%20b%2Bc");
    EXPECT_FALSE(m_connection.HasReply());
}

TEST_F(HttpConnectionTest, EmptyFormIsAnEmptyBodyWithTheHeader)
{
    CHttpForm form;
    ASSERT_TRUE(m_connection.Send(&form, Url("/echo"), &m_receiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());
    EXPECT_EQ(m_connection.GetReply(),
              "POST\napplication/x-www-form-urlencoded\nKiteManager 1.1.3\n");
}

TEST_F(HttpConnectionTest, CapturesTheThreeHeadersAbsentOnesEmpty)
{
    ASSERT_TRUE(m_connection.Send(nullptr, Url("/echo"), &m_receiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());
    EXPECT_EQ(m_connection.GetHeader("Content-Type"), "text/xml");
    EXPECT_EQ(m_connection.GetHeader("Content-Disposition"), "attachment; filename=\"a.txt\"");
    EXPECT_EQ(m_connection.GetHeader("X-Prefered-Filename"), "KiteManager_Setup.exe");

    CRecordingReceiver second;
    ASSERT_TRUE(m_connection.Send(nullptr, Url("/plain"), &second));
    ASSERT_TRUE(second.WaitForCompletion());
    EXPECT_EQ(m_connection.GetHeader("Content-Type"), "text/html");
    ASSERT_EQ(m_connection.GetHeaders().count("X-Prefered-Filename"), 1u);
    EXPECT_EQ(m_connection.GetHeader("X-Prefered-Filename"), "");
    EXPECT_EQ(m_connection.GetHeader("Content-Disposition"), "");
}

TEST_F(HttpConnectionTest, RedirectsKeepOrDropThePostByStatus)
{
    struct SCase
    {
        int nStatus;
        const char* pszMethod;
    };
    for (const SCase c : {SCase{301, "GET"}, SCase{302, "GET"}, SCase{303, "GET"},
                          SCase{307, "POST"}, SCase{308, "POST"}})
    {
        SCOPED_TRACE(c.nStatus);
        CRecordingReceiver receiver;
        CHttpForm form;
        form.AddField("data", "x");
        ASSERT_TRUE(
            m_connection.Send(&form, Url("/redirect/" + std::to_string(c.nStatus)), &receiver));
        ASSERT_TRUE(receiver.WaitForCompletion());
        EXPECT_TRUE(receiver.m_bSuccess);
        EXPECT_TRUE(receiver.HasEvent("status 3"));
        const std::string strReply = m_connection.GetReply();
        EXPECT_EQ(strReply.substr(0, strReply.find('\n')), c.pszMethod);
        if (std::string(c.pszMethod) == "POST")
        {
            EXPECT_EQ(strReply.substr(strReply.rfind('\n') + 1), "data=x");
        }
    }
}

TEST_F(HttpConnectionTest, FailuresReachTheReceiverWithoutAReply)
{
    CLoopbackServer closed;
    ASSERT_TRUE(closed.Start());
    const std::string strRefused = closed.GetUrl() + "/index.php";
    closed.Stop();

    for (const std::string& strUrl : {Url("/missing"), Url("/loop"), strRefused})
    {
        SCOPED_TRACE(strUrl);
        CRecordingReceiver receiver;
        ASSERT_TRUE(m_connection.Send(nullptr, strUrl, &receiver));
        ASSERT_TRUE(receiver.WaitForCompletion());
        EXPECT_FALSE(receiver.m_bSuccess);
        EXPECT_TRUE(receiver.HasEvent("status 101"));
        EXPECT_EQ(receiver.m_events.back(), "complete 0");
        EXPECT_FALSE(m_connection.HasReply());
    }
}

TEST_F(HttpConnectionTest, EmptyBodyGivesNoReply)
{
    ASSERT_TRUE(m_connection.Send(nullptr, Url("/empty"), &m_receiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());
    EXPECT_TRUE(m_receiver.m_bSuccess);
    EXPECT_FALSE(m_connection.HasReply());
}

TEST_F(HttpConnectionTest, ReportsProgressAndCollectsALargeBodyWhole)
{
    ASSERT_TRUE(m_connection.Send(nullptr, Url("/big"), &m_receiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());
    EXPECT_TRUE(m_receiver.HasEvent("status 4"));
    EXPECT_GT(m_receiver.m_nProgressCalls, 1);
    EXPECT_EQ(m_receiver.m_nLastProgress, 300000u);
    EXPECT_EQ(m_receiver.m_nLastMaximum, 300000u);
    EXPECT_EQ(m_connection.GetReply(), std::string(300000, 'k'));
}

TEST_F(HttpConnectionTest, RefusesUrlsItCannotSendWithoutNotifying)
{
    for (const char* pszUrl : {"", "ftp://127.0.0.1/x", "not a url", "http://"})
    {
        SCOPED_TRACE(pszUrl);
        EXPECT_FALSE(m_connection.Send(nullptr, pszUrl, &m_receiver));
    }
    EXPECT_TRUE(m_receiver.m_events.empty());
}

TEST_F(HttpConnectionTest, RedirectThatMadeAGetKeepsItGet)
{
    CHttpForm form;
    form.AddField("data", "x");
    ASSERT_TRUE(m_connection.Send(&form, Url("/r302to307"), &m_receiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());
    EXPECT_TRUE(m_receiver.m_bSuccess);
    // 302 made it a GET; the 307 after it repeats that GET, without a body or its header.
    EXPECT_EQ(m_connection.GetReply(), "GET\n\nKiteManager 1.1.3\n");
}

// A server that misbehaves as real networks do: it answers nothing, stops in the middle of a
// body, or sends a body that never ends. Its held threads are let go before it stops.
class CFaultyServer
{
public:
    CFaultyServer()
    {
        auto& routes = m_server.Routes();
        routes.Post("/silent",
                    [this](const httplib::Request&, httplib::Response&) { m_gate.Wait(); });
        routes.Post("/stops-mid-body",
                    [this](const httplib::Request&, httplib::Response& response)
                    {
                        response.set_content_provider(
                            1000, "text/plain",
                            [this](size_t nOffset, size_t, httplib::DataSink& sink)
                            {
                                if (nOffset > 0)
                                {
                                    m_gate.Wait();
                                    return false;
                                }
                                return sink.write("partial", 7);
                            });
                    });
        routes.Post("/endless",
                    [](const httplib::Request&, httplib::Response& response)
                    {
                        // Bounded for the test's sake: 64 MiB, far past any limit tested.
                        response.set_chunked_content_provider(
                            "application/octet-stream",
                            [](size_t nOffset, httplib::DataSink& sink)
                            {
                                static const std::string strChunk(65536, 'e');
                                if (nOffset >= (std::size_t(64) << 20))
                                {
                                    sink.done();
                                    return true;
                                }
                                return sink.write(strChunk.data(), strChunk.size());
                            });
                    });
        routes.Post(R"(/sized/(\d+))",
                    [](const httplib::Request& request, httplib::Response& response)
                    {
                        response.set_content(std::string(std::stoul(request.matches[1]), 's'),
                                             "application/octet-stream");
                    });
    }
    ~CFaultyServer()
    {
        m_gate.Open();
        m_server.Stop();
    }

    bool Start() { return m_server.Start(); }
    std::string Url(const std::string& strPath) const { return m_server.GetUrl() + strPath; }

private:
    CGate m_gate;
    CLoopbackServer m_server;
};

// A short inactivity bound, so that the stall tests show it without waiting long.
constexpr SHttpLimits kTestLimits{std::chrono::milliseconds(300), 100000};
// The usual inactivity bound with a small body limit: a transfer that must succeed is not
// failed by a loaded machine that pauses it for longer than the short bound.
constexpr SHttpLimits kSmallBodyLimits{CHttpConnection::kDefaultLimits.inactivity, 100000};

TEST_F(HttpConnectionTest, StalledTransfersFailAndFreeTheConnection)
{
    CFaultyServer faulty;
    ASSERT_TRUE(faulty.Start());
    for (const char* pszPath : {"/silent", "/stops-mid-body"})
    {
        SCOPED_TRACE(pszPath);
        m_connection.SetLimits(kTestLimits);
        CRecordingReceiver receiver;
        ASSERT_TRUE(m_connection.Send(nullptr, faulty.Url(pszPath), &receiver));
        ASSERT_TRUE(receiver.WaitForCompletion());
        EXPECT_FALSE(receiver.m_bSuccess);
        EXPECT_EQ(receiver.m_events.back(), "complete 0");
        EXPECT_FALSE(m_connection.HasReply());

        // The connection serves the next request at once (with the usual bounds: a slow
        // machine may take longer than the short one to answer).
        m_connection.SetLimits(CHttpConnection::kDefaultLimits);
        CRecordingReceiver next;
        ASSERT_TRUE(m_connection.Send(nullptr, Url("/plain"), &next));
        ASSERT_TRUE(next.WaitForCompletion());
        EXPECT_TRUE(next.m_bSuccess);
    }
}

TEST_F(HttpConnectionTest, BodiesOverTheLimitFail)
{
    CFaultyServer faulty;
    ASSERT_TRUE(faulty.Start());
    m_connection.SetLimits(kSmallBodyLimits);
    struct SCase
    {
        const char* pszPath;
        bool bSuccess;
    };
    // Announced by Content-Length, or counted as a body without one arrives.
    for (const SCase c :
         {SCase{"/sized/100000", true}, SCase{"/sized/100001", false}, SCase{"/endless", false}})
    {
        SCOPED_TRACE(c.pszPath);
        CRecordingReceiver receiver;
        ASSERT_TRUE(m_connection.Send(nullptr, faulty.Url(c.pszPath), &receiver));
        ASSERT_TRUE(receiver.WaitForCompletion());
        EXPECT_EQ(receiver.m_bSuccess, c.bSuccess);
        EXPECT_EQ(receiver.m_nCompletions, 1);
        EXPECT_EQ(m_connection.GetReply().size(), c.bSuccess ? 100000u : 0u);
    }
}

// The largest resident size since the last reset, in bytes (0 when it cannot be read).
std::size_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.rfind("VmHWM:", 0) == 0)
            return std::stoull(strLine.substr(6)) * 1024;
    return 0;
}

// Starts measuring the peak resident size afresh from the present size.
void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Keeps the thread that runs the event loop busy for a while at every turn, as a window
// thread drawing a large picture is: whatever Qt's network thread reads meanwhile waits for it.
class CBusyLoop
{
public:
    explicit CBusyLoop(std::chrono::milliseconds busy)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [busy] { std::this_thread::sleep_for(busy); });
        m_timer.start(0);
    }

private:
    QTimer m_timer;
};

// The network thread reads no further ahead of the receiving thread than a small buffer: a body
// that never ends is held back at the server, not taken in on the receiver's behalf faster
// than it looks at it, and the limit is found while little has come. This holds for every
// request the program makes, with or without a form, and while the receiving thread is slow.
TEST_F(HttpConnectionTest, ABodyThatNeverEndsIsHeldBackAtTheServer)
{
    // The limit, the read-ahead and what the sockets hold come far below this.
    constexpr std::size_t kHeldBack = std::size_t(32) << 20;
    // What the process may grow by meanwhile: the limit and the read-ahead, with their copies
    // on the way and a sanitizer's bookkeeping, and still far below an unbounded read.
    constexpr std::size_t kGrowth = std::size_t(96) << 20;
    std::mutex mutex;
    std::size_t nSent = 0;
    // The answer starts once the receiving thread has taken its first turn after sending: what
    // a server on the same machine could push while that thread is not scheduled at all
    // depends on the machine's load, not on the program.
    CGate firstTurn;
    CLoopbackServer server;
    server.Routes().Post("/endless",
                         [&](const httplib::Request&, httplib::Response& response)
                         {
                             response.set_chunked_content_provider(
                                 "application/octet-stream",
                                 [&](size_t nOffset, httplib::DataSink& sink)
                                 {
                                     static const std::string strChunk(65536, 'e');
                                     if (nOffset == 0)
                                         firstTurn.Wait();
                                     if (nOffset >= (std::size_t(256) << 20))
                                     {
                                         sink.done();
                                         return true;
                                     }
                                     const bool bWritten =
                                         sink.write(strChunk.data(), strChunk.size());
                                     std::lock_guard lock(mutex);
                                     nSent = nOffset + strChunk.size();
                                     return bWritten;
                                 });
                         });
    ASSERT_TRUE(server.Start());
    CHttpForm emptyForm;
    CHttpForm oneField;
    oneField.AddField("data", "x");
    struct SCase
    {
        const char* pszName;
        const CHttpForm* pForm;
        std::chrono::milliseconds busy; // the receiving thread's work at every turn
    };
    const SCase cases[] = {
        {"no request body", nullptr, std::chrono::milliseconds(0)},
        {"an empty form", &emptyForm, std::chrono::milliseconds(0)},
        {"a one-field form", &oneField, std::chrono::milliseconds(0)},
        {"no request body, slow receiver", nullptr, std::chrono::milliseconds(400)},
        {"a one-field form, slow receiver", &oneField, std::chrono::milliseconds(400)},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        {
            std::lock_guard lock(mutex);
            nSent = 0;
        }
        m_connection.SetLimits({std::chrono::seconds(20), std::size_t(1) << 20});
        CRecordingReceiver receiver;
        std::optional<CBusyLoop> busy;
        if (c.busy.count() > 0)
            busy.emplace(c.busy);
        ResetPeakResident();
        const std::size_t nBefore = PeakResidentBytes();
        firstTurn.Close();
        ASSERT_TRUE(m_connection.Send(c.pForm, server.GetUrl() + "/endless", &receiver));
        QTimer::singleShot(0, [&firstTurn] { firstTurn.Open(); });
        ASSERT_TRUE(receiver.WaitForCompletion());
        const std::size_t nPeak = PeakResidentBytes();
        busy.reset();
        EXPECT_FALSE(receiver.m_bSuccess);
        EXPECT_LT(nPeak - nBefore, kGrowth);
        std::lock_guard lock(mutex);
        EXPECT_LT(nSent, kHeldBack);
    }
}

TEST_F(HttpConnectionTest, DroppedTransfersNeverNotifyAgain)
{
    CGate gate;
    CLoopbackServer slow;
    slow.Routes().Post("/slow",
                       [&gate](const httplib::Request&, httplib::Response& response)
                       {
                           gate.Wait();
                           response.set_content("late", "text/plain");
                       });
    ASSERT_TRUE(slow.Start());

    // Destroyed while running: its receiver goes with it and must hear nothing more.
    auto pDestroyed = std::make_unique<CHttpConnection>();
    auto pGone = std::make_unique<CRecordingReceiver>();
    ASSERT_TRUE(pDestroyed->Send(nullptr, slow.GetUrl() + "/slow", pGone.get()));
    pDestroyed.reset();
    pGone.reset();

    // Replaced by a second request on the same connection: one completion, the second reply.
    ASSERT_TRUE(m_connection.Send(nullptr, slow.GetUrl() + "/slow", &m_receiver));
    ASSERT_TRUE(m_connection.Send(nullptr, Url("/plain"), &m_receiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());
    gate.Open();

    // Let the late answers arrive while another transfer runs to its end.
    CHttpConnection other;
    CRecordingReceiver otherReceiver;
    ASSERT_TRUE(other.Send(nullptr, slow.GetUrl() + "/slow", &otherReceiver));
    ASSERT_TRUE(otherReceiver.WaitForCompletion());
    QCoreApplication::processEvents();

    EXPECT_EQ(m_receiver.m_nCompletions, 1);
    EXPECT_EQ(m_connection.GetReply(), "<message type=\"5\"/>");
    EXPECT_EQ(other.GetReply(), "late");
}

// The local ports of this process's established TCP connections to a loopback port.
std::vector<int> ConnectionsTo(int nPort)
{
    std::vector<int> ports;
    std::ifstream table("/proc/self/net/tcp");
    std::string strLine;
    std::getline(table, strLine); // the column names
    while (std::getline(table, strLine))
    {
        std::istringstream fields(strLine);
        std::string strSlot, strLocal, strRemote, strState;
        fields >> strSlot >> strLocal >> strRemote >> strState;
        const auto Port = [](const std::string& strAddress)
        { return std::stoi(strAddress.substr(strAddress.find(':') + 1), nullptr, 16); };
        if (strState == "01" && Port(strRemote) == nPort)
            ports.push_back(Port(strLocal));
    }
    return ports;
}

// The version poll goes every two seconds: the simulated service keeps one connection alive
// for it, and the transport keeps using it rather than connecting afresh each time.
TEST_F(HttpConnectionTest, PollsTheSimulatedServiceOverOneKeptConnection)
{
    CSimProcess service;
    ASSERT_TRUE(service.Start(KITEWEB_SIM_PATH, {"--exit-with-parent"}));
    std::string strLine;
    ASSERT_TRUE(service.WaitForLine("listening on http://", strLine));
    const std::string strBase = strLine.substr(strLine.find("http://"));
    const int nPort = std::stoi(strBase.substr(strBase.rfind(':') + 1));
    // A connection of its own, ended before the service is: the connection it keeps alive
    // would hold the service's stop up.
    CHttpConnection connection;
    CHttpForm form;
    std::vector<int> used;
    for (int i = 0; i < 12; ++i)
    {
        CRecordingReceiver receiver;
        ASSERT_TRUE(connection.Send(&form, strBase + "/version.php", &receiver));
        ASSERT_TRUE(receiver.WaitForCompletion());
        ASSERT_TRUE(receiver.m_bSuccess) << "poll " << i;
        for (int nLocal : ConnectionsTo(nPort))
            if (std::find(used.begin(), used.end(), nLocal) == used.end())
                used.push_back(nLocal);
    }
    EXPECT_EQ(used.size(), 1u);
}

class HttpsConnectionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_pCertificate = new CTestCertificate(); }
    static void TearDownTestSuite()
    {
        delete s_pCertificate;
        s_pCertificate = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_pCertificate->IsValid());
        m_pServer = std::make_unique<CLoopbackServer>(s_pCertificate->GetCertificate(),
                                                      s_pCertificate->GetKey());
        AddRoutes(m_pServer->Routes());
        ASSERT_TRUE(m_pServer->Start());
        m_connection.SetSecurityProblemHandler([this] { ++m_nSecurityProblems; });
        EndAnyRunOfProblems();
    }

    // The warning is once per run of problems in the whole program: a transfer that succeeds
    // ends the run an earlier test left.
    void EndAnyRunOfProblems()
    {
        CHttpConnection trusted;
        CRecordingReceiver receiver;
        ASSERT_TRUE(trusted.AddTrustedCertificates(s_pCertificate->GetCertificate()));
        ASSERT_TRUE(trusted.Send(nullptr, m_pServer->GetUrl("https") + "/echo", &receiver));
        ASSERT_TRUE(receiver.WaitForCompletion());
        ASSERT_TRUE(receiver.m_bSuccess);
    }

    // The warnings shown so far; they run from the event loop after the transfer's signal.
    int Warnings()
    {
        QCoreApplication::processEvents();
        return m_nSecurityProblems;
    }

    static CTestCertificate* s_pCertificate;
    std::unique_ptr<CLoopbackServer> m_pServer;
    CHttpConnection m_connection;
    CRecordingReceiver m_receiver;
    int m_nSecurityProblems = 0;
};

CTestCertificate* HttpsConnectionTest::s_pCertificate = nullptr;

TEST_F(HttpsConnectionTest, UntrustedCertificateShowsTheProblemAndFails)
{
    ASSERT_TRUE(m_connection.Send(nullptr, m_pServer->GetUrl("https") + "/echo", &m_receiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());
    EXPECT_EQ(Warnings(), 1);
    EXPECT_FALSE(m_receiver.m_bSuccess);
    EXPECT_FALSE(m_connection.HasReply());
}

// A poll against a service whose certificate does not verify warns once, not at every turn;
// every transfer still fails.
TEST_F(HttpsConnectionTest, RepeatedProblemsWarnOnceAndAllFail)
{
    for (int i = 0; i < 3; ++i)
    {
        CRecordingReceiver receiver;
        ASSERT_TRUE(m_connection.Send(nullptr, m_pServer->GetUrl("https") + "/echo", &receiver));
        ASSERT_TRUE(receiver.WaitForCompletion());
        EXPECT_FALSE(receiver.m_bSuccess);
    }
    EXPECT_EQ(Warnings(), 1);
}

// The window's two connections poll the same service: the owner gets one box, not one each,
// and a box is never run from inside the network signal.
TEST_F(HttpsConnectionTest, ProblemsOnTwoConnectionsWarnOnceForTheProgram)
{
    CHttpConnection second;
    second.SetSecurityProblemHandler([this] { ++m_nSecurityProblems; });
    CRecordingReceiver secondReceiver;
    ASSERT_TRUE(m_connection.Send(nullptr, m_pServer->GetUrl("https") + "/echo", &m_receiver));
    ASSERT_TRUE(second.Send(nullptr, m_pServer->GetUrl("https") + "/echo", &secondReceiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());
    ASSERT_TRUE(secondReceiver.WaitForCompletion());
    EXPECT_FALSE(m_receiver.m_bSuccess);
    EXPECT_FALSE(secondReceiver.m_bSuccess);
    EXPECT_EQ(Warnings(), 1);

    // A success anywhere ends the run: the next problem warns again.
    EndAnyRunOfProblems();
    CRecordingReceiver again;
    ASSERT_TRUE(second.Send(nullptr, m_pServer->GetUrl("https") + "/echo", &again));
    ASSERT_TRUE(again.WaitForCompletion());
    EXPECT_EQ(Warnings(), 2);
}

// The transport only reports the problem: a connection without a handler of its own reports to
// the program's (the application shows the box), under the same once-per-run rule.
TEST_F(HttpsConnectionTest, ConnectionsWithoutAHandlerOfTheirOwnReportToTheProgram)
{
    int nReported = 0;
    CHttpConnection::SetProgramSecurityProblemHandler([&nReported] { ++nReported; });
    CHttpConnection plain;
    for (int i = 0; i < 2; ++i)
    {
        CRecordingReceiver receiver;
        ASSERT_TRUE(plain.Send(nullptr, m_pServer->GetUrl("https") + "/echo", &receiver));
        ASSERT_TRUE(receiver.WaitForCompletion());
        EXPECT_FALSE(receiver.m_bSuccess);
    }
    QCoreApplication::processEvents();
    CHttpConnection::SetProgramSecurityProblemHandler({});
    EXPECT_EQ(nReported, 1);
    EXPECT_EQ(Warnings(), 0); // the fixture's own connection did nothing
}

TEST_F(HttpsConnectionTest, TrustedCertificateSucceeds)
{
    ASSERT_TRUE(m_connection.AddTrustedCertificates(s_pCertificate->GetCertificate()));
    ASSERT_TRUE(m_connection.Send(nullptr, m_pServer->GetUrl("https") + "/echo", &m_receiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());
    EXPECT_EQ(Warnings(), 0);
    EXPECT_TRUE(m_receiver.m_bSuccess);
    EXPECT_EQ(m_connection.GetReply().substr(0, 5), "POST\n");
}

TEST_F(HttpsConnectionTest, TalksToTheSimulatedServiceOnlyWhenTrusted)
{
    CSimProcess service;
    ASSERT_TRUE(
        service.Start(KITEWEB_SIM_PATH, {"--cert", s_pCertificate->GetCertificate(), "--key",
                                         s_pCertificate->GetKey(), "--exit-with-parent"}));
    std::string strLine;
    ASSERT_TRUE(service.WaitForLine("listening on https://", strLine));
    const std::string strUrl = strLine.substr(strLine.find("https://")) + "/version.php";
    // A connection of its own, ended before the service is: the connection it keeps open
    // would hold the service's stop up for seconds.
    CHttpConnection connection;
    connection.SetSecurityProblemHandler([this] { ++m_nSecurityProblems; });

    CHttpForm form;
    ASSERT_TRUE(connection.Send(&form, strUrl, &m_receiver));
    ASSERT_TRUE(m_receiver.WaitForCompletion());
    EXPECT_EQ(Warnings(), 1);
    EXPECT_FALSE(m_receiver.m_bSuccess);

    CRecordingReceiver trusted;
    ASSERT_TRUE(connection.AddTrustedCertificates(s_pCertificate->GetCertificate()));
    ASSERT_TRUE(connection.Send(&form, strUrl, &trusted));
    ASSERT_TRUE(trusted.WaitForCompletion());
    EXPECT_TRUE(trusted.m_bSuccess);
    EXPECT_NE(connection.GetReply().find("<message type=\"1\" kitemanagerversion=\"1.1.3\""),
              std::string::npos);
    EXPECT_EQ(connection.GetHeader("Content-Type"), "text/xml; charset=utf-8");
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
