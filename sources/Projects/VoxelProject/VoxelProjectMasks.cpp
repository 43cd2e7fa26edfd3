// What a volume project does around its masks: the current mask id across
// the region manager, the octree driver and the renderer; growing painted
// masks; the per-mask statistics gathered one mask per rendered frame into
// the mask-statistics scatter plot; and the callbacks of the two mask
// scatter plots. Engine thread only.

#include <algorithm>
#include <charconv>
#include <exception>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/MultivariateData/Loader.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "palette/Palette.h"

namespace {

const char* const kMaskStatisticsName = "Mask Statistics";
// The same text heads the first statistics column in ConnectMaskPlots and is compared in
// MaskScatterplotCustomizeColorsPointColors. If the two uses drift apart, that callback answers
// false and the points keep no palette colours of their masks.
const char* const kMaskIdColumn = "Mask ID";

// A row key that is a mask id: the whole text a decimal number 0..65535.
bool ParseMaskId(const std::string& text, int& id) {
  int value = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no blanks, takes no plus sign and stops at the first character that is not a
  // digit. Comparing at with end therefore refuses "12a", "70000" parses but fails the range test,
  // and an empty text gives an error. A refused text leaves id as it was.
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || value < 0 || value > 65535) return false;
  id = value;
  return true;
}

glm::ivec4 MaskPointColor(int id) {
  const glm::ivec3 rgb(GetVec3Color(VoxelProject::MaskPaletteColorNumber(id)));
  return glm::ivec4(rgb, 0);
}

}  // namespace

// ---- Scatter plots ----

MVD::DataSource VoxelProject::GetCurrentMultivariateDataSource() const {
  return static_cast<MVD::DataSource>(m_multivariateDataSource);
}

// A number outside the four sources is moved to the nearest one, so 7 is stored as 3.
void VoxelProject::SetCurrentMultivariateDataSource(MVD::DataSource source) {
  m_multivariateDataSource = std::clamp(static_cast<int>(source), 0, 3);
}

// The plots hold the scatter renderer as a raw pointer, so m_grScatter has to outlive them. Plots
// are made even without renderers, because tables are still loaded into them then. New plots carry
// no callbacks, so ConnectMaskPlots must follow, and LoadAnnotationTable returns early while the
// plots are missing.
void VoxelProject::CreateMultivariatePlots() {
  Core* core = GetCore();
  if (HasRenderers()) {
    m_grScatter = std::make_shared<GeometryRenderer>();
    m_grScatter->LoadShaders();
  }
  for (MVD::DataSource source :
       {MVD::NONE, MVD::ANNOTATION, MVD::MASK_STATISTICS, MVD::MASK_ANNOTATION}) {
    m_multivariateDataMap[source] =
        std::make_shared<MVD::Visualization>(core, m_grScatter.get(), MVD::Dataset("", {}));
  }
}

