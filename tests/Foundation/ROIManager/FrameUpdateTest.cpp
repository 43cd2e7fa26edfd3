// The per-frame region update of a real project under a GL core (Mesa under
// Xvfb): what it draws, recorded from a real geometry renderer, what it
// publishes into the core's world state, and what it takes from a shared
// state while a narration plays.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/VoxelProject.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"

namespace roi_frame_update {

using Colour = std::array<int, 4>;

// Copies the four channels into an int array, which compares as a whole and prints as numbers when
// an expectation fails.
Colour ColourOf(const GeometryVertex& v) {
  return {v.color[0], v.color[1], v.color[2], v.color[3]};
}

// The spheres the update left in the renderer: position, radius, colour.
struct Sphere {
  glm::vec3 position;
  // Filled from the vertex's size, the same field that the outline test checks on line vertices.
  float radius;
  Colour colour;
};

// Walks the index list rather than the vertices, because spheres and lines share one vertex array.
// The order of the indices is kept, and the tests rely on it to find a handle by its number.
std::vector<Sphere> Spheres(const GeometryRenderer& renderer) {
  std::vector<Sphere> spheres;
  for (uint32_t i : renderer.GetSphereIndices()) {
    const GeometryVertex& v = renderer.GetVertices()[i];
    spheres.push_back({v.position, v.size, ColourOf(v)});
  }
  return spheres;
}

// Resolves the line indices to vertices, so a vertex used by two segments comes back twice. An
// empty result means that no outline was drawn.
std::vector<GeometryVertex> LineVertices(const GeometryRenderer& renderer) {
  std::vector<GeometryVertex> lines;
  for (uint32_t i : renderer.GetLineIndices()) lines.push_back(renderer.GetVertices()[i]);
  return lines;
}

// Expected colours as red, green, blue and alpha from 0 to 255: the outline, then a handle at
// rest, then a highlighted handle.
const Colour kOutline = {10, 160, 10, 255};
const Colour kFree = {158, 43, 17, 255};
const Colour kLit = {25, 235, 15, 255};

// Opens a project of 16 x 16 x 16 voxels and keeps the region manager, the render state and a
// geometry renderer at hand. A test changes the manager or the shared state, draws one frame and
// then inspects all three.
class FrameUpdateTest : public RoiTest::ProjectFixture {
 protected:
  // The base runs first because the core and the project directory used below come from it.
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    // A skip raised in the base only returns from the base's own SetUp, so it has to be checked
    // again here before a project is opened.
    if (IsSkipped()) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    m_project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "frame", 0, glm::ivec3(16)));
    m_roi = m_project->GetROIManager();
    m_state = m_project->GetDVR().lock();
    // A fatal failure in SetUp keeps the test body from running, so the tests use these pointers
    // without checking them again.
    ASSERT_NE(m_roi, nullptr);
    ASSERT_NE(m_state, nullptr);
    m_renderer = std::make_unique<GeometryRenderer>(10);
    m_renderer->LoadShaders();
  }
  // gtest calls this after a skipped or failed SetUp too, so the core is checked before it is
  // used.
  void TearDown() override {
    // SharedStateTest leaves the player in Playing. The state goes back to 0 here, while the core
    // is still there to be asked for it.
    if (m_core && m_core->GetNarrationPlayer()) m_core->GetNarrationPlayer()->SetState(0);
    // The renderer and the shared pointers into the project are released before the base tears
    // down what they depend on.
    m_renderer.reset();
    m_state.reset();
    m_roi.reset();
    RoiTest::ProjectFixture::TearDown();
  }
  // One frame drawn into a fresh renderer.
  void Frame() {
    // Starting from an empty renderer makes the sphere and line counts those of this frame alone.
    m_renderer->Clear(false);
    m_roi->Update(m_renderer.get(), m_project);
  }
  // Returns a reference to the core's own state, so a test's writes are what the next Update sees
  // and its reads show what Update published.
  StateSync::WorldState& World() { return *m_core->GetWorldState(); }

  // A plain pointer that the fixture never deletes, unlike the shared and unique pointers below,
  // which TearDown resets.
  VoxelProject* m_project = nullptr;
  std::shared_ptr<ROIManager> m_roi;
  std::shared_ptr<DenseVoxelRenderer> m_state;
  std::unique_ptr<GeometryRenderer> m_renderer;
};

