// The stored forms of point and patch landmarks, the selection handle's
// accessors, and the patch grid geometry (normals and the Catmull-Rom
// segment that fills a grid between its locked points).
//
// Point landmark record, versions 1 to 3: version Int16; id Int64 (version 3
// only); label String; colour 3 Ints; then for versions 2 and 3 the
// multi-placement Bool, an Int count and per placement 7 Floats (radius,
// position, label position); version 1 instead has a placed Bool and one
// placement's 7 Floats, kept only when placed. Writing always emits the
// version 2/3 tail, so a version 1 record is written back as version 2.
//
// Patch landmark record, version 1: version Int16, id Int64, label String,
// colour 3 Ints, extra points x and y (Ints), an Int count and per grid point
// 6 Floats and 2 Bools (26 bytes), the mesh name String.
#include <cmath>
#include <stdexcept>

#include <glm/geometric.hpp>

#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

// Keeps the texts as they have always been: the file and line the older
// readers named.
constexpr const char* kLandmarkNewerError =
    "IO Error. Failed on Serialize(LandmarkManager::Landmark) because a newer version was "
    "detected in LandmarkManager.h line 346";
constexpr const char* kPatchNewerError =
    "IO Error. Failed on Serialize(LandmarkManager::PatchLandmark) because a newer version was "
    "detected in LandmarkManager.h line 382";

template <class S, class V>
void SerializeColor(S& s, V& color) {
  SB::Serialize(s, color.r);
  SB::Serialize(s, color.g);
  SB::Serialize(s, color.b);
}

void SerializePlacement(SB::StreamWriter& s, const LandmarkManager::PlacementInfo& p) {
  SB::Serialize(s, p.radius);
  SB::Serialize(s, p.position);
  SB::Serialize(s, p.labelPosition);
}
void SerializePlacement(SB::StreamReader& s, LandmarkManager::PlacementInfo& p) {
  SB::Serialize(s, p.radius);
  SB::Serialize(s, p.position);
  SB::Serialize(s, p.labelPosition);
}

template <class S, class G>
void SerializeGridPoint(S& s, G& g) {
  SB::Serialize(s, g.snapPos);
  SB::Serialize(s, g.interpPos);
  SB::Serialize(s, g.isAnchor);
  SB::Serialize(s, g.isLocked);
}

SB::FileHandle LandmarkRecordView(std::string_view bytes) {
  return SB::FileHandle(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()),
                        boost::filesystem::path());
}

template <class F>
std::string LandmarkEncodeWith(F&& write) {
  SB::FileHandle handle(new SB::MemoryFileAppenable(), boost::filesystem::path());
  {
    SB::StreamWriter stream(handle);
    write(stream);
  }
  return std::string(handle.GetPointerConst(), handle.GetSize());
}

}  // namespace

// ---------------------------------------------------------------- records

void Serialize(SB::StreamWriter& s, const LandmarkManager::PointLandmark& r) {
  SB::Serialize(s, r.version);
  if (r.version > 2) SB::Serialize(s, r.id);
  SB::Serialize(s, r.label);
  SerializeColor(s, r.color);
  SB::Serialize(s, r.isMultiPlacement);
  SB::Serialize(s, SB::Detail::CountToWrite(r.placements.size()));
  for (const LandmarkManager::PlacementInfo& p : r.placements) SerializePlacement(s, p);
}

void Serialize(SB::StreamReader& s, LandmarkManager::PointLandmark& r) {
  r = LandmarkManager::PointLandmark();
  SB::Serialize(s, r.version);
  if (r.version > 2) SB::Serialize(s, r.id);
  SB::Serialize(s, r.label);
  SerializeColor(s, r.color);
  if (r.version >= 2) {
    SB::Serialize(s, r.isMultiPlacement);
    int32_t count = 0;
    SB::Serialize(s, count);
    // 28 bytes a placement: a count the rest cannot hold is refused before
    // anything is allocated.
    SB::Detail::CheckCount(s, count, 28);
    r.placements.resize(static_cast<size_t>(count));
    for (LandmarkManager::PlacementInfo& p : r.placements) SerializePlacement(s, p);
  } else {
    bool placed = false;
    SB::Serialize(s, placed);
    LandmarkManager::PlacementInfo p;
    SerializePlacement(s, p);
    if (placed) r.placements.push_back(p);
    r.isMultiPlacement = false;
    r.version = 2;
  }
  if (r.version > LandmarkManager::k_landmarkVersion) throw std::runtime_error(kLandmarkNewerError);
}

