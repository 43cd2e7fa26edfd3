// The ray caster's stored results, sites, labels and export.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Capture/CaptureManager.h"
#include "Capture/WritePngFile.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "Foundation/RayCaster/RayCasterResults.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractivePointDualTransformation.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "TaskManager/TaskManager.h"
#include "labels/LabelTextureFactory.h"
#include "platform/SBGL.h"

namespace {

// Keeps finished measurements and turns them into labelled sites and exported files. StoreResult
// files the current measures in m_results under the next id, and AddSite builds the label and
// number textures, plus a draggable handle where the user owns the site. DrawSites places these
// each frame, showing numbers instead of labels while an export is requested, so the picture can
// be matched to the table rows. ExportResults derives its rows afresh from m_results, then leaves
// the picture to a capture callback and a worker task. The shared flag m_exportRequested marks the
// request as running until the last of these steps clears it.
const char* const kHandleGroup = "Default";
const char* const kExportFolder = "RayCaster";

RayCasterResults::Measures MeasuresOf(const RayCaster::SiteResult& r) {
  RayCasterResults::Measures m;
  m.averageThickness = r.averageThickness;
  m.averageGrayLevel = r.averageGrayLevel;
  m.porosity = r.porosity;
  m.siteGrayLevelSum = r.siteGrayLevelSum;
  m.crossSectionalArea = r.crossSectionalArea;
  m.bandVoxelCount = r.bandVoxelCount;
  m.bandGrayLevelSum = r.bandGrayLevelSum;
  return m;
}

}  // namespace

// The identity matrix is the reset signal for followers: Follow answers it by dropping its results
// and sites. The sites go first because their handles must be taken out of the object scene while
// m_core can still be reached.
RayCaster::~RayCaster() {
  RemoveSites();
  if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    client->UpdateRayCasterTransform(glm::mat4(1.0f));
  m_results.clear();
  m_nextSiteId = 0;
  // A capture that never arrived leaves its receiver with the capture
  // manager; it holds only the shared flag and the path, not this object.
  if (m_mapTexture != 0 && SB::GL::EntryPointsLoaded()) glDeleteTextures(1, &m_mapTexture);
}

// Does nothing unless a cast set m_measurementPending, and clears that flag itself, so a second
// call for the same measurement stores nothing. An id already present keeps its old result, yet
// the counter still moves on.
void RayCaster::StoreResult() {
  if (!m_measurementPending) return;
  if (m_results.find(m_nextSiteId) == m_results.end()) {
    SiteResult r;
    r.averageThickness = m_averageThickness;
    r.averageGrayLevel = static_cast<float>(m_averageGrayLevel);
    r.porosity = m_porosity;
    r.siteGrayLevelSum = m_siteGrayLevelSum;
    r.crossSectionalArea = m_crossSectionalArea;
    r.bandVoxelCount = m_bandVoxelCount;
    r.bandGrayLevelSum = m_bandGrayLevelSum;
    // The box is kept with its measures: Update draws the stored outline from it, and Follow
    // compares it with the shared box to recognise a site that is already stored.
    r.boxTransform = m_transform;
    m_results[m_nextSiteId] = r;
  }
  ++m_nextSiteId;
  m_measurementPending = false;
  ClearRayData();
  SetBothRefreshFlags();
}

