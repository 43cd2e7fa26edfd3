// Construction, the angle rule and the record access of the measuring-tool
// manager: what the exchange files need, without the scene or the session.
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "Core/Core.h"
#include "InteractiveObject/ObjectScene.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "ProjectFileIO/ProjectMeta/StoredVoxelSize.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace {

template <class R>
std::string Encode(const R& record, const char* name) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), name);
  {
    SB::StreamWriter writer(file);
    SB::Records::Serialize(writer, record);
  }
  return std::string(file.GetPointerConst(), file.GetSize());
}

// Every record under the prefix; a value that cannot be decoded throws the
// stream's error with the key in front.
template <class R>
std::vector<std::pair<std::string, R>> ReadRecords(const ProjectIO::DBAccessor& db,
                                                   const std::string& prefix) {
  std::vector<std::pair<std::string, R>> records;
  if (!db.IsOpen()) return records;
  ProjectIO::DBIterator it(db, prefix.c_str());
  for (; it.IsValid(); it.Next()) {
    if (it.IsValueEmpty()) continue;
    R record;
    try {
      SB::StreamReader reader(it.GetValueFile());
      SB::Records::Serialize(reader, record);
    } catch (const std::exception& error) {
      throw std::runtime_error("\"" + it.GetKey() + "\": " + error.what());
    }
    records.emplace_back(it.GetKey(), record);
  }
  if (it.HasError())
    throw ProjectIO::DBError("The records under \"" + prefix +
                             "\" could not be read whole: " + it.GetErrorText());
  return records;
}

}  // namespace

MeasuringToolManager::MeasuringToolManager()
    : m_scaleBar(std::make_shared<InteractiveCuboidDualTransformation>()) {
  m_scaleBar->m_secondRotation = glm::mat4(1.0f);
  m_scaleBar->m_secondPosition = glm::vec3(0.0f);
}

MeasuringToolManager::~MeasuringToolManager() {
  ClearLengthLabels();
  ClearAngleLabels();
  m_scaleBarLabelTexture.reset();
  // The scale bar may still be held by the scene; its rule must not reach
  // this manager any more.
  if (m_scaleBar) m_scaleBar->SetOnTransformChanged(nullptr);
}

void MeasuringToolManager::ForgetHighlights() {
  m_highlights[0] = m_highlights[1] = AnchorHighlight();
  m_hasHighlight = false;
}

// Only this manager's handles leave the group: the attached project's
// manager keeps its labels in the same groups of the same scene.
void MeasuringToolManager::ClearLengthLabels() {
  if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
    for (const InteractivePointDualTransformationPtr& label : m_lengthLabels)
      scene->RemoveObject(label, kLengthLabelGroup);
  m_lengthLabels.clear();
}

void MeasuringToolManager::ClearAngleLabels() {
  if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
    for (const InteractivePointDualTransformationPtr& label : m_angleLabels)
      scene->RemoveObject(label, kAngleLabelGroup);
  m_angleLabels.clear();
}

float MeasuringToolManager::ComputeAngle(const glm::vec3& ref1, const glm::vec3& vertex,
                                         const glm::vec3& ref2) {
  const glm::vec3 a = ref1 - vertex;
  const glm::vec3 b = ref2 - vertex;
  const glm::vec3 u = a * (1.0f / std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z));
  const glm::vec3 v = b * (1.0f / std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z));
  float cosine = u.x * v.x + u.y * v.y + u.z * v.z;
  // Rounding takes the cosine of collinear points just past 1; acos of that
  // is NaN, and a measurement must read 0 or 180. NaN (a reference point on
  // the vertex) stays NaN.
  if (cosine > 1.0f) cosine = 1.0f;
  if (cosine < -1.0f) cosine = -1.0f;
  constexpr float kDegrees = 180.0f / 3.1415926f;
  return std::acos(cosine) * kDegrees;
}

std::string MeasuringToolManager::EncodeAnchor(const Anchor& anchor) {
  return Encode(anchor, "anchor");
}

std::string MeasuringToolManager::EncodeAngleAnchor(const AngleAnchor& angle) {
  return Encode(angle, "angle");
}

std::vector<std::pair<std::string, MeasuringToolManager::Anchor>>
MeasuringToolManager::ReadAnchorsFromDB(const ProjectIO::DBAccessor& db,
                                        const std::string& prefix) {
  return ReadRecords<Anchor>(db, prefix);
}

std::vector<std::pair<std::string, MeasuringToolManager::AngleAnchor>>
MeasuringToolManager::ReadAngleAnchorsFromDB(const ProjectIO::DBAccessor& db,
                                             const std::string& prefix) {
  return ReadRecords<AngleAnchor>(db, prefix);
}

bool MeasuringToolManager::WriteAnchorToDB(ProjectIO::DBAccessor& db, const std::string& key,
                                           const Anchor& anchor) {
  return db.IsOpen() && db.PutValue(key.c_str(), EncodeAnchor(anchor));
}

bool MeasuringToolManager::WriteAngleAnchorToDB(ProjectIO::DBAccessor& db, const std::string& key,
                                                const AngleAnchor& angle) {
  return db.IsOpen() && db.PutValue(key.c_str(), EncodeAngleAnchor(angle));
}

glm::vec3 MeasuringToolManager::ReadExperimentVec3FromDB(const ProjectIO::DBAccessor& db,
                                                         const char* key,
                                                         const glm::vec3& defaultValue) {
  if (!db.IsOpen()) return defaultValue;
  try {
    return db.GetExperimentValue(key, defaultValue);
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The stored \"%s\" cannot be read (%s); it is not used", key, error.what());
    return defaultValue;
  }
}

glm::vec3 MeasuringToolManager::ReadVoxelSize(const ProjectIO::DBAccessor& db) {
  return ProjectIO::ReadStoredVoxelSize(db);
}
