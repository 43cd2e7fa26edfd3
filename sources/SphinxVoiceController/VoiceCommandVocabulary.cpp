#include "SphinxVoiceController/VoiceCommandVocabulary.h"

#include <algorithm>

namespace VoiceCmd {

namespace {

// The boolean settings by their spoken names: command 0 captures the
// "tools|menus" group, argument 14 does not, so that its group 1 is the
// whole name.
#define VOICE_SETTING_NAMES_HEAD                                                          \
  "subtitles?|labels?|bounding box|citations?|shiny surfaces?|water ?tight roi|"          \
  "render(?:ing)? inside (?:of )(?:surfaces?|mesh(?:es)?)|segmentation outside of cuts?|" \
  "connected component molecule colors?|molecule interaction|"                            \
  "shading on textured surfaces?|distance fade|distant data|"

const char* const kVocabularyArgumentPatterns[kArgumentPatternCount + 1] = {
    nullptr,
    R"((?: |^)(toggle|off|on|show|hide|enable|disable|use)(?: |$|\.))",
    R"((?: |^)(toggle|off|on|enable|disable|use)(?: |$))",
    R"((?: |^)(up|down|increase|decrease)(?: |$|\.))",
    R"(channel ([1-4]|one)(?: |$|\.))",
    R"((?<!channel) ([0-9]+\.?[0-9]*)(?: |$|\.))",
    R"((?<!channel) ([0-9]+\.?[0-9]*)(?:%| percent)(?: |$|\.))",
    R"((?: |^)(lower|upper|(?:min|max)(?:imum)?)(?: |$|\.))",
    R"((?: |^)(global|channel [1-4])(?: |$|\.))",
    R"((?: |^)(absorption|max(?:imum)? projection|surface|average|(?:gradient|value|depth) map)(?: |$|\.))",
    R"((?: |^)(threshold|window)(?: |$|\.))",
    R"((?: |^)(brightness|contrast|quality|opacity)(?: |$|\.))",
    R"((?: |^)(masked voxels|unmasked voxels|mask colors|threshold masks|thresholded masks)(?: |$|\.))",
    R"((?: |^)(connected component trac(?:ing|es?) colors?|((trace|swc) (cuts?|cutting)))(?: |$|\.))",
    "(?: |^)(" VOICE_SETTING_NAMES_HEAD "(?:tools?|menus?).*in captures?|demo mode)(?: |$|\\.)",
};

const std::vector<CommandDefinition>& VocabularyCommands() {
  static const std::vector<CommandDefinition> commands = {
      {VC_TOGGLE_SETTING,
       "(" VOICE_SETTING_NAMES_HEAD "(tools?|menus?).*in captures?|demo mode)",
       {ARG_SWITCH, ARG_SETTING_NAME}},
      {VC_MASK_DISPLAY_OPTION,
       "masked voxels|unmasked voxels|mask colors|threshold masks|thresholded masks",
       {ARG_SWITCH, ARG_MASK_OPTION}},
      {VC_MASK_DATA, "masks?|mask data|mask layer", {ARG_SWITCH}},
      {VC_AUTO_ADJUST, "auto(?:matic)?(?:-| )?(window|threshold)", {ARG_WINDOW_THRESHOLD}},
      {VC_SET_SLIDER,
       "set.*(brightness|contrast|quality|opacity)",
       {ARG_SCOPE, ARG_SLIDER, ARG_NUMBER}},
      {VC_SET_WINDOW_THRESHOLD,
       "set.*(threshold|window)",
       {ARG_SCOPE, ARG_BOUND, ARG_WINDOW_THRESHOLD, ARG_NUMBER}},
      {VC_STEP_SLIDER,
       "brightness|contrast|quality|opacity",
       {ARG_DIRECTION, ARG_SLIDER, ARG_SCOPE, ARG_PERCENT}},
      {VC_STEP_WINDOW_THRESHOLD,
       "threshold|window",
       {ARG_DIRECTION, ARG_SCOPE, ARG_BOUND, ARG_WINDOW_THRESHOLD, ARG_PERCENT}},
      {VC_CHANNEL, "channel", {ARG_SWITCH, ARG_CHANNEL}},
      {VC_KEY_FRAMES, "key ?frames?", {ARG_SWITCH}},
      {VC_COUNTING_POINTS, "counting points?", {ARG_SWITCH}},
      {VC_TRACE_SETTING,
       "connected component trac(?:ing|es?) colors?|(trace|swc) (cuts?|cutting)",
       {ARG_SWITCH, ARG_TRACE_SETTING}},
      {VC_TRACES, "traces?|swcs?", {ARG_SWITCH}},
      {VC_MESH_CUTS, "(mesh|surface) (cuts?|cutting)", {ARG_SWITCH}},
      {VC_SURFACES, "mesh|meshes|surfaces", {ARG_SWITCH}},
      {VC_TRACKS, "tracks?|tracking points?", {ARG_SWITCH}},
      {VC_RESET_CUTS, "(reset|remove|delete) (?:the )?(cuts?|cut ?planes?)", {}},
      {VC_CLOSE_PROJECT, "(?:exit|close) (?:the )?project", {}},
      {VC_RENDER_MODE,
       "absorption|max(?:imum)? projection|surface|average|(?:gradient|value|depth) map",
       {ARG_SWITCH_NO_SHOW, ARG_RENDER_MODE}},
      {VC_RESET_ROOM, "(reset) (?:the )?(room)", {}},
      {VC_ROOM, "room", {ARG_SWITCH}},
      {VC_VOXEL_INTERPOLATION, "interpolate voxels?|voxel interpolation", {ARG_SWITCH}},
      {VC_SCALE_BAR, "3d scale ?bar", {ARG_SWITCH}},
      {VC_SHOW_COMMANDS, "show .*commands?|show all|what can i say", {}},
      {VC_CONFETTI, "confetti|celebrate", {}},
      {VC_PODIUM, "podium", {ARG_SWITCH}},
      {VC_COLOR_BLIND_MODE, "color blind", {ARG_SWITCH}},
  };
  return commands;
}

#undef VOICE_SETTING_NAMES_HEAD

}  // namespace

const char* GetArgumentPattern(int argument) {
  if (argument < 1 || argument > kArgumentPatternCount) return nullptr;
  return kVocabularyArgumentPatterns[argument];
}

const std::vector<CommandDefinition>& GetCommandDefinitions() { return VocabularyCommands(); }

const CommandDefinition* GetCommandDefinition(int command) {
  for (const CommandDefinition& definition : VocabularyCommands())
    if (definition.command == command) return &definition;
  return nullptr;
}

const std::vector<int>& GetVisualizationCommands() {
  static const std::vector<int> commands = {8, 5, 4, 1, 2, 19, 3, 7, 6};
  return commands;
}

const std::vector<int>& GetProjectCommands() {
  static const std::vector<int> commands = {10, 14, 12, 15, 9, 17, 18};
  return commands;
}

const std::vector<int>& GetGeneralCommands() {
  static const std::vector<int> commands = {20, 21, 11, 13, 0, 22, 24, 23, 26, 25, 27};
  return commands;
}

std::vector<std::string> GetCommandPhrases() {
  // Words outside the US English dictionary (such as "voxel") are left out:
  // the recogniser could not hear them; so is the scale bar, whose command
  // says "3d", which the recogniser writes as words.
  std::vector<std::string> phrases;
  // Things that are shown or hidden.
  const char* const shown[] = {
      "key frames",       "counting points", "traces",        "the traces",     "meshes",
      "surfaces",         "tracks",          "labels",        "subtitles",      "bounding box",
      "the room",         "the podium",      "citations",     "masks",          "the masks",
      "mask layer",       "mask colors",     "trace cuts",    "the trace cuts", "surface cuts",
      "the surface cuts", "mesh cuts",       "distance fade", "demo mode",      "channel one",
      "channel two",      "channel three",   "channel four",  "threshold masks"};
  const char* const switches[] = {"show",   "hide",    "turn on", "turn off",
                                  "enable", "disable", "toggle"};
  for (const char* what : shown)
    for (const char* word : switches) phrases.push_back(std::string(word) + " " + what);
  // Render modes are switched on, never shown.
  const char* const modes[] = {"max projection", "maximum projection", "absorption", "surface",
                               "average",        "gradient map",       "value map",  "depth map"};
  for (const char* mode : modes)
    for (const char* word : {"turn on", "use", "enable"})
      phrases.push_back(std::string(word) + " " + mode);
  for (const char* phrase : {"reset the room",
                             "reset the cuts",
                             "remove the cuts",
                             "delete the cut planes",
                             "close the project",
                             "exit the project",
                             "show all commands",
                             "show all the commands",
                             "what can i say",
                             "confetti",
                             "celebrate",
                             "auto threshold",
                             "automatic window",
                             "turn on color blind mode",
                             "turn off color blind mode",
                             "turn on shiny surfaces",
                             "turn off shiny surfaces",
                             "increase brightness",
                             "decrease brightness",
                             "increase contrast",
                             "decrease contrast",
                             "increase opacity",
                             "decrease opacity",
                             "increase the threshold",
                             "decrease the threshold",
                             "increase the window",
                             "decrease the window"})
    phrases.push_back(phrase);
  return phrases;
}

std::string MakeCommandGrammar(const std::vector<std::string>& phrases) {
  // Only letters, apostrophes and blanks reach the grammar, so no phrase can
  // change the grammar's own syntax.
  std::string grammar = "#JSGF V1.0;\n\ngrammar commands;\n\npublic <command> =";
  bool first = true;
  for (const std::string& phrase : phrases) {
    std::string clean;
    for (char c : phrase)
      if ((c >= 'a' && c <= 'z') || c == '\'' || c == ' ') clean.push_back(c);
    if (clean.find_first_not_of(' ') == std::string::npos) continue;
    grammar += first ? "\n    " : "\n  | ";
    grammar += clean;
    first = false;
  }
  grammar += ";\n";
  return grammar;
}

}  // namespace VoiceCmd