// Reads the measures from the live members, not from m_results. Update and Follow call it after
// StoreResult, which runs ClearRayData, so ClearRayData must leave these members alone. The box
// comes in as an argument and becomes the anchor of the label.
void RayCaster::AddSite(const glm::mat4& box) {
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  const ProjectIO::Project file = project ? project->GetProjectFile() : ProjectIO::Project();
  // Without a project file the default calibration is used, so a label is still built; numbers
  // that come out as not finite appear in it as empty fields.
  const RayCasterResults::Calibration calibration = file.GetImplementation()
                                                        ? RayCasterResults::CalibrationOf(file)
                                                        : RayCasterResults::Calibration();
  RayCasterResults::Measures m;
  m.averageThickness = m_averageThickness;
  m.averageGrayLevel = static_cast<float>(m_averageGrayLevel);
  m.porosity = m_porosity;
  m.siteGrayLevelSum = m_siteGrayLevelSum;
  m.crossSectionalArea = m_crossSectionalArea;
  m.bandVoxelCount = m_bandVoxelCount;
  m.bandGrayLevelSum = m_bandGrayLevelSum;
  const RayCasterResults::Derived derived = RayCasterResults::Derive(m, calibration);

  // 1. Each site recalibrates the project from its sample weight; a ratio
  // that is not a number (an empty band) would spoil every later export.
  if (file.GetImplementation() && !calibration.useDensityRatio) {
    // The label's numbers were derived above, so storing the new ratio here no longer changes
    // them. A project with useDensityRatio set keeps its own ratio and never reaches this test.
    if (std::isfinite(derived.impliedRatio)) {
      file.SetGrayLevelDensityRatio(static_cast<float>(derived.impliedRatio));
    } else {
      Print(LOG_WARNING,
            "Ray caster: the site's band holds no gray level; the project's density ratio is "
            "kept.");
    }
  }

  // 2. and 3. The labels.
  Site site;
  site.text = RayCasterResults::ResultText(m, derived, calibration.unit);
  site.boxTransform = box;
  LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;
  if (labels != nullptr) {
    TextEngine& engine = TextEngine::GetInstance();
    // The target size is state of the shared text engine. It is set to 96 by 96 for measuring and
    // drawing both textures and put back at the end of this block, so an early return in between
    // would leave other text at the wrong size.
    const glm::ivec2 target = engine.GetTargetSize();
    engine.SetTargetSize(96, 96);
    const glm::vec4 white(255.0f);
    const glm::vec4 black(0.0f, 0.0f, 0.0f, 1.0f);
    const int small = engine.GetFontStyleIndex("Small");
    site.labelSize = engine.MeasureText(site.text, small);
    site.labelTexture =
        labels->GetLabelTexture(site.text, white, black, small, site.labelSize, false);
    // Counted before the site is appended: the first site gets "1", which matches its table row,
    // where id 0 is written as k + 1 = 1. The two agree only while m_sites and m_results grow and
    // are emptied together.
    const std::string number = std::to_string(m_sites.size() + 1);
    const int medium = engine.GetFontStyleIndex("Medium");
    site.numberSize = engine.MeasureText(number, medium);
    site.numberTexture =
        labels->GetLabelTexture(number, white, black, medium, site.numberSize, true);
    engine.SetTargetSize(target.x, target.y);
  }

  // 4. The handle, only for a site the user made here.
  const int client = ClientState();
  // While connected, recording or playing a narration the site gets no handle; DrawSites then
  // shows its label at a fixed point with no leader line.
  ITransformation* placement = project ? project->GetTransformation() : nullptr;
  if (client != MultiplayerClient::Connected && client != MultiplayerClient::Recording &&
      NarrationState() != NarrationPlayer::Playing && placement != nullptr && m_core &&
      m_core->GetObjectScene() != nullptr) {
    // The box spans -1 to 1 on each axis of its own space, so (1.3, 1, 1.3) lies level with the
    // top face and a little outside its corner (1, 1, 1). The label starts clear of the box, and
    // DrawSites uses the same point for sites without a handle.
    const glm::vec3 local(box * glm::vec4(1.3f, 1.0f, 1.3f, 1.0f));
    const glm::vec3 world(placement->GetCorrectedTransform() * glm::vec4(local, 1.0f));
    auto handle =
        std::make_shared<InteractivePointDualTransformation>(static_cast<int>(m_sites.size()));
    // The handle carries two positions: the first in world space, where it is grabbed, and the
    // second in project space, where the label is drawn. The callback below and DrawSites keep
    // them in step, each in one direction.
    handle->SetTransform(world, glm::mat4(1.0f));
    handle->SetSecondTransform(local, glm::mat4(1.0f));
    handle->SetInteractionRadius(0.05f);
    handle->m_isVisible = true;
    // A drag moves the label in project space. The handle calls back into
    // itself only, so a raw pointer to it is safe; the project is looked up
    // anew (it may have changed).
    InteractivePointDualTransformation* self = handle.get();
    // Copied to a local so that the callback captures the core pointer and not this object.
    Core* core = m_core;
    handle->m_onTransformChanged = [self, core] {
      VoxelProject* current = core->GetCurrentProject();
      ITransformation* t = current ? current->GetTransformation() : nullptr;
      if (t == nullptr) return;
      self->SetSecondTransform(
          glm::vec3(t->GetCorrectedITransform() * glm::vec4(self->m_position, 1.0f)),
          glm::mat4(1.0f));
    };
    m_core->GetObjectScene()->AddObject(handle, kHandleGroup);
    // The site keeps its own reference because RemoveSites needs it to take the same object out of
    // the scene again.
    site.handle = handle;
  }
  // 5.
  m_sites.push_back(std::move(site));
  SetBothRefreshFlags();
}

