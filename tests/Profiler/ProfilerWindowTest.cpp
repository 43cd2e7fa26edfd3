// The profiler window: its rules (pool grid, graph sampling, layout file),
// its log copy, and the real window under Xvfb (opening, closing, layout
// file size).
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Profiler/Profiler.h"
#include "Profiler/Window/ProfilerWindowParts.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "support/TestSupport.h"

namespace {

using ProfilerWindow::GraphHistory;

TEST(ProfilerPoolGrid, ColumnsAreTheTruncatedSquareRootOfTheIdCount) {
  using Rows = std::vector<std::vector<size_t>>;
  struct Case {
    size_t ids;
    Rows rows;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {{0}}}, Case{2, {{0}, {1}}}, Case{3, {{0}, {1}, {2}}},
                        Case{4, {{0, 1}, {2, 3}}}, Case{5, {{0, 1}, {2, 3}, {4}}},
                        Case{8, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
                        Case{9, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}}}) {
    // Ids fill the grid row by row and the last row may be short: 5 ids give 2 columns and a third
    // row holding only id 4, while 8 ids still give 2 columns because 3 * 3 is more than 8.
    EXPECT_EQ(ProfilerWindow::PoolGrid(c.ids), c.rows) << c.ids << " ids";
  }
  // Large counts: exact integer roots, no rounding up.
  EXPECT_EQ(ProfilerWindow::PoolGrid(99).front().size(), 9u);
  // 9 * 9 = 81 fits in 99 but 10 * 10 does not, so the column count changes exactly at 100.
  EXPECT_EQ(ProfilerWindow::PoolGrid(100).front().size(), 10u);
}

TEST(ProfilerGraphs, BeforeTheFirstSampleEveryGraphHolds400Zeros) {
  GraphHistory history;
  const std::array<float, ProfilerWindow::kGraphCount> values{60, 1, 2, 3, 4, 5};
  // The first frame only starts the clock.
  EXPECT_FALSE(history.Sample(12.5, values));
  for (int g = 0; g < ProfilerWindow::kGraphCount; ++g) {
    const auto ordered = history.Ordered(g);
    ASSERT_EQ(ordered.size(), 400u);
    for (float v : ordered) ASSERT_EQ(v, 0.0f) << "graph " << g;
  }
  EXPECT_FALSE(history.Sample(12.5, values));  // the same clock again: not later
  EXPECT_EQ(history.WriteIndex(), 0);
  // The first call set the sample time to 12.5. 12.55 is later, so one sample is stored and the
  // sample time moves on to 12.6.
  EXPECT_TRUE(history.Sample(12.55, values));
  EXPECT_EQ(history.WriteIndex(), 1);
  EXPECT_FALSE(history.Sample(12.58, values));  // the next is due after 12.6
  EXPECT_EQ(history.Ordered(ProfilerWindow::kFPS).back(), 60.0f);
  // The newest sample sits at index 399, the end of the ordered copy. Every entry of values is
  // nonzero, so a zero at 398 shows that the refused calls stored nothing.
  EXPECT_EQ(history.Ordered(ProfilerWindow::kRamReservedMB)[398], 0.0f);
}

TEST(ProfilerGraphs, AfterAStallSamplesFollowOnConsecutiveFramesUntilCaughtUp) {
  GraphHistory history;
  std::array<float, ProfilerWindow::kGraphCount> values{};
  history.Sample(1.0, values);
  // One frame a whole second later: the sample time moves a tenth at a time.
  int frames = 0;
  // The condition samples before the body sets the next value, so the first stored FPS is 0. The
  // sample time climbs from 1.0 to 2.0 in ten steps and then is no longer earlier than the clock,
  // which ends the loop.
  for (float fps = 1; history.Sample(2.0, values); ++fps) {
    values[ProfilerWindow::kFPS] = fps;
    ++frames;
  }
  EXPECT_EQ(frames, 10);
  EXPECT_EQ(history.WriteIndex(), 10);
  // The ring wraps after 400 samples, oldest first.
  for (int i = 0; i < 400; ++i) {
    values[ProfilerWindow::kFPS] = static_cast<float>(1000 + i);
    // The sample time stands at 2.0 and the clock at 2.15 for i = 0, and both advance by 0.1 a
    // call. The extra 0.05 keeps the rounding of the repeated tenths from deciding whether a
    // sample is due.
    ASSERT_TRUE(history.Sample(2.0 + 0.1 * (i + 1) + 0.05, values));
  }
  // 10 + 400 wraps to 10 again, so all the earlier samples have been overwritten and the oldest is
  // 1000.
  EXPECT_EQ(history.WriteIndex(), 10);
  EXPECT_EQ(history.Ordered(ProfilerWindow::kFPS).front(), 1000.0f);
  EXPECT_EQ(history.Ordered(ProfilerWindow::kFPS).back(), 1399.0f);
}

