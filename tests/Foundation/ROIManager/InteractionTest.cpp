// The current box of a real project under a GL core (Mesa under Xvfb): set,
// dragged by its corners and edges, stepped through in 2D segmentation, and
// selected from the saved regions; the shared box read back through the
// core's world state.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject.h"
#include "StateSync/WorldState.h"

namespace roi_interaction {

// One brick of 16 x 24 x 8 voxels of 0.5 x 0.5 x 2: the volume spans
// [-4, 4] x [-6, 6] x [-8, 8] in project space, with 16, 24 and 8 slices.
const glm::vec3 kBoundsMin(-4.0f, -6.0f, -8.0f);
// The volume is centred on the origin, so each bound is half the extent: 16 x 0.5 / 2 = 4, 24 x
// 0.5 / 2 = 6 and 8 x 2 / 2 = 8.
const glm::vec3 kBoundsMax(4.0f, 6.0f, 8.0f);

// Opens one project whose axes differ in voxel count and extent, so mixed-up axes show in the
// numbers. Frames here run without a renderer, since only the box and the shared state are
// checked.
class InteractionTest : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    if (IsSkipped()) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    // Plane 2 slices across z. Slicing is off by default, so the 2D cases need a plane to be
    // chosen.
    ConfigManager::SetIntVariable("imagingPlaneFor2DSegmentation", 2);
    m_project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "box", 0, glm::ivec3(16, 24, 8), 1,
                                                glm::vec3(0.5f, 0.5f, 2.0f)));
    m_roi = m_project->GetROIManager();
    ASSERT_NE(m_roi, nullptr);
    const auto box = m_project->GetTransformation()->GetBoundingBox();
    // The expected numbers in the dragging and slicing tests are worked out from these bounds, so
    // a mismatch ends the test here.
    ASSERT_EQ(box.first, kBoundsMin);
    ASSERT_EQ(box.second, kBoundsMax);
  }
  void TearDown() override {
    m_roi.reset();
    // The setting is global and outlives the fixture, so a plane chosen by one test is not left
    // for the next.
    ConfigManager::SetIntVariable("imagingPlaneFor2DSegmentation", 2);
    RoiTest::ProjectFixture::TearDown();
  }
  // Back to no box, no mode and no highlight between the cases of a table.
  void Clear() {
    // The 2D mode is left first, because while it is on a new box is fitted to the current slice.
    m_roi->SetIs2DSegmentationMode(false);
    m_roi->SetLocked(false);
    m_roi->ResetROI();
    for (bool hand : {true, false}) {
      // -1 stands for no highlight, and each hand has to be cleared separately.
      m_roi->HighlightCorner(-1, hand);
      m_roi->HighlightEdge(-1, hand);
    }
    ConfigManager::SetIntVariable("imagingPlaneFor2DSegmentation", 2);
  }
  // A frame of the manager: the corners and edges are rebuilt from the box.
  void Frame() { m_roi->Update(nullptr, m_project); }

  VoxelProject* m_project = nullptr;
  std::shared_ptr<ROIManager> m_roi;
};

// The comparison is strict, so a box that has collapsed to zero thickness on an axis fails as
// well.
void ExpectOrdered(const ROIManager& roi) {
  EXPECT_LT(roi.GetMin().x, roi.GetMax().x);
  EXPECT_LT(roi.GetMin().y, roi.GetMax().y);
  EXPECT_LT(roi.GetMin().z, roi.GetMax().z);
}

// One row of the dragging table. The manager is passed in when the row runs, after Clear has reset
// it.
struct Case {
  const char* name;
  std::function<void(ROIManager&)> run;
};

