#include "messaging/KiteThread.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <pthread.h>
#include <string>

namespace
{
struct SSeen
{
    std::size_t nStackBytes = 0;
    std::string strName;
};

SSeen RunAndLook(const char* pszName, std::size_t nStackBytes)
{
    SSeen seen;
    CKiteThread thread;
    EXPECT_TRUE(thread.Start(pszName, nStackBytes,
                             [&seen]
                             {
                                 pthread_attr_t attributes;
                                 if (pthread_getattr_np(pthread_self(), &attributes) != 0)
                                     return;
                                 pthread_attr_getstacksize(&attributes, &seen.nStackBytes);
                                 pthread_attr_destroy(&attributes);
                                 char szName[16] = {};
                                 pthread_getname_np(pthread_self(), szName, sizeof szName);
                                 seen.strName = szName;
                             }));
    EXPECT_TRUE(thread.IsJoinable());
    EXPECT_FALSE(thread.Start(pszName, nStackBytes, [] {})) << "a second start while joinable";
    thread.Join();
    EXPECT_FALSE(thread.IsJoinable());
    return seen;
}
} // namespace

// The thread runs with the stack asked for (in whole pages, at least the system's minimum), not
// the default reservation, and with its name; Join waits for it, and the object starts the next
// thread after it.
TEST(KiteThread, RunsWithTheStackAndNameAskedFor)
{
    const struct
    {
        const char* pszName;
        std::size_t nAsked;
    } cases[] = {
        {"kite-window", CKiteThread::kMessageThreadStack},
        {"kite-reader", CKiteThread::kReaderThreadStack},
        {"kite-tiny", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const SSeen seen = RunAndLook(c.pszName, c.nAsked);
        EXPECT_EQ(seen.strName, c.pszName);
        // At least what was asked for (the C library may hand out a larger stack it keeps
        // from an ended thread), and far below the usual default of 8 MiB.
        EXPECT_GE(seen.nStackBytes, CKiteThread::StackBytesFor(c.nAsked));
        EXPECT_GE(seen.nStackBytes, static_cast<std::size_t>(PTHREAD_STACK_MIN));
        EXPECT_LE(seen.nStackBytes,
                  4 * CKiteThread::StackBytesFor(CKiteThread::kMessageThreadStack));
    }
    CKiteThread none;
    EXPECT_FALSE(none.Start("kite-none", 1, {})) << "nothing to run";
    none.Join(); // nothing to wait for
}
