// The power monitor against a private bus that stands in for the system bus, with
// kite-logind-sim as the login manager.
#include "app/PowerMonitor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr int kWaitMs = 10000; // bound of every wait for a process or an event

// Runs the event loop until bDone() holds or the bound is over; returns bDone().
bool WaitFor(const std::function<bool()>& bDone)
{
    const QDeadlineTimer deadline(kWaitMs);
    while (!bDone() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return bDone();
}

// Waits for a line of the process's standard output that holds strText; returns it, or an empty
// text when the process ended or the bound is over first.
QByteArray WaitForLine(QProcess& process, const QByteArray& strText)
{
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired())
    {
        while (process.canReadLine())
        {
            const QByteArray strLine = process.readLine().trimmed();
            if (strLine.contains(strText))
                return strLine;
        }
        if (process.state() == QProcess::NotRunning)
            return {};
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    return {};
}

void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kWaitMs))
    {
        process.kill();
        process.waitForFinished(kWaitMs);
    }
}

class PowerMonitorTest : public ::testing::Test
{
protected:
    // One private bus for the whole suite: the process joins its system bus only once.
    static void SetUpTestSuite()
    {
        s_pBus = std::make_unique<QProcess>();
        const QString strDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (strDaemon.isEmpty())
            return;
        s_pBus->start(strDaemon, {QStringLiteral("--config-file=" KITE_TEST_SOURCE_DIR
                                                 "/tools/logind-sim/private-bus.conf"),
                                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        const QByteArray strAddress = WaitForLine(*s_pBus, "unix:");
        if (!strAddress.isEmpty())
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", strAddress);
    }
    static void TearDownTestSuite()
    {
        Stop(*s_pBus);
        s_pBus.reset();
    }

    void SetUp() override
    {
        ASSERT_FALSE(qgetenv("DBUS_SYSTEM_BUS_ADDRESS").isEmpty())
            << "no private bus: is dbus-daemon installed (scripts/install-deps)?";
        m_logind.start(QStringLiteral(KITE_TEST_BUILD_DIR "/tools/logind-sim/kite-logind-sim"),
                       {});
        ASSERT_FALSE(WaitForLine(m_logind, "ready").isEmpty())
            << m_logind.readAllStandardError().toStdString();
    }
    void TearDown() override { Stop(m_logind); }

    // Tells the stand-in to emit its signal and waits until it says the bus has it.
    void Command(const char* szCommand, const QByteArray& strAnswer)
    {
        m_logind.write(szCommand);
        ASSERT_FALSE(WaitForLine(m_logind, strAnswer).isEmpty()) << szCommand;
    }

    static std::unique_ptr<QProcess> s_pBus;
    QProcess m_logind;
};

std::unique_ptr<QProcess> PowerMonitorTest::s_pBus;
} // namespace

TEST_F(PowerMonitorTest, SleepAndWakeReachTheHandlerAsSuspendAndResume)
{
    std::vector<std::uint32_t> events;
    CPowerMonitor monitor([&events](std::uint32_t nEvent) { events.push_back(nEvent); });

    Command("sleep\n", "PrepareForSleep true");
    ASSERT_TRUE(WaitFor([&events] { return !events.empty(); })) << "no event after the sleep";
    EXPECT_EQ(events, std::vector<std::uint32_t>{4}) << "sleep is the suspend event";

    Command("wake\n", "PrepareForSleep false");
    ASSERT_TRUE(WaitFor([&events] { return events.size() >= 2; })) << "no event after the wake";
    EXPECT_EQ(events, (std::vector<std::uint32_t>{4, 7})) << "wake is the resume event";

    // A second night goes the same way: the monitor keeps listening.
    Command("sleep\n", "PrepareForSleep true");
    Command("wake\n", "PrepareForSleep false");
    ASSERT_TRUE(WaitFor([&events] { return events.size() >= 4; }));
    EXPECT_EQ(events, (std::vector<std::uint32_t>{4, 7, 4, 7}));
}
