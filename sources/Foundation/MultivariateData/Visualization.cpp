/*
 * Turns rows of a column table into keyed points, gives each point a handle for pointing, and
 * draws the plot around them frame by frame. BuildPoints makes points and handles from the chosen
 * columns; Update then settles transform and axis choice with the session, hands points that are
 * not in the scene to the renderer and object scene, and ends in Draw. The handles' hooks call
 * back with an index into the point list, so list and handles must be rebuilt together. Two flags
 * record separately whether the spheres and the handles have been handed over, so either can be
 * withdrawn without the other.
 */
#include "Foundation/MultivariateData/Visualization.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveCuboid.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBFramework/SBNumberText.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "StateSync/WorldState.h"
#include "labels/LabelTextureFactory.h"

namespace MVD {

namespace {

// The colour ramp of the colour axis: red, blue at the middle, green.
int RampComponent(float distance) {
  // Distance 0 gives 255, 100 gives 55, and 127.5 or more gives 0, so a colour fades out
  // completely halfway along the ramp.
  return static_cast<int>(std::max(255.0f - 2.0f * distance, 0.0f));
}

}  // namespace

// The plot keeps its own Dataset member and makes no points here: that waits for BuildPoints,
// called directly or by Update once the table is marked modified. The handle's size of 1 matches
// the unit cube the points are scaled into.
Visualization::Visualization(Core* core, GeometryRenderer* renderer, const Dataset& data)
    : m_data(data),
      m_core(core),
      m_renderer(renderer),
      m_handle(std::make_shared<InteractiveCuboid>()) {
  m_handle->SetSize(glm::vec3(1.0f));
  ResetAxes();
}

Visualization::~Visualization() {
  // The points' handles call back into this plot: they leave the scene first.
  if (m_objectsInScene && m_core && m_core->GetObjectScene())
    m_core->GetObjectScene()->ClearGroup(ObjectScene::kPointCloudGroup);
  // The handles are shared pointers and may outlive the plot, while their hooks capture a plain
  // pointer to it. Emptying the hooks keeps a surviving handle from calling into a destroyed plot.
  for (VisualizationPoint& point : m_points) {
    if (!point.object) continue;
    point.object->SetOnHoverEnter(nullptr);
    point.object->SetOnHoverExit(nullptr);
    point.object->SetOnDragEnd(nullptr);
    point.object->SetOnDeselect(nullptr);
  }
}

// Spheres shrink as the plot fills up: up to 4 points get 0.025, 10 points get 0.01, and from 50
// points on the radius stays at 0.002. A count of 0 is treated as 1 to avoid dividing by zero.
float Visualization::SphereRadius(size_t count) {
  const float n = static_cast<float>(std::max<size_t>(count, 1));
  return std::min(std::max(0.1f / n, 0.002f), 0.025f);
}

// The reach is a tenth larger than the sphere, but never below 0.008, so small spheres can still
// be hit. With 10 points it is 0.011; from 14 points on the lower limit applies.
float Visualization::PickRadius(size_t count) {
  return std::max(1.1f * SphereRadius(count), 0.008f);
}

void Visualization::SetVisible(bool visible) {
  // Update returns at once while this is false, so a table modified in the meantime is rebuilt at
  // the first update after the plot is shown again.
  m_visible = visible;
  m_handle->m_isVisible = visible;
}

void Visualization::SetTransform(const glm::mat4& transform) {
  m_handle->SetTransform(transform);
  // Read back from the handle rather than copied from the argument, so that Update, which compares
  // this member with the handle, starts from equal values.
  m_transform = m_handle->GetTransform();
  if (m_core && m_core->GetObjectScene())
    m_core->GetObjectScene()->SetPointCloudTransform(m_transform);
}

std::shared_ptr<InteractiveObject> Visualization::GetTransformHandle() const { return m_handle; }

void Visualization::ResetAxes() {
  const int columns = static_cast<int>(m_data.GetColumnCount());
  // A table with two columns gives (0, 1, -1, -1).
  for (int i = 0; i < 4; ++i) m_axisIndices[i] = columns > i ? i : -1;
}

// Only the table and the axes change here. The existing points still belong to the former table
// until BuildPoints runs.
void Visualization::SetData(const Dataset& data) {
  m_data = data;
  ResetAxes();
}

void Visualization::SetAxisIndex(int column, int axis) {
  if (axis < 0 || axis > 3) return;
  if (column != -1 && (column < 0 || column >= static_cast<int>(m_data.GetColumnCount()))) return;
  m_axisIndices[axis] = column;
  // All four indices go out together, because ShareTransform also compares and adopts the
  // session's choice as one vector.
  if (m_followShared && m_core && m_core->GetMultiplayerClient())
    m_core->GetMultiplayerClient()->UpdateMVDAxisIndex(m_axisIndices);
}

void Visualization::LoadAxisIndices(ProjectIO::DBAccessor db) {
  const glm::ivec4 stored = db.GetExperimentValue<glm::ivec4>("mvdAxisIndex", glm::ivec4(0));
  // The zero vector is also the default passed to the read above, so a missing record and a stored
  // (0, 0, 0, 0) take the same way out and leave the current axes alone.
  if (stored == glm::ivec4(0)) return;
  const int columns = static_cast<int>(m_data.GetColumnCount());
  // With three columns, a stored (0, 5, 2, -1) becomes (0, 1, 2, -1): 5 is past the table and
  // falls back to the axis's own number, while -1 passes the test and keeps meaning no column.
  for (int i = 0; i < 4; ++i)
    m_axisIndices[i] = stored[i] < columns ? stored[i] : (columns > i ? i : -1);
}

void Visualization::ClearScenePoints() {
  // Only this plot's own handles: another plot's rebuild leaves the shown
  // plot's points in the scene.
  if (m_objectsInScene && m_core && m_core->GetObjectScene())
    m_core->GetObjectScene()->ClearGroup(ObjectScene::kPointCloudGroup);
  m_objectsInScene = false;
  // The renderer is borrowed and can be shared, so it is cleared only if this plot has handed its
  // spheres over.
  if (m_renderer != nullptr && m_pointsInScene) m_renderer->Clear(false);
  m_pointsInScene = false;
  // These slots hold copies of points, including shared ownership of their handles. Emptying them
  // lets go of the handles and keeps rows of an old build from being drawn as highlights.
  m_hoverPointA = m_hoverPointB = m_selectedPoint = m_lastSelectedPoint = m_sparePoint =
      VisualizationPoint();
}

// The handles stay in the object scene and m_objectsInScene stays set, which tells
// AddPointsToScene to replace them when it hands the points over again.
void Visualization::ClearRenderedPoints() {
  if (m_renderer != nullptr && m_pointsInScene) m_renderer->Clear(false);
  m_pointsInScene = false;
}

void Visualization::ClearData() {
  ClearScenePoints();
  m_points.clear();
  for (const auto& column : m_data.GetColumns())
    if (column) column->Clear();
}

void Visualization::BuildPoints() {
  // This must come before the list is emptied: handles still in the scene carry indices into the
  // old points, and the hover and selection slots hold copies of them.
  ClearScenePoints();
  m_points.clear();
  m_defaultColors = true;
  const auto& columns = m_data.GetColumns();
  // Row key to point: the first axis column makes the points, the others
  // find theirs by key.
  std::unordered_map<std::string, size_t> pointOfKey;
  std::vector<bool> missing;  // a position axis had no value for the row
  // Stays true until a usable column has been read, so with no column on x the y column makes the
  // points. If only the colour axis is set, it makes them and they all keep position 0.
  bool first = true;
  for (int axis = 0; axis < 4; ++axis) {
    const int index = m_axisIndices[axis];
    if (index < 0 || index >= static_cast<int>(columns.size()) || !columns[index]) continue;
    const Column& column = *columns[static_cast<size_t>(index)];
    const float lo = column.GetMin();
    const float range = column.GetMax() - lo;
    const float absent = column.GetType() == FLOAT_COLUMN ? kMissingFloat
                         : column.GetType() == INT_COLUMN ? static_cast<float>(kMissingInt)
                                                          : 0.0f;
    // Only number columns have a marker for a missing value. In other columns 0 is an ordinary
    // value, so the 0 given to absent above must not be compared with it.
    const bool numeric = column.GetType() == FLOAT_COLUMN || column.GetType() == INT_COLUMN;
    // Points whose row this position column lacks have no place on it.
    std::vector<bool> filled(first ? 0 : m_points.size(), false);
    for (const auto& [key, v] : column.GetNumbers()) {
      size_t k = 0;
      if (first) {
        k = m_points.size();
        VisualizationPoint point;
        point.key = key;
        point.valid = true;
        m_points.push_back(point);
        missing.push_back(false);
        pointOfKey.emplace(key, k);
      } else {
        const auto at = pointOfKey.find(key);
        if (at == pointOfKey.end()) continue;  // a row the first axis column lacks
        k = at->second;
        // Set before the value is tested. A row can be missing in two ways, with no entry in the
        // column or with the marker as its value, and both end up in the missing list.
        filled[k] = true;
      }
      VisualizationPoint& point = m_points[k];
      if (numeric && v == absent) {
        if (axis < 3) missing[k] = true;
        continue;  // a missing colour keeps the default colour
      }
      if (axis < 3) {
        // In a column running from 10 to 20, the value 15 lands at 0.5. If all values are equal
        // the range is 0, and the points go to 0 instead of dividing by zero.
        point.position[axis] = range == 0.0f ? 0.0f : (v - lo) / range;
      } else if (range == 0.0f) {
        point.color = glm::ivec4(255, 0, 0, 255);
      } else {
        // The three distances are measured from 0 for red, 255 for green and 127.5 for blue. A
        // value in the middle gives t = 127.5 and (0, 0, 255); one at three quarters gives t =
        // 191.25 and (0, 127, 127).
        const float t = (v - lo) / range * 255.0f;
        point.color = glm::ivec4(RampComponent(std::fabs(t)), RampComponent(std::fabs(t - 255.0f)),
                                 RampComponent(std::fabs(t - 127.5f)), 255);
      }
    }
    if (axis < 3) {
      // For the column that made the points the filled list is empty and this loop does nothing,
      // since each point came from one of its entries.
      for (size_t k = 0; k < filled.size(); ++k)
        if (!filled[k]) missing[k] = true;
    }
    first = false;
    // The callback sees the points before the incomplete rows are dropped and before they have
    // handles. It must keep their number and order, because the missing list is matched to them by
    // index below. Returning true also hides the colour legend in Draw.
    if (axis == 3 && m_onCustomizeColors && m_onCustomizeColors(column.GetName(), m_points))
      m_defaultColors = false;
  }
  // Rows without a value on a position axis are not plotted: they would lie
  // far outside the cube.
  size_t kept = 0;
  // Closes the gaps in place and keeps the order: with the middle one of three points missing,
  // point 2 moves to place 1 and two are kept. The test before the move avoids moving a point onto
  // itself.
  for (size_t k = 0; k < m_points.size(); ++k) {
    if (missing[k]) continue;
    if (kept != k) m_points[kept] = std::move(m_points[k]);
    ++kept;
  }
  m_points.resize(kept);

  // One handle per point; its hooks find the point by index.
  for (size_t k = 0; k < m_points.size(); ++k) {
    auto object = std::make_shared<InteractivePoint>();
    // The index is captured by value, so handles are made only after the list has its final order.
    // Reordering or removing points later without new handles would make a hook act on the wrong
    // row.
    object->SetOnHoverEnter([this, k](bool hand) { HoverBegin(k, hand); });
    object->SetOnHoverExit([this, k](bool hand) { HoverEnd(k, hand); });
    object->SetOnDragEnd([this, k] { Release(k); });
    object->SetOnDeselect([this] { PressElsewhere(); });
    // Pointing gives haptic feedback only in plots of fewer than 30 points.
    object->m_hapticFeedback = m_points.size() < 30;
    object->m_priority = 1;
    m_points[k].object = std::move(object);
  }
}

void Visualization::AddPointsToScene() {
  const float radius = SphereRadius(m_points.size());
  const float reach = PickRadius(m_points.size());
  std::vector<InteractiveObjectPtr> objects;
  objects.reserve(m_points.size());
  for (const VisualizationPoint& point : m_points) {
    // Positions are handed over in plot space, for the spheres as for the handles below. The scene
    // learns the plot's placement separately, through SetPointCloudTransform.
    if (m_renderer != nullptr) m_renderer->AddVertex(point.position, radius, point.color);
    if (auto* handle = dynamic_cast<InteractivePoint*>(point.object.get())) {
      handle->SetInteractionRadius(reach);
      handle->SetTransform(glm::translate(glm::mat4(1.0f), point.position));
      objects.push_back(point.object);
    }
  }
  if (m_renderer != nullptr) m_renderer->AddSpheres();
  if (m_core && m_core->GetObjectScene()) {
    // Handed over again after ClearRenderedPoints: replaced, not appended.
    ObjectScene* scene = m_core->GetObjectScene();
    if (m_objectsInScene) scene->ClearGroup(ObjectScene::kPointCloudGroup);
    scene->AddObjects(std::move(objects), ObjectScene::kPointCloudGroup);
    m_objectsInScene = true;
  }
}

void Visualization::ShareTransform() {
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
  // The transform is sent on each update while the handle is dragged and once more after it is let
  // go, so the final placement goes out too. Only then is the flag cleared, and later updates may
  // take the session's transform again.
  if (m_handle->m_wasDragged) {
    if (client) client->UpdateMVDTransform(m_handle->GetTransform());
    if (!m_handle->m_isDragged) m_handle->m_wasDragged = false;
  } else if (world && !m_handle->m_isDragged) {
    const glm::mat4 shared =
        world->GetRecordValue<glm::mat4>(StateSync::RecordOffset::MVDTransformation);
    // A session that never placed the plot holds the all-zero matrix.
    if (shared != glm::mat4(0.0f) && shared != m_handle->GetTransform())
      m_handle->SetTransform(shared);
  }
  if (m_followShared && world) {
    const glm::ivec4 axes =
        world->GetRecordValue<glm::ivec4>(StateSync::RecordOffset::MVDAxisIndex);
    // As in LoadAxisIndices, four zeros mean that no choice was made, so the plot keeps its own
    // axes.
    if (axes != glm::ivec4(0) && axes != m_axisIndices) {
      // Peer input: BuildPoints skips an index that names no column here.
      m_axisIndices = axes;
      BuildPoints();
    }
  }
}

void Visualization::Update() {
  if (!m_visible) return;
  if (m_data.IsModified()) {
    BuildPoints();
    m_data.SetModified(false);
    if (m_renderer != nullptr) m_renderer->Clear(false);
    m_pointsInScene = false;
  }
  // Must run before the hand-over below: a changed axis choice rebuilds the points and clears
  // m_pointsInScene, and the new points then reach the scene in the same update.
  ShareTransform();
  if (!m_pointsInScene) {
    AddPointsToScene();
    m_pointsInScene = true;
  }
  if (m_renderer != nullptr)
    m_renderer->SetRadiusScale(
        (m_hoverPointA.valid || m_hoverPointB.valid) && !HasSelection() ? 0.25f : 1.0f);
  // Read after ShareTransform, so that a drag and a transform taken from the session are both
  // noticed here. The object scene is told only when the matrix has changed.
  const glm::mat4 transform = m_handle->GetTransform();
  if (transform != m_transform) {
    m_transform = transform;
    if (m_core && m_core->GetObjectScene())
      m_core->GetObjectScene()->SetPointCloudTransform(m_transform);
  }
  Draw();
}

namespace {

std::string FormatNumber(const char* format, float value) {
  char text[64];
  SB::FormatNumbers(text, sizeof text, format, static_cast<double>(value));
  return text;
}

// The categories of a text column in text order (none for other columns).
std::vector<std::string> Categories(const Column& column) {
  std::vector<std::string> texts;
  if (const auto* strings = dynamic_cast<const StringColumn*>(&column)) {
    for (const auto& [text, count] : strings->GetCategories()) texts.push_back(text);
  }
  return texts;
}

}  // namespace

void Visualization::Draw() {
  GeometryRenderer* g = m_core ? m_core->GetGeometryRenderer() : nullptr;
  if (g == nullptr) return;
  // Takes a point from plot space to scene space. The vertices in this method are given in scene
  // space, unlike those of AddPointsToScene.
  const auto at = [this](const glm::vec3& p) {
    return glm::vec3(m_transform * glm::vec4(p, 1.0f));
  };
  const float s = m_handle->GetScale();
  LabelTextureFactory* factory = m_core->GetLabelTextureFactory();
  TextEngine& engine = TextEngine::GetInstance();
  // A label as a billboard of its texture's pixel size, anchored at its
  // centre; the vertex is given in scene space.
  const auto label = [&](const std::string& text, const glm::vec3& scenePosition, float size,
                         const char* style, const glm::vec4& background) -> glm::ivec2 {
    if (factory == nullptr || text.empty()) return glm::ivec2(0);
    engine.SetDPI(72, 72);
    const int font = engine.GetFontStyleIndex(style);
    // At least one pixel each way, so that a text measuring zero never asks for an empty texture.
    const glm::ivec2 pixels = glm::max(engine.MeasureText(text, font), glm::ivec2(1));
    SB::TexturePtr texture =
        factory->GetLabelTexture(text, glm::vec4(255.0f), background, font, pixels, true);
    if (!texture) return glm::ivec2(0);
    g->AddVertex(scenePosition, size, glm::ivec4(255, 255, 255, 255));
    g->SetBillboardTexture(texture, pixels);
    // Each label has a texture of its own, so its single vertex is completed here before the next
    // label begins.
    g->AddTexturedBillboards();
    return pixels;
  };
  const glm::vec4 transparent(0.0f);
  const auto& columns = m_data.GetColumns();
  // Gives null for an axis without a column. The bounds are tested again because an index taken
  // from the session may name no column of this table.
  const auto columnOf = [&](int axis) -> const Column* {
    const int index = m_axisIndices[axis];
    if (index < 0 || index >= static_cast<int>(columns.size())) return nullptr;
    return columns[static_cast<size_t>(index)].get();
  };

  // The grid: five lines each way through every face pair of the cube.
  const glm::ivec4 gridColour(35, 35, 35, 35);
  const float steps[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  const auto segment = [&](const glm::vec3& a, const glm::vec3& b, float size,
                           const glm::ivec4& colour) {
    g->AddVertex(at(a), size, colour);
    g->AddVertex(at(b), size, colour);
    g->AddGlowCylinderStrip();
  };
  // The 25 pairs of steps each give one line along z, one along x and one along y, 75 in all.
  for (float a : steps) {
    for (float b : steps) {
      segment({a, b, 0}, {a, b, 1}, 0.001f, gridColour);
      segment({0, a, b}, {1, a, b}, 0.001f, gridColour);
      segment({b, 0, a}, {b, 1, a}, 0.001f, gridColour);
    }
  }

  // The axes from the origin, with the name at the middle and the maximum at
  // the end (or each category at its place).
  bool anyAxis = false;
  for (int i = 0; i < 3; ++i) {
    if (!columnOf(i)) continue;
    glm::vec3 unit(0.0f);
    unit[i] = 1.0f;
    // The axes share one strip that returns to the origin before each of them, so no line is drawn
    // from the end of one axis to the end of the next.
    g->AddVertex(at(glm::vec3(0.0f)), s * 0.005f, glm::ivec4(10, 10, 10, 255));
    g->AddVertex(at(unit), s * 0.005f, glm::ivec4(10, 10, 10, 255));
    anyAxis = true;
  }
  if (anyAxis) g->AddGlowCylinderStrip();
  for (int i = 0; i < 3; ++i) {
    const Column* column = columnOf(i);
    if (!column) continue;
    // The two other coordinates stay at -0.01, which puts the text just outside the cube, and p[i]
    // moves it along its axis.
    glm::vec3 p(-0.01f);
    if (column->GetType() == FLOAT_COLUMN || column->GetType() == INT_COLUMN) {
      p[i] = 0.5f;
      label(column->GetName(), at(p), s * 0.0005f, "Large", transparent);
      p[i] = 1.0f;
      label(FormatNumber(column->GetType() == FLOAT_COLUMN ? "%.3f" : "%.f", column->GetMax()),
            at(p), s * 0.0005f, "Large", transparent);
    } else {
      const std::vector<std::string> categories = Categories(*column);
      for (size_t k = 0; k < categories.size(); ++k) {
        // Category k stands where BuildPoints puts the value k in a column whose minimum is 0:
        // with a maximum of 2, the three names stand at 0, 0.5 and 1. A single category has the
        // maximum 0 and stands at 0.
        p[i] = column->GetMax() == 0.0f ? 0.0f : static_cast<float>(k) / column->GetMax();
        label(categories[k], at(p), s * 0.0005f, "Large", transparent);
      }
    }
  }

  // The colour legend, while the ramp is the plot's own.
  if (const Column* colour = columnOf(3); colour && m_defaultColors) {
    // The legend is the cube edge at x = 1, y = 1. Its colours repeat those of BuildPoints, with
    // green for the maximum at z = 1 and red for the minimum at z = 0, so a change to the ramp
    // must be made in both places.
    g->AddVertex(at({1, 1, 1}), s * 0.005f, glm::ivec4(0, 255, 0, 255));
    g->AddVertex(at({1, 1, 0.5f}), s * 0.005f, glm::ivec4(0, 0, 255, 255));
    g->AddVertex(at({1, 1, 0}), s * 0.005f, glm::ivec4(255, 0, 0, 255));
    g->AddGlowCylinderStrip();
    if (colour->GetType() == FLOAT_COLUMN || colour->GetType() == INT_COLUMN) {
      const char* format = colour->GetType() == FLOAT_COLUMN ? "%.3f" : "%.0f";
      label(colour->GetName(), at({1.01f, 1.01f, 0.5f}), s * 0.0005f, "Large", transparent);
      label(FormatNumber(format, colour->GetMax()), at({1.01f, 1.01f, 1.0f}), s * 0.0005f, "Large",
            transparent);
      label(FormatNumber(format, colour->GetMin()), at({1.01f, 1.01f, 0.0f}), s * 0.0005f, "Large",
            transparent);
    } else {
      const std::vector<std::string> categories = Categories(*colour);
      for (size_t k = 0; k < categories.size(); ++k) {
        const float z = colour->GetMax() == 0.0f ? 0.0f : static_cast<float>(k) / colour->GetMax();
        label(categories[k], at({1.01f, 1.01f, z}), s * 0.0005f, "Large", transparent);
      }
    }
  }

  // The selected and hovered rows stand out, with their labels above them.
  const float reach = PickRadius(m_points.size());
  bool highlighted = false;
  for (const VisualizationPoint* point : {&m_selectedPoint, &m_hoverPointA, &m_hoverPointB}) {
    if (!point->valid) continue;
    // The reach is larger than the sphere radius, so the highlight covers the row's own sphere.
    g->AddVertex(at(point->position), reach, point->color);
    highlighted = true;
  }
  if (highlighted) g->AddSpheres();
  const float n = static_cast<float>(std::max<size_t>(m_points.size(), 1));
  for (const VisualizationPoint* point : {&m_hoverPointA, &m_hoverPointB, &m_selectedPoint}) {
    if (!point->valid || point->label.empty() || factory == nullptr) continue;
    engine.SetDPI(72, 72);
    const int font = engine.GetFontStyleIndex("ScaleBar");
    const glm::ivec2 pixels = glm::max(engine.MeasureText(point->label, font), glm::ivec2(1));
    glm::vec3 p = at(point->position);
    // The lift is added after the transform, so the label moves along the scene's z however the
    // plot is turned. A text 30 pixels high in a plot of 10 points rises by about 0.01 + 0.01 =
    // 0.02.
    p[2] += static_cast<float>(pixels.y) * 0.00033333333f + 0.1f / n;
    label(point->label, p, 0.0005f, "ScaleBar", glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  }
}

// Cells are looked up by the point's key, so this also works for a copy of a point. For an axis
// column named Age with the cell 42 the line is "<c#FFFF00FF>*Age: </c>42", and each line ends
// with a line feed.
std::string Visualization::BuildLabel(const VisualizationPoint& point) const {
  std::string text;
  const auto& columns = m_data.GetColumns();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i]) continue;
    const int c = static_cast<int>(i);
    const bool axis = m_axisIndices.x == c || m_axisIndices.y == c || m_axisIndices.z == c ||
                      m_axisIndices.w == c;
    if (axis) text += "<c#FFFF00FF>*";
    text += columns[i]->GetName() + ": ";
    if (axis) text += "</c>";
    text += columns[i]->GetText(point.key) + "\n";
  }
  return text;
}

