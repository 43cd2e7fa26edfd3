#pragma once
// Whoever shows the progress of a library's long work (an export, an
// unpacking) to the user: the room's progress bar in the engine. The
// libraries call it on the engine thread only, through main-thread tasks.

#include <string>

class ProgressOwner {
 public:
  virtual ~ProgressOwner() = default;
  virtual void OpenProgressBar(std::string caption) = 0;
  virtual void UpdateProgressBar(float fraction) = 0;
  virtual void CloseProgressBar() = 0;
};
