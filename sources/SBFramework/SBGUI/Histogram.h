#pragma once
// The intensity histogram beside a transfer function (document class
// "Histogram"): the bins go to the widget's program as one uniform array
// ("u_histogram"), which colours them with a colour matrix and masks them by
// an x range; with useRenderSchemes set it also receives the current
// render's brightness, contrast, threshold and window, so that the histogram
// shows what the volume rendering shows.
//
// The registry of render schemes is one pointer shared by every histogram:
// the menu that shows a histogram sets it, and destroying any histogram
// clears it.
//
// Engine thread only (GL).

#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBGUI/GUIWidget.h"

class RenderSchemes;

class Histogram : public GUIWidget {
 public:
  static constexpr int kDefaultBins = 256;

  Histogram();
  ~Histogram() override;

  void Draw(const SB::RenderState& renderState, bool recursive) override;
  // A copy with the same bins and settings.
  GUIWidget* CloneNode() override;

  // Any count; the program receives as many as its array holds.
  void SetValues(const std::vector<glm::vec4>& values) { m_values = values; }
  const std::vector<glm::vec4>& GetValues() const { return m_values; }
  void SetColorMatrix(const glm::mat4& matrix) { m_colourMatrix = matrix; }
  const glm::mat4& GetColorMatrix() const { return m_colourMatrix; }
  void SetChannelSwitch(const glm::vec4& channelSwitch) { m_channelSwitch = channelSwitch; }
  const glm::vec4& GetChannelSwitch() const { return m_channelSwitch; }
  // Stored with the smaller value first.
  void SetXThresholds(const glm::vec2& range);
  const glm::vec2& GetXThresholds() const { return m_xThresholds; }
  void SetUseRenderSchemes(bool use) { m_useRenderSchemes = use; }
  bool GetUseRenderSchemes() const { return m_useRenderSchemes; }

  static void SetRenderSchemes(RenderSchemes* schemes);
  static bool HasRenderSchemes();

 private:
  std::vector<glm::vec4> m_values;
  glm::mat4 m_colourMatrix{1.0f};
  glm::vec4 m_channelSwitch{1.0f};
  glm::vec2 m_xThresholds{0.0f, 1.0f};
  bool m_useRenderSchemes = false;
};