TEST_F(FrameUpdateTest, AFreeBoxIsOutlinedWithItsCornerAndEdgeHandles) {
  // All six coordinates have different magnitudes within an axis, so a swapped minimum and maximum
  // shows up in the positions below. The box lies well inside the volume.
  m_roi->SetRoiBB(glm::vec3(-2, -3, -4), glm::vec3(1, 2, 3));
  // Corner 2 highlighted by both hands, edge 5 by one.
  m_roi->HighlightCorner(2, true);
  // The flag selects the hand, and each hand has its own highlight. Two hands on one corner must
  // still give a single lit sphere, which the count of 2 at the end confirms.
  m_roi->HighlightCorner(2, false);
  m_roi->HighlightEdge(5, false);
  Frame();
  const std::vector<GeometryVertex> outline = LineVertices(*m_renderer);
  ASSERT_FALSE(outline.empty());
  for (const GeometryVertex& v : outline) {
    EXPECT_EQ(ColourOf(v), kOutline);
    EXPECT_FLOAT_EQ(v.size, 0.002f);
    // Every outline point lies on the box's surface, unscaled.
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(v.position[k], m_roi->GetMin()[k]);
      EXPECT_LE(v.position[k], m_roi->GetMax()[k]);
    }
  }
  const std::vector<Sphere> spheres = Spheres(*m_renderer);
  // 8 corner handles followed by 12 edge handles, so the handle of edge n is sphere 8 + n.
  ASSERT_EQ(spheres.size(), 20u);
  // Corners first: index 4x + 2y + z of the maximum sides.
  EXPECT_EQ(spheres[2].position, glm::vec3(-2, 2, -4));
  // 5 = 4 + 1, so corner 5 takes the maximum x and z and the minimum y. Corner 2 above has only
  // the y bit set.
  EXPECT_EQ(spheres[5].position, glm::vec3(1, -3, 3));
  // Edge 5 joins corners 7 and 3: its midpoint.
  EXPECT_EQ(spheres[8 + 5].position, glm::vec3(-0.5f, 2, 3));
  int lit = 0;
  for (size_t i = 0; i < spheres.size(); ++i) {
    SCOPED_TRACE(i);
    const bool highlighted = i == 2 || i == 8 + 5;
    // A highlight changes both radius and colour: a lit handle is half as large again as one at
    // rest.
    EXPECT_FLOAT_EQ(spheres[i].radius, highlighted ? 0.0075f : 0.005f);
    EXPECT_EQ(spheres[i].colour, highlighted ? kLit : kFree);
    lit += highlighted;
  }
  EXPECT_EQ(lit, 2);
  // The manager keeps the corner and edge lists after the frame, beside the spheres it drew from
  // them.
  EXPECT_EQ(m_roi->GetRoiCorners().size(), 8u);
  EXPECT_EQ(m_roi->GetRoiEdges().size(), 12u);
}

