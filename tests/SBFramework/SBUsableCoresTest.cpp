/*
 * Checks how cgroup quota texts become core counts, and that the count of usable cores respects
 * CPU affinity. The first test hands strings straight to the parsers, where nullopt means that no
 * limit could be derived; the second briefly narrows the real affinity mask and restores it.
 */
#include "SBFramework/SBUsableCores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>

namespace {

TEST(UsableCores, CgroupQuotaTextsGiveWholeCoresRoundedUp) {
  struct Case {
    const char* text;
    std::optional<unsigned> cores;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},  // no quota
      {"200000 100000\n", 2u},
      {"150000 100000", 2u},  // one and a half cores keep two busy part of the time
      {"50000 100000\n", 1u},
      {"0 100000", std::nullopt},
      {"-1 100000", std::nullopt},
      {"", std::nullopt},
      {"200000", std::nullopt},
      {"abc 100000", std::nullopt},
      {"200000 0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SB::CoresOfCpuMax(c.text), c.cores) << c.text;

  EXPECT_EQ(SB::CoresOfCfsQuota("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(SB::CoresOfCfsQuota("400000\n", "100000\n"), 4u);
  EXPECT_EQ(SB::CoresOfCfsQuota("", "100000"), std::nullopt);
}

TEST(UsableCores, FollowsTheCpuSetTheProcessMayRunOn) {
  cpu_set_t old;
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  const int allowed = CPU_COUNT(&old);
  EXPECT_GE(SB::UsableCores(), 1u);
  // An upper bound, not equality, since a quota can lower the count further.
  EXPECT_LE(SB::UsableCores(), static_cast<unsigned>(allowed));

  // Narrowed to one CPU, as `taskset -c N` would.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    // Picks the first CPU from the old mask, because CPU 0 need not be among those allowed.
    if (CPU_ISSET(c, &old)) {
      CPU_SET(c, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // Kept in a variable so that the old mask is back before the result is judged.
  const unsigned narrowed = SB::UsableCores();
  ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
  EXPECT_EQ(narrowed, 1u);
}

}  // namespace
