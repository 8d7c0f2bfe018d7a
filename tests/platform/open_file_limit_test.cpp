// The soft limit of open files raised to the hard limit.
#include "open_file_limit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace parlomi::platform {
namespace {

TEST(OpenFileLimitTest, TheSoftLimitRisesToTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 512) {
        GTEST_SKIP() << "needs a finite hard limit of at least 512";
    }
    rlimit lowered = before;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const auto raised = raise_open_file_limit();

    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(*raised, static_cast<std::uint64_t>(before.rlim_max));
    // Already at the hard limit: nothing changes.
    EXPECT_EQ(raise_open_file_limit(), raised);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace parlomi::platform
