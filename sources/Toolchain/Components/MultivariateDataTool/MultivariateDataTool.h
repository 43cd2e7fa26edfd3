#pragma once
// The multivariate-data tool: the scatter plot of the current voxel
// project's multivariate data, shown or hidden from the radial menu, and a
// hand menu that steps through the four data sources and puts the current
// source's variables (columns) on the plot's four axes.
//
// Two components:
// - MultivariateDataToolLogic: the radial "Up" button (show or hide the
//   plot), the pointer marker, and the restriction while the project has no
//   multivariate data;
// - MultivariateDataToolMenuHandler: "MultivariateDataToolMenu.xml", one
//   "MultivariateDataItemTemplate.xml" item per variable.
// The two hands' menus keep in step through the plot's menu-refresh pair
// (first the primary hand's, then the secondary's); each handler clears only
// its own flag.
//
// Engine thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class GUIWidget;
class VoxelProject;
namespace MVD {
class Column;
class Visualization;
}  // namespace MVD

class MultivariateDataToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // The pointer marker: one glow point at the pointer tip.
  static constexpr float kMarkerSize = 0.002f;

  explicit MultivariateDataToolLogic(Tool* owner) : ToolComponent(owner) {}

  // The touchpad sets the radial "Up" button from the plot of the current
  // source; every press also goes on to later components (false).
  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  // No voxel project, or no source with a column.
  bool IsRestricted() const override;

  const SB::TexturePtr& GetShowIcon() const { return m_showIcon; }
  const SB::TexturePtr& GetHideIcon() const { return m_hideIcon; }
  // What the radial "Up" button was given last: its label and its select
  // callback (empty when the button was cleared).
  const std::string& GetUpLabel() const { return m_upLabel; }
  const std::function<void()>& GetUpCallback() const { return m_upCallback; }

 private:
  void SetUpButton(const SB::TexturePtr& icon, const std::string& label,
                   std::function<void()> callback);

  SB::TexturePtr m_showIcon;
  SB::TexturePtr m_hideIcon;
  std::string m_upLabel;
  std::function<void()> m_upCallback;
};

class MultivariateDataToolMenuHandler : public ToolMenuHandler {
 public:
  // One variable item's height in points.
  static constexpr float kItemHeight = 175.0f;

  explicit MultivariateDataToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  ~MultivariateDataToolMenuHandler() override;

  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;

  // The source the variable list was last rebuilt for, and whether a source
  // change waits for the next refresh.
  int GetBuiltSource() const { return m_builtSource; }
  bool GetRebuildPending() const { return m_rebuildPending; }

  // The label of a source after a switch ("None", "Annotation", "Mask
  // Statistics", "Mask Annotation"; empty for other values), and the one
  // the built menu shows, whose last text differs ("Masks Annotations").
  static std::string SourceLabel(int source);
  static std::string BuiltMenuSourceLabel(int source);

 private:
  bool IsPrimaryHand() const;
  VoxelProject* CurrentVoxelProject() const;
  std::shared_ptr<MVD::Visualization> CurrentVisualization() const;
  GUIWidget* Find(const char* name) const;
  void SetSourceLabel(const std::string& text);
  void ClearVariableList();
  void RebuildVariableList();
  void RefreshAxisSelection(GUIWidget* item,
                            const std::vector<std::shared_ptr<MVD::Column>>& columns,
                            const glm::ivec4& axes);
  void OnVariableAction(const std::string& variable, const std::string& value);
  void OnSourceAction(bool next);
  void RefreshPlot(MVD::Visualization& plot);

  int m_builtSource = 0;
  bool m_rebuildPending = false;
  // Set while BuildMenu fills the list: the menu system registers the whole
  // document once it is returned, the items with it.
  bool m_building = false;
  // The item document, read once and cloned per variable; owned.
  GUIWidget* m_itemTemplate = nullptr;
};
