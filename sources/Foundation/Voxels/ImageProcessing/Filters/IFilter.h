#pragma once
// An image filter of the automatic annotation: set its inputs, then Apply
// runs it and returns its result raster. The asynchronous operations are
// not implemented by any filter; calling one is a programming error (an
// assertion) and does nothing.
#include <memory>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBAssert.h"

class IFilter {
 public:
  // `threshold`: a normalised intensity in [1/255, 1].
  IFilter(const glm::vec3& voxelSize, float threshold)
      : m_voxelSize(voxelSize), m_threshold(threshold) {}
  virtual ~IFilter() = default;
  virtual std::shared_ptr<Raster> Apply() = 0;
  virtual void StartAsync() { VLASSERT(false, "No async implemented"); }
  virtual bool IsAsyncDone() {
    VLASSERT(false, "No asyc implemented");
    return false;
  }
  virtual void FinishAsync() { VLASSERT(false, "No async implemented"); }

  const glm::vec3& GetVoxelSize() const { return m_voxelSize; }
  float GetThreshold() const { return m_threshold; }

 protected:
  glm::vec3 m_voxelSize;
  float m_threshold;
};