void RayCaster::DrawSites(GeometryRenderer* g) {
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  ITransformation* placement = project ? project->GetTransformation() : nullptr;
  if (g == nullptr || placement == nullptr) return;
  const glm::mat4 M = placement->GetCorrectedTransform();
  // Handles are moved only when the project's placement has changed. Their world position is then
  // recomputed from the project-space one, so labels follow the project; on other frames a drag in
  // world space is not overwritten.
  const bool changed = M != m_lastProjectTransform;
  m_lastProjectTransform = M;
  const glm::ivec4 white(255, 255, 255, 255);
  const bool numbers = m_exportRequested->load();
  for (Site& site : m_sites) {
    // Line width and label size follow the project's zoom: at the default scale e is 0.001, at
    // twice that scale 0.002.
    const float e = placement->GetScale() / placement->GetDefaultScaleFactor() * 0.001f;
    glm::vec3 at;
    if (site.handle) {
      if (changed) {
        site.handle->SetTransform(glm::vec3(M * glm::vec4(site.handle->m_secondPosition, 1.0f)),
                                  glm::mat4(1.0f));
      }
      // The leader line runs from the box's top corner (1, 1, 1) to the label and fades from
      // opaque white to a dim grey.
      g->AddVertex(glm::vec3(site.boxTransform * glm::vec4(1.0f, 1.0f, 1.0f, 1.0f)), e, white);
      g->AddVertex(site.handle->m_secondPosition, e, glm::ivec4(55, 55, 55, 55));
      g->AddLineStrip();
      at = site.handle->m_secondPosition;
    } else {
      at = glm::vec3(site.boxTransform * glm::vec4(1.3f, 1.0f, 1.3f, 1.0f));
    }
    const SB::TexturePtr& texture = numbers ? site.numberTexture : site.labelTexture;
    const glm::ivec2 size = numbers ? site.numberSize : site.labelSize;
    if (!texture) continue;
    g->AddVertex(at, e, white);
    g->SetBillboardTexture(texture, size, glm::ivec2(size.x / 2, size.y / 2));
    g->AddTexturedBillboards();
  }
}

// Clears the stored measures and restarts the ids at 0, but leaves the labels and handles in
// m_sites. Those go through RemoveSites, and Follow does both when it receives the identity box
// that is sent here.
void RayCaster::ResetResults() {
  if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    client->UpdateRayCasterTransform(glm::mat4(1.0f));
  m_results.clear();
  m_nextSiteId = 0;
  SetBothRefreshFlags();
}

// Handles are taken out of the scene under the group name they were added with, before the sites
// that refer to them are dropped. m_results is not touched.
void RayCaster::RemoveSites() {
  ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr;
  for (Site& site : m_sites) {
    if (site.handle && scene != nullptr) scene->RemoveObject(site.handle, kHandleGroup);
  }
  m_sites.clear();
  SetBothRefreshFlags();
}

void RayCaster::SetExportRequested(bool requested) {
  // A new request writes a new table; a request still running is kept.
  if (requested && !m_exportRequested->load()) m_exportStarted = false;
  m_exportRequested->store(requested);
}

