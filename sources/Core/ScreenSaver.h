#pragma once
// The unattended modes of a public installation. Only the two flags are
// here so far: exhibit mode (nobody may teleport away from the exhibit or
// reach the settings, and the main menu lists only the exhibit's projects)
// and whether the screen saver runs; the idle timer and its attract loop
// come with the screen-saver work.
//
// Engine thread only.

#include <memory>
#include <utility>

class Toolchain;

class ScreenSaver {
 public:
  ScreenSaver() = default;
  ScreenSaver(const ScreenSaver&) = delete;
  ScreenSaver& operator=(const ScreenSaver&) = delete;

  bool GetIsExhibitMode() const { return m_exhibitMode; }
  void SetIsExhibitMode(bool on) { m_exhibitMode = on; }
  bool GetIsScreenSaverOn() const { return m_screenSaverOn; }
  void SetIsScreenSaverOn(bool on) { m_screenSaverOn = on; }
  // The engine's tool chain, handed over at start-up (the exhibit reset
  // puts its default tools back).
  void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
  const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }

 private:
  std::shared_ptr<Toolchain> m_toolchain;
  bool m_exhibitMode = false;
  bool m_screenSaverOn = false;
};