void Serialize(SB::StreamWriter& s, const LandmarkManager::PatchLandmark& r) {
  SB::Serialize(s, r.version);
  SB::Serialize(s, r.id);
  SB::Serialize(s, r.label);
  SerializeColor(s, r.color);
  SB::Serialize(s, r.extraPointsX);
  SB::Serialize(s, r.extraPointsY);
  SB::Serialize(s, SB::Detail::CountToWrite(r.grid.size()));
  for (const LandmarkManager::GridPoint& g : r.grid) SerializeGridPoint(s, g);
  SB::Serialize(s, r.targetMeshName);
  if (r.version > LandmarkManager::k_patchLandmarkVersion)
    throw std::runtime_error(kPatchNewerError);
}

void Serialize(SB::StreamReader& s, LandmarkManager::PatchLandmark& r) {
  r = LandmarkManager::PatchLandmark();
  SB::Serialize(s, r.version);
  SB::Serialize(s, r.id);
  SB::Serialize(s, r.label);
  SerializeColor(s, r.color);
  SB::Serialize(s, r.extraPointsX);
  SB::Serialize(s, r.extraPointsY);
  int32_t count = 0;
  SB::Serialize(s, count);
  SB::Detail::CheckCount(s, count, 26);
  r.grid.resize(static_cast<size_t>(count));
  for (LandmarkManager::GridPoint& g : r.grid) SerializeGridPoint(s, g);
  SB::Serialize(s, r.targetMeshName);
  if (r.version > LandmarkManager::k_patchLandmarkVersion)
    throw std::runtime_error(kPatchNewerError);
}

namespace LandmarkRecords {

std::string Encode(const LandmarkManager::PointLandmark& record) {
  return LandmarkEncodeWith([&](SB::StreamWriter& s) { Serialize(s, record); });
}
std::string Encode(const LandmarkManager::PatchLandmark& record) {
  return LandmarkEncodeWith([&](SB::StreamWriter& s) { Serialize(s, record); });
}
LandmarkManager::PointLandmark DecodePoint(std::string_view bytes) {
  SB::StreamReader stream(LandmarkRecordView(bytes));
  LandmarkManager::PointLandmark record;
  Serialize(stream, record);
  return record;
}
LandmarkManager::PatchLandmark DecodePatch(std::string_view bytes) {
  SB::StreamReader stream(LandmarkRecordView(bytes));
  LandmarkManager::PatchLandmark record;
  Serialize(stream, record);
  return record;
}

}  // namespace LandmarkRecords

// ---------------------------------------------------------------- selection

glm::ivec3 LandmarkManager::LandmarkSelection::GetColor() const {
  if (type == 0 && point) return point->color;
  if (type == 1 && patch) return patch->color;
  return glm::ivec3(0);
}

std::string LandmarkManager::LandmarkSelection::GetLabel() const {
  if (type == 0 && point) return point->label;
  if (type == 1 && patch) return patch->label;
  return std::string();
}

LabelManager::LabelTexture LandmarkManager::LandmarkSelection::GetLabelTexture() const {
  if (type == 0 && point) return point->labelTexture;
  if (type == 1 && patch) return patch->labelTexture;
  return LabelManager::LabelTexture();
}

bool LandmarkManager::LandmarkSelection::GetVisible() const {
  if (type == 0 && point) return point->isVisible;
  if (type == 1 && patch) return patch->isVisible;
  return false;
}

void LandmarkManager::LandmarkSelection::SetVisible(bool visible) {
  if (type == 0 && point) point->isVisible = visible;
  if (type == 1 && patch) patch->isVisible = visible;
}