// Both annotation plots take the same table, but points are built here for the MVD::ANNOTATION
// plot alone. The MVD::MASK_ANNOTATION plot gets its points in CreateStackForMaskMVD, once it is
// the current source.
void VoxelProject::LoadAnnotationTable(ProjectIO::DBAccessor accessor) {
  std::shared_ptr<MVD::Visualization>& annotation = m_multivariateDataMap[MVD::ANNOTATION];
  std::shared_ptr<MVD::Visualization>& annotated = m_multivariateDataMap[MVD::MASK_ANNOTATION];
  if (!annotation || !annotated || !accessor.IsOpen()) return;
  const glm::mat4 beside = glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.0f, 0.5f));
  Core* core = GetCore();
  MultiplayerClient* session = core ? core->GetMultiplayerClient() : nullptr;
  bool shown = false;
  try {
    // A project without a stored name yields a table without columns. It then takes the same way
    // out as an empty stored table: nothing is shown and no error is printed.
    const std::string name = accessor.GetExperimentValue<std::string>("mvdName", "");
    const MVD::Dataset table =
        name.empty() ? MVD::Dataset() : MVD::Loader::ReadDataset(accessor, name);
    if (table.GetColumnCount() > 0) {
      annotation->SetData(table);
      annotated->SetData(table);
      annotation->SetTransform(beside);
      annotated->SetTransform(beside);
      // The stored axis choice goes in before BuildPoints, so that the first build can already use
      // it.
      annotation->LoadAxisIndices(accessor);
      annotation->BuildPoints();
      SetCurrentMultivariateDataSource(MVD::ANNOTATION);
      // Set as the last step, so an exception from any call above leaves it false and the session
      // is told MVD::NONE.
      shown = true;
    }
  } catch (const std::exception& error) {
    // The exception may come after one or both plots took the table. Both are emptied, so neither
    // keeps half-prepared data.
    annotation->SetData(MVD::Dataset());
    annotated->SetData(MVD::Dataset());
    Print(LOG_ERROR, "The multivariate table of %s cannot be read (%s); it is not shown",
          m_projectPath.string().c_str(), error.what());
  }
  // The other users see the same plot, or none.
  if (session) {
    session->UpdateMVDSource(shown ? MVD::ANNOTATION : MVD::NONE);
    if (shown) {
      session->UpdateMVDTransform(annotation->GetTransform());
      session->UpdateMVDAxisIndex(annotation->GetAxisIndices());
    }
  }
  if (shown && core && core->GetObjectScene())
    core->GetObjectScene()->AddObject(annotation->GetTransformHandle(), "Default");
}

// Needs the plots of CreateMultivariatePlots and does nothing without them. The callbacks capture
// this as a plain pointer, so the plots must not call them once the project is gone.
void VoxelProject::ConnectMaskPlots() {
  const glm::mat4 beside = glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.0f, 0.5f));
  std::shared_ptr<MVD::Visualization>& masks = m_multivariateDataMap[MVD::MASK_STATISTICS];
  std::shared_ptr<MVD::Visualization>& annotated = m_multivariateDataMap[MVD::MASK_ANNOTATION];
  if (!masks || !annotated) return;
  masks->SetTransform(beside);
  masks->SetPointSelectedCallback(
      [this](const MVD::VisualizationPoint& p) { MaskScatterplotPointSelected(p); });
  masks->SetPointHoveredCallback(
      [this](const MVD::VisualizationPoint& p) { MaskScatterplotPointHovered(p); });
  masks->SetCustomizeColorsCallback(
      [this](const std::string& column, std::vector<MVD::VisualizationPoint>& points) {
        return MaskScatterplotCustomizeColorsPointColors(column, points);
      });
  annotated->SetPointSelectedCallback(
      [this](const MVD::VisualizationPoint& p) { AnnotatedMaskScatterplotPointSelected(p); });
  annotated->SetPointHoveredCallback(
      [this](const MVD::VisualizationPoint& p) { AnnotatedMaskScatterplotPointHovered(p); });
  annotated->SetCustomizeColorsCallback(
      [this](const std::string& column, std::vector<MVD::VisualizationPoint>& points) {
        return AnnotatedMaskScatterplotCustomizeColorsPointColors(column, points);
      });
  // "Mask ID", "Volume", then five columns per channel.
  std::vector<std::shared_ptr<MVD::Column>> columns{
      std::make_shared<MVD::FloatColumn>(kMaskIdColumn),
      std::make_shared<MVD::FloatColumn>("Volume")};
  // Headings count channels from 1. Two channels give 2 + 2 * 5 = 12 columns. UpdateMaskMVD adds
  // rows made by MaskStatisticsRow, whose values have to follow this number and order of columns.
  for (int n = 1; n <= GetChannelCount(); ++n) {
    for (const char* suffix : {" Min Intensity", " Max Intensity", " Sum Intensity",
                               " Mean Intensity", " Standard Deviation"})
      columns.push_back(std::make_shared<MVD::FloatColumn>("Ch. " + std::to_string(n) + suffix));
  }
  // The new dataset has columns but no rows, so calling this again discards the statistics
  // gathered so far.
  masks->SetData(MVD::Dataset(kMaskStatisticsName, columns));
}

