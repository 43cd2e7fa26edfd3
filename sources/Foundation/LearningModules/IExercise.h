#pragma once
// One exercise of a learning module, as the module's states hand the
// controller's buttons to it. The kinds of exercise (a button combination, a
// question, a place to reach ...) derive from it; the base takes no button.
// Engine thread only.

#include <cstdint>
#include <memory>

namespace SB::VR {
class IController;
}

class IExercise {
 public:
  using ControllerPtr = std::shared_ptr<SB::VR::IController>;

  IExercise() = default;
  IExercise(const IExercise&) = delete;
  IExercise& operator=(const IExercise&) = delete;
  virtual ~IExercise() = default;

  // A button of the pressing controller went down or up (the other hand's
  // controller may be empty). True: the exercise took the event, and the
  // tool's components further down the queue do not see it.
  virtual bool OnPress(const ControllerPtr& /*controller*/, const ControllerPtr& /*other*/,
                       uint32_t /*button*/) {
    return false;
  }
  virtual bool OnUnpress(const ControllerPtr& /*controller*/, const ControllerPtr& /*other*/,
                         uint32_t /*button*/) {
    return false;
  }
};
