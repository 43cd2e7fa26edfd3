#include "Foundation/MultivariateData/Visualization.h"

#include <algorithm>
#include <cmath>

#include "GeometryRenderer/GeometryRenderer.h"

namespace MVD {

namespace {

// The colour ramp of the colour axis: red, blue at the middle, green.
int RampComponent(float distance) {
  return static_cast<int>(std::max(255.0f - 2.0f * distance, 0.0f));
}

}  // namespace

Visualization::Visualization(Core* core, GeometryRenderer* renderer, const Dataset& data)
    : m_data(data), m_core(core), m_renderer(renderer) {
  ResetAxes();
}

void Visualization::ResetAxes() {
  const int columns = static_cast<int>(m_data.GetColumnCount());
  for (int i = 0; i < 4; ++i) m_axisIndices[i] = columns > i ? i : -1;
}

void Visualization::SetData(const Dataset& data) {
  m_data = data;
  ResetAxes();
}

void Visualization::SetAxisIndex(int column, int axis) {
  if (axis < 0 || axis > 3) return;
  if (column != -1 && (column < 0 || column >= static_cast<int>(m_data.GetColumnCount()))) return;
  m_axisIndices[axis] = column;
}

void Visualization::ClearScenePoints() {
  if (m_renderer != nullptr && m_pointsInScene) m_renderer->Clear(false);
  m_pointsInScene = false;
}

void Visualization::BuildPoints() {
  ClearScenePoints();
  m_points.clear();
  m_defaultColors = true;
  const auto& columns = m_data.GetColumns();
  for (int axis = 0; axis < 4; ++axis) {
    const int index = m_axisIndices[axis];
    if (index < 0 || index >= static_cast<int>(columns.size()) || !columns[index]) continue;
    const Column& column = *columns[static_cast<size_t>(index)];
    const float lo = column.GetMin();
    const float range = column.GetMax() - lo;
    size_t k = 0;
    for (const auto& [key, v] : column.GetNumbers()) {
      if (k == m_points.size()) {
        VisualizationPoint point;
        point.key = key;
        point.valid = true;
        m_points.push_back(point);
      }
      VisualizationPoint& point = m_points[k++];
      if (axis < 3) {
        point.position[axis] = range == 0.0f ? 0.0f : (v - lo) / range;
      } else if (range == 0.0f) {
        point.color = glm::ivec4(255, 0, 0, 255);
      } else {
        const float t = (v - lo) / range * 255.0f;
        point.color = glm::ivec4(RampComponent(std::fabs(t)), RampComponent(std::fabs(t - 255.0f)),
                                 RampComponent(std::fabs(t - 127.5f)), 255);
      }
    }
    if (axis == 3 && m_onCustomizeColors && m_onCustomizeColors(column.GetName(), m_points))
      m_defaultColors = false;
  }
}

void Visualization::AddPointsToRenderer() {
  if (m_renderer == nullptr) return;
  const float n = static_cast<float>(std::max<size_t>(m_points.size(), 1));
  const float radius = std::min(std::max(0.1f / n, 0.002f), 0.025f);
  for (const VisualizationPoint& point : m_points)
    m_renderer->AddVertex(point.position, radius, point.color);
  m_renderer->AddSpheres();
}

void Visualization::Update() {
  if (!m_visible) return;
  if (m_data.IsModified()) {
    BuildPoints();
    m_data.SetModified(false);
    if (m_renderer != nullptr) m_renderer->Clear(false);
    m_pointsInScene = false;
  }
  // (Sharing the plot transform and the axis choice with the session, and
  // the grid, axes, legend and labels, come with the object scene.)
  if (!m_pointsInScene) {
    AddPointsToRenderer();
    m_pointsInScene = true;
  }
  if (m_renderer != nullptr)
    m_renderer->SetRadiusScale(
        (m_hoverPointA.valid || m_hoverPointB.valid) && !HasSelection() ? 0.25f : 1.0f);
}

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
  point.label = BuildLabel(point);
  VisualizationPoint& slot = hand ? m_hoverPointA : m_hoverPointB;
  slot = point;
  if (m_onPointHovered) m_onPointHovered(slot);
}

void Visualization::HoverEnd(size_t index, bool hand) {
  if (index >= m_points.size() || HasSelection()) return;
  m_lastSelectedPoint = VisualizationPoint();
  (hand ? m_hoverPointA : m_hoverPointB) = VisualizationPoint();
  if (m_onPointHovered) m_onPointHovered(VisualizationPoint());
}

void Visualization::Release(size_t index) {
  if (index >= m_points.size()) return;
  VisualizationPoint& point = m_points[index];
  auto same = [&](const VisualizationPoint& other) {
    return other.valid == point.valid && other.key == point.key;
  };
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
  m_selectedPoint = VisualizationPoint();
  if (m_onPointSelected) m_onPointSelected(m_selectedPoint);
}

}  // namespace MVD