void VoxelProject::DrawMVD(SB::Camera* camera) {
  const MVD::DataSource source = GetCurrentMultivariateDataSource();
  // MVD::NONE has a plot in the map as well, so the null test below would not turn it away.
  if (source == MVD::NONE) return;
  std::shared_ptr<MVD::Visualization>& plot = m_multivariateDataMap[source];
  if (!plot || !m_grScatter || camera == nullptr) return;
  if (plot->IsVisible() && !plot->HasSelection()) m_grScatter->Draw(camera, plot->GetTransform());
}

// ---- Mask ids, colours and dilation ----

uint32_t VoxelProject::GetMaskColorByID(uint16_t id) const {
  const std::shared_ptr<ROIManager> regions = GetROIManager();
  return regions ? regions->GetMaskColorByID(id) : 0u;
}

// The region manager, the renderer and the octree driver each keep the current id, so all that
// exist are told. Without an octree the work ends there, since the histogram and the volume come
// from it.
void VoxelProject::SetMaskID(uint16_t id, bool countVolume) {
  if (const std::shared_ptr<ROIManager> regions = GetROIManager()) regions->SetMaskID(id);
  if (m_dvr) m_dvr->SetMaskID(id);
  if (!m_octree) return;
  m_octree->SetMaskID(id);
  if (countVolume) {
    // The request to count volumes is raised before CreateHistogram, so that the histogram started
    // next can carry it out.
    m_octree->SetCountVolume(true);
    CreateHistogram();
  } else if (m_octree->GetMaskedVolumeByID(id) == 0.0f) {
    // No voxel carries the id (yet): its histogram is empty, nothing to count.
    m_octree->ResetHistogram();
    // No histogram is started on this path, so the ready flag is set by hand. Code that waits for
    // the flag would otherwise go on waiting.
    m_octree->SetIsHistogramReady(true);
  } else {
    CreateHistogram();
  }
  CalculateColoc();
}

// Switching off cancels in whatever state the dilation is. Switching on is refused silently while
// the masks are unchanged or a dilation is under way.
void VoxelProject::DilateMasks(bool on) {
  const std::shared_ptr<DenseVoxelRenderer> renderer = m_dvr;
  if (!renderer) return;
  if (!on) {
    renderer->CancelMaskDilation();
    return;
  }
  // One dilation at a time, and only of masks that were painted.
  if (!renderer->IsMaskChanged() || renderer->GetMaskDilationState() != 0) return;
  const std::shared_ptr<ROIManager> regions = GetROIManager();
  // Without a region manager channel 0 is used. A configured channel 6 becomes 3, which keeps the
  // index within the four channels.
  const int channel = std::clamp(regions ? regions->GetMaskDilateChannel() : 0, 0, 3);
  // The full range applies when no render can supply a threshold. A render's own threshold is cut
  // to 0..1, so (-0.2, 1.4) also ends as the full range.
  glm::vec2 threshold(0.0f, 1.0f);
  if (m_renderSchemes && m_renderSchemes->GetCurrentRender()) {
    threshold = glm::clamp(
        m_renderSchemes->GetCurrentRender()->GetNativeThreshold(channel, GetChannelCount() > 1),
        glm::vec2(0.0f), glm::vec2(1.0f));
  }
  renderer->RequestMaskDilation(channel, threshold);
}

// ---- Automatic counter ----

void VoxelProject::TiledConvolution(bool flag) {
  // A counter that finished with results still counts as running here. It blocks a new start until
  // ResetAutoCounter drops it.
  if (m_autoCounter) {
    Print(LOG_INFO, "========== Auto counter running. ==========");
    return;
  }
  const int channel = std::clamp(ConfigManager::GetIntVariable("autoCountChn"), 0, 3);
  float low = 0.0f;
  if (m_renderSchemes && m_renderSchemes->GetCurrentRender())
    low = m_renderSchemes->GetCurrentRender()->GetNativeThreshold(channel, GetChannelCount() > 1).x;
  // Below one grey level every background voxel would seed a count.
  const float threshold = std::clamp(low, 1.0f / 255.0f, 1.0f);
  if (!m_autoCounterFactory || !m_taskPool) {
    Print(LOG_WARNING, "Automatic counting is not available: no counter can be made");
    return;
  }
  m_autoCounter = m_autoCounterFactory(*this, *m_taskPool, threshold, flag);
  if (!m_autoCounter) {
    Print(LOG_WARNING, "The automatic counter could not be made");
    return;
  }
  // A counter may already be done when Start returns. If it also found nothing it is dropped at
  // once, because keeping it would make the next call report a running counter.
  m_autoCounter->Start();
  if (m_autoCounter->IsDone() && m_autoCounter->IsEmpty()) m_autoCounter.reset();
}

