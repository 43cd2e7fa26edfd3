#pragma once
// The component that carries grabbed display handles: given a carry record
// it moves the handle with the controller until the drag ends.

#include <glm/mat4x4.hpp>

#include "InteractiveObject/InteractiveObject.h"
#include "Toolchain/Tool.h"

struct CarryRecord {
  int kind = 1;  // 1: carry a display handle
  InteractiveObjectPtr handle;
  glm::mat4 handleTransform{1.0f};
  glm::mat4 grabPose{1.0f};
};

class GrabComponent : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit GrabComponent(Tool* owner = nullptr) : ToolComponent(owner) {}
  virtual void Carry(const CarryRecord& record) { m_carried = record; }
  const CarryRecord& GetCarried() const { return m_carried; }

 private:
  CarryRecord m_carried;
};