// ---------------------------------------------------------------- geometry

glm::vec3 LandmarkManager::PatchLandmark::GetNormalVector(int index) const {
  const int64_t w = TotalX();
  const int64_t m = static_cast<int64_t>(grid.size());
  const int64_t a = index;
  if (a < 0 || a >= m || w <= 0) {
    Print(LOG_WARNING, "The patch %s has no grid point %d; its normal there is (0, 0, 0)",
          label.c_str(), index);
    return glm::vec3(0.0f);
  }
  const glm::vec3 c = grid[static_cast<size_t>(a)].interpPos;
  // Neighbours with the direction they lie in (+1 or -1 along a row or a
  // column).
  struct Neighbour {
    glm::vec3 p;
    float sign;
  };
  std::vector<Neighbour> h;
  std::vector<Neighbour> v;
  if (a + 1 < m && a % w < w - 1) h.push_back({grid[static_cast<size_t>(a + 1)].interpPos, 1.0f});
  if (a - 1 >= 0 && a % w > 0) h.push_back({grid[static_cast<size_t>(a - 1)].interpPos, -1.0f});
  if (a + w < m) v.push_back({grid[static_cast<size_t>(a + w)].interpPos, 1.0f});
  if (a - w >= 0) v.push_back({grid[static_cast<size_t>(a - w)].interpPos, -1.0f});
  if (h.empty() || v.empty()) {
    Print(LOG_WARNING,
          "The grid point %d of the patch %s has no neighbour in each direction; its normal "
          "there is (0, 0, 0)",
          index, label.c_str());
    return glm::vec3(0.0f);
  }
  // One normal per quadrant the point spans, each oriented as
  // cross(+column, +row): flipping one arm flips the cross product, so the
  // product of the two directions puts every quadrant the same way round.
  glm::vec3 sum(0.0f);
  int quadrants = 0;
  for (const Neighbour& hn : h) {
    for (const Neighbour& vn : v) {
      const glm::vec3 n = glm::cross(hn.p - c, vn.p - c);
      const float length = glm::length(n);
      if (!(length > 0.0f) || !std::isfinite(length)) continue;  // degenerate quadrant
      sum += n / length * (hn.sign * vn.sign);
      ++quadrants;
    }
  }
  if (quadrants == 0) return glm::vec3(0.0f);
  return sum / static_cast<float>(quadrants);
}

glm::vec3 CatmullRom(glm::vec3 p0, glm::vec3 p1, glm::vec3 p2, glm::vec3 p3, float t, float alpha) {
  // 1. to 3.
  if (p0 == p1) {
    p0 = p1 - 0.01f * (p2 - p1);
    if (p0 == p1) return p1;
  }
  if (p2 == p3) {
    p3 = p3 + 0.01f * (p2 - p1);
    if (p2 == p3) return p2;
  }
  if (p1 == p2) return p1;
  // 4.
  const auto knot = [alpha](const glm::vec3& a, const glm::vec3& b) {
    const glm::vec3 d = b - a;
    return std::pow(glm::dot(d, d), alpha * 0.5f);
  };
  const float t0 = 0.0f;
  const float t1 = knot(p0, p1);
  const float t2 = t1 + knot(p1, p2);
  const float t3 = t2 + knot(p2, p3);
  const float u = t1 + (t2 - t1) * t;
  // 5.
  const glm::vec3 a1 = ((t1 - u) * p0 + (u - t0) * p1) / (t1 - t0);
  const glm::vec3 a2 = ((t2 - u) * p1 + (u - t1) * p2) / (t2 - t1);
  const glm::vec3 a3 = ((t3 - u) * p2 + (u - t2) * p3) / (t3 - t2);
  const glm::vec3 b1 = ((t2 - u) * a1 + (u - t0) * a2) / (t2 - t0);
  const glm::vec3 b2 = ((t3 - u) * a2 + (u - t1) * a3) / (t3 - t1);
  return ((t2 - u) * b1 + (u - t1) * b2) / (t2 - t1);
}