void VoxelProject::ResetAutoCounter() { m_autoCounter.reset(); }

bool VoxelProject::AreClimbersDone() const {
  // (Once the counting points exist, their temporary points tell this.)
  return !m_autoCounter || m_autoCounter->IsDone();
}

// ---- Mask statistics ----

void VoxelProject::CreateStackForMaskMVD() {
  const MVD::DataSource source = GetCurrentMultivariateDataSource();
  if (source == MVD::MASK_STATISTICS) {
    // Replaces whatever was still queued, so a new start does not gather a mask twice from a
    // left-over queue. StepMaskStatistics then takes the ids one by one, and without an octree the
    // queue stays as it is.
    if (m_octree) m_maskStatisticsQueue = m_octree->GetMaskedTags();
  } else if (source == MVD::MASK_ANNOTATION) {
    std::shared_ptr<MVD::Visualization>& plot = m_multivariateDataMap[MVD::MASK_ANNOTATION];
    if (plot) {
      // The annotation table needs no gathering. Its dataset is copied out, set again and its
      // points are built, all within this call.
      const MVD::Dataset data = plot->GetData();
      plot->SetData(data);
      plot->BuildPoints();
    }
  }
}

// Meant to be called once per rendered frame. Each call starts at most one histogram; after the
// queue has run empty, one further call puts the user's mask back.
void VoxelProject::StepMaskStatistics() {
  if (!m_octree) return;
  if (!m_maskStatisticsQueue.empty()) {
    // The driver ignores a request while another waits; the mask would be
    // dropped from the table. It waits for the next frame instead.
    if (m_octree->GetCreateHistogram()) return;
    // Ids leave from the back: a queue of 3, 7, 9 is worked off as 9, 7, 3. Only the octree driver
    // gets the id; the region manager keeps the user's mask, which is how it can be restored
    // below.
    m_octree->SetMaskID(m_maskStatisticsQueue.back());
    m_maskStatisticsQueue.pop_back();
    m_octree->SetCreateHistogram(true, 0, true);
    m_maskStatisticsPending = true;
  } else if (m_maskStatisticsPending) {
    // The user's own mask comes back, with its histogram.
    const std::shared_ptr<ROIManager> regions = GetROIManager();
    m_octree->SetMaskID(regions ? regions->GetMaskID() : m_octree->GetMaskID());
    CreateHistogram();
    m_maskStatisticsPending = false;
  }
}

// Adds one row to the statistics table, keyed by the id as decimal text. ParseMaskId reads that
// key back when a point is selected or coloured.
void VoxelProject::UpdateMaskMVD(uint16_t id, const std::vector<glm::vec4>& histogram) {
  if (!m_octree) return;
  std::shared_ptr<MVD::Visualization>& plot = m_multivariateDataMap[MVD::MASK_STATISTICS];
  if (!plot) return;
  const glm::vec3 voxel = m_project.GetVoxelSize();
  const std::vector<std::string> row =
      MaskStatisticsRow(id, histogram, GetChannelCount(), voxel.x * voxel.y * voxel.z,
                        m_octree->GetMaskedVolumeByID(id), m_octree->GetAverageIntensities());
  MVD::Dataset data = plot->GetData();
  data.AddRow(std::to_string(id), row);
  plot->SetData(data);
  // StepMaskStatistics removes an id when it requests the histogram, so the queue is already empty
  // when the last row arrives. With 3, 7, 9 queued, the points can be built once at the end
  // instead of after each row.
  if (m_maskStatisticsQueue.empty()) plot->BuildPoints();
}