void Visualization::HoverBegin(size_t index, bool hand) {
  if (index >= m_points.size() || HasSelection()) return;
  VisualizationPoint& point = m_points[index];
  // The label must be built before the point is copied into the slot, because Draw shows the
  // copy's label and skips an empty one.
  point.label = BuildLabel(point);
  VisualizationPoint& slot = hand ? m_hoverPointA : m_hoverPointB;
  slot = point;
  if (m_onPointHovered) m_onPointHovered(slot);
}

void Visualization::HoverEnd(size_t index, bool hand) {
  if (index >= m_points.size() || HasSelection()) return;
  // Leaving a point also ends the chance to select it again by a second release, which Release
  // grants through this slot.
  m_lastSelectedPoint = VisualizationPoint();
  (hand ? m_hoverPointA : m_hoverPointB) = VisualizationPoint();
  if (m_onPointHovered) m_onPointHovered(VisualizationPoint());
}

void Visualization::Release(size_t index) {
  if (index >= m_points.size()) return;
  VisualizationPoint& point = m_points[index];
  // Built points are always valid, so an empty slot never matches one, whatever its key.
  auto same = [&](const VisualizationPoint& other) {
    return other.valid == point.valid && other.key == point.key;
  };
  // Repeated releases on one point switch its selection on and off. The first finds it hovered and
  // selects it, emptying the hover slots; the second finds no match, deselects it and remembers
  // it; the third matches the remembered point and selects it again without a new hover.
  if (same(m_hoverPointA) || same(m_hoverPointB) || same(m_lastSelectedPoint)) {
    m_selectedPoint = point;
    point.label = BuildLabel(point);
    m_hoverPointA = m_hoverPointB = m_lastSelectedPoint = VisualizationPoint();
  } else if (m_selectedPoint.valid) {
    m_lastSelectedPoint = m_selectedPoint;
    m_selectedPoint = VisualizationPoint();
  }
  if (m_onPointSelected) m_onPointSelected(m_selectedPoint);
}

void Visualization::PressElsewhere() {
  // Unlike in Release, the dropped point is not remembered, so it must be hovered again before a
  // release can select it.
  m_selectedPoint = VisualizationPoint();
  if (m_onPointSelected) m_onPointSelected(m_selectedPoint);
}

}  // namespace MVD
