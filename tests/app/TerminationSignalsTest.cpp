/*
 * Checks that CTerminationSignals turns SIGTERM, SIGINT and SIGHUP into one handler call on the Qt
 * event loop. It also checks that a second signal kills a process whose shutdown hangs, and that
 * the default action returns once the watcher is gone.
 */
#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace
{
// Runs the event loop until the handler quits it, or gives up after ten seconds.
int RunUntilHandled()
{
    // Exiting with 1 makes a handler that never runs fail the exec check instead of hanging the
    // suite.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    giveUp.start(10000);
    return QCoreApplication::exec();
}
} // namespace

TEST(TerminationSignalsTest, EachSignalReachesTheHandlerOnceOnTheEventLoop)
{
    for (const int nSignal : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(nSignal);
        int nCalls = 0;
        CTerminationSignals watcher([&nCalls] {
            ++nCalls;
            QCoreApplication::quit();
        });
        ASSERT_TRUE(watcher.IsWatching());
        std::raise(nSignal);
        // std::raise delivers before it returns, so zero calls here shows the handler is deferred.
        EXPECT_EQ(nCalls, 0) << "the handler runs from the event loop, not the signal handler";
        EXPECT_EQ(RunUntilHandled(), 0);
        EXPECT_EQ(nCalls, 1);
    }
}

TEST(TerminationSignalsDeathTest, ASecondSignalEndsAShutdownThatHangs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The loop never runs, so the first signal stays unhandled and the second ends the child
    // before exit(0).
    EXPECT_EXIT(
        {
            CTerminationSignals watcher([] {});
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

TEST(TerminationSignalsDeathTest, WithoutAWatcherTheDefaultActionIsBack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The watcher dies in its inner scope before the signal is raised.
    EXPECT_EXIT(
        {
            { CTerminationSignals watcher([] {}); }
            std::raise(SIGTERM);
            std::exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}
