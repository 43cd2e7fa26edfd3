/*
 * Turns the general voice commands into changes of configuration, room, podium and menus. OnEvent
 * acts on the command number and afterwards rebuilds the settings menu if that is the front state.
 * The switch handlers read the switch word, answer with a hint when it is empty, and invert the
 * current value for "toggle". That value lives in ConfigManager, the room, the podium or, during a
 * multiplayer session, the shared world state; the class keeps no copy, so each command starts
 * from a fresh reading.
 */
#include "SphinxVoiceController/VoiceCommandHandlers/GeneralVoiceCommandHandler.h"

#include <memory>

#include <boost/regex.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "InteractiveObject/InteractiveCuboidDualTransformation.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/ConfigMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "PresenterStudio/ConfettiManager.h"
#include "PresenterStudio/Podium.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SphinxVoiceController/VoiceCommandHandlers/HandlerWords.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"
#include "StateSync/WorldState.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace VoiceCmd {

namespace {

// The pattern has to cover the whole text, so extra words before or after it make the match fail.
bool GeneralWholeMatch(const std::string& text, const char* pattern) {
  return boost::regex_match(text, boost::regex(pattern));
}

bool GeneralContains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

const char* GeneralOnOff(bool on) { return on ? "on" : "off"; }

void GeneralMarkCutMenusDirty(Core* core) {
  VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
  if (std::shared_ptr<CutPlaneManager> cuts = project ? project->GetCutPlaneManager() : nullptr)
    cuts->SetAreMenusDirty({true, true});
}

}  // namespace

GeneralVoiceCommandHandler::GeneralVoiceCommandHandler(Core* core)
    : VoiceCommandHandler(core, GetGeneralCommands()) {}

// Goes through the table from the top and stops at the first row that fits. For example,
// "subtitles" contains "subtitle" and gives "enableSubtitles" and "Subtitles". When no row fits,
// key and name keep what the caller had in them.
bool GeneralVoiceCommandHandler::FindNamedSetting(const std::string& spoken, std::string& key,
                                                  std::string& name) {
  struct Row {
    int test;  // 0 contains, 1 matches the whole name, 2 found anywhere
    const char* text;
    const char* key;
    const char* name;
  };
  // Order matters: a spoken name that contains "label" ends at the second row, even if a later
  // pattern would fit as well. A new row with a broad text belongs below the narrower ones.
  static const Row rows[] = {
      {0, "subtitle", "enableSubtitles", "Subtitles"},
      {0, "label", "showLabels", "Label Annotations"},
      {0, "bounding box", "showBoundingBox", "Project Bounding Box"},
      {0, "citation", "showCitation", "Citation Panel"},
      {0, "shiny surface", "shinySurfaces", "Shiny Surfaces"},
      {1, "water ?tight roi", "watertight", "Watertight ROI"},
      {1, "render(?:ing)? inside (?:of )(?:surfaces?|mesh(?:es)?)", "renderMeshBackFaces",
       "Render Inside of Surfaces"},
      {1, "segmentation outside of cuts?", "cutplaneMaskInteraction",
       "Segmentation Outside of Cuts"},
      {0, "molecule interaction", "enablePDBInteraction", "Molecule Interaction"},
      {1, "connected component molecule colors?", "pdbChainColoring",
       "Connected Component Molecule Colors"},
      {1, "shading on textured surfaces?", "meshTexLuminanceOn", "Shading on Textured Surfaces"},
      {1, "distance fade|distant data", "distanceFade", "Fade Distant Data"},
      {2, "(tools?|menus?).*in captures?", "RenderToolsForScreenshot", "Tools/Menus in Captures"},
      {0, "demo mode", "demoMode", "Demo Mode"},
  };
  for (const Row& row : rows) {
    // Only tests 1 and 2 read the text as a regular expression; for test 0 it is a literal part of
    // the spoken name.
    const bool fits = row.test == 0   ? GeneralContains(spoken, row.text)
                      : row.test == 1 ? GeneralWholeMatch(spoken, row.text)
                                      : boost::regex_search(spoken, boost::regex(row.text));
    if (fits) {
      key = row.key;
      name = row.name;
      return true;
    }
  }
  return false;
}

