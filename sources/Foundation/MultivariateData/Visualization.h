#pragma once
// The scatter plot of one multivariate table: three chosen columns, each
// scaled to 0..1, place every row in a unit cube, a fourth colours it; each
// row is a sphere drawn by a geometry renderer that the plot borrows (a
// project's four plots share one). The plot transform maps the cube into the
// scene. Engine thread only.
//
// The owner reacts to the user through three callbacks: a point selected (an
// empty point on deselection), a point hovered (an empty point when the hover
// ends), and a chance to recolour the points after the colour axis was
// applied. The pointing itself reaches the plot through HoverBegin, HoverEnd,
// Release and PressElsewhere.

#include <functional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/MultivariateData/Dataset.h"

class Core;
class GeometryRenderer;

namespace MVD {

// One plotted row.
struct VisualizationPoint {
  glm::vec3 position{0.0f};  // plot space, each axis 0..1
  glm::ivec4 color{255, 30, 10, 255};
  std::string label;  // the text shown while hovered or selected
  std::string key;    // the row key of the table
  bool valid = false;
};

class Visualization {
 public:
  using PointCallback = std::function<void(const VisualizationPoint&)>;
  using ColorCallback = std::function<bool(const std::string&, std::vector<VisualizationPoint>&)>;

  // `renderer` is borrowed and may be null (no drawing, e.g. without GL).
  Visualization(Core* core, GeometryRenderer* renderer, const Dataset& data);

  // Shows another table (its columns shared with the caller's copy); the
  // axes go back to the first four columns.
  void SetData(const Dataset& data);
  Dataset& GetData() { return m_data; }
  const Dataset& GetData() const { return m_data; }
  // Column index on x, y, z and colour; -1 for none.
  glm::ivec4 GetAxisIndices() const { return m_axisIndices; }
  // Puts column `column` (-1: none) on axis 0..3 (x, y, z, colour); other
  // values are ignored. The points follow at the next BuildPoints. (Sharing
  // the choice with the session comes with the scatter-plot tool.)
  void SetAxisIndex(int column, int axis);

  // One point per row, in the key order of each axis column; the colour
  // axis colours red (minimum), blue (middle), green (maximum) unless the
  // colour callback recolours the points.
  void BuildPoints();
  // Per frame while the plot's source is current: rebuilds the points of a
  // table that gained rows and hands new points to the renderer.
  void Update();
  // The points leave the renderer (they come back at the next Update).
  void ClearScenePoints();

  const std::vector<VisualizationPoint>& GetPoints() const { return m_points; }
  // False after BuildPoints when the colour callback recoloured the points.
  bool GetUsesDefaultColors() const { return m_defaultColors; }

  bool IsVisible() const { return m_visible; }
  void SetVisible(bool visible) { m_visible = visible; }
  // While a point is selected the cloud is not drawn, only the selection.
  bool HasSelection() const { return m_selectedPoint.valid; }
  const VisualizationPoint& GetSelectedPoint() const { return m_selectedPoint; }
  glm::mat4 GetTransform() const { return m_transform; }
  void SetTransform(const glm::mat4& transform) { m_transform = transform; }

  void SetPointSelectedCallback(PointCallback callback) { m_onPointSelected = std::move(callback); }
  void SetPointHoveredCallback(PointCallback callback) { m_onPointHovered = std::move(callback); }
  void SetCustomizeColorsCallback(ColorCallback callback) {
    m_onCustomizeColors = std::move(callback);
  }

  // Pointing at point `index` with the hand `hand` began or ended; a press
  // on it was released; another object was pressed. Indices past the points
  // are ignored.
  void HoverBegin(size_t index, bool hand);
  void HoverEnd(size_t index, bool hand);
  void Release(size_t index);
  void PressElsewhere();

  // Every cell of the point's row, one line each; axis columns marked.
  std::string BuildLabel(const VisualizationPoint& point) const;

 private:
  void ResetAxes();
  void AddPointsToRenderer();

  Dataset m_data;
  std::vector<VisualizationPoint> m_points;
  VisualizationPoint m_hoverPointA;
  VisualizationPoint m_hoverPointB;
  VisualizationPoint m_selectedPoint;
  VisualizationPoint m_lastSelectedPoint;
  PointCallback m_onPointSelected;
  PointCallback m_onPointHovered;
  ColorCallback m_onCustomizeColors;
  Core* m_core;
  GeometryRenderer* m_renderer;
  bool m_pointsInScene = false;
  bool m_visible = true;
  bool m_defaultColors = false;
  glm::mat4 m_transform{1.0f};
  glm::ivec4 m_axisIndices{-1};
};

}  // namespace MVD