// Handles need a box that is unlocked or resizing, and the outline disappears only for a locked
// box on a stereo display. Both also need the box drawing and the box itself to be switched on.
TEST_F(FrameUpdateTest, LockedBoxesAndHiddenBoxes) {
  struct Row {
    const char* name;
    bool locked;
    bool resizing;
    bool stereo;
    bool drawBox;
    bool show;
    size_t spheres;
    bool outline;
    // Colour expected of the handles that are not highlighted. It stays empty in rows without
    // handles, where there is nothing to compare.
    Colour handle;
  };
  const Colour locked = {25, 200, 25, 255};
  const std::vector<Row> rows = {
      {"a locked box has no handles", true, false, false, true, true, 0, true, {}},
      {"a locked box resizing for the mask octree has free handles", true, true, false, true, true,
       20, true, kFree},
      {"a locked box on a stereo display has no outline",
       true,
       false,
       true,
       true,
       true,
       0,
       false,
       {}},
      {"a locked box on a stereo display keeps its handles while resizing", true, true, true, true,
       true, 20, false, kFree},
      {"a free box on a stereo display keeps its outline", false, false, true, true, true, 20, true,
       kFree},
      {"with the box drawing off nothing is drawn", false, false, false, false, true, 0, false, {}},
      {"a hidden box draws nothing", false, false, false, true, false, 0, false, {}},
  };
  (void)locked;
  VRSelector* selector = m_core->GetVRSelector();
  ASSERT_NE(selector, nullptr);
  // Rows without stereo go back to this state, so the table depends on the selector not starting
  // on a stereo display. The assertion inside the loop catches it if it does.
  const int stateBefore = selector->GetState();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_roi->SetRoiBB(glm::vec3(-1), glm::vec3(1), row.show);
    m_roi->SetLocked(row.locked);
    m_roi->SetEnableResizingForMaskOctree(row.resizing);
    m_roi->SetDrawBoundingBox(row.drawBox);
    selector->SetState(row.stereo ? 5 : stateBefore, nullptr);
    // Checks the row's premise: with the wrong display kind, the outline expectations below would
    // say nothing about the box.
    ASSERT_EQ(selector->GetIsStereoDisplay(), row.stereo);
    // Set again for each row, because a frame that does not draw the box also drops both
    // highlights.
    m_roi->HighlightCorner(1, true);
    m_roi->HighlightEdge(3, false);
    Frame();
    const std::vector<Sphere> spheres = Spheres(*m_renderer);
    EXPECT_EQ(spheres.size(), row.spheres);
    for (const Sphere& s : spheres) {
      // Picks out the handles at rest by their radius. The two highlighted ones have radius 0.0075
      // and are passed over.
      if (s.radius == 0.005f) EXPECT_EQ(s.colour, row.handle);
    }
    EXPECT_EQ(!LineVertices(*m_renderer).empty(), row.outline);
    // The corner and edge lists depend only on these two switches. A locked box without handles
    // still has 8 corners and 12 edges, as in the first row, where no sphere is drawn.
    const bool drawn = row.drawBox && row.show;
    EXPECT_EQ(m_roi->GetRoiCorners().size(), drawn ? 8u : 0u);
    EXPECT_EQ(m_roi->GetRoiEdges().size(), drawn ? 12u : 0u);
    // Highlights survive a drawn frame even when the handles are not shown, and are reset to -1
    // when the box is not drawn.
    EXPECT_EQ(m_roi->GetHighlightedCornerIndex(true), drawn ? 1 : -1);
    EXPECT_EQ(m_roi->GetHighlightedEdgeIndex(false), drawn ? 3 : -1);
  }
  // The selector belongs to the core, not to this test, so its earlier state is put back.
  selector->SetState(stateBefore, nullptr);
  m_roi->SetDrawBoundingBox(true);
}

TEST_F(FrameUpdateTest, AChangedBoxIsPublishedOnceAndHandedToTheRenderState) {
  m_roi->SetRoiBB(glm::vec3(-4, -2, 0), glm::vec3(4, 2, 8));
  // Asks the next frame to publish the box. That frame clears the flag again, so one request goes
  // out once.
  m_roi->SetPerformRoi(true);
  Frame();
  EXPECT_FALSE(m_roi->GetPerformRoi());
  EXPECT_EQ(World().GetROI().first, glm::vec3(-4, -2, 0));
  EXPECT_EQ(World().GetROI().second, glm::vec3(4, 2, 8));
  // A box with no zero corner goes out locked.
  EXPECT_TRUE(World().GetRoiLocked());
  // The box normalised to the volume's [-8, 8]^3 places the mask.
  const glm::mat4 placement = m_state->GetRoiTransform();
  // Column 3 holds the translation, which is the box's minimum corner scaled to 0..1: x is (-4 +
  // 8) / 16 = 0.25 and z is (0 + 8) / 16 = 0.5.
  EXPECT_FLOAT_EQ(placement[3][0], 0.25f);
  EXPECT_FLOAT_EQ(placement[3][2], 0.5f);
  // The diagonal holds the box's size as a share of the volume: 8 / 16 = 0.5 in x and 4 / 16 =
  // 0.25 in y.
  EXPECT_FLOAT_EQ(placement[0][0], 0.5f);
  EXPECT_FLOAT_EQ(placement[1][1], 0.25f);
  EXPECT_TRUE(m_project->GetOctree()->IsRoiActive());

  // ResetROI, then one frame: the zero box goes out, unlocked.
  m_roi->ResetROI();
  // Overwrites the shared box and lock with values the manager never set, so the zeros found after
  // the frame can only have been published by that frame.
  World().SetROI({glm::vec3(1.0f), glm::vec3(2.0f)});  // something else in between
  World().SetRoiLocked(true);
  Frame();
  EXPECT_EQ(World().GetROI().first, glm::vec3(0.0f));
  EXPECT_EQ(World().GetROI().second, glm::vec3(0.0f));
  EXPECT_FALSE(World().GetRoiLocked());
  EXPECT_FALSE(m_roi->GetPerformRoi());
  // Nothing more goes out while nothing changes.
  World().SetROI({glm::vec3(1.0f), glm::vec3(2.0f)});
  Frame();
  // The foreign box is still there, so a frame without a pending request leaves the shared state
  // alone.
  EXPECT_EQ(World().GetROI().second, glm::vec3(2.0f));
}

