/*
 * Checks which project Core reports for its main and attached slots, and when it deletes the
 * projects placed in them. A table of cases fills the slots, sets the flags of the attached
 * project and compares the current, previous and bound answers with expected names. Further tests
 * reset the selection from reversed flags and count destructor calls as slots are replaced or
 * emptied. The core takes ownership of what it is handed, so the tests create projects with new
 * and never delete them.
 */
#include <gtest/gtest.h>

#include <string>

#include "Core/Core.h"
#include "Projects/VoxelProject.h"

namespace {

// A project in the scene that is not a volume.
class OtherProject : public BaseProject {
 public:
  using BaseProject::BaseProject;
  // With this type in the main slot, the table expects both the current and the previous query to
  // answer "none".
  Type GetType() const override { return TYPE_BASE; }
  void OnNonUIRender(int, bool, SB::Camera*) override {}
};

// The main slot: none, a volume project, or a project that is no volume.
enum class Main { None, Volume, Other };

// The rows of the table fill these fields by position, so a change of order here must be repeated
// there.
struct SlotCase {
  const char* name;
  Main main;
  bool attached;         // an attached volume project
  bool attachedCurrent;  // its current flag
  bool attachedBound;    // its bound flag
  // Expected: which project each query answers ("main", "attached", "none").
  const char* current;
  const char* previous;
  bool hasBound;
};

class ProjectSlots : public ::testing::TestWithParam<SlotCase> {};

// Turns a pointer into the slot name used in the table. A project found in neither slot gives
// "unknown", which matches no row and so fails the test.
std::string Which(const Core& core, const VoxelProject* project) {
  if (!project) return "none";
  if (project == core.GetAttachedProject()) return "attached";
  if (project == core.GetProject()) return "main";
  return "unknown";
}

TEST_P(ProjectSlots, CurrentPreviousAndBound) {
  const SlotCase& c = GetParam();
  Core core;
  if (c.main == Main::Volume) core.SetProject(new VoxelProject(&core, false));
  if (c.main == Main::Other) core.SetProject(new OtherProject(&core, false));
  if (c.attached) {
    // The flags are set before the core receives the project, and the queries run only once both
    // slots are filled.
    auto* attached = new VoxelProject(&core, true);
    attached->SetIsCurrent(c.attachedCurrent);
    attached->SetIsBound(c.attachedBound);
    core.SetAttachedProject(attached);
  }
  EXPECT_EQ(Which(core, core.GetCurrentProject()), c.current);
  EXPECT_EQ(Which(core, core.GetPreviousProject()), c.previous);
  EXPECT_EQ(core.HasBoundProject(), c.hasBound);
  EXPECT_EQ(core.HasAttachedProject(), c.attached);
}

// While the attached project is current, the main one is previous; otherwise the roles swap. The
// bound answer needs more than the flag: "attached_current" has it set and "attached_without_main"
// too, yet both expect false. The lambda uses each row's name as the test name, so names must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Core, ProjectSlots,
    ::testing::Values(
        SlotCase{"empty", Main::None, false, false, false, "none", "none", false},
        SlotCase{"main_only", Main::Volume, false, false, false, "main", "main", false},
        SlotCase{"main_not_a_volume", Main::Other, false, false, false, "none", "none", false},
        SlotCase{"attached_current", Main::Volume, true, true, true, "attached", "main", false},
        SlotCase{"attached_not_current_bound", Main::Volume, true, false, true, "main", "attached",
                 true},
        SlotCase{"attached_not_current_unbound", Main::Volume, true, false, false, "main",
                 "attached", false},
        SlotCase{"attached_without_main", Main::None, true, false, true, "none", "attached",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProjectSlotRules, ResetProjectSelectionMakesTheMainCurrentAndBindsTheAttached) {
  Core core;
  auto* main = new VoxelProject(&core, false);
  auto* attached = new VoxelProject(&core, true);
  // Every flag starts opposite to the value expected after the reset, so a flag that the reset
  // leaves alone shows up as a failure.
  main->SetIsCurrent(false);
  main->SetMoveMeshOnly(true);
  attached->SetIsCurrent(true);
  attached->SetIsBound(false);
  attached->SetMoveMeshOnly(true);
  core.SetProject(main);
  core.SetAttachedProject(attached);
  core.ResetProjectSelection();
  EXPECT_TRUE(main->GetIsCurrent());
  EXPECT_FALSE(main->GetMoveMeshOnly());
  EXPECT_FALSE(attached->GetIsCurrent());
  EXPECT_TRUE(attached->GetIsBound());
  EXPECT_FALSE(attached->GetMoveMeshOnly());
  EXPECT_EQ(core.GetCurrentProject(), main);
  EXPECT_TRUE(core.HasBoundProject());
}

// Counts deletions of the projects the core owns.
class CountedProject : public VoxelProject {
 public:
  CountedProject(Core* core, bool attached, int* deleted)
      : VoxelProject(core, attached), m_deleted(deleted) {}
  ~CountedProject() override { ++*m_deleted; }

 private:
  // Points to the test's counter, which must outlive the project.
  int* m_deleted;
};

TEST(ProjectSlotRules, SettersDeleteWhatTheyReplace) {
  // Declared before the core so that it is destroyed after it; the core's destructor still deletes
  // a project that writes to this counter.
  int deleted = 0;
  Core core;
  core.SetProject(new CountedProject(&core, false, &deleted));
  core.SetAttachedProject(new CountedProject(&core, true, &deleted));
  // A new attached project replaces only the attached one.
  auto* main = core.GetProject();
  core.SetAttachedProject(new CountedProject(&core, true, &deleted));
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(core.GetProject(), main);
  // Handing the same project again keeps it alive.
  core.SetAttachedProject(core.GetAttachedProject());
  EXPECT_EQ(deleted, 1);
  // SetProject(nullptr) empties both slots.
  core.SetProject(nullptr);
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(core.GetProject(), nullptr);
  EXPECT_FALSE(core.HasAttachedProject());
  core.SetProject(new CountedProject(&core, false, &deleted));
  // The count goes from 3 to 4, so closing deletes the project just set.
  core.CloseProjects();
  EXPECT_EQ(deleted, 4);
  core.SetProject(new CountedProject(&core, false, &deleted));
}  // the core deletes the last one

}  // namespace
