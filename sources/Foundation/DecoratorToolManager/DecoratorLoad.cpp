// Loading the decorations from the store, with the conversion of the older
// records. A unit of its own: it needs neither the scene nor the session.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Foundation/DecoratorToolManager/DecoratorRecords.h"
#include "Foundation/DecoratorToolManager/DecoratorToolManager.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"

using namespace DecoratorRecords;

namespace {

constexpr const char* kArrowPrefix = "arrowDecorations::";
constexpr const char* kBoxPrefix = "boxDecorations::";
constexpr const char* kOldArrowPrefix = "arrows::";
constexpr const char* kOldBoxPrefix = "boxes::";
constexpr const char* kArrowCountKey = "m_arrow_count";
constexpr const char* kBoxCountKey = "m_box_count";
constexpr const char* kNextArrowKey = "m_next_arrow_id";
constexpr const char* kNextBoxKey = "m_next_box_id";

}  // namespace

namespace {

// The older records under `oldPrefix` (physical units) become records under
// `prefix` in voxel units, and the older keys go, in one batch. A record
// whose id is already taken (by a current record or an older one) gets a
// fresh id rather than overwriting the other's record. Throws the stream's
// error for a short record before anything is written.
template <class R, class ToVoxels>
void ConvertOlderRecords(ProjectIO::DBAccessor& db, const char* oldPrefix, const char* prefix,
                         ToVoxels toVoxels, const char* what) {
  const ProjectIO::ComposedKey old = db.ScopedKey(oldPrefix);
  if (!old.Ok()) return;
  std::vector<ProjectIO::DBAccessor::KeyChange> changes;
  std::vector<R> converted;
  for (ProjectIO::DBIterator it(db, old.c_str()); it.IsValid(); it.Next()) {
    changes.push_back({it.GetKey(), std::string(), true});
    if (it.IsValueEmpty()) continue;
    R record = Decode<R>(it.GetValueFile());
    toVoxels(record);
    converted.push_back(record);
  }
  if (changes.empty()) return;
  std::set<int64_t> used;
  const ProjectIO::ComposedKey current = db.ScopedKey(prefix);
  if (!current.Ok()) return;
  for (ProjectIO::DBIterator it(db, current.c_str()); it.IsValid(); it.Next())
    used.insert(std::strtoll(it.GetKey().c_str() + current.Size(), nullptr, 10));
  int64_t fresh = 0;
  for (int64_t id : used) fresh = std::max(fresh, id + 1);
  for (const R& r : converted) fresh = std::max<int64_t>(fresh, int64_t(r.id) + 1);
  for (R& record : converted) {
    if (used.count(record.id)) {
      if (fresh > std::numeric_limits<int32_t>::max()) {
        Print(LOG_ERROR, "The older %s of %s cannot all be given ids; they stay as they are", what,
              db.GetDBPath().string().c_str());
        return;
      }
      record.id = static_cast<int32_t>(fresh++);
    }
    used.insert(record.id);
    const ProjectIO::ComposedKey key = db.ScopedKey(Key(prefix, record.id).c_str());
    if (!key.Ok()) return;
    changes.push_back({key.c_str(), Encode(record), false});
  }
  if (!db.ApplyChanges(changes))
    Print(LOG_ERROR, "The older %s of %s could not be converted; they stay as they are", what,
          db.GetDBPath().string().c_str());
}

// Every record under the prefix in key order, and the largest id seen.
template <class R>
std::vector<R> ReadRecords(const ProjectIO::DBAccessor& db, const char* prefix, int64_t& largest,
                           const char* what) {
  std::vector<R> records;
  const ProjectIO::ComposedKey scoped = db.ScopedKey(prefix);
  if (!scoped.Ok()) return records;
  ProjectIO::DBIterator it(db, scoped.c_str());
  for (; it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) continue;
    records.push_back(Decode<R>(it.GetValueFile()));
    largest = std::max<int64_t>(largest, records.back().id);
  }
  if (it.HasError())
    throw ProjectIO::DBError(std::string("The ") + what +
                             " could not be read whole: " + it.GetErrorText());
  return records;
}

// The next id: past the stored counter and past every loaded id (a store
// written without the counter must not have its records overwritten).
int NextId(int32_t stored, int64_t largest, const char* what) {
  int64_t next = std::max<int64_t>(stored, largest + 1);
  if (next > std::numeric_limits<int32_t>::max()) {
    Print(LOG_ERROR, "The stored %s use every id; none can be added", what);
    next = std::numeric_limits<int32_t>::max();
  }
  return static_cast<int>(std::max<int64_t>(next, 0));
}

}  // namespace

// Everything is read into local lists first: a value that cannot be decoded
// throws before any member changed.
void DecoratorToolManager::InjectDB(ProjectIO::DBAccessor db) {
  std::vector<Arrow> arrows;
  std::vector<Box> boxes;
  int32_t arrowCount = 0, boxCount = 0, nextArrow = 0, nextBox = 0;
  int64_t largestArrow = -1, largestBox = -1;
  if (db.IsOpen()) {
    arrowCount = db.GetExperimentInt(kArrowCountKey, 0);
    boxCount = db.GetExperimentInt(kBoxCountKey, 0);
    nextArrow = db.GetExperimentInt(kNextArrowKey, 0);
    nextBox = db.GetExperimentInt(kNextBoxKey, 0);
    const glm::vec3 voxelSize = VoxelSizeOf(db);
    // Older records were stored in physical units; the length stays as stored.
    ConvertOlderRecords<Arrow>(
        db, kOldArrowPrefix, kArrowPrefix,
        [&](Arrow& r) {
          r.a = Divided(r.a, voxelSize);
          r.b = Divided(r.b, voxelSize);
        },
        "arrows");
    ConvertOlderRecords<Box>(
        db, kOldBoxPrefix, kBoxPrefix,
        [&](Box& r) {
          r.min = Divided(r.min, voxelSize);
          r.max = Divided(r.max, voxelSize);
        },
        "boxes");
    arrows = ReadRecords<Arrow>(db, kArrowPrefix, largestArrow, "arrows");
    boxes = ReadRecords<Box>(db, kBoxPrefix, largestBox, "boxes");
    for (Arrow& arrow : arrows) {
      arrow.isSelected = false;
      arrow.a = Scaled(arrow.a, voxelSize);
      arrow.b = Scaled(arrow.b, voxelSize);
      arrow.length = Length3(arrow.a, arrow.b);
    }
    for (Box& box : boxes) {
      box.isSelected = false;
      box.min = Scaled(box.min, voxelSize);
      box.max = Scaled(box.max, voxelSize);
    }
  }
  m_db = std::move(db);
  m_arrows = std::move(arrows);
  m_boxes = std::move(boxes);
  m_arrow_count = arrowCount;
  m_box_count = boxCount;
  m_next_arrow_id = NextId(nextArrow, largestArrow, "arrows");
  m_next_box_id = NextId(nextBox, largestBox, "boxes");
}
