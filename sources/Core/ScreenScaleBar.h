#pragma once
// The short line with a length label near the lower corner of the monitor
// view while a project is open: how long the line would be at the distance of
// the open volume. Owned by the HUD, placed and queued every frame into the
// core's geometry renderer.
//
// The label is rebuilt only when the represented length changes; Reset drops
// it so that nothing is drawn until the next new length.
//
// Engine thread only (GL); no locks.

#include <memory>
#include <optional>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "SBFramework/SBTexture/SBTexture.h"

class GeometryRenderer;
class LabelTextureFactory;

class ScreenScaleBar {
 public:
  // What a length turns into: the rounded number, its unit text (may be
  // empty) and the shown value divided by the exact one.
  struct Value {
    int shown = 0;
    std::string unit;
    float ratio = 1.0f;
    std::string Label() const { return std::to_string(shown) + " " + unit; }
  };

  // `renderer` is not owned and must outlive the bar.
  explicit ScreenScaleBar(GeometryRenderer* renderer);
  ~ScreenScaleBar();
  ScreenScaleBar(const ScreenScaleBar&) = delete;
  ScreenScaleBar& operator=(const ScreenScaleBar&) = delete;

  // `length` in metres per bar unit; `voxelUnits` when the project has no
  // physical unit. Rebuilds the label only when the length changed.
  void SetLength(float length, bool voxelUnits);
  // Queues the bar and its label at the placement M (translation = start,
  // column 0 = bar direction, column 1 = up). Nothing without a label.
  void Draw(const glm::mat4& placement);
  void SetHighContrast(bool on) { m_highContrast = on; }
  bool GetHighContrast() const { return m_highContrast; }
  void Reset();

  // Rounding of a represented length (metres per bar unit) into the shown
  // number and unit; pure, shared with the tests.
  static Value Compute(float length, bool voxelUnits);

  bool HasLabel() const { return m_label != nullptr; }
  const SB::TexturePtr& GetLabel() const { return m_label; }
  const std::string& GetLabelText() const { return m_labelText; }
  float GetValueRatio() const { return m_valueRatio; }
  glm::ivec2 GetLabelSize() const { return m_labelSize; }
  int GetLabelBuildCount() const { return m_labelBuilds; }

 private:
  GeometryRenderer* m_renderer;
  std::unique_ptr<LabelTextureFactory> m_labelCache;
  std::optional<float> m_lastLength;
  float m_valueRatio = 1.0f;
  glm::ivec2 m_labelSize{0, 0};
  SB::TexturePtr m_label;
  std::string m_labelText;
  bool m_highContrast = false;
  int m_labelBuilds = 0;
  bool m_cacheReady = false;
};
