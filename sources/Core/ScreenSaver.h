#pragma once
// The unattended exhibit mode of a public installation. While exhibit mode
// is on (nobody may teleport away from the exhibit or reach the settings,
// and the main menu lists only the exhibit's projects), 15 seconds without
// a visitor turn the screen saver on: the intro fly-through plays over the
// open project, and every further 38 idle seconds the next exhibit project
// of the volume library opens. The first activity (a head movement in a
// headset, else input to the free-flight camera) turns it off again.
// Exhibit projects are the library entries whose notes hold one of the
// keywords of the setting "exhibitModeKeywords".
//
// The engine runs it for days without anybody watching: every step ends
// (the walk to the next exhibit looks at each library entry at most once)
// and the per-frame step compares a few numbers, nothing more.
//
// Engine thread only.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

class Core;
class Toolchain;

class ScreenSaver {
 public:
  // Below these distances (world units) the head counts as still, while the
  // saver is on and while it is off.
  static constexpr float kHeadMovementWhileOn = 0.05f;
  static constexpr float kHeadMovementWhileOff = 0.005f;
  // Idle seconds before the saver starts, and seconds per exhibit project.
  static constexpr float kIdleSeconds = 15.0f;
  static constexpr float kSecondsPerExhibit = 38.0f;

  // Every collaborator is reached through the core (not owned; may be null,
  // when nothing happens).
  explicit ScreenSaver(Core* core = nullptr);
  ScreenSaver(const ScreenSaver&) = delete;
  ScreenSaver& operator=(const ScreenSaver&) = delete;

  // The engine's tool chain, handed over at start-up (exhibit mode puts its
  // default tools back).
  void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
  const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }

  // On: each hand gets the cut-plane tool and then the transformation tool,
  // and the virtual display's views 2, 4, 3 and 5 are hidden. Off changes
  // only the flag (the engine never turns it off by itself).
  void SetIsExhibitMode(bool on);
  bool GetIsExhibitMode() const { return m_exhibitMode; }
  bool GetIsScreenSaverOn() const { return m_screenSaverOn; }
  float GetIdleTime() const { return m_idleTime; }
  float GetOnTime() const { return m_onTime; }

  // One frame of `dt` seconds (the frame update calls it only in exhibit
  // mode).
  void Update(float dt);
  // How far the head is from where it was at the last activity.
  float GetHeadDistance() const;
  // Opens the exhibit project after the open one in library order (round
  // to the first), then restarts the intro over it; nothing when there is
  // none.
  void OpenNextExhibitProject();

  // The keywords of the setting: split at commas, trimmed; pieces left
  // empty are no keyword. A setting without any keyword gives one empty
  // keyword, which every entry's notes hold.
  static std::vector<std::string> ExhibitKeywords(const std::string& setting);
  // Which entry the walk from the open project (its library name; empty
  // when none is open) comes to next: the first entry after it, round to
  // the beginning, that is an exhibit and whose path `isProject` accepts;
  // -1 when the walk comes back to the open project or to its start. An
  // open project that no entry names counts as passed at once. Each entry
  // is looked at once at most, and `isProject` asked at most once per entry.
  // The entries are views of the library's own (notes may be long: they
  // are searched where they are).
  struct WalkEntry {
    const std::string* name;
    const std::string* path;
    const std::string* notes;
  };
  static int NextExhibitIndex(const std::vector<WalkEntry>& entries, const std::string& openName,
                              const std::vector<std::string>& keywords,
                              const std::function<bool(const std::string&)>& isProject);

 private:
  bool HasActivity() const;
  glm::vec3 HeadPosition() const;
  void TurnOn();
  void TurnOff();

  Core* m_core = nullptr;
  std::shared_ptr<Toolchain> m_toolchain;
  glm::vec3 m_headReference{0.0f};
  float m_onTime = 0.0f;
  float m_idleTime = 0.0f;
  bool m_screenSaverOn = false;
  bool m_exhibitMode = false;
  bool m_headsetWorn = false;
  // The saver is on without a project and has looked for an exhibit once.
  bool m_walkedWithoutProject = false;
  // Lives as long as the saver: a queued step that runs after it is gone
  // finds it expired.
  std::shared_ptr<ScreenSaver*> m_self;
};
