/*
 * Watches for a user who has gone idle, and while nobody is active shows one exhibit project after
 * another. Update drives it once per call: it first asks HasActivity, then either counts idle time
 * towards TurnOn or, with the saver on, counts the time of the current exhibit towards
 * OpenNextExhibitProject. Head movement is measured against a shared reference position, which is
 * taken anew at both switches and at activity while the saver is off. The next exhibit is chosen
 * by walking the volume library from the open project's entry, filtered by keywords found in the
 * notes, and is opened by restoring a card that carries its name.
 */
#include "Core/ScreenSaver.h"

#include <glm/geometric.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "DataLibraries/VolumeLibrary.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/KeyFrameManager.h"
#include "PresenterStudio/DroneCamera.h"
#include "ProjectFileIO/Project.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBCameraFreeFlightController.h"
#include "SBFramework/SBVR/IVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "cards/CardManager.h"

namespace {

std::string SaverTrimmed(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool SaverIsExhibit(const std::string& notes, const std::vector<std::string>& keywords) {
  for (const std::string& keyword : keywords)
    if (notes.find(keyword) != std::string::npos) return true;
  return false;
}

// An exception from building the path or from the check counts as "not a project", so one bad
// entry does not end the walk.
bool SaverIsProjectPath(const std::string& path) {
  try {
    return ProjectIO::IsAProjectFile(boost::filesystem::path(path));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// m_self holds a pointer to this object, not ownership of it. Queued tasks keep a weak reference
// to it, which expires when the saver is destroyed.
ScreenSaver::ScreenSaver(Core* core)
    : m_core(core), m_self(std::make_shared<ScreenSaver*>(this)) {}

// Switching off only clears the flag; the tool selection and the hidden panels stay as they are.
void ScreenSaver::SetIsExhibitMode(bool on) {
  m_exhibitMode = on;
  if (!on) return;
  if (m_toolchain) m_toolchain->SelectExhibitModeTools();
  // The panels a visitor could leave the exhibit through.
  if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
    for (int view : {2, 4, 3, 5}) display->SetViewVisible(view, false);
}

// Without a VR device this answers the origin, so a reference taken the same way gives a distance
// of 0.
glm::vec3 ScreenSaver::HeadPosition() const {
  VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  const std::shared_ptr<SB::VR::IVR> vr = selector ? selector->GetVR() : nullptr;
  return vr ? vr->GetHeadPosition() : glm::vec3(0.0f);
}

float ScreenSaver::GetHeadDistance() const { return glm::distance(HeadPosition(), m_headReference); }

// On a virtual display setup only head movement counts, with a threshold that depends on whether
// the saver is on; otherwise the camera controller's input decides.
bool ScreenSaver::HasActivity() const {
  VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
  if (selector && selector->ShouldUseVirtualDisplay())
    return GetHeadDistance() >
           (m_screenSaverOn ? kHeadMovementWhileOn : kHeadMovementWhileOff);
  const SB::CameraFreeFlightController* controller =
      m_core ? m_core->GetCameraController() : nullptr;
  return controller && controller->HasInput();
}

void ScreenSaver::TurnOff() {
  // The movement that ended the saver becomes the new zero point; with the old reference it would
  // still count towards the next check.
  m_headReference = HeadPosition();
  if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
    keyFrames->SetPlayIntroSequence(false);
  m_onTime = 0.0f;
  m_idleTime = 0.0f;
  m_screenSaverOn = false;
  if (VoxelProject* voxels = BaseProject::ToVoxelProject(m_core->GetProject()))
    voxels->SetFoveated(true);
}

// Uses m_core without a test, as TurnOff does; Update has checked it before calling either.
void ScreenSaver::TurnOn() {
  m_headReference = HeadPosition();
  if (DroneCamera* drone = m_core->GetDroneCamera()) drone->SetDroneEnabled(false);
  BaseProject* project = m_core->GetProject();
  if (project) project->ResetPositionInRoom();
  if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
    keyFrames->SetPlayIntroSequence(true);
  // A project already open gets a full exhibit time before the walk moves on.
  m_onTime = 0.0f;
  m_walkedWithoutProject = false;
  m_screenSaverOn = true;
  if (VoxelProject* voxels = BaseProject::ToVoxelProject(project)) voxels->SetFoveated(false);
  if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) menus->SetIsMenuOpen(false, true);
}

void ScreenSaver::Update(float dt) {
  if (!m_core) return;
  // The camera goes back to its start once each time the headset is put on.
  VRSelector* selector = m_core->GetVRSelector();
  const std::shared_ptr<SB::VR::IVR> vr = selector ? selector->GetVR() : nullptr;
  const bool worn = vr && vr->IsHeadsetMounted();
  if (worn && !m_headsetWorn)
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
      keyFrames->ResetCameraTransformation();
  m_headsetWorn = worn;

  const bool activity = HasActivity();
  if (m_screenSaverOn) {
    if (activity) {
      TurnOff();
      return;
    }
    m_onTime += dt;
    // Without a project the next exhibit opens at once, but a walk that
    // found none is not repeated every frame: the next one waits for the
    // exhibit's time.
    const bool withoutProject = m_core->GetProject() == nullptr;
    if (m_onTime >= kSecondsPerExhibit || (withoutProject && !m_walkedWithoutProject)) {
      m_onTime = 0.0f;
      m_walkedWithoutProject = withoutProject;
      OpenNextExhibitProject();
    } else if (!withoutProject) {
      // With a project open again, the next time there is none the walk starts at once.
      m_walkedWithoutProject = false;
    }
    return;
  }
  if (activity) {
    // The reference moves only on activity, so slow drift while idle adds up until it passes the
    // threshold.
    m_headReference = HeadPosition();
    m_idleTime = 0.0f;
    return;
  }
  m_idleTime += dt;
  if (m_idleTime >= kIdleSeconds) TurnOn();
}

// Splits at commas and trims each piece: "a, ,b," gives "a" and "b".
std::vector<std::string> ScreenSaver::ExhibitKeywords(const std::string& setting) {
  std::vector<std::string> keywords;
  size_t start = 0;
  while (start <= setting.size()) {
    size_t end = setting.find(',', start);
    if (end == std::string::npos) end = setting.size();
    std::string keyword = SaverTrimmed(setting.substr(start, end - start));
    // An empty piece (a run of commas, a trailing one) is a separator, not
    // a keyword every project would match.
    if (!keyword.empty()) keywords.push_back(std::move(keyword));
    start = end + 1;
  }
  // With no keyword left, a single empty one is returned. It is found in any notes, so every entry
  // passes the filter.
  if (keywords.empty()) keywords.emplace_back();
  return keywords;
}

// Answers the index of the next entry that has a path, matching notes and a project file, or -1.
// With 4 entries and number 2 open, it tries 3, 0 and 1; with none open it tries 0 to 3. An empty
// list takes no step, so the modulo never sees a zero count.
int ScreenSaver::NextExhibitIndex(const std::vector<WalkEntry>& entries,
                                  const std::string& openName,
                                  const std::vector<std::string>& keywords,
                                  const std::function<bool(const std::string&)>& isProject) {
  const int count = static_cast<int>(entries.size());
  // The walk starts after the open project's entry; with none open, or one
  // the library does not name, from the first entry. It stops before it
  // would come back to where it started.
  int open = -1;
  if (!openName.empty())
    for (int i = 0; i < count && open < 0; ++i)
      if (*entries[static_cast<size_t>(i)].name == openName) open = i;
  const int first = open + 1;
  const int steps = open < 0 ? count : count - 1;
  for (int step = 0; step < steps; ++step) {
    const WalkEntry& entry = entries[static_cast<size_t>((first + step) % count)];
    if (entry.path->empty() || !SaverIsExhibit(*entry.notes, keywords)) continue;
    if (isProject(*entry.path)) return (first + step) % count;
  }
  return -1;
}

void ScreenSaver::OpenNextExhibitProject() {
  if (!m_core) return;
  VolumeLibrary* library = m_core->GetVolumeLibrary();
  CardManager* cards = m_core->GetCardManager();
  if (!library || !cards) return;
  BaseProject* project = m_core->GetProject();
  const std::string openName = project ? project->GetProjectName() : std::string();
  const std::vector<std::string> keywords =
      ExhibitKeywords(ConfigManager::GetStringVariable("exhibitModeKeywords"));
  // Views of the library's entries: their notes may be long.
  std::vector<WalkEntry> entries;
  // The pointers refer to the library's own entries, so they must not be used once the library
  // changes; the chosen name is copied into the card before the restore starts.
  library->VisitEntries([&entries](const VolumeLibrary::LibraryEntry& entry) {
    entries.push_back({&entry.name, &entry.path, &entry.notes});
  });
  const int next = NextExhibitIndex(entries, openName, keywords, SaverIsProjectPath);
  if (next < 0) return;

  CardRecord card;
  card.m_projectName = *entries[static_cast<size_t>(next)].name;
  cards->RestoreState(card, false, false);
  // After the restore (queued before it): the new project in its place and
  // the intro over it. A saver gone by then does nothing.
  std::weak_ptr<ScreenSaver*> self = m_self;
  TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([self] {
    const std::shared_ptr<ScreenSaver*> saver = self.lock();
    if (!saver || !(*saver)->m_core) return;
    Core* core = (*saver)->m_core;
    if (BaseProject* opened = core->GetProject()) opened->ResetPositionInRoom();
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
      keyFrames->SetPlayIntroSequence(true);
  }));
}
