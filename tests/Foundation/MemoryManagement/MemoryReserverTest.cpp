#include "Foundation/MemoryManagement/MemoryReserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Profiler/Profiler.h"
#include "TaskManager/TestGate.h"
#include "TaskManager/ThreadId.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

using SB::Platform::MessageBoxRequest;
using SB::Platform::MessageBoxResult;
using VelmoraTest::Gate;
using VelmoraTest::RecordingSink;

namespace {

// Answers every assertion box with Continue (never Ignore, which would
// silence the site for the rest of the run) and keeps the box texts.
class AssertionBoxes {
 public:
  explicit AssertionBoxes(std::function<void()> onBox = {}) : m_onBox(std::move(onBox)) {
    SB::Platform::SetMessageBoxResponder([this](const MessageBoxRequest& request) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(request.text);
      }
      if (m_onBox) m_onBox();
      return MessageBoxResult::Cancel;
    });
  }
  ~AssertionBoxes() { SB::Platform::SetMessageBoxResponder({}); }

  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts.size();
  }
  bool AnyContains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& t : m_texts)
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_texts;
  std::function<void()> m_onBox;
};

// A budget whose callbacks count their calls; tests hook into the purge.
class Budget : public ::testing::Test {
 protected:
  Budget()
      : reserver([this] { ++requestCalls; },
                 [this] {
                   ++purgeCalls;
                   if (onPurge) onPurge();
                 }) {}

  RecordingSink log;  // assertion reports log warnings; keep them out of the way
  AssertionBoxes boxes;
  std::atomic<int> requestCalls{0};
  std::atomic<int> purgeCalls{0};
  std::function<void()> onPurge;  // set before any thread reserves
  MemoryReserver reserver;
};

}  // namespace

struct FitCase {
  std::string name;
  std::size_t limit;
  std::size_t held;
  std::size_t request;
  bool grantedAtOnce;
};

class BudgetFit : public Budget, public ::testing::WithParamInterface<FitCase> {};

TEST_P(BudgetFit, RequestIsGrantedOnlyStrictlyBelowTheLimit) {
  const FitCase& c = GetParam();
  reserver.SetLimit(c.limit);
  MemoryReservation held = reserver.MakeAReservation(c.held);
  // A request that has to wait is let through by the owner giving memory back.
  onPurge = [&] { held = MemoryReservation(); };
  const int purgesBefore = purgeCalls.load();

  MemoryReservation granted = reserver.MakeAReservation(c.request);

  EXPECT_EQ(purgeCalls.load() == purgesBefore, c.grantedAtOnce);
  EXPECT_EQ(granted.GetSize(), c.request);
  EXPECT_EQ(reserver.GetUsed(), c.request + (c.grantedAtOnce ? c.held : 0));
  EXPECT_EQ(requestCalls.load(), 2);
  EXPECT_EQ(boxes.Count(), 0u);
}

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

INSTANTIATE_TEST_SUITE_P(
    MemoryBudget, BudgetFit,
    ::testing::Values(FitCase{"JustBelowLimit", 100, 60, 39, true},
                      FitCase{"ReachingTheLimitWaits", 100, 60, 40, false},
                      FitCase{"EmptyBudget", 100, 0, 99, true},
                      FitCase{"SumWouldOverflow", kMax, kMax - 10, 20, false},
                      FitCase{"NearTheTopOfTheRange", kMax, kMax - 30, 20, true}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return info.param.name; });

TEST_F(Budget, AssertionReportRunsWithoutTheBudgetLockHeld) {
  reserver.SetLimit(100);
  bool otherThreadGotThrough = false;
  AssertionBoxes reportingBoxes([&] {
    // While the box waits for its answer, another thread reads the budget
    // and raises the limit; with the lock held here it would block.
    auto other = std::async(std::launch::async, [&] {
      (void)reserver.GetUsed();
      reserver.SetLimit(1000);
    });
    otherThreadGotThrough =
        other.wait_for(VelmoraTest::kFailureTimeout) == std::future_status::ready;
  });

  MemoryReservation exact = reserver.MakeAReservation(100);  // exactly the limit

  EXPECT_TRUE(otherThreadGotThrough);
  EXPECT_TRUE(reportingBoxes.AnyContains("additionalSpace < cacheSize"));
  EXPECT_TRUE(
      reportingBoxes.AnyContains("Critical error. Trying to allocate more memory than allowed"));
  EXPECT_EQ(reserver.GetUsed(), 100u);
}