// ---- Taking the shared state (while a narration plays) ----

class SharedStateTest : public FrameUpdateTest {
 protected:
  // The parent opens the project and the renderer first; a skip there has to be noticed again
  // before the core is touched.
  void SetUp() override {
    FrameUpdateTest::SetUp();
    if (IsSkipped()) return;
    // A narration replays the shared state; the client publishes nothing
    // meanwhile, so what the test writes stays.
    m_core->GetNarrationPlayer()->SetState(NarrationPlayer::Playing);
    // Both mask sections start out empty, so a frame takes in no strokes or colours except those a
    // test writes.
    World().SetSection(StateSync::WorldState::kMaskStrokesSection,
                       std::vector<SB::Records::MaskStroke>());
    World().SetSection(StateSync::WorldState::kMaskTexelsSection,
                       std::vector<std::pair<uint16_t, uint32_t>>());
  }
  // Plays the part of a peer: writes a box and its lock into the shared state, marks the state as
  // new and runs one frame to take it in.
  void Receive(const glm::vec3& lo, const glm::vec3& hi, bool locked) {
    World().SetROI({lo, hi});
    World().SetRoiLocked(locked);
    // Without this mark the frame takes nothing from the shared state, as the last case of
    // ReceivedBoxes shows.
    World().SetIsNewState(true);
    Frame();
  }
};

