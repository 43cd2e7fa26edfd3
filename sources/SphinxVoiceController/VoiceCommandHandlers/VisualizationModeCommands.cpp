// The render-mode, channel and mask commands of the visualization handler.
#include <memory>
#include <string>

#include <boost/regex.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SphinxVoiceController/VoiceCommandHandlers/HandlerWords.h"
#include "SphinxVoiceController/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"

namespace VoiceCmd {

namespace {

// Pairs the option string that render calls and comparisons use with the wording that answers
// show. Both members point at string literals, so copying the struct is cheap and the pointers
// stay valid for the whole run.
struct VisualizationMode {
  const char* option;
  const char* name;
};

// The mode word to its render option and its name in answers; false for a
// word outside the table.
bool VisualizationModeOf(const std::string& word, VisualizationMode& mode) {
  // Accepts "max projection" and "maximum projection". It is static, so the expression is compiled
  // on the first call only. The other words need an exact match, while this one is searched for
  // inside the word.
  static const boost::regex maximum("max(?:imum)? projection");
  if (word == "absorption") {
    // The spoken name and the option name differ here: "absorption" drives the EMISSION option,
    // and only the answer says Absorption.
    mode = {"EMISSION", "Absorption"};
  } else if (boost::regex_search(word, maximum)) {
    mode = {"MAXPROJECTION", "Maximum Projection"};
  } else if (word == "surface") {
    mode = {"SURFACE", "Surface"};
  } else if (word == "average") {
    mode = {"AVERAGE", "Average"};
  } else if (word == "gradient map") {
    mode = {"GRAD", "Gradient Map"};
  } else if (word == "value map") {
    mode = {"COLORMAP", "Value Map"};
  } else if (word == "depth map") {
    mode = {"ZMAP", "Depth Map"};
  } else {
    // The out parameter is left untouched on this path, so a caller must test the result before
    // reading the mode.
    return false;
  }
  return true;
}

// Looks for an option by exact name among those the render lists, whether or not it is enabled. A
// null render counts as having none, so the caller can pass the result of a render lookup
// unchecked.
bool VisualizationRenderHasOption(RenderSchemes::Render* render, const std::string& option) {
  if (!render) return false;
  for (const RenderSchemes::Render::Option& o : render->GetOptions())
    if (o.name == option) return true;
  return false;
}

const char* VisualizationOnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

// ---- Render modes ----

void VisualizationVoiceCommandHandler::HandleRenderMode(const VoiceCommandEvent& event) {
  // RequireProject returns true when the command must stop, and it has already shown the message
  // by then. Past this line m_core and the current project are both non-null.
  if (RequireProject()) return;
  VoxelProject* project = m_core->GetCurrentProject();
  // A project whose renderer has gone cannot show a mode: as if none were open.
  if (project->GetDVR().expired()) {
    ShowMessage("Open a project to change a visualization setting");
    return;
  }
  const std::string action = ArgumentWord(event, ARG_SWITCH_NO_SHOW);
  const std::string word = ArgumentWord(event, ARG_RENDER_MODE);
  if (action.empty()) {
    ShowNotUnderstood("Turn on " + word);
    return;
  }
  // Both pointers start as null. The failed lookup has to return before the strings below are
  // built, because a std::string may not be constructed from a null pointer.
  VisualizationMode mode{};
  if (!VisualizationModeOf(word, mode)) {
    Print(LOG_ERROR, "Invalid render mode. We should not be here");
    return;
  }
  const std::string option = mode.option;
  const std::string name = mode.name;
  const bool toggle = action == "toggle";
  bool on = IsEnableWord(action);
  // Average has no switch of its own: it is what remains when absorption and maximum projection
  // are off. Leaving it means choosing another mode, so a request to turn it off is refused.
  if (option == "AVERAGE" && !on) {
    ShowMessage(name + " is a default setting and it can't be turned off");
    return;
  }
  NarrationPlayer* narration = m_core->GetNarrationPlayer();
  // During narration playback the command is dropped without an answer, before anything in the
  // render is changed. Any other narration state lets it go on.
  if (narration && narration->GetState() == NarrationPlayer::Playing) return;

  RenderSchemes* schemes = project->GetRenderSchemes();
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  if (!render) {
    ReportMissingRecord(option, name);
    return;
  }
  // The state is read from the render in front now, not from the one the mode may switch to. A
  // toggle inverts it, while an explicit on or off that matches it ends here with an "already"
  // answer and no key frame.
  const bool current = render->IsOptionEnabled(option);
  if (toggle) {
    on = !current;
  } else if (on == current) {
    ShowMessage(name + (on ? " already enabled" : " already disabled"));
    return;
  }
  // Value map and depth map are switched on whichever render is current, unlike the other modes,
  // which first activate render 0 or 1. Both are refused in either direction while COLORRGB is
  // enabled.
  const bool valueOrDepth = option == "COLORMAP" || option == "ZMAP";
  if (valueOrDepth && render->IsOptionEnabled("COLORRGB")) {
    ShowMessage(name + " is disabled for multichannel datasets");
    return;
  }
  if (schemes->GetCurrentRenderID() == 1 && option == "GRAD") {
    ShowMessage("Gradient Map is disabled in Surface Render Mode");
    return;
  }
  // An option the render it needs does not have would leave the render as it
  // was while the answer said otherwise: refused before anything moves.
  const bool onRenderZero = option == "EMISSION" || option == "MAXPROJECTION" || option == "GRAD";
  // This is the render that will receive the option: the current one for the two maps, render 0
  // for absorption, maximum projection and gradient map. Surface and average only select a render,
  // so they have no target and are checked by render count instead.
  RenderSchemes::Render* target = valueOrDepth   ? render
                                  : onRenderZero ? schemes->GetRender(0)
                                                 : nullptr;
  if (on && (valueOrDepth || onRenderZero) && !VisualizationRenderHasOption(target, option)) {
    ReportMissingRecord(option, name);
    return;
  }
  // Renders are addressed from zero. Surface activates render 1 and so needs at least two of them;
  // average activates render 0 and needs one.
  if ((option == "SURFACE" && schemes->GetRenderCount() < 2) ||
      (option == "AVERAGE" && schemes->GetRenderCount() < 1)) {
    ReportMissingRecord(option, name);
    return;
  }

  // Both flags must be read before ActivateRender, since afterwards the current render may be a
  // different one with its own settings. They are written back once the switch is done.
  const bool roi = render->IsOptionEnabled("ROI");
  const bool cutPlane = render->IsOptionEnabled("CUT_PLANE");
  if (option == "SURFACE") {
    schemes->ActivateRender(1, false);
  } else if (option == "AVERAGE") {
    schemes->ActivateRender(0, false);
    // Average is reached by clearing the two competing projection options on render 0. Activating
    // that render alone would leave an earlier absorption or maximum projection in effect.
    if (RenderSchemes::Render* now = schemes->GetCurrentRender()) {
      now->EnableOption("EMISSION", false, true);
      now->EnableOption("MAXPROJECTION", false, true);
    }
  } else if (valueOrDepth) {
    render->EnableOption(option, on, true);
  } else {
    schemes->ActivateRender(0, false);
    if (RenderSchemes::Render* now = schemes->GetCurrentRender())
      now->EnableOption(option, on, true);
  }
  // Fetched again because the earlier pointer may refer to the render that was just left.
  // Everything below must act on the one now in front.
  RenderSchemes::Render* now = schemes->GetCurrentRender();
  if (now) {
    // The region of interest and the cut plane survive a change of render.
    now->EnableOption("ROI", roi, false);
    now->EnableOption("CUT_PLANE", cutPlane, false);
  }

  // Peers are told only after the options are final, because the variant number is read from the
  // render at this point. Sent earlier, it would describe the previous mode.
  if (MultiplayerClient* client = m_core->GetMultiplayerClient(); client && now) {
    int id = schemes->GetCurrentRenderID();
    // Render 0 is announced as 100 when the project saves the V2 preset; without that setting it
    // goes out as 0. Render 1 is sent as 1 in both cases.
    if (id == 0 && project->GetSaveV2Preset()) id = 100;
    const int variant = now->GetActiveVariant();
    // An attached project reports through its own pair of calls, so the same two numbers reach the
    // attached shader state and not the main one.
    if (project->GetIsAttached()) {
      client->UpdateAttachedShaderVariant(variant);
      client->UpdateAttachedShaderRenderID(id);
    } else {
      client->UpdateShaderVariant(variant);
      client->UpdateShaderRenderID(id);
    }
  }
  // Every refusal above returns before this line, so only a command that was carried through can
  // add a key frame.
  CaptureKeyFrame();
  ShowMessage(name + (on ? " enabled" : " disabled"));
}

// ---- Channels ----

void VisualizationVoiceCommandHandler::HandleChannel(const VoiceCommandEvent& event) {
  if (RequireProject()) return;
  VoxelProject* project = m_core->GetCurrentProject();
  const std::string action = ArgumentWord(event, ARG_SWITCH);
  std::string channelWord = ArgumentWord(event, ARG_CHANNEL);
  if (action.empty() || channelWord.empty()) {
    ShowNotUnderstood("Turn on channel 2");
    return;
  }
  // The word "one" becomes a digit here, ahead of the one-character test below, which would
  // otherwise reject it. The answers then also say "Channel 1".
  if (channelWord == "one") channelWord = "1";
  // The pattern gives one digit 1 to 4; anything else is no channel here.
  const int c = channelWord.size() == 1 && channelWord[0] >= '1' && channelWord[0] <= '4'
                    ? channelWord[0] - '0'
                    : 0;
  const int count = project->GetChannelCount();
  // Rejects both a word that is no channel and a channel the project lacks. With two channels, "3"
  // gives c = 3, which exceeds the count, and the answer quotes 2.
  if (c == 0 || c > count) {
    ShowMessage("This project only has " + std::to_string(count) + " channel");
    return;
  }
  RenderSchemes* schemes = project->GetRenderSchemes();
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  if (!render) {
    ReportMissingRecord("Brightness", "Channel " + channelWord);
    return;
  }
  // Spoken channels count from one and the render's from zero, so channel 2 is index 1 in all the
  // calls below.
  const bool current = render->IsChannelEnabled(c - 1);
  bool turnOn = IsEnableWord(action);
  if (action == "toggle") {
    turnOn = !current;
  } else if (turnOn == current) {
    ShowMessage("Channel " + channelWord + " already " + VisualizationOnOff(turnOn));
    return;
  }
  // Remembered first, so that turning the channel on again restores them.
  if (!turnOn) render->SaveSliderValue(c - 1);
  // Intensity and threshold are switched together, so a channel's two settings don't end up in
  // different states.
  render->ToggleIntensityByChannel(c - 1, turnOn, m_core);
  render->ToggleThresholdByChannel(c - 1, turnOn);
  // The volume menu's channel check boxes follow from its refresh (OnEvent).
  ShowMessage("Channel " + channelWord + " turned " + VisualizationOnOff(turnOn));
}

// ---- Masks ----

void VisualizationVoiceCommandHandler::HandleMaskData(const VoiceCommandEvent& event) {
  if (RequireProject()) return;
  VoxelProject* project = m_core->GetCurrentProject();
  // The lock turns the project's weak reference into a shared one, which keeps the renderer alive
  // until this method returns. An expired renderer gets the same answer as having no project.
  std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
  if (!dvr) {
    ShowMessage("Open a project to change a visualization setting");
    return;
  }
  if (project->GetFrameCount() > 1) {
    ShowMessage("Masks are not enabled for timeseries projects");
    return;
  }
  const std::string action = ArgumentWord(event, ARG_SWITCH);
  if (action.empty()) {
    ShowNotUnderstood("Show masks");
    return;
  }
  // A toggle reads the present state from the renderer, but the change itself goes through the
  // octree. Both objects are therefore needed, and nothing has been altered if the octree turns
  // out to be absent.
  const bool on = action == "toggle" ? !dvr->IsMaskPreviewEnabled() : IsEnableWord(action);
  OctreeDriver* octree = project->GetOctree();
  if (!octree) {
    ReportMissingRecord("mask preview", "Mask data");
    return;
  }
  octree->ToggleMaskPreviewMode(on);
  ShowMessage(std::string("Mask data turned ") + VisualizationOnOff(on));
}

void VisualizationVoiceCommandHandler::HandleMaskDisplayOption(const VoiceCommandEvent& event) {
  if (RequireProject()) return;
  VoxelProject* project = m_core->GetCurrentProject();
  std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
  if (!dvr) {
    ShowMessage("Open a project to change a visualization setting");
    return;
  }
  if (project->GetFrameCount() > 1) {
    ShowMessage("Masks are not enabled for timeseries projects");
    return;
  }
  const std::string action = ArgumentWord(event, ARG_SWITCH);
  const std::string option = ArgumentWord(event, ARG_MASK_OPTION);
  if (action.empty()) {
    ShowNotUnderstood("Turn on " + option);
    return;
  }
  // The toggle word is kept apart from the on or off request because each option below inverts its
  // own current state, which is known only once the option has been identified.
  const bool toggle = action == "toggle";
  const bool asked = IsEnableWord(action);
  // These three options live on the renderer and are shared with peers. The thresholded option
  // further down is a configuration variable and is not sent from here. An option word outside
  // both groups changes nothing and gets no answer.
  if (option == "masked voxels" || option == "unmasked voxels" || option == "mask colors") {
    bool on = asked;
    std::string prefix;
    if (option == "masked voxels") {
      on = toggle ? !dvr->GetShowMaskedVoxels() : asked;
      dvr->SetShowMaskedVoxels(on);
      prefix = "Masked voxels turned ";
    } else if (option == "unmasked voxels") {
      on = toggle ? !dvr->GetShowUnmaskedVoxels() : asked;
      dvr->SetShowUnmaskedVoxels(on);
      prefix = "Unmasked voxels turned ";
    } else {
      on = toggle ? !dvr->GetShowMaskLayer() : asked;
      dvr->SetShowMaskLayer(on);
      prefix = "Mask colors turned ";
    }
    // All three flags are packed into one number, read back after the setter so that it holds the
    // new state. Masked voxels and mask colors shown with unmasked voxels hidden gives 4 + 8 + 32
    // = 44.
    if (MultiplayerClient* client = m_core->GetMultiplayerClient())
      client->UpdateShowHideMasks(4 | (dvr->GetShowMaskedVoxels() ? 8 : 0) |
                                  (dvr->GetShowUnmaskedVoxels() ? 16 : 0) |
                                  (dvr->GetShowMaskLayer() ? 32 : 0));
    ShowMessage(prefix + VisualizationOnOff(on));
  } else if (option == "threshold masks" || option == "thresholded masks") {
    const bool on = toggle ? !ConfigManager::GetBoolVariable("showThresholdedMasks") : asked;
    // The setter saves the configuration and calls the changed callback.
    ConfigManager::SetBoolVariable("showThresholdedMasks", on);
    ShowMessage(std::string("Thresholded masks turned ") + VisualizationOnOff(on));
  }
}

}  // namespace VoiceCmd