// Update calls this on every frame while the request flag is up; m_exportStarted limits the work
// to one run per request.
void RayCaster::ExportResults() {
  if (m_exportStarted) return;
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  if (project == nullptr) return;
  // Set only once a project is known, so a request made without one stays open and is tried again
  // on the next frame.
  m_exportStarted = true;
  HUD* hud = m_core->GetHUD();
  const std::string name = project->GetProjectName();
  const std::string stem =
      RayCasterResults::SafeFileStem(name) + SB::FileSystem::GenDateTimeSecStr();
  const std::string base = std::string(kExportFolder) + "/" + stem;
  namespace fs = boost::filesystem;

  // The folder, made when missing; the file must stay inside it.
  const fs::path folder = SB::FileSystem::GetAbsolutePath(kExportFolder, SB::Location::Documents);
  boost::system::error_code error;
  fs::create_directories(folder, error);
  const fs::path table = folder / (stem + ".csv");
  bool inside = false;
  {
    boost::system::error_code e1;
    boost::system::error_code e2;
    // Both paths are resolved through links and dots before they are compared. A stem such as
    // "a/b" would give the parent folder/a and the file name "b.csv", and both tests would refuse
    // it.
    const fs::path parent = fs::weakly_canonical(table.parent_path(), e1);
    const fs::path expected = fs::weakly_canonical(folder, e2);
    inside = !e1 && !e2 && parent == expected && table.filename() == fs::path(stem + ".csv");
  }

  // The table, one per request.
  m_lastTablePath.clear();
  std::ofstream out;
  // Binary mode keeps the line ends as the single "\n" written below on every platform.
  if (inside) out.open(table.string(), std::ios::binary | std::ios::trunc);
  if (!inside || !out) {
    Print(LOG_ERROR, "Ray caster: the table %s could not be written (%s).", table.string().c_str(),
          inside ? std::strerror(errno) : "outside the export folder");
    if (hud != nullptr)
      hud->ShowMessage("Export failed: the table could not be written", 2000, true);
    // Without a table the request ends here: no picture waits for it.
    m_exportRequested->store(false);
    return;
  }
  const ProjectIO::Project file = project->GetProjectFile();
  const RayCasterResults::Calibration calibration = file.GetImplementation()
                                                        ? RayCasterResults::CalibrationOf(file)
                                                        : RayCasterResults::Calibration();
  out << RayCasterResults::TableHeader(calibration.unit) << '\n';
  // With three results k runs over 0, 1 and 2, and the rows are numbered 1, 2 and 3, like the
  // numbers shown in the picture.
  for (int32_t k = 0; k < static_cast<int32_t>(m_results.size()); ++k) {
    const auto it = m_results.find(k);
    // Ids are dense from 0; a gap (never made here) gets no row.
    if (it == m_results.end()) continue;
    const RayCasterResults::Measures m = MeasuresOf(it->second);
    out << RayCasterResults::TableRow(name, k + 1, m, RayCasterResults::Derive(m, calibration),
                                      calibration.totalGrayLevel)
        << '\n';
  }
  // Closing flushes the buffer, so a full disk may show up only now. The stream is therefore
  // tested after the close, and a partial table is removed rather than left looking complete.
  out.close();
  if (!out) {
    Print(LOG_ERROR, "Ray caster: the table %s could not be written completely.",
          table.string().c_str());
    boost::system::error_code ignored;
    fs::remove(table, ignored);
    if (hud != nullptr)
      hud->ShowMessage("Export failed: the table could not be written", 2000, true);
    m_exportRequested->store(false);
    return;
  }
  m_lastTablePath = table.string();

  // The picture: the next captured frame, written by a worker.
  CaptureManager* capture = m_core->GetCaptureManager();
  m_lastPicturePath = (folder / (stem + ".png")).string();
  if (capture != nullptr) {
    // A copy of the shared pointer, so the worker can still clear the flag after this ray caster
    // has been destroyed.
    std::shared_ptr<std::atomic<bool>> flag = m_exportRequested;
    const std::string picture = base + ".png";
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(
        1024, 1024, 0, [capture, flag, picture](const Raster& frame) {
          // One frame is enough: the receiver switches the thumbnail capture off again as soon as
          // it is called.
          capture->SetIsThumbnailCapture(false);
          // The frame is copied into the task: the capture buffer is not
          // shared with the worker.
          Raster copy(frame.GetDataType(), frame.GetSize());
          if (copy.Valid() && copy.GetBufferSize() == frame.GetBufferSize())
            std::memcpy(copy.GetData(), frame.GetData(), frame.GetBufferSize());
          TaskManager::GetInstance()->AddTaskToFront(new TaskManager::Task(
              [copy, flag, picture](std::function<void()>&) {
                const Raster sized = Resize(copy, glm::ivec2(1024, 1024));
                std::string why;
                if (!WritePngFile(sized, picture, SB::Location::Documents, why)) {
                  Print(LOG_ERROR, "Ray caster: the picture %s could not be written: %s",
                        picture.c_str(), why.c_str());
                }
                // Cleared after a failed write too; otherwise the request would never end, and
                // Update would go on discarding ray data.
                flag->store(false);
              },
              "ray-caster picture"));
        }));
    // Switched on only after the receiver is in place, so that the captured frame has somewhere to
    // go.
    capture->SetIsThumbnailCapture(true);
  } else {
    // No capture to wait for: the request ends with its table.
    m_exportRequested->store(false);
  }

  if (hud != nullptr) hud->ShowMessage("Exported CSV", 2000, true);
}
