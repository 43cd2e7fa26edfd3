#pragma once
// The editable transfer function of a volume: colour and opacity control
// points and the 1 x 255 RGBA8 raster built from them, which can stand in for
// a colour palette (texture unit 5).
//
// Engine thread only (BindTexture issues GL calls; the rest touches no GL).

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

  // No points, not editing, a zero-filled raster.
  TransferFunction();
  // Copies the points and builds the raster from them.
  TransferFunction(const std::vector<ColorPoint>& colors,
                   const std::vector<OpacityPoint>& opacities);
  // Copies take the points, the flag and the raster, but not the texture:
  // each function keeps a texture of its own, made on its first BindTexture.
  TransferFunction(const TransferFunction& other);
  TransferFunction& operator=(const TransferFunction& other);
  ~TransferFunction();

  // Point edits; each ends with ComputeRaster. An index that is not below
  // the size of its list changes nothing (the raster is still recomputed).
  // AddColorPoint appends the point (1.0, colour).
  void AddColorPoint(const glm::vec3& color);
  void AddOpacityPoint(float opacity, float position);
  void RemoveColorPoint(int index);
  void RemoveOpacityPoint(int index);
  void SetColorPointColor(int index, const glm::vec3& color);
  void SetColorPointPosition(int index, float position);
  void SetOpacityPointOpacity(int index, float opacity);
  void SetOpacityPointPosition(int index, float position);

  // Replaces both lists and rebuilds; ignored while the user is editing
  // (shared settings arriving must not overwrite a function being edited).
  void SetPoints(const std::vector<ColorPoint>& colors, const std::vector<OpacityPoint>& opacities);
  void SetLocked(bool locked) { m_isEditing = locked; }
  bool IsLocked() const { return m_isEditing; }

  // Bakes the points into a new raster (see the .cpp for the interpolation
  // rule); copies of the raster taken before keep their texels.
  void ComputeRaster();
  void Rebuild() { ComputeRaster(); }
  // Blending on (source alpha, one minus source alpha); the raster uploaded
  // to this function's texture on unit 5 (GL_RGBA8, 1 x 255, linear,
  // clamped), made on the first call and updated in place after; unit 0
  // active again. The texture is deleted with the function.
  void BindTexture();
  void Apply() { BindTexture(); }

  std::vector<ColorPoint> GetColorPoints() const { return m_colors; }
  std::vector<OpacityPoint> GetOpacityPoints() const { return m_opacities; }
  std::vector<ColorPoint> GetColors() const { return m_colors; }
  std::vector<OpacityPoint> GetOpacities() const { return m_opacities; }
  // Shares the texels until the next ComputeRaster.
  Raster GetRaster() const { return m_raster; }

  // Set by the transfer-function menu while the user holds an opacity point.
  bool m_isEditing = false;

 private:
  Raster m_raster;
  std::vector<ColorPoint> m_colors;
  std::vector<OpacityPoint> m_opacities;
  SB::TexturePtr m_texture;
};