// A request blocked on a budget is let through from another thread, either by
// a new limit or by a release. It must wake on that change rather than sleep
// out its retry interval: no purge may start once the change is made.
struct WakeCase {
  std::string name;
  std::size_t initialLimit;
  std::size_t held;
  bool byRelease;  // else by SetLimit
};

class BudgetWake : public Budget, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(BudgetWake, BlockedReservationWakesOnTheChangeFromAnotherThread) {
  const WakeCase& c = GetParam();
  if (c.initialLimit) reserver.SetLimit(c.initialLimit);
  MemoryReservation held = c.held ? reserver.MakeAReservation(c.held) : MemoryReservation();

  Gate waiting;
  std::atomic<bool> changed{false};
  std::atomic<int> purgesAfterChange{0};
  onPurge = [&] {
    if (changed) ++purgesAfterChange;
    if (purgeCalls >= 2) waiting.Open();  // the request is in its retry loop
  };

  std::atomic<std::uint32_t> requesterId{0};
  std::atomic<bool> granted{false};
  std::thread requester([&] {
    requesterId = SB::GetCurrentThreadId();
    MemoryReservation r = reserver.MakeAReservation(40);
    granted = true;
  });
  ASSERT_TRUE(waiting.Wait());
  EXPECT_FALSE(granted);
  EXPECT_EQ(Profiler::GetInstance()->GetThreadState(requesterId).value_or(255), 2);

  const auto changedAt = std::chrono::steady_clock::now();
  if (c.byRelease) {
    held = MemoryReservation();
  } else {
    reserver.SetLimit(1000);
  }
  changed = true;
  requester.join();
  const auto wake = std::chrono::steady_clock::now() - changedAt;

  EXPECT_TRUE(granted);
  EXPECT_EQ(purgesAfterChange.load(), 0);
  EXPECT_EQ(Profiler::GetInstance()->GetThreadState(requesterId).value_or(255), 1);
  EXPECT_EQ(reserver.GetUsed(), 0u);  // the requester's reservation is gone again
  RecordProperty(
      "WakeMicroseconds",
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(wake).count()));
}

INSTANTIATE_TEST_SUITE_P(
    MemoryBudget, BudgetWake,
    ::testing::Values(WakeCase{"NewBudgetWithLimitZeroBySetLimit", 0, 0, false},
                      WakeCase{"FullBudgetByRelease", 100, 60, true}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return info.param.name; });

TEST_F(Budget, NewBudgetReportsARequestThatCanNeverFit) {
  // Limit 0: the request is reported, then let through once the owner sets a limit.
  onPurge = [&] {
    if (boxes.Count() > 0) reserver.SetLimit(100);
  };
  MemoryReservation r = reserver.MakeAReservation(10);
  EXPECT_TRUE(boxes.AnyContains("additionalSpace < cacheSize"));
  EXPECT_EQ(reserver.GetUsed(), 10u);
}

TEST_F(Budget, LoweringTheLimitBelowUsagePurgesUntilItFits) {
  reserver.SetLimit(1000);
  std::vector<MemoryReservation> cached;
  for (int i = 0; i < 5; ++i) cached.push_back(reserver.MakeAReservation(100));
  // The owner frees one cached block per purge call, on the thread of SetLimit.
  onPurge = [&] {
    if (!cached.empty()) cached.pop_back();
  };
  const int purgesBefore = purgeCalls.load();

  reserver.SetLimit(250);

  EXPECT_EQ(purgeCalls.load() - purgesBefore, 3);
  EXPECT_EQ(reserver.GetUsed(), 200u);
  EXPECT_EQ(reserver.GetLimit(), 250u);
  EXPECT_EQ(Profiler::GetInstance()->GetMemoryLimit(), 250u);
  EXPECT_EQ(Profiler::GetInstance()->GetMemoryUsed(), 200u);
}

// Cutting a reservation of 1000 bytes: a child returns its bytes to the
// parent, a split-off part straight to the budget.
struct CutCase {
  std::string name;
  bool child;  // MakeAReservation, else SplitOff
  std::size_t cut;
  std::size_t parentAfterCut;
  std::size_t partSize;
  std::size_t parentAfterPartGone;
  std::size_t usedAfterPartGone;
  const char* report;  // expected assertion message, or null
};