void GeneralVoiceCommandHandler::OnEvent(const VoiceCommandEvent& event) {
  switch (event.command) {
    case VC_TOGGLE_SETTING:
    case VC_TRACE_SETTING:
    case VC_MESH_CUTS:
    case VC_VOXEL_INTERPOLATION:
    case VC_SCALE_BAR: HandleSettingSwitch(event); break;
    case VC_COLOR_BLIND_MODE: HandleColorBlindMode(event); break;
    case VC_RESET_ROOM: HandleResetRoom(); break;
    case VC_ROOM: HandleRoom(event); break;
    case VC_SHOW_COMMANDS: HandleShowCommands(); break;
    case VC_CONFETTI:
      if (ConfettiManager* confetti = m_core ? m_core->GetConfettiManager() : nullptr)
        confetti->Celebrate();
      break;
    case VC_PODIUM: HandlePodium(event); break;
    default: break;
  }
  // Whichever handler acted, the settings menu in front shows the new values.
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  // A command that no case above handles still gets here, because the default case only leaves the
  // switch.
  if (IState* front = menus ? menus->GetFrontState() : nullptr)
    if (front->GetMenuID() == IState::MENU_CONFIG)
      if (auto* config = dynamic_cast<ConfigMenuState*>(front)) config->BuildPages();
}

// Works in two stages. The switch picks the configuration key and the message texts for the
// command; the code after it reads, compares and writes the value in the same way for all of them.
// A new setting command therefore needs its own case here and one in OnEvent.
void GeneralVoiceCommandHandler::HandleSettingSwitch(const VoiceCommandEvent& event) {
  const std::string word = ArgumentWord(event, ARG_SWITCH);
  std::string key;
  std::string name;
  std::string missingHint;
  std::string already;
  std::string confirmation;
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  switch (event.command) {
    case VC_TOGGLE_SETTING:
    case VC_TRACE_SETTING: {
      const bool trace = event.command == VC_TRACE_SETTING;
      const std::string spoken = ArgumentWord(event, trace ? ARG_TRACE_SETTING : ARG_SETTING_NAME);
      // Tested here and not with the others below, because the hint is built from the spoken name.
      if (word.empty()) {
        ShowNotUnderstood("Turn off " + spoken);
        return;
      }
      if (trace) {
        // A search, not a whole match, so "cut" anywhere in the spoken name selects the trace cuts
        // before the colour pattern is tried.
        if (boost::regex_search(spoken, boost::regex("cuts?|cutting"))) {
          key = "cutSWC";
          name = "Trace Cuts";
          // Runs before the value is compared, so the cut menus are marked even when the setting
          // already has the wanted value.
          GeneralMarkCutMenusDirty(m_core);
        } else if (boost::regex_search(
                       spoken, boost::regex("connected component trac(?:ing|es?) colors?"))) {
          key = "componentColoring";
          name = "Connected Component Tracing Colors";
        } else {
          // An unknown trace setting ends without a message, as an unknown named setting does
          // below.
          return;
        }
      } else {
        if (!FindNamedSetting(spoken, key, name)) return;
        // The label menus need marking as well, since the label manager is not otherwise told of
        // the change here.
        if (key == "showLabels" && project)
          if (std::shared_ptr<LabelManager> labels = project->GetLabelManager())
            labels->SetAreMenusDirty({true, true});
      }
      // Both texts end in a space because the state is appended later: "Subtitles already enabled"
      // or "Subtitles turned on".
      already = name + " already ";
      confirmation = name + " turned ";
      break;
    }
    case VC_MESH_CUTS:
      key = "cutMesh";
      missingHint = "Turn off mesh cuts";
      already = "Mesh cuts already ";
      confirmation = "Mesh cuts turned ";
      break;
    case VC_VOXEL_INTERPOLATION:
      key = "interpolateVoxels";
      missingHint = "Turn off voxel interpolation";
      already = "Voxel Interpolation already ";
      confirmation = "Voxel Interpolation turned ";
      break;
    case VC_SCALE_BAR:
      key = "scaleBar";
      missingHint = "Turn off 3D scale bar";
      already = "Scale bar already ";
      confirmation = "3D Scale Bar turned ";
      break;
    default: return;
  }
  // Reached with an empty word only by the three commands that set missingHint; the named and
  // trace settings have returned by now.
  if (word.empty()) {
    ShowNotUnderstood(missingHint);
    return;
  }
  const bool current = ConfigManager::GetBoolVariable(key.c_str());
  const bool on = IsEnableWord(word);
  bool next = on;
  // IsEnableWord is false for "toggle", so this case must come before the comparison. With the
  // setting off, "toggle" gives next = true; without this branch, on = false would equal current
  // and the answer would be "disabled".
  if (word == "toggle") {
    next = !current;
  } else if (current == on) {
    // Returning here keeps a repeated command from saving the configuration and running the
    // callback again.
    ShowMessage(already + (on ? "enabled" : "disabled"));
    return;
  }
  // The setter saves the configuration and calls the changed callback.
  ConfigManager::SetBoolVariable(key.c_str(), next);
  // Mesh cuts also go to the multiplayer client and the cut menus, which the other settings do not
  // need here.
  if (event.command == VC_MESH_CUTS) {
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
      client->UpdateCutMeshes(next);
    ShowMessage(confirmation + GeneralOnOff(next));
    GeneralMarkCutMenusDirty(m_core);
    return;
  }
  // The setting is stored first and stays stored even if ShowScaleBar returns early for lack of a
  // project or because of a session.
  if (event.command == VC_SCALE_BAR) ShowScaleBar(next);
  ShowMessage(confirmation + GeneralOnOff(next));
}