// The cases run one after another on the same manager, so each one first sets the local box that
// it starts from.
TEST_F(SharedStateTest, ReceivedBoxes) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // Every ordered comparison with NaN is false, so a check for a minimum above the maximum would
  // not catch such a box on its own.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {"an equal box changes only the lock",
       [&] {
         m_roi->SetRoiBB(glm::vec3(-1), glm::vec3(2));
         m_roi->SetLocked(false);
         // 0 means that no saved region is selected, so this case is about the lock alone.
         m_roi->SetSelectedRoiID(0);
         Receive(glm::vec3(-1), glm::vec3(2), true);
         EXPECT_TRUE(m_roi->GetLocked());
         EXPECT_EQ(m_roi->GetMin(), glm::vec3(-1));
         EXPECT_EQ(m_roi->GetMax(), glm::vec3(2));
         EXPECT_TRUE(m_roi->GetShowRoi());
         EXPECT_TRUE(m_roi->GetIsRoiDrawn());
       }},
      {"an unlocked shared box deselects a locked local one",
       [&] {
         m_roi->SetRoiBB(glm::vec3(-3), glm::vec3(3));
         // Saving also selects the new region, which is why its id can be read back on the next
         // line.
         m_roi->SaveRoiMeta(false);
         m_roi->SelectRoiByID(m_roi->GetSelectedRoiID());
         ASSERT_TRUE(m_roi->GetLocked());
         // A null renderer draws nothing but still lets the update publish. If the selection were
         // still pending, it could mix with the box received next.
         m_roi->Update(nullptr, m_project);  // the selection goes out first
         Receive(glm::vec3(-1, 0, 1), glm::vec3(2, 3, 4), false);
         EXPECT_EQ(m_roi->GetSelectedRoiID(), 0);
         EXPECT_FALSE(m_roi->GetLocked());
         EXPECT_EQ(m_roi->GetMin(), glm::vec3(-1, 0, 1));
         EXPECT_EQ(m_roi->GetMax(), glm::vec3(2, 3, 4));
         EXPECT_FALSE(m_state->HasQueuedStrokes());
         // The deselection it caused is not sent back: the session keeps
         // the peer's free box, now and after the next frame.
         EXPECT_FALSE(m_roi->GetPerformRoi());
         EXPECT_EQ(World().GetROI().second, glm::vec3(2, 3, 4));
         EXPECT_FALSE(World().GetRoiLocked());
         // A second frame is needed because a request left pending by the deselection would only
         // go out now and overwrite the peer's box.
         Frame();
         EXPECT_EQ(World().GetROI().second, glm::vec3(2, 3, 4));
         EXPECT_FALSE(World().GetRoiLocked());
       }},
      {"a shared box over a free local one is shown",
       [&] {
         m_roi->SetRoiBB(glm::vec3(-3), glm::vec3(3));
         m_roi->SetLocked(false);
         Receive(glm::vec3(-2), glm::vec3(1), true);
         EXPECT_EQ(m_roi->GetMax(), glm::vec3(1));
         EXPECT_TRUE(m_roi->GetShowRoi());
         EXPECT_TRUE(m_roi->GetIsRoiDrawn());
         // The render state follows the received box too, not just the manager.
         EXPECT_TRUE(m_state->GetIsRoi());
       }},
      {"the empty shared box hides the box",
       [&] {
         m_roi->SetRoiBB(glm::vec3(-3), glm::vec3(3));
         // A box of zeros stands for no box, the same value that goes out after ResetROI.
         Receive(glm::vec3(0), glm::vec3(0), false);
         EXPECT_EQ(m_roi->GetMax(), glm::vec3(0));
         EXPECT_FALSE(m_roi->GetShowRoi());
         EXPECT_FALSE(m_roi->GetIsRoiDrawn());
         EXPECT_FALSE(m_state->GetIsRoi());
       }},
      {"a box with a NaN is ignored",
       [&] {
         m_roi->SetRoiBB(glm::vec3(-3), glm::vec3(3));
         // Only the y of the minimum is NaN, yet the whole box is refused and the other axes are
         // not taken either.
         Receive(glm::vec3(-1, nan, -1), glm::vec3(1), false);
         EXPECT_EQ(m_roi->GetMin(), glm::vec3(-3));
         EXPECT_EQ(m_roi->GetMax(), glm::vec3(3));
       }},
      {"an infinite box is ignored",
       [&] {
         m_roi->SetRoiBB(glm::vec3(-3), glm::vec3(3));
         Receive(glm::vec3(-inf), glm::vec3(1), true);
         EXPECT_EQ(m_roi->GetMin(), glm::vec3(-3));
         // The shared lock was true, so a refused box does not hand over its lock either.
         EXPECT_FALSE(m_roi->GetLocked());
       }},
      {"a box whose minimum lies above its maximum is ignored",
       [&] {
         m_roi->SetRoiBB(glm::vec3(-3), glm::vec3(3));
         // Only x is reversed, 2 against 1. A received box is refused in that case, whereas
         // SetRoiBB puts reversed corners in order.
         Receive(glm::vec3(2, -1, -1), glm::vec3(1), false);
         EXPECT_EQ(m_roi->GetMin(), glm::vec3(-3));
         EXPECT_EQ(m_roi->GetMax(), glm::vec3(3));
       }},
      {"nothing is taken while the state is not new",
       [&] {
         m_roi->SetRoiBB(glm::vec3(-3), glm::vec3(3));
         World().SetROI({glm::vec3(-1), glm::vec3(1)});
         World().SetIsNewState(false);
         Frame();
         EXPECT_EQ(m_roi->GetMax(), glm::vec3(3));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the lock and any pending request left by the previous case, which would otherwise
    // change what this one receives or sends.
    m_roi->SetLocked(false);
    m_roi->SetPerformRoi(false);
    c.run();
  }
}

