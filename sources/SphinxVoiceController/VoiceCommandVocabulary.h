#pragma once
// The words the engine understands as voice commands: numbered command
// patterns that pick the command, numbered argument patterns that pick the
// words a command needs out of the same utterance, which handler registers
// which command, and the spoken phrases the recogniser listens for.
//
// Patterns are Boost.Regex (Perl syntax, case-sensitive) searched anywhere in
// the utterance, which arrives lower-cased and without \ / : * ? " < > | and
// commas; blanks and periods stay. This file holds text only (no regex
// library), so the build-time grammar generator can use it on its own.

#include <string>
#include <vector>

namespace VoiceCmd {

enum ArgumentType : int {
  ARG_TEXT = 0,
  ARG_SWITCH = 1,
  ARG_SWITCH_NO_SHOW = 2,
  ARG_DIRECTION = 3,
  ARG_CHANNEL = 4,
  ARG_NUMBER = 5,
  ARG_PERCENT = 6,
  ARG_BOUND = 7,
  ARG_SCOPE = 8,
  ARG_RENDER_MODE = 9,
  ARG_WINDOW_THRESHOLD = 10,
  ARG_SLIDER = 11,
  ARG_MASK_OPTION = 12,
  ARG_TRACE_SETTING = 13,
  ARG_SETTING_NAME = 14,
};
constexpr int kArgumentPatternCount = 14;

enum CommandType : int {
  VC_TOGGLE_SETTING = 0,
  VC_MASK_DISPLAY_OPTION = 1,
  VC_MASK_DATA = 2,
  VC_AUTO_ADJUST = 3,
  VC_SET_SLIDER = 4,
  VC_SET_WINDOW_THRESHOLD = 5,
  VC_STEP_SLIDER = 6,
  VC_STEP_WINDOW_THRESHOLD = 7,
  VC_CHANNEL = 8,
  VC_KEY_FRAMES = 9,
  VC_COUNTING_POINTS = 10,
  VC_TRACE_SETTING = 11,
  VC_TRACES = 12,
  VC_MESH_CUTS = 13,
  VC_SURFACES = 14,
  VC_TRACKS = 15,
  VC_RESET_CUTS = 17,
  VC_CLOSE_PROJECT = 18,
  VC_RENDER_MODE = 19,
  VC_RESET_ROOM = 20,
  VC_ROOM = 21,
  VC_VOXEL_INTERPOLATION = 22,
  VC_SCALE_BAR = 23,
  VC_SHOW_COMMANDS = 24,
  VC_CONFETTI = 25,
  VC_PODIUM = 26,
  VC_COLOR_BLIND_MODE = 27,
  VC_UNKNOWN = 28,
};

struct CommandDefinition {
  int command;
  const char* pattern;
  std::vector<int> arguments;  // in the order the command reads them
};

// The pattern of argument 1..14; nullptr for any other number.
const char* GetArgumentPattern(int argument);
// The definition of a command number; nullptr for 16, 28 and unknown ones.
const CommandDefinition* GetCommandDefinition(int command);
// Every command, in ascending number.
const std::vector<CommandDefinition>& GetCommandDefinitions();

// The command numbers each handler registers, in its call order.
const std::vector<int>& GetVisualizationCommands();
const std::vector<int>& GetProjectCommands();
const std::vector<int>& GetGeneralCommands();

// The spoken forms the recogniser's grammar is made of: lower-case words of
// the US English dictionary, each phrase one command as users say it.
std::vector<std::string> GetCommandPhrases();
// A JSGF grammar ("commands", public rule <command>) of those phrases. The
// one token kNumberToken in a phrase stands for a spoken number (a whole
// number below a million, optionally "point" and one or two digit words); every other
// character but letters, apostrophes and blanks is dropped.
std::string MakeCommandGrammar(const std::vector<std::string>& phrases);
constexpr const char* kNumberToken = "<number>";

// The utterance with every run of English number words replaced by its
// digits, as the number arguments read them: "forty five" gives "45",
// "three point five" "3.5", "one hundred and twenty" "120", "two thousand
// five hundred" "2500", "forty-five" "45". Other words, blanks and a
// period after a number stay as they are.
std::string SpokenNumbersToDigits(const std::string& text);

}  // namespace VoiceCmd
