#include "crash/CrashReport.h"
#include <gtest/gtest.h>
TEST(Tmp, Builds)
{
    EXPECT_STREQ(dbg::exception_name(0xC0000005), "an Access Violation");
}