// Brings the bar object in the scene in line with the setting that the caller has just stored.
void GeneralVoiceCommandHandler::ShowScaleBar(bool on) {
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  // In a session the bar follows the shared state, not this command.
  if (!project || (client && client->GetState() == MultiplayerClient::Connected)) return;
  std::shared_ptr<MeasuringToolManager> measuring = project->GetMeasuringToolManager();
  ObjectScene* scene = m_core->GetObjectScene();
  if (!measuring || !scene) return;
  if (on) {
    // The reset comes before the bar is fetched, so the object added is the one that exists after
    // it; it may still be null, hence the test.
    measuring->ResetScaleBar();
    if (measuring->GetScaleBar()) scene->AddObject(measuring->GetScaleBar(), "Default");
  } else if (measuring->GetScaleBar()) {
    // Has to name the same group, "Default", that the bar was added to.
    scene->RemoveObject(measuring->GetScaleBar(), "Default");
  }
}

// Unlike the other switches, this one does not compare with the current value: "on" while the mode
// is on writes the setting and the channel colours again.
void GeneralVoiceCommandHandler::HandleColorBlindMode(const VoiceCommandEvent& event) {
  const std::string word = ArgumentWord(event, ARG_SWITCH);
  if (word.empty()) {
    ShowMessage("Turn on color blind mode");
    return;
  }
  const bool current = ConfigManager::GetBoolVariable("useColorBlindMode");
  const bool next = word == "toggle" ? !current : IsEnableWord(word);
  ConfigManager::SetBoolVariable("useColorBlindMode", next);
  VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
  // The setting is already stored by now; only the recolouring depends on a project with at least
  // two channels.
  if (!project || project->GetChannelCount() <= 1) return;
  using C = VoxelProject::Colors;
  static const C blind[4] = {C::VIOLET, C::YELLOW, C::LIGHT_BLUE, C::BLUE};
  // Turning the mode off assigns this fixed row. Colours chosen for the channels before the mode
  // was turned on are not remembered and do not come back.
  static const C usual[4] = {C::RED, C::GREEN, C::BLUE, C::VIOLET};
  for (int channel = 0; channel < 4; ++channel)
    project->SetColorIdForChannel(channel, next ? blind[channel] : usual[channel]);
}

