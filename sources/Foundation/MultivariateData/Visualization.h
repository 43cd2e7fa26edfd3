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
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/MultivariateData/Dataset.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

class Core;
class GeometryRenderer;
class InteractiveCuboid;
class InteractiveObject;

namespace MVD {

// One plotted row.
struct VisualizationPoint {
  glm::vec3 position{0.0f};  // plot space, each axis 0..1
  glm::ivec4 color{255, 30, 10, 255};
  // The point's handle in the object scene's group "MVD".
  std::shared_ptr<InteractiveObject> object;
  std::string label;  // the text shown while hovered or selected
  std::string key;    // the row key of the table
  bool valid = false;
};

class Visualization {
 public:
  using PointCallback = std::function<void(const VisualizationPoint&)>;
  using ColorCallback = std::function<bool(const std::string&, std::vector<VisualizationPoint>&)>;

  // `renderer` is borrowed and may be null (no drawing, e.g. without GL);
  // so may `core` (no object scene, no session, no grid).
  Visualization(Core* core, GeometryRenderer* renderer, const Dataset& data);
  ~Visualization();
  Visualization(const Visualization&) = delete;
  Visualization& operator=(const Visualization&) = delete;

  // Shows another table (its columns shared with the caller's copy); the
  // axes go back to the first four columns.
  void SetData(const Dataset& data);
  Dataset& GetData() { return m_data; }
  const Dataset& GetData() const { return m_data; }
  // Column index on x, y, z and colour; -1 for none.
  glm::ivec4 GetAxisIndices() const { return m_axisIndices; }
  // Puts column `column` (-1: none) on axis 0..3 (x, y, z, colour); other
  // values are ignored. While the plot follows the session the choice is
  // sent to it. The points follow at the next BuildPoints.
  void SetAxisIndex(int column, int axis);
  bool GetFollowShared() const { return m_followShared; }
  void SetFollowShared(bool follow) { m_followShared = follow; }
  // The axis choice stored under "mvdAxisIndex" (four int32): a missing
  // record or (0, 0, 0, 0) changes nothing; a stored column past the table
  // falls back to the axis's default.
  void LoadAxisIndices(ProjectIO::DBAccessor db);

  // One point per row, in the key order of the first axis column; the other
  // axes fill the points by row key, so a point always shows one row. A row
  // whose value on a position axis is missing is not plotted; a missing
  // colour value keeps the default colour. The colour axis colours red
  // (minimum), blue (middle), green (maximum) unless the colour callback
  // recolours the points. An axis index that names no column of the table
  // (a peer may show another table) is skipped.
  void BuildPoints();
  // Per frame while the plot's source is current: rebuilds the points of a
  // table that gained rows; shares the handle's transform with the session
  // (or takes the session's while the handle is not held) and follows the
  // session's axis choice; hands new points to the renderer and the object
  // scene; shrinks the cloud while a row is pointed at; draws the grid,
  // axes, legend, highlights and labels into the core's geometry renderer.
  void Update();
  // The points leave the renderer and the selection is emptied (they come
  // back at the next Update); no callback is called.
  void ClearScenePoints();
  // The renderer's spheres only: the next Update hands them over again.
  void ClearRenderedPoints();
  // ClearScenePoints, no points, and every column of the table emptied (the
  // columns are shared: every copy of the table sees them empty).
  void ClearData();

  const std::vector<VisualizationPoint>& GetPoints() const { return m_points; }
  // False after BuildPoints when the colour callback recoloured the points.
  bool GetUsesDefaultColors() const { return m_defaultColors; }

  bool IsVisible() const { return m_visible; }
  // Shows or hides the plot and enables or disables its handle.
  void SetVisible(bool visible);
  // While a point is selected the cloud is not drawn, only the selection.
  bool HasSelection() const { return m_selectedPoint.valid; }
  const VisualizationPoint& GetSelectedPoint() const { return m_selectedPoint; }
  glm::mat4 GetTransform() const { return m_transform; }
  // Places the plot (and its handle).
  void SetTransform(const glm::mat4& transform);
  // The grab handle: its transform is the plot transform.
  std::shared_ptr<InteractiveObject> GetTransformHandle() const;
  // Set by the plot tool when its menu of hand A or B must list the columns
  // again.
  std::pair<bool, bool> GetMenuRefreshFlags() const { return {m_menuRefreshA, m_menuRefreshB}; }
  void SetMenuRefreshFlags(const bool flags[2]) {
    m_menuRefreshA = flags[0];
    m_menuRefreshB = flags[1];
  }
  // The sphere radius of a plot of `count` points, and the reach of their
  // handles.
  static float SphereRadius(size_t count);
  static float PickRadius(size_t count);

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
  void AddPointsToScene();
  void ShareTransform();
  void Draw();

  Dataset m_data;
  std::vector<VisualizationPoint> m_points;
  VisualizationPoint m_hoverPointA;
  VisualizationPoint m_hoverPointB;
  VisualizationPoint m_selectedPoint;
  VisualizationPoint m_lastSelectedPoint;
  VisualizationPoint m_sparePoint;
  PointCallback m_onPointSelected;
  PointCallback m_onPointHovered;
  ColorCallback m_onCustomizeColors;
  Core* m_core;
  GeometryRenderer* m_renderer;
  bool m_pointsInScene = false;
  // This plot's handles are in the object scene's group "MVD" (which holds
  // the current plot's points only).
  bool m_objectsInScene = false;
  bool m_visible = true;
  bool m_defaultColors = false;
  bool m_followShared = true;
  bool m_menuRefreshA = false;
  bool m_menuRefreshB = false;
  std::shared_ptr<InteractiveCuboid> m_handle;
  glm::mat4 m_transform{1.0f};
  glm::ivec4 m_axisIndices{-1};
};

}  // namespace MVD