class ReservationCut : public Budget, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ReservationCut, MovesBytesBetweenRecordsAndReturnsEachOnce) {
  const CutCase& c = GetParam();
  reserver.SetLimit(10000);
  MemoryReservation parent = reserver.MakeAReservation(1000);
  {
    MemoryReservation part = c.child ? parent.MakeAReservation(c.cut) : parent.SplitOff(c.cut);
    EXPECT_EQ(parent.GetSize(), c.parentAfterCut);
    EXPECT_EQ(part.GetSize(), c.partSize);
    EXPECT_EQ(reserver.GetUsed(), 1000u);  // cutting never touches the budget
  }
  EXPECT_EQ(parent.GetSize(), c.parentAfterPartGone);
  EXPECT_EQ(reserver.GetUsed(), c.usedAfterPartGone);
  parent = MemoryReservation();
  EXPECT_EQ(reserver.GetUsed(), 0u);
  if (c.report) {
    EXPECT_TRUE(boxes.AnyContains(c.report));
  } else {
    EXPECT_EQ(boxes.Count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    MemoryBudget, ReservationCut,
    ::testing::Values(CutCase{"Child", true, 300, 700, 300, 1000, 1000, nullptr},
                      CutCase{"ChildOfEverything", true, 1000, 0, 1000, 1000, 1000, nullptr},
                      CutCase{"ChildLargerThanParent", true, 2000, 0, 1000, 1000, 1000,
                              "Initial reservation happened to be not enough."},
                      CutCase{"SplitOff", false, 300, 700, 300, 700, 700, nullptr},
                      CutCase{"SplitOffLargerThanParent", false, 2000, 0, 1000, 0, 0, nullptr}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST_F(Budget, CuttingFromAnEmptyReservationIsReportedButSplittingOffZeroIsNot) {
  MemoryReservation empty;
  MemoryReservation zero = empty.SplitOff(0);
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(zero.GetSize(), 0u);

  MemoryReservation child = empty.MakeAReservation(10);
  EXPECT_TRUE(boxes.AnyContains("Uninitialized MemoryReservation was used!"));
  EXPECT_TRUE(boxes.AnyContains("m_impl->m_reservationSize != 0"));
  EXPECT_EQ(child.GetSize(), 0u);
  EXPECT_EQ(empty.GetSize(), 0u);  // no wrap-around
}

TEST_F(Budget, CopiesOfAReservationReleaseItsBytesOnceWhenTheLastGoes) {
  reserver.SetLimit(1000);
  auto original = std::make_unique<MemoryReservation>(reserver.MakeAReservation(400));
  MemoryReservation a = *original;
  auto b = std::make_unique<MemoryReservation>(a);
  original.reset();
  a = MemoryReservation();
  EXPECT_EQ(reserver.GetUsed(), 400u);
  b.reset();
  EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST_F(Budget, GrandchildReturnsItsBytesUpTheChain) {
  reserver.SetLimit(1000);
  MemoryReservation parent = reserver.MakeAReservation(600);
  MemoryReservation child = parent.MakeAReservation(400);
  MemoryReservation grandchild = child.MakeAReservation(100);
  MemoryReservation split = grandchild.SplitOff(30);  // returns to the child
  EXPECT_EQ(parent.GetSize(), 200u);
  EXPECT_EQ(child.GetSize(), 300u);
  EXPECT_EQ(grandchild.GetSize(), 70u);
  split = MemoryReservation();
  grandchild = MemoryReservation();
  EXPECT_EQ(child.GetSize(), 400u);
  child = MemoryReservation();
  EXPECT_EQ(parent.GetSize(), 600u);
  EXPECT_EQ(reserver.GetUsed(), 600u);
  parent = MemoryReservation();
  EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST(MemoryBudgetMisuse, DefaultConstructedReserverHasNoBudget) {
  MemoryReserver none;
  EXPECT_THROW(none.MakeAReservation(1), std::logic_error);
  EXPECT_THROW(none.SetLimit(1), std::logic_error);
  EXPECT_THROW((void)none.GetUsed(), std::logic_error);
}

TEST(MemoryBudgetMisuse, EmptyRequestCallbackRaisesAndTakesNothing) {
  MemoryReserver reserver(std::function<void()>(), [] {});
  reserver.SetLimit(100);
  EXPECT_THROW(reserver.MakeAReservation(10), std::bad_function_call);
  EXPECT_EQ(reserver.GetUsed(), 0u);
}

TEST(MemoryBudgetContention, ManyThreadsReserveAndReleaseWithinTheLimit) {
  std::atomic<std::size_t> peak{0};
  MemoryReserver reserver([] {}, [] {});
  reserver.SetLimit(1000);  // three blocks of 300 fit at once, four do not
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        MemoryReservation block = reserver.MakeAReservation(300);
        std::size_t used = reserver.GetUsed();
        std::size_t seen = peak.load();
        while (used > seen && !peak.compare_exchange_weak(seen, used)) {
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reserver.GetUsed(), 0u);
  EXPECT_LE(peak.load(), 900u);
}
