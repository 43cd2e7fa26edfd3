#pragma once
// The unattended modes of a public installation. Only the exhibit flag is
// here so far (in exhibit mode nobody may teleport away from the exhibit);
// the idle timer and its attract loop come with the screen-saver work.
//
// Engine thread only.

class ScreenSaver {
 public:
  ScreenSaver() = default;
  ScreenSaver(const ScreenSaver&) = delete;
  ScreenSaver& operator=(const ScreenSaver&) = delete;

  bool GetIsExhibitMode() const { return m_exhibitMode; }
  void SetIsExhibitMode(bool on) { m_exhibitMode = on; }

 private:
  bool m_exhibitMode = false;
};