// Answers only when the word is missing or the room is already in the wanted state; a real change
// is made without a message.
void GeneralVoiceCommandHandler::HandleRoom(const VoiceCommandEvent& event) {
  const std::string word = ArgumentWord(event, ARG_SWITCH);
  if (word.empty()) {
    ShowNotUnderstood("Turn off the room");
    return;
  }
  RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
  if (!room) return;
  MultiplayerClient* client = m_core->GetMultiplayerClient();
  StateSync::WorldState* world = m_core->GetWorldState();
  const bool inSession = client && client->GetState() == MultiplayerClient::Connected && world;
  // While connected, the shared state decides what counts as current, so "toggle" inverts what the
  // session has, even if the local room differs.
  const bool current = inSession ? world->GetSharedIsRoomOn() : room->GetRoomVisibilityState();
  const bool on = IsEnableWord(word);
  bool next = on;
  if (word == "toggle") {
    next = !current;
  } else if (current == on) {
    ShowMessage(std::string("Already ") + (on ? "showing" : "hiding") + " room");
    return;
  }
  room->SetRoomVisibleState(next);
  // Sent whenever a client exists, connected or not; the connection only affected which state was
  // read above.
  if (client) client->UpdateIsRoomOn(next);
}

// Follows the same course as the room switch, but with the podium's own visibility as the only
// state and no message to the multiplayer client.
void GeneralVoiceCommandHandler::HandlePodium(const VoiceCommandEvent& event) {
  const std::string word = ArgumentWord(event, ARG_SWITCH);
  if (word.empty()) {
    ShowMessage("Turn off podium");
    return;
  }
  Podium* podium = m_core ? m_core->GetPodium() : nullptr;
  if (!podium) return;
  const bool current = podium->GetVisible();
  const bool on = IsEnableWord(word);
  if (word == "toggle")
    podium->SetVisible(!current);
  else if (current == on)
    ShowMessage(std::string("Podium already ") + (on ? "enabled" : "disabled"));
  else
    podium->SetVisible(on);
}

// Resets the project, the attached project and the key-frame camera independently, so one that is
// absent does not stop the rest. The message appears even if none of them exists.
void GeneralVoiceCommandHandler::HandleResetRoom() {
  if (!m_core) return;
  if (BaseProject* project = m_core->GetProject()) project->ResetPositionInRoom();
  if (VoxelProject* attached = m_core->GetAttachedProject()) attached->ResetPositionInRoom();
  if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
    keyFrames->ResetCameraTransformation();
  ShowMessage("Room reset");
}

void GeneralVoiceCommandHandler::HandleShowCommands() {
  MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
  SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr;
  if (!menus || !events) return;
  // The menu is opened before the front state is read; read earlier, it would not reflect the menu
  // just opened.
  if (!menus->IsMenuOpen()) menus->OnMenuButton();
  IState* front = menus->GetFrontState();
  VirtualDisplay* display = m_core->GetVirtualDisplay();
  // Help counts as shown only if its state is in front and view 0 of the virtual display is
  // visible.
  const bool helpShown =
      front && front->GetMenuID() == IState::MENU_HELP && display && display->IsViewVisible(0);
  auto& channel = events->GetChannel<SB::BasicEvents::GUIAction>();
  // The "tutorials" action goes out first and only when help is not up yet; the commands tab is
  // requested after it in either case.
  if (!helpShown) {
    SB::BasicEvents::GUIAction tutorials;
    tutorials.action = "tutorials";
    channel.Dispatch(tutorials, 2);
  }
  SB::BasicEvents::GUIAction commands;
  commands.action = "button_commandsTab";
  channel.Dispatch(commands, 1);
}

}  // namespace VoiceCmd