TEST_F(SharedStateTest, MaskDisplayStrokesAndColours) {
  struct Row {
    int32_t shared;
    bool masked, unmasked, colours;
  };
  // Values 0 to 3 each select a fixed combination. With 4 added, the higher bits switch the parts:
  // 32 alone gives only the colours, and 8 with 16 gives both kinds of voxels without colours.
  for (const Row& row : {Row{0, false, true, false}, Row{1, true, true, true},
                         Row{2, true, false, true}, Row{3, true, false, false},
                         Row{4 | 32, false, false, true}, Row{4 | 8 | 16, true, true, false}}) {
    SCOPED_TRACE(row.shared);
    World().SetIsShowingMasks(row.shared);
    World().SetIsNewState(true);
    Frame();
    EXPECT_EQ(m_state->GetShowMaskedVoxels(), row.masked);
    EXPECT_EQ(m_state->GetShowUnmaskedVoxels(), row.unmasked);
    EXPECT_EQ(m_state->GetShowMaskLayer(), row.colours);
  }

  // Strokes of the peers are queued and consumed.
  SB::Records::MaskStroke stroke;
  stroke.values[0] = 0.1f;
  stroke.values[1] = 0.2f;
  stroke.values[2] = 0.3f;
  stroke.values[3] = 0.05f;
  stroke.flags = 3;
  // Makes sure the queue is empty beforehand, so the strokes found after the frame must come from
  // the shared section.
  ASSERT_FALSE(m_state->HasQueuedStrokes());
  World().SetSection(StateSync::WorldState::kMaskStrokesSection,
                     std::vector<SB::Records::MaskStroke>{stroke, stroke});
  World().SetIsNewState(true);
  Frame();
  EXPECT_TRUE(m_state->HasQueuedStrokes());
  // Receiving strokes also makes the octree ignore its mask octree.
  EXPECT_TRUE(m_project->GetOctree()->GetIgnoreMaskOctree());
  // Starts with one entry, so finding it empty proves that GetSection replaced the contents. The
  // section still exists after the frame; it has only been emptied.
  std::vector<SB::Records::MaskStroke> left{stroke};
  ASSERT_TRUE(World().GetSection(StateSync::WorldState::kMaskStrokesSection, left));
  EXPECT_TRUE(left.empty());
  m_state->ClearQueuedStrokes();

  // Every received colour is applied, then the section is consumed.
  ASSERT_TRUE(m_project->LoadMaskColorMap());
  // The ids reach past the first 256 texels and close to the end of the 16-bit range. The colours
  // are packed with red in the lowest byte, and the last one is half transparent.
  const std::vector<std::pair<uint16_t, uint32_t>> colours = {
      {5, 0xFF0000FFu}, {300, 0xFF00FF00u}, {65534, 0x80FF0000u}};
  World().SetSection(StateSync::WorldState::kMaskTexelsSection, colours);
  World().SetIsNewState(true);
  Frame();
  std::vector<std::pair<uint16_t, uint32_t>> pairs{{1, 1}};
  ASSERT_TRUE(World().GetSection(StateSync::WorldState::kMaskTexelsSection, pairs));
  EXPECT_TRUE(pairs.empty());
  // One texel for each 16-bit id, row by row: id 300 is row 1, column 44.
  std::vector<uint32_t> texels(256 * 256);
  const SB::TexturePtr map = m_project->GetMaskColorMapTexture();
  ASSERT_NE(map, nullptr);
  // glGetTexImage reads the texture bound to the active unit, so the map is bound first.
  map->Bind(7);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  for (const auto& [id, rgba] : colours) {
    SCOPED_TRACE(id);
    EXPECT_EQ(texels[id], rgba);
    // The manager's colour table can be shorter than the id range, so it is only asked for ids it
    // holds.
    if (m_roi->GetMaskColorCount() > id) EXPECT_EQ(m_roi->GetMaskColorByID(id), rgba);
  }
}

}  // namespace roi_frame_update