TEST_F(InteractionTest, SettingAndDraggingTheBox) {
  const std::vector<Case> cases = {
      {"reversed corners outside the volume are ordered and clamped",
       [&](ROIManager& roi) {
         // The corners are ordered on each axis and then clamped: x runs from -10 to 3 and becomes
         // -4 to 3, y from -1 to 10 becomes -1 to 6, and z from -20 to 5 becomes -8 to 5.
         roi.SetRoiBB(glm::vec3(3, 10, -20), glm::vec3(-10, -1, 5));
         EXPECT_EQ(roi.GetMin(), glm::vec3(-4, -1, -8));
         EXPECT_EQ(roi.GetMax(), glm::vec3(3, 6, 5));
         EXPECT_EQ(roi.GetROIDimensions(), glm::vec3(7, 7, 13));
         EXPECT_TRUE(roi.GetShowRoi());
         // The same box with its corners swapped must give the same result. The last argument only
         // decides whether it is shown.
         roi.SetRoiBB(glm::vec3(-10, -1, 5), glm::vec3(3, 10, -20), false);
         EXPECT_EQ(roi.GetMin(), glm::vec3(-4, -1, -8));
         EXPECT_EQ(roi.GetMax(), glm::vec3(3, 6, 5));
         EXPECT_FALSE(roi.GetShowRoi());
       }},
      {"corner 0 dragged through the opposite face becomes corner 4",
       [&](ROIManager& roi) {
         roi.SetRoiBB(glm::vec3(-2), glm::vec3(1));
         // Builds the corner list from the new box, so that the highlight and the drag below refer
         // to its corners.
         Frame();
         roi.HighlightCorner(0, true);
         // The target's x of 3 lies beyond the opposite face at x = 1, while y and z stay where
         // corner 0 already is.
         glm::vec3 target(3, -2, -2);
         roi.DragCorner(target, true);
         // The opposite corner (1, 1, 1) stays fixed, so x now spans 1 to 3 and the dragged corner
         // sits on its maximum side. That sets the x bit, 4, and the hand keeps hold of the same
         // physical corner.
         EXPECT_EQ(roi.GetHighlightedCornerIndex(true), 4);
         EXPECT_EQ(roi.GetMin(), glm::vec3(1, -2, -2));
         EXPECT_EQ(roi.GetMax(), glm::vec3(3, 1, 1));
         EXPECT_EQ(roi.GetROIDimensions(), glm::vec3(2, 3, 3));
         ExpectOrdered(roi);
       }},
      {"a corner dragged out of the volume stops at its bounding box",
       [&](ROIManager& roi) {
         roi.SetRoiBB(glm::vec3(-2), glm::vec3(1));
         Frame();
         roi.HighlightCorner(7, false);
         glm::vec3 target(9, 1, 30);
         roi.DragCorner(target, false);
         // The target is passed by reference and comes back clamped, so the caller learns where
         // the corner really ended up: 9 becomes 4 and 30 becomes 8.
         EXPECT_EQ(target, glm::vec3(4, 1, 8));
         EXPECT_EQ(roi.GetMax(), glm::vec3(4, 1, 8));
         EXPECT_EQ(roi.GetHighlightedCornerIndex(false), 7);
       }},
      {"a drag with no highlight on its hand only recomputes the dimensions",
       [&](ROIManager& roi) {
         roi.SetRoiBB(glm::vec3(-2), glm::vec3(1));
         Frame();
         // Highlights are kept per hand, so this one must not let the other hand move the box.
         roi.HighlightCorner(3, false);  // the other hand's
         glm::vec3 target(0.5f, 0.5f, 0.5f);
         roi.DragCorner(target, true);
         EXPECT_EQ(roi.GetMin(), glm::vec3(-2));
         EXPECT_EQ(roi.GetMax(), glm::vec3(1));
         EXPECT_EQ(roi.GetROIDimensions(), glm::vec3(3));
         EXPECT_EQ(roi.GetHighlightedCornerIndex(true), -1);
       }},
      {"in 2D segmentation across z a corner drag never changes z",
       [&](ROIManager& roi) {
         roi.SetIs2DSegmentationMode(true);
         // The slice is set before the box because SetRoiBB replaces the z range with that of the
         // current slice.
         roi.Set2DSegmentationSlice(3);
         // The given z of -5 to 5 is dropped. Slices count from 1, so slice 3 starts at -8 + 2 x 2
         // = -4 and is one voxel, 2 units, thick.
         roi.SetRoiBB(glm::vec3(-2, -2, -5), glm::vec3(2, 2, 5));
         // Slice 3 of 2-unit voxels from -8.
         EXPECT_EQ(roi.GetMin(), glm::vec3(-2, -2, -4));
         EXPECT_EQ(roi.GetMax(), glm::vec3(2, 2, -2));
         Frame();
         roi.HighlightCorner(7, true);
         glm::vec3 target(3, 3, 7);
         roi.DragCorner(target, true);
         EXPECT_EQ(roi.GetMin(), glm::vec3(-2, -2, -4));
         EXPECT_EQ(roi.GetMax(), glm::vec3(3, 3, -2));
         // The skipped axis gives no bit: corner 7 keeps the x and y bits.
         EXPECT_EQ(roi.GetHighlightedCornerIndex(true), 6);
       }},
      {"in 2D segmentation across z an edge drag moves by whole voxels and sets the slice",
       [&](ROIManager& roi) {
         roi.SetIs2DSegmentationMode(true);
         roi.Set2DSegmentationSlice(1);
         roi.SetRoiBB(glm::vec3(-2, -2, -5), glm::vec3(2, 2, 5));
         EXPECT_EQ(roi.GetMin().z, -8.0f);
         EXPECT_EQ(roi.GetMax().z, -6.0f);
         Frame();
         // Clears both flags, so finding them set after the drag shows that the change of slice
         // marked the menus.
         roi.SetAreMenusDirty({false, false});
         // Edge 0 runs along z at the minimum x and y; its midpoint is at
         // z = -7. A move of 2.7 units is 1.35 voxels: one voxel.
         roi.HighlightEdge(0, true);
         // The edge's midpoint is (-2, -2, -7), so the target asks for a move of 0.75 in x, none
         // in y and 2.7 in z.
         glm::vec3 target(-1.25f, -2.0f, -4.3f);
         roi.DragEdge(target, true);
         // One whole voxel of 2 units moves the slab from -8..-6 to -6..-4, and the remaining 0.7
         // units are dropped.
         EXPECT_FLOAT_EQ(roi.GetMin().z, -6.0f);
         EXPECT_FLOAT_EQ(roi.GetMax().z, -4.0f);
         EXPECT_FLOAT_EQ(roi.GetMin().x, -1.25f);  // free axes move as they are
         EXPECT_FLOAT_EQ(roi.GetMax().x, 2.75f);
         // The slice follows from the slab's new position: (-6 + 8) / 2 + 1 = 2.
         EXPECT_EQ(roi.Get2DSegmentationSliceNumber(), 2);
         EXPECT_EQ(roi.GetAreMenusDirty(), std::make_pair(true, true));
         EXPECT_EQ(roi.GetROIDimensions(), glm::vec3(4, 4, 2));
       }},
      {"an edge drag past the volume stops with the box touching its bounding box",
       [&](ROIManager& roi) {
         roi.SetRoiBB(glm::vec3(-2), glm::vec3(2));
         Frame();
         // Edge 3 runs along z at the maximum x and y.
         roi.HighlightEdge(3, false);
         glm::vec3 target(10, 10, 20);
         roi.DragEdge(target, false);
         // The edge's midpoint starts at (2, 2, 0). The box can move by 2, 4 and 6 before its
         // maximum touches the volume, so the target is pulled back to (4, 6, 6).
         EXPECT_EQ(target, glm::vec3(4, 6, 6));
         // An edge drag shifts the whole box, so it keeps its size of 4 on each axis even when it
         // is stopped at the border.
         EXPECT_EQ(roi.GetMin(), glm::vec3(0, 2, 4));
         EXPECT_EQ(roi.GetMax(), glm::vec3(4, 6, 8));
         // Rebuilds the edges from the moved box so the next drag starts from the new midpoint.
         // The highlight on edge 3 is still in place and is not set again.
         Frame();
         target = glm::vec3(-30, -30, -30);
         roi.DragEdge(target, false);
         EXPECT_EQ(roi.GetMin(), kBoundsMin);
         EXPECT_EQ(roi.GetMax(), kBoundsMin + glm::vec3(4));
       }},
      {"an edge drag with no highlight does nothing",
       [&](ROIManager& roi) {
         roi.SetRoiBB(glm::vec3(-2), glm::vec3(2));
         Frame();
         glm::vec3 target(10, 10, 20);
         roi.DragEdge(target, true);
         // Without a highlight the target is not clamped either, unlike in the case above.
         EXPECT_EQ(target, glm::vec3(10, 10, 20));
         EXPECT_EQ(roi.GetMin(), glm::vec3(-2));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one manager, so the mode, box and highlights of the previous one are cleared
    // first.
    Clear();
    c.run(*m_roi);
  }
}

// The counting manager's dirty menus serve as the sign that the proofreading was dropped. Both
// ways of changing the box are checked: setting it and dragging a corner.
TEST_F(InteractionTest, ChangingTheBoxDropsACountProofreadingOnlyWhileCountingIsIdle) {
  const std::shared_ptr<CountingPointManager> counting = m_project->GetCountingPointManager();
  ASSERT_NE(counting, nullptr);
  // State 0 is the idle one, where the change must reach the counting manager; in state 1 its
  // menus must stay untouched.
  for (int state : {0, 1}) {
    SCOPED_TRACE(state);
    counting->SetState(state);
    counting->SetAreMenusDirty({false, false});
    m_roi->SetRoiBB(glm::vec3(-1), glm::vec3(1));
    EXPECT_EQ(counting->GetAreMenusDirty(), std::make_pair(state == 0, state == 0));
    Frame();
    // Cleared again after the frame, so the second check measures the drag alone and not the
    // earlier SetRoiBB.
    counting->SetAreMenusDirty({false, false});
    m_roi->HighlightCorner(0, true);
    // Moves corner 0 from (-1, -1, -1) to a different place inside the volume, so the box really
    // changes.
    glm::vec3 target(-2.0f);
    m_roi->DragCorner(target, true);
    EXPECT_EQ(counting->GetAreMenusDirty(), std::make_pair(state == 0, state == 0));
  }
  // Leaves counting idle again once both states have been tried.
  counting->SetState(0);
}

// Nothing chooses the imaging plane yet, so the shipped default leaves 2D
// slicing off (and reading it neither warns nor rewrites the settings).
TEST_F(InteractionTest, TheShippedImagingPlaneLeavesSlicingOff) {
  // Starts from two different planes, so the -1 below must come from the reset and not from a
  // value left by an earlier test.
  for (const int chosen : {2, 0}) {
    SCOPED_TRACE(chosen);
    ConfigManager::SetIntVariable("imagingPlaneFor2DSegmentation", chosen);
    ConfigManager::ResetVariable("imagingPlaneFor2DSegmentation");
    EXPECT_EQ(ConfigManager::GetIntVariable("imagingPlaneFor2DSegmentation"), -1);
    // With no plane chosen there are no slices at all, not one slice covering the whole volume.
    EXPECT_EQ(m_roi->Get2DSegmentationSliceCount(), 0u);
  }
}

TEST_F(InteractionTest, SliceNumbersFollowTheImagingPlane) {
  struct Row {
    // 0, 1 and 2 select x, y and z.
    int plane;
    unsigned count;
  };
  // The count is the number of voxels along the chosen axis: 16, 24 or 8. A plane outside 0 to 2
  // gives no slices.
  for (const Row& row : {Row{0, 16}, Row{1, 24}, Row{2, 8}, Row{3, 0}, Row{-1, 0}}) {
    SCOPED_TRACE(row.plane);
    ConfigManager::SetIntVariable("imagingPlaneFor2DSegmentation", row.plane);
    EXPECT_EQ(m_roi->Get2DSegmentationSliceCount(), row.count);
  }
  ConfigManager::SetIntVariable("imagingPlaneFor2DSegmentation", 1);
  m_roi->SetAreMenusDirty({false, false});
  // Slices count from 1, so 0 is raised to the first one.
  m_roi->Set2DSegmentationSlice(0);
  EXPECT_EQ(m_roi->Get2DSegmentationSliceNumber(), 1);
  EXPECT_EQ(m_roi->GetAreMenusDirty(), std::make_pair(true, true));
  m_roi->Set2DSegmentationSlice(7);
  EXPECT_EQ(m_roi->Get2DSegmentationSliceNumber(), 7);
  // Plane 1 has 24 slices, so 25 is brought back to the last.
  m_roi->Set2DSegmentationSlice(25);
  EXPECT_EQ(m_roi->Get2DSegmentationSliceNumber(), 24);
  m_roi->Set2DSegmentationSlice(-3);  // taken as a huge unsigned slice
  // A negative number therefore ends at the last slice, while 0 ends at the first.
  EXPECT_EQ(m_roi->Get2DSegmentationSliceNumber(), 24);

  // The slab of a slice: one voxel of y, the other axes as set.
  m_roi->SetIs2DSegmentationMode(true);
  // Slice 5 in y starts at -6 + 4 x 0.5 = -4 and ends at -3.5, whatever y range the box is given
  // below.
  m_roi->Set2DSegmentationSlice(5);
  m_roi->SetRoiBB(glm::vec3(-1, 0, -3), glm::vec3(1, 1, 3));
  EXPECT_EQ(m_roi->GetMin(), glm::vec3(-1, -4, -3));
  EXPECT_EQ(m_roi->GetMax(), glm::vec3(1, -3.5f, 3));
  // Turning the mode on ends a mask-octree resize.
  m_roi->SetEnableResizingForMaskOctree(true);
  // The mode is already on here, so ending the resize does not depend on the mode actually
  // changing.
  m_roi->SetIs2DSegmentationMode(true);
  EXPECT_FALSE(m_roi->GetEnableResizingForMaskOctree());
}

// Each pass selects the saved region, publishes it and deselects it again, following the manager,
// the render state and the shared state through every step.
TEST_F(InteractionTest, SelectingRegionsLocksThemAndDeselectingPublishesTheEmptyBox) {
  // Held as const: the test only reads the shared state, so what it finds there was written by the
  // manager.
  const StateSync::WorldState& world = *m_core->GetWorldState();
  std::shared_ptr<DenseVoxelRenderer> state = m_project->GetDVR().lock();
  ASSERT_NE(state, nullptr);
  m_roi->SetRoiBB(glm::vec3(-1, -2, -3), glm::vec3(2, 3, 4));
  // Saving also selects the region, so its id is read from the selection.
  m_roi->SaveRoiMeta(false);
  const int id = m_roi->GetSelectedRoiID();
  // 0 means no selection, so a saved region has to have an id above it for the deselecting passes
  // to mean anything.
  ASSERT_GT(id, 0);

  // 0 deselects explicitly, and 12345 is an id that no region here has. Both must clear the box.
  for (int deselect : {0, 12345}) {
    SCOPED_TRACE(deselect);
    // The second pass selects the region again after it was deselected, so this also shows that
    // the saved box outlives the empty current one.
    m_roi->SelectRoiByID(id);
    EXPECT_EQ(m_roi->GetMin(), glm::vec3(-1, -2, -3));
    EXPECT_EQ(m_roi->GetMax(), glm::vec3(2, 3, 4));
    EXPECT_TRUE(m_roi->GetLocked());
    EXPECT_TRUE(m_roi->GetIsRoiDrawn());
    EXPECT_TRUE(m_roi->GetShowRoi());
    EXPECT_TRUE(state->GetIsRoi());
    EXPECT_TRUE(state->IsMaskPreviewEnabled());
    // The render state must preview the mask of the selected region, so both ids have to agree.
    EXPECT_EQ(state->GetMaskID(), m_roi->GetMaskID());
    // The next frame publishes the selected box, locked.
    m_roi->SetPerformRoi(true);
    Frame();
    EXPECT_EQ(world.GetROI().second, glm::vec3(2, 3, 4));
    EXPECT_TRUE(world.GetRoiLocked());

    m_roi->SelectRoiByID(deselect);
    EXPECT_EQ(m_roi->GetMin(), glm::vec3(0.0f));
    EXPECT_EQ(m_roi->GetMax(), glm::vec3(0.0f));
    EXPECT_FALSE(m_roi->GetShowRoi());
    EXPECT_FALSE(m_roi->GetLocked());
    EXPECT_FALSE(m_roi->GetIsRoiDrawn());
    EXPECT_FALSE(state->GetIsRoi());
    EXPECT_FALSE(state->IsMaskPreviewEnabled());
    // The requested id is kept as given, even when no region has it.
    EXPECT_EQ(m_roi->GetSelectedRoiID(), deselect);
    // No frame has run since the deselection, so the empty box was written into the shared state
    // directly.
    EXPECT_EQ(world.GetROI().first, glm::vec3(0.0f));
    EXPECT_EQ(world.GetROI().second, glm::vec3(0.0f));
    EXPECT_FALSE(world.GetRoiLocked());
    // A request is still pending besides that direct write, and the next frame publishes the same
    // empty box and clears it.
    EXPECT_TRUE(m_roi->GetPerformRoi());
    Frame();
    EXPECT_FALSE(m_roi->GetPerformRoi());
    EXPECT_EQ(world.GetROI().second, glm::vec3(0.0f));
  }

  // A preview shows the region locked and resizable, publishing nothing.
  m_roi->PreviewRoiByID(id);
  EXPECT_EQ(m_roi->GetMax(), glm::vec3(2, 3, 4));
  EXPECT_TRUE(m_roi->GetLocked());
  EXPECT_TRUE(m_roi->GetEnableResizingForMaskOctree());
  EXPECT_EQ(m_project->GetOctree()->GetResolutionMode(), 1);
  // The shared box is still the empty one from the last deselection, although the local box now
  // shows the region.
  EXPECT_EQ(world.GetROI().second, glm::vec3(0.0f));
  EXPECT_FALSE(m_roi->GetPerformRoi());
  // An unknown id previews nothing.
  m_roi->PreviewRoiByID(999);
  // An unknown id leaves the previous preview in place, whereas SelectRoiByID clears the box for
  // one.
  EXPECT_EQ(m_roi->GetMax(), glm::vec3(2, 3, 4));
}

}  // namespace roi_interaction
