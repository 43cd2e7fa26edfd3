#pragma once
// The editable transfer function of a volume: colour and opacity control
// points and the 1 x 255 RGBA8 raster built from them, which can stand in for
// a colour palette (texture unit 5).
//
// Engine thread only (Apply issues GL calls; the rest touches no GL).

#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBTexture/SBTexture.h"

class TransferFunction {
 public:
  using ColorPoint = std::pair<float, glm::vec3>;  // position, colour (0..1)
  using OpacityPoint = std::pair<float, float>;    // position, opacity (0..1)

  // Rows of the raster: sample i (v = i / 255) lives in row 254 - i.
  static constexpr int kRows = 255;

  // No points, unlocked, a zero-filled raster.
  TransferFunction();
  // Copies the points and builds the raster from them.
  TransferFunction(const std::vector<ColorPoint>& colors,
                   const std::vector<OpacityPoint>& opacities);

  // Replaces both lists and rebuilds; ignored while locked (shared settings
  // arriving must not overwrite a function the user is editing).
  void SetPoints(const std::vector<ColorPoint>& colors, const std::vector<OpacityPoint>& opacities);
  void SetLocked(bool locked) { m_locked = locked; }
  bool IsLocked() const { return m_locked; }

  // Fills the raster from the points (see the .cpp for the interpolation rule).
  void Rebuild();
  // Blending on (source alpha, one minus source alpha); a new 2-D texture on
  // unit 5 holding the raster (GL_RGBA8, linear, clamped); unit 0 active again.
  void Apply();

  std::vector<ColorPoint> GetColors() const { return m_colors; }
  std::vector<OpacityPoint> GetOpacities() const { return m_opacities; }
  const Raster& GetRaster() const { return m_raster; }

 private:
  bool m_locked = false;
  Raster m_raster;
  std::vector<ColorPoint> m_colors;
  std::vector<OpacityPoint> m_opacities;
  // The texture Apply specifies; shared by copies, deleted with the last.
  SB::TexturePtr m_texture;
};