TEST(ProfilerLayout, TheDefaultLayoutGoesInOnlyWhenTheFileLacksOne) {
  const std::string defaults = ProfilerWindow::kDefaultLayout;
  EXPECT_EQ(defaults.size(), 389u);
  EXPECT_EQ(ProfilerWindow::LayoutFileContent(""), defaults + "\n");
  const std::string other = "[Window][Somewhere]\nPos=1,1\n";
  EXPECT_EQ(ProfilerWindow::LayoutFileContent(other), defaults + "\n" + other);
  const std::string saved = "[Window][Stats]\nPos=80,90\nSize=650,227\nCollapsed=0\n\n";
  // A Stats entry is enough to count as a layout, so positions that differ from the defaults
  // survive byte for byte.
  EXPECT_EQ(ProfilerWindow::LayoutFileContent(saved), saved);
  const std::string once = ProfilerWindow::LayoutFileContent(other);
  // The inserted text must itself be recognised as a layout, or each further pass would put in
  // another copy.
  EXPECT_EQ(ProfilerWindow::LayoutFileContent(once), once);
}

TEST(ProfilerLog, SlicedCopiesFollowTheLogAndStartAgainAfterAClear) {
  // The log is shared by the whole process; without the clear, text printed by earlier tests would
  // spoil the size check below.
  Profiler::ClearLog();
  for (int i = 0; i < 100; ++i) PrintFunc("line %03d of the log\n", i);
  const std::string whole = Profiler::GetLogText();
  ASSERT_EQ(whole.size(), 100u * 20);
  std::uint64_t generation = ~std::uint64_t{0};
  std::string copy;
  // Starts at 1 because the call that returns false copies too: true means that more text remains,
  // so 2000 bytes give three times true and then the last 500 with false.
  int slices = 1;
  while (Profiler::CopyLogSlice(generation, copy, 500)) ++slices;
  EXPECT_EQ(slices, 4);  // 2000 bytes in slices of 500
  EXPECT_EQ(copy, whole);
  EXPECT_FALSE(Profiler::CopyLogSlice(generation, copy, 500));
  PrintFunc("one more\n");
  // Nine new bytes fit in one slice, so the result is false although text was added.
  EXPECT_FALSE(Profiler::CopyLogSlice(generation, copy, 500));
  EXPECT_EQ(copy, whole + "one more\n");
  Profiler::ClearLog();
  PrintFunc("after\n");
  // The clear makes the caller's generation stale, so the copy is replaced by the new log instead
  // of being added to.
  EXPECT_FALSE(Profiler::CopyLogSlice(generation, copy, 500));
  EXPECT_EQ(copy, "after\n");
}

TEST(ProfilerLog, AfterAClearTheNextCrashLogIsEmpty) {
  VelmoraTest::TempDir dir;
  PrintFunc("something the user should not see after clearing\n");
  Profiler::ClearLog();
  EXPECT_EQ(Profiler::GetLogLineCount(), 0u);
  const std::string path = (dir / "crash.txt").string();
  {
    VelmoraTest::WriteFileBytes(path, std::string(64, 'x'));  // an old, longer file
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    ASSERT_TRUE(file.Valid());
    Profiler::WriteLogScrambled(file, "0123456789012345678901234567890123456789012345678901234567890123");
  }
  // Zero covers two things: the cleared log writes no bytes at all, and opening for writing drops
  // the 64 old ones. The size is read after the inner scope has released the handle.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(ProfilerPools, RegisteringAPoolSetsItsWorkersWaiting) {
  Profiler* profiler = Profiler::GetInstance();
  // Gives one worker a busy state beforehand, so the test shows registration resetting a known id
  // as well as adding an unknown one.
  profiler->SetThreadBusy(0x7ffe0001u, 1);
  profiler->RegisterThreadPool("Test pool", {0x7ffe0001u, 0x7ffe0002u});
  EXPECT_EQ(profiler->GetThreadState(0x7ffe0001u).value_or(255), 0);
  EXPECT_EQ(profiler->GetThreadState(0x7ffe0002u).value_or(255), 0);
  profiler->RegisterThreadPool("Test pool", {0x7ffe0003u});
  // Registering a name again replaces its ids; the first two workers are gone from the pool.
  EXPECT_EQ(profiler->GetThreadPools().at("Test pool"), std::vector<std::uint32_t>{0x7ffe0003u});
  // A state reported without registration is kept but belongs to no pool.
  profiler->SetThreadBusy(0x7ffe0009u, 2);
  for (const auto& [name, ids] : profiler->GetThreadPools())
    for (std::uint32_t id : ids) EXPECT_NE(id, 0x7ffe0009u) << name;
}

