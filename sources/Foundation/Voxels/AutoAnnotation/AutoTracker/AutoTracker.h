#pragma once
// The tracking boxes of one volume project: axis-aligned boxes drawn around
// objects on one time point, each with eight corner and twelve mover grab
// handles in a handle scene of the tracker's own (one group per box, named
// by its id). The auto-tracking tool drags the handles; the project calls
// Update once per frame to save an edited box, switch the handles with the
// time point and draw.
//
// Corners and movers are in the project's coordinates. Corner i sits at
// x = maximum when bit 0 of i is set, y by bit 1, z by bit 2; mover i at the
// midpoint of the corners kAutoTrackerEdgeCorners[i].
//
// Stored records (docs/formats/metadata-store.md): one 28-byte value per box
// under "<experiment>::autoTracking::boxes::<id>", the corners divided by the
// project's "voxelSize". Nothing is written while "demoMode" is on or a
// multiplayer session is active.
//
// Threads: engine thread only; no lock of its own (the handle scene has one).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "InteractiveObject/InteractiveObject.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class Core;
class GeometryRenderer;
class ObjectScene;
class VoxelProject;

namespace SB {
class StreamReader;
class StreamWriter;
}  // namespace SB

// Mover index -> the two corner indices of its edge (each pair differs in
// one bit).
const std::map<int, std::pair<int, int>>& AutoTrackerEdgeCorners();

class AutoTracker {
 public:
  struct BoundingBox {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    int32_t frameId = 0;
    std::vector<InteractivePointPtr> corners;  // 8 once the handles exist
    std::vector<InteractivePointPtr> movers;   // 12 once the handles exist
  };
  // (box id, corner or mover index); (-1, -1) when the hand holds none.
  using Grab = std::pair<int, int>;

  // `attachedProject`: the owning project is the core's attached project.
  AutoTracker(Core* core, bool attachedProject);
  ~AutoTracker();
  AutoTracker(const AutoTracker&) = delete;
  AutoTracker& operator=(const AutoTracker&) = delete;

  // Keeps the accessor and loads every stored box of the current
  // experiment. A record that cannot be read (wrong size, a key whose last
  // piece is no box id) is skipped with an error naming its key; the other
  // boxes load.
  void InjectDB(ProjectIO::DBAccessor db);

  // Adds a box spanned by the two points on the project's current frame
  // (clamped to the volume, widened to the minimum edge where it lies at a
  // face), builds its handles and saves it. Returns its id: the smallest
  // one not in use. -1 (nothing added) without a project.
  int AddBoundingBox(const glm::vec3& first, const glm::vec3& second);
  // Erases the box, its handles and (unless demo mode or a session) its key.
  void RemoveBoundingBox(int id);
  void RemoveAllBoundingBoxes();
  // Writes the box's record (not in demo mode or a session). A failed
  // write is logged naming the key.
  void SaveBoundingBox(int id);
  // The box the next Update saves (the tool marks it when a hand lets go).
  void SetBoxToSave(int id);

  // Builds the twenty handles of the box (replacing any it had) in its
  // group, shown when the box is on the current frame.
  void CreateHandles(int id);
  // Moves the handles of the box to its corners and edge midpoints.
  void PlaceHandles(BoundingBox& box);

  Grab GetGrabbedCorner(bool primaryHand) const;
  Grab GetGrabbedMover(bool primaryHand) const;
  void SetGrabbedCorner(int id, int corner, bool primaryHand);
  void SetGrabbedMover(int id, int mover, bool primaryHand);
  void SetGripping(bool value, bool primaryHand);
  // (primary hand, secondary hand): the tool's menu rebuilds when set.
  std::pair<bool, bool> GetMenuRefreshFlags() const { return m_menuRefresh; }
  void SetMenuRefreshFlags(std::pair<bool, bool> flags) { m_menuRefresh = flags; }
  void RequestDraw(bool request) { m_drawRequested = request; }

  // Moves the corner the hand holds to the (clamped) point; a drag through
  // the opposite face hands the hand the corner it became and keeps the box
  // normalised. Nothing when the hand holds no corner.
  void DragCorner(const glm::vec3& point, bool primaryHand);
  // Moves the whole box so that the held mover follows the point, its faces
  // kept inside the volume. Nothing when the hand holds no mover.
  void DragMover(const glm::vec3& point, bool primaryHand);
  // The point moved onto the project's bounding box where it lies outside.
  glm::vec3 ClampToVolume(const glm::vec3& point) const;
  // The mover target that keeps the box of the held mover inside the volume.
  glm::vec3 ClampMove(const glm::vec3& target, bool primaryHand) const;

  // Per-frame work: saves the marked box, switches the handle groups when
  // the frame changed and draws when drawing was requested (then clears the
  // request). `renderer` may be null (nothing is drawn).
  void Update(GeometryRenderer* renderer);
  // The tracking run: announces each box on the script console with the
  // windows hidden, reloads the project's lineage tracks after each started
  // box and asks both hands' menus to refresh. Blocks the engine thread.
  void Track();

  const std::map<int32_t, BoundingBox>& GetBoundingBoxes() const { return m_boundingBoxes; }
  const std::shared_ptr<ObjectScene>& GetHandleScene() const { return m_handleScene; }

  // The 28-byte record: six floats (minimum, maximum) and the frame id.
  // The reader throws the stream's error on a short value.
  static void WriteBoundingBoxFields(SB::StreamWriter& stream, const BoundingBox& box);
  static BoundingBox ReadBoundingBoxRecord(SB::StreamReader& stream);
  static constexpr size_t kRecordSize = 28;

 private:
  VoxelProject* GetTrackerProject() const;
  bool MayWriteStore() const;
  glm::vec3 ReadVoxelSize() const;
  std::string BoxKey(int id) const;
  // Every stored box by full key (empty values and unreadable records are
  // left out, the latter with an error).
  std::map<std::string, BoundingBox> LoadBoundingBoxRecords() const;
  int HandSlot(bool primaryHand) const { return primaryHand ? 0 : 1; }
  bool IsHeld(int id, int index, bool corner, int hand) const;

  Core* m_core;
  bool m_isAttachedProject;
  ProjectIO::DBAccessor m_db;
  std::shared_ptr<ObjectScene> m_handleScene;
  int32_t m_lastFrame = -1;
  bool m_drawRequested = false;
  int32_t m_boxToSave = -1;
  std::pair<bool, bool> m_menuRefresh{true, true};
  bool m_gripping[2] = {false, false};
  std::map<int32_t, BoundingBox> m_boundingBoxes;
  Grab m_grabbedCorner[2] = {{-1, -1}, {-1, -1}};
  Grab m_grabbedMover[2] = {{-1, -1}, {-1, -1}};
};