// ---- Mask scatter plot callbacks ----

int VoxelProject::MaskScatterplotPointSelectedOrHovered(
    const MVD::VisualizationPoint& point) const {
  // 0 stands for "no mask" in the result. A missing renderer, an unreadable key and the key "0"
  // therefore all look alike to the callers.
  if (!m_dvr) return 0;
  int id = 0;
  return ParseMaskId(point.key, id) ? id : 0;
}

void VoxelProject::MaskScatterplotPointHovered(const MVD::VisualizationPoint& point) {
  (void)MaskScatterplotPointSelectedOrHovered(point);
}

void VoxelProject::MaskScatterplotPointSelected(const MVD::VisualizationPoint& point) {
  const int id = MaskScatterplotPointSelectedOrHovered(point);
  // Passing false lets SetMaskID skip the histogram for a mask without voxels.
  if (id != 0) SetMaskID(static_cast<uint16_t>(id), false);
}

bool VoxelProject::MaskScatterplotCustomizeColorsPointColors(
    const std::string& column, std::vector<MVD::VisualizationPoint>& points) {
  // False tells the plot that no colour was touched; the palette applies only while the points are
  // coloured by mask id.
  if (column != kMaskIdColumn) return false;
  for (MVD::VisualizationPoint& point : points) {
    int id = 0;
    if (!ParseMaskId(point.key, id)) {
      VLERROR("Invalid mask scatterplot point \"%s\"", point.key.c_str());
      // One unreadable key costs only its own point the new colour; the rest are still coloured.
      continue;
    }
    point.color = MaskPointColor(id);
  }
  return true;
}

int VoxelProject::AnnotatedMaskScatterplotPointSelectedOrHovered(
    const MVD::VisualizationPoint& point) {
  if (!m_dvr) return 0;
  std::shared_ptr<MVD::Visualization>& plot = m_multivariateDataMap[MVD::MASK_ANNOTATION];
  if (!plot) return 0;
  // The mask id is taken from the table's first column. The point's key only names the row, unlike
  // in the statistics plot, where the key is the id itself.
  const auto& columns = plot->GetData().GetColumns();
  if (columns.empty() || !columns[0]) return 0;
  try {
    const int id = columns[0]->GetValueAsInt(point.key);
    // The range test comes before the callers cast to uint16_t. Without it 65537 would wrap round
    // to mask 1.
    return id >= 0 && id <= 65535 ? id : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

void VoxelProject::AnnotatedMaskScatterplotPointHovered(const MVD::VisualizationPoint& point) {
  (void)AnnotatedMaskScatterplotPointSelectedOrHovered(point);
}

void VoxelProject::AnnotatedMaskScatterplotPointSelected(const MVD::VisualizationPoint& point) {
  const int id = AnnotatedMaskScatterplotPointSelectedOrHovered(point);
  if (!m_octree || id == 0) return;
  // An annotation table can name masks that no voxel carries, so the id is looked up before it
  // becomes current. The binary search needs GetMaskedTags to be in ascending order.
  const std::vector<uint16_t> tags = m_octree->GetMaskedTags();
  if (std::binary_search(tags.begin(), tags.end(), static_cast<uint16_t>(id)))
    SetMaskID(static_cast<uint16_t>(id), false);
}

bool VoxelProject::AnnotatedMaskScatterplotCustomizeColorsPointColors(
    const std::string& column, std::vector<MVD::VisualizationPoint>& points) {
  if (column != m_annotatedMaskIDColumnName) return false;
  // The tags are fetched once for all points. Without an octree the list is empty, so every point
  // gets the zero colour.
  const std::vector<uint16_t> tags = m_octree ? m_octree->GetMaskedTags() : std::vector<uint16_t>();
  for (MVD::VisualizationPoint& point : points) {
    const int id = AnnotatedMaskScatterplotPointSelectedOrHovered(point);
    const bool present =
        id != 0 && std::binary_search(tags.begin(), tags.end(), static_cast<uint16_t>(id));
    point.color = present ? MaskPointColor(id) : glm::ivec4(0);
  }
  return true;
}