// The real window. GLFW is initialised on the test's thread, as the engine
// does on its own.
class ProfilerWindowLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    // Has to come before any window opens, so that the layout file lands in this test's own
    // directory and starts out absent.
    setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    ASSERT_TRUE(glfwInit());
  }
  // Polls as the engine thread would, until `done` or about 20 s.
  template <typename Done>
  bool PumpUntil(Done done) {
    for (int i = 0; i < 2000; ++i) {
      glfwPollEvents();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Lets the window draw for a while: windows the GUI library sizes to fit
  // settle over their first frames.
  void Settle() {
    // 700 ms lies well within the 20 s of PumpUntil, so the deadline ends the wait and its result
    // can be ignored.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    PumpUntil([&] { return std::chrono::steady_clock::now() > end; });
  }
  // The search exits with 0 only on a match. A missing xdotool also reads as not visible, so a
  // test should wait for the window to appear before it waits for it to vanish.
  bool Visible() {
    return VelmoraTest::RunCommand("xdotool search --onlyvisible --name '^Velmora profiler$' >/dev/null")
               .status == 0;
  }
  VelmoraTest::TempDir m_dir;
};

TEST_F(ProfilerWindowLive, OpensClosesAndReopensWithTheSameLayoutFile) {
  Profiler* profiler = Profiler::GetInstance();
  profiler->RegisterThreadPool("Live pool", {11, 12, 13, 14});
  profiler->OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Visible(); }));
  // The sizes saved on closing are compared between two runs, so both must be taken after the
  // windows have settled.
  Settle();
  EXPECT_TRUE(profiler->IsWindowOpen());
  const std::string ini = profiler->GetSettingsPath();
  EXPECT_EQ(std::filesystem::path(ini).filename(), "imgui.ini");
  // rfind with position 0 matches only at the start, which makes this a prefix test.
  EXPECT_EQ(ini.rfind((m_dir / "data").string(), 0), 0u) << ini;
  profiler->CloseWindow();
  EXPECT_FALSE(profiler->IsWindowOpen());
  // The open flag drops as soon as CloseWindow returns, but the display may lag behind, so the
  // disappearance is polled for.
  EXPECT_TRUE(PumpUntil([&] { return !Visible(); }));
  ASSERT_TRUE(std::filesystem::exists(ini));
  const auto first = std::filesystem::file_size(ini);
  const std::string firstText = VelmoraTest::ReadFileBytes(ini);
  EXPECT_NE(firstText.find("[Window][Threadpool Live pool ]"), std::string::npos) << firstText;

  // Opening while open closes the running window first.
  profiler->OpenWindow();
  profiler->OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Visible(); }));
  Settle();
  profiler->CloseWindow();
  profiler->CloseWindow();  // nothing left to close
  const std::string secondText = VelmoraTest::ReadFileBytes(ini);
  // A second session must rewrite the entries of the first, not add to them; the texts are printed
  // to show which entry differs.
  EXPECT_EQ(std::filesystem::file_size(ini), first) << firstText << "\n----\n" << secondText;
  size_t copies = 0;
  for (size_t at = secondText.find("[Window][Stats]"); at != std::string::npos;
       at = secondText.find("[Window][Stats]", at + 1))
    ++copies;
  EXPECT_EQ(copies, 1u);
}

TEST_F(ProfilerWindowLive, AClosingRequestDuringStartEndsTheThread) {
  Profiler* profiler = Profiler::GetInstance();
  // No polling happens between the two calls, so closing can meet the window thread at different
  // stages of its start; repeating also shows that each round leaves the profiler able to open
  // again.
  for (int i = 0; i < 3; ++i) {
    profiler->OpenWindow();
    profiler->CloseWindow();  // possibly before the window exists
    EXPECT_FALSE(profiler->IsWindowOpen());
  }
}

}  // namespace
