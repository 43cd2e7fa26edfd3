// Mask operations without a brush: the inside of a closed mesh into the
// region mask, the threshold window of the active render applied to a mask,
// and the undo stack of mask-id pairs.
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "Core/Core.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBNumberText.h"
#include "SBFramework/SBScene/SBCollisionMesh.h"
#include "TaskManager/TaskManager.h"

namespace {

// NaN and infinity both fail the test. One such element would spread through the multiplication in
// FillMaskFromMesh into the ray origins.
bool IsFiniteMatrix(const glm::mat4& m) {
  const float* v = glm::value_ptr(m);
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Splits at blanks; a run of blanks is one separator (a leading or trailing
// blank leaves an empty token, which is not a number).
std::vector<std::string> SplitThresholdText(const std::string& text) {
  // Starting with one empty token keeps back() valid for the first character, and means an empty
  // text gives one empty token, not none. "a", two blanks and "b" give exactly two tokens: the
  // first blank opens the second token, the next one only finds previousBlank set.
  std::vector<std::string> tokens(1);
  bool previousBlank = false;
  for (char c : text) {
    if (c == ' ') {
      if (!previousBlank) tokens.emplace_back();
      previousBlank = true;
    } else {
      tokens.back().push_back(c);
      previousBlank = false;
    }
  }
  return tokens;
}

}  // namespace

// ---- Undo id pairs ----

void ROIManager::PushUndoIdPair(const glm::uvec2& pair) {
  // A pair that starts from id 0 or changes nothing is dropped. Keeping x nonzero on the stack
  // also lets the zero pair from PopUndoIdPair mean "empty".
  if (pair.x == 0 || pair.x == pair.y) return;
  // Only the top is compared, so the same pair can still occur again deeper in the stack.
  if (!m_undoIdPairs.empty() && m_undoIdPairs.back() == pair) return;
  m_undoIdPairs.push_back(pair);
}

// Takes the newest pair first. An empty stack gives (0, 0), which PushUndoIdPair never stores, so
// callers can test x for 0.
glm::uvec2 ROIManager::PopUndoIdPair() {
  if (m_undoIdPairs.empty()) return glm::uvec2(0u);
  const glm::uvec2 pair = m_undoIdPairs.back();
  m_undoIdPairs.pop_back();
  return pair;
}

// ---- Mesh to mask ----

void ROIManager::MeshToMask(aabbf region, aabbf volume, glm::mat4 voxelToMesh,
                            std::shared_ptr<DenseVoxelRenderer> renderState,
                            const SB::CollisionMesh* model) {
  // Refused before anything changes: the mask would otherwise be cleared
  // for a conversion that cannot run.
  if (!model || model->GetTriangleCount() == 0) {
    Print(LOG_ERROR, "Mesh to mask: the mesh has no triangles; the mask is left as it was");
    return;
  }
  if (!renderState) {
    Print(LOG_ERROR, "Mesh to mask: the project has no volume render state; nothing is done");
    return;
  }
  if (!IsFiniteMatrix(voxelToMesh)) {
    Print(LOG_ERROR, "Mesh to mask: the voxel-to-mesh matrix is not finite; nothing is done");
    return;
  }
  // 1.
  {
    // The test and the increment share one lock, so two calls cannot both see zero and start.
    // While another task is counted the request is dropped without a message.
    std::lock_guard<std::mutex> lock(m_taskMutex);
    if (m_runningTasks != 0) return;
    ++m_runningTasks;
  }
  // 2. The worker fills the raster handed to it here: the render state may
  // replace its own pointer meanwhile, which the worker must not read.
  renderState->ResetMaskPreview(false);
  // Fetched after the reset. The captured shared_ptr keeps this raster alive until the task is
  // gone, whereas model is captured as a raw pointer and must outlive the worker's fill.
  std::shared_ptr<Raster> mask = renderState->GetMaskPreviewRaster();
  // The id painted is the one current now, whatever the user picks meanwhile.
  const uint16_t id = m_maskID;
  // 3.
  auto* task = new TaskManager::Task(
      [this, region, volume, voxelToMesh, renderState, model, mask,
       id](std::function<void()>& onDone) {
        // 4.
        if (mask && mask->Valid()) FillMaskFromMesh(*mask, voxelToMesh, *model, id);
        // Assigned even when the raster was missing or invalid and nothing was filled, because
        // both paths through this callback give back the count taken in step 1. Without that,
        // later calls would return at the m_runningTasks test.
        onDone = [this, region, volume, renderState] {
          // 5. A manager being torn down keeps no partial mask.
          if (m_isShuttingDown) {
            std::lock_guard<std::mutex> lock(m_taskMutex);
            --m_runningTasks;
            return;
          }
          SetRoiBB(region.first, region.second, true);
          m_needRunCountShader = true;
          if (VoxelProject* current = GetCurrentVoxelProject()) {
            if (OctreeDriver* octree = current->GetOctree())
              octree->SetRoi(region.first, region.second);
          }
          const glm::vec3 extent = volume.second - volume.first;
          // The render state gets the box as fractions of the volume: on an axis where the volume
          // runs from 0 to 200 and the region from 50 to 150, it receives 0.25 and 0.75.
          renderState->SetRoiBox((region.first - volume.first) / extent,
                                 (region.second - volume.first) / extent, false);
          renderState->ResetMaskPreview(true);
          SaveRoiMeta(false);
          m_areMenusDirty = {true, true};
          {
            // Released only after the box, preview and metadata steps, so that another conversion
            // cannot reset the preview in the middle of them.
            std::lock_guard<std::mutex> lock(m_taskMutex);
            --m_runningTasks;
          }
          m_locked = true;
        };
      },
      "Mesh to mask");
  GetTaskManager()->AddTask(task);
}

// Decides inside or outside by parity: a ray from a point inside a closed mesh crosses its surface
// an odd number of times. Only inside voxels are written; the others keep what the raster held.
void ROIManager::FillMaskFromMesh(Raster& mask, const glm::mat4& voxelToMesh,
                                  const SB::CollisionMesh& model, uint16_t id) const {
  const glm::ivec3 size = mask.GetSize();
  const uint64_t stride = mask.GetScanLineSizeAligned();
  // Two bytes are written per voxel at offsets built from stride and size, so both the type and
  // the byte count must hold before the loops start.
  if (mask.GetDataType() != Raster::R16 ||
      mask.GetBufferSize() < stride * static_cast<uint64_t>(size.y) * size.z) {
    Print(LOG_ERROR, "Mesh to mask: the mask raster is not a whole 16-bit raster; it stays empty");
    return;
  }
  uint8_t* data = mask.GetData();
  // Column 0 of the matrix is one voxel step along x, expressed in mesh space. It has no
  // translation part, as suits a direction.
  const glm::vec3 direction(voxelToMesh[0]);
  // Every voxel casts along the same direction: the triangles are sorted
  // across it once, and each ray tests only those of its own cell.
  const SB::ParallelRayQuery query(model, direction);
  for (int x = 0; x < size.x; ++x) {
    for (int y = 0; y < size.y; ++y) {
      for (int z = 0; z < size.z; ++z) {
        // Tested per voxel so that a shutdown does not wait for the whole volume. The raster may
        // then be partly filled. Relaxed order is enough, as the flag only ends the loop and
        // guards no other data.
        if (m_isShuttingDown.load(std::memory_order_relaxed)) return;
        // The w of 1 applies the translation. The result's own w is dropped without a divide, so
        // the matrix is expected to be affine.
        const glm::vec3 origin(voxelToMesh * glm::vec4(static_cast<float>(x), static_cast<float>(y),
                                                       static_cast<float>(z), 1.0f));
        float distance = 0.0f;
        int hits = 0;
        // One or three hits mean inside, two mean the ray entered and left again.
        if (query.Cast(origin, distance, hits) && (hits & 1)) {
          // Rows are stride bytes apart, padding included. With size.y 10 and stride 12, voxel (3,
          // 2, 1) lies at (1 * 10 + 2) * 12 + 6 = 150. The cast keeps the product in 64 bits for
          // large volumes.
          uint8_t* voxel = data + (static_cast<uint64_t>(z) * size.y + y) * stride + 2ull * x;
          std::memcpy(voxel, &id, 2);
        }
      }
    }
  }
}

// ---- Threshold ----

Raster ROIManager::ThresholdMask(Raster target, Raster source, ProjectIO::DBAccessor db) {
  // 1-2. The active render and its "u_threshold" entry.
  std::string render;
  std::string value;
  bool found = false;
  try {
    // "activeRenderer" is consulted only when the "_v2" entry is empty.
    render = db.GetExperimentValue("activeRenderer_v2", std::string());
    if (render.empty()) render = db.GetExperimentValue("activeRenderer", std::string());
    const ProjectIO::ComposedKey prefix = db.ScopedKey(("renders::" + render + "::").c_str());
    std::vector<std::pair<std::string, std::string>> settings;
    // A bad prefix or a failed query leaves found false, and so ends in the same message as a
    // missing entry.
    if (prefix.Ok() && db.GetAllWithPrefix(prefix.c_str(), settings)) {
      for (const auto& [key, text] : settings) {
        const size_t colon = key.find_last_of(':');
        // Compares the whole last part of the key: "renders::a::u_threshold" matches,
        // "renders::a::u_threshold_x" does not. The first match wins.
        if ((colon == std::string::npos ? key : key.substr(colon + 1)) != "u_threshold") continue;
        value = text;
        found = true;
        break;
      }
    }
  } catch (const std::exception& error) {
    Print(LOG_ERROR,
          "Threshold mask: the settings of the render \"%s\" cannot be read (%s); the "
          "mask is left as it was",
          render.c_str(), error.what());
    return target;
  }
  if (!found) {
    Print(LOG_ERROR,
          "Threshold mask: the render \"%s\" has no \"u_threshold\"; the mask is left "
          "as it was",
          render.c_str());
    return target;
  }
  // 3.
  float lower = 0.0f;
  float upper = 0.0f;
  try {
    const std::vector<std::string> tokens = SplitThresholdText(value);
    // Thrown so that a missing number takes the same exit as an unreadable one. Tokens after the
    // second are ignored.
    if (tokens.size() < 2) throw std::invalid_argument("one number only");
    // The stored numbers are natural logarithms of fractions of the full range. For "-1 0" the
    // bounds become about 0.368 and 1, which on an 8-bit mask scale to about 93.8 and 255.
    lower = std::exp(SB::StringToFloat(tokens[0]));
    upper = std::exp(SB::StringToFloat(tokens[1]));
  } catch (const std::exception& error) {
    Print(LOG_ERROR,
          "Threshold mask: the \"u_threshold\" of the render \"%s\" is \"%s\", not two "
          "numbers (%s); the mask is left as it was",
          render.c_str(), value.c_str(), error.what());
    return target;
  }
  // 4. The full ranges of 8 and 16 bits.
  const Raster::DataType type = target.GetDataType();
  if (type == Raster::R8) {
    lower *= 255.0f;
    upper *= 255.0f;
  } else if (type == Raster::R16) {
    lower *= 65535.0f;
    upper *= 65535.0f;
  } else {
    Print(LOG_ERROR,
          "Threshold mask: only 8- and 16-bit masks are thresholded; the mask is left "
          "as it was");
    return target;
  }
  // The bounds were scaled for the mask's type and bpv serves both rasters, so a differing type
  // would be compared on the wrong scale and read at wrong offsets.
  if (source.GetDataType() != type) {
    Print(LOG_ERROR,
          "Threshold mask: the image is not of the mask's data type; the mask is left "
          "as it was");
    return target;
  }
  const glm::ivec3 size = target.GetSize();
  const glm::ivec3 sourceSize = source.GetSize();
  const uint64_t bpv = static_cast<uint64_t>(Raster::GetBytesPerVoxel(type));
  // Rounds a row up to a multiple of 4 bytes: five 16-bit voxels take 10 bytes, and (10 + 3) with
  // the low two bits cleared gives 12.
  const uint64_t sourcePitch = (bpv * static_cast<uint64_t>(sourceSize.x) + 3) & ~uint64_t(3);
  const uint64_t targetPitch = target.GetScanLineSizeAligned();
  // The image may be larger than the mask; voxels are matched by equal index from the origin, and
  // the excess is not read.
  if (sourceSize.x < size.x || sourceSize.y < size.y || sourceSize.z < size.z ||
      source.GetBufferSize() < sourcePitch * sourceSize.y * sourceSize.z ||
      target.GetBufferSize() < targetPitch * size.y * size.z) {
    Print(LOG_ERROR,
          "Threshold mask: the image (%d x %d x %d) does not cover the mask (%d x %d x "
          "%d); the mask is left as it was",
          sourceSize.x, sourceSize.y, sourceSize.z, size.x, size.y, size.z);
    return target;
  }
  // 5.
  const uint8_t* in = source.GetData();
  uint8_t* out = target.GetData();
  for (int z = 0; z < size.z; ++z) {
    for (int y = 0; y < size.y; ++y) {
      // Slices are stepped with each raster's own height and pitch, since the two may differ in
      // size.
      const uint8_t* row = in + (static_cast<uint64_t>(z) * sourceSize.y + y) * sourcePitch;
      uint8_t* targetRow = out + (static_cast<uint64_t>(z) * size.y + y) * targetPitch;
      for (int x = 0; x < size.x; ++x) {
        float v;
        if (type == Raster::R8) {
          v = row[x];
        } else {
          uint16_t sample;
          std::memcpy(&sample, row + 2 * x, 2);
          v = sample;
        }
        // Both bounds are inclusive: with 93.8 and 255, a sample of 93 clears the mask voxel and
        // 94 keeps its id. Voxels are only ever cleared, so the mask can shrink but not grow, and
        // a lower bound above the upper one empties it.
        if (v < lower || v > upper) std::memset(targetRow + bpv * x, 0, bpv);
      }
    }
  }
  // 6.
  return target;
}
