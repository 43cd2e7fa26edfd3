#pragma once
// The presenter studio's floating pictures: an ImagePanel is one picture in
// the room (slides, scene thumbnails, the studio camera's live view) and
// ImageRender the registry that decides which kinds are shown, answers
// queries by kind and draws every shown panel as a textured quad, outlined
// in orange when highlighted.
//
// Panels are shared between their owner and the registry; an owner that
// drops its panel removes it from the registry. Engine thread only.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "SBFramework/SBTexture/SBTexture.h"

class Core;
class InteractiveCuboid;

class ImagePanel {
 public:
  // Kinds: 0 slide panel, 1 scene panel, 2 the studio camera's panel.
  static constexpr int kSlide = 0;
  static constexpr int kScene = 1;
  static constexpr int kStudioCamera = 2;

  void SetPosition(const glm::vec3& position) { m_position = position; }
  void SetOrientation(const glm::mat4& orientation) { m_orientation = orientation; }
  void SetScale(float scale) { m_scale = scale; }
  void SetKind(int kind) { m_kind = kind; }
  void SetName(const std::string& name) { m_name = name; }
  void SetHighlighted(bool highlighted) { m_highlighted = highlighted; }
  void SetTexture(SB::TexturePtr texture, const glm::vec2& size) {
    m_texture = std::move(texture);
    m_size = size;
  }
  // The handle, when there is one, is enabled exactly while the panel shows.
  void SetVisible(bool visible);
  // On: a new box handle of size 0 at the origin; off: no handle.
  void SetGrabbable(bool on);
  void SetIsClick(bool click) { m_isClick = click; }

  const std::shared_ptr<InteractiveCuboid>& GetHandle() const { return m_handle; }
  // The vector across the drawn quad along its height axis (Z).
  glm::vec3 GetHeightVector() const;

  const glm::vec3& GetPosition() const { return m_position; }
  const glm::mat4& GetOrientation() const { return m_orientation; }
  const glm::vec2& GetSize() const { return m_size; }
  const SB::TexturePtr& GetTexture() const { return m_texture; }
  float GetScale() const { return m_scale; }
  bool GetHighlighted() const { return m_highlighted; }
  int GetKind() const { return m_kind; }
  bool GetIsClick() const { return m_isClick; }
  bool GetVisible() const { return m_visible; }
  const std::string& GetName() const { return m_name; }

 private:
  glm::vec3 m_position{0.0f};
  glm::mat4 m_orientation{1.0f};
  glm::vec2 m_size{0.0f};
  SB::TexturePtr m_texture;
  float m_scale = 1.0f;
  bool m_highlighted = false;
  std::shared_ptr<InteractiveCuboid> m_handle;
  int m_kind = 0;
  bool m_isClick = false;
  bool m_visible = true;
  std::string m_name;
};

using ImagePanelPtr = std::shared_ptr<ImagePanel>;

class ImageRender {
 public:
  // (kind at the time it was added, panel)
  using Entry = std::pair<int, ImagePanelPtr>;
  using Entries = std::vector<Entry>;
  // Not a panel kind: hides every panel but the studio camera's.
  static constexpr int kHideAllButCamera = 3;

  explicit ImageRender(Core* core = nullptr) : m_core(core) {}
  ImageRender(const ImageRender&) = delete;
  ImageRender& operator=(const ImageRender&) = delete;

  void AddPanel(const ImagePanelPtr& panel);
  // The first entry holding that panel; nothing when absent.
  void RemovePanel(const ImagePanelPtr& panel);
  // Entries of the shown kinds, in registry order; the studio camera's only
  // with the flag.
  Entries GetPanels(bool includeStudioCamera) const;
  Entries GetPanelsOfKind(int kind) const;
  std::vector<std::string> GetPanelNames() const;
  // The second shown kind when two or more are shown, else the first (-1
  // when none is).
  int GetActiveKind() const;
  void ShowKind(int kind, bool show);
  const std::vector<int>& GetShownKinds() const { return m_shownKinds; }
  // Draws every shown, visible panel with the core's geometry renderer, in
  // the VR display modes only. dt is unused.
  void Draw(float dt);
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool GetEnabled() const { return m_enabled; }

  static void ClearHighlights(const Entries& entries);
  // Highlights entry index + 1 of the registry alone; index + 1 equal to the
  // number of entries clears every highlight; anything else changes nothing.
  void HighlightSlide(int index);

 private:
  bool IsShown(int kind) const;

  Core* m_core;
  Entries m_panels;
  std::vector<int> m_shownKinds{ImagePanel::kStudioCamera};
  bool m_enabled = true;
};
