/*
 * Holds the spoken vocabulary as patterns and phrases, and rewrites spoken numbers as digits.
 * Command patterns pick the command out of a transcribed text, and argument patterns pull out its
 * words. The phrases serve the other direction: they become a grammar of what a recogniser may
 * hear. SpokenNumbersToDigits connects the two, since the grammar has numbers as words while the
 * argument patterns look for digits. A new phrase therefore needs a command pattern that finds it
 * after that rewriting, or it is heard and then not understood.
 */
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

// The index is the argument number, so the order is fixed. Group 1 is the value that gets read, so
// an added group must not capture or must open after it. The blank or text edge around a word
// keeps "on" from being found inside "confetti". In "set the channel 2 threshold to 40" the
// lookbehind passes over the 2 after "channel", and the number is "40".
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

// Rows overlap, and the lowest command number wins, not the first row. "mask colors" also fits the
// mask data pattern, and "set the contrast to 5" also fits the stepping pattern for sliders.
// Before changing a number or widening a pattern, check which other rows the same words reach. The
// order inside an argument list has no effect, as values are stored by argument number.
const std::vector<CommandDefinition>& VocabularyCommands() {
  // Built on the first call and kept until the program ends, so references and pointers into it
  // stay valid.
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
  // Slot 0 holds null too, so 0 and any number out of range give the same answer, which must be
  // tested before a regex is built from it.
  if (argument < 1 || argument > kArgumentPatternCount) return nullptr;
  return kVocabularyArgumentPatterns[argument];
}

const std::vector<CommandDefinition>& GetCommandDefinitions() { return VocabularyCommands(); }

// The pointer leads into the shared table, so the caller must not free it; a number that no row
// has gives null.
const CommandDefinition* GetCommandDefinition(int command) {
  for (const CommandDefinition& definition : VocabularyCommands())
    if (definition.command == command) return &definition;
  return nullptr;
}

// The numbers are written out instead of named, so renumbering a command means changing these
// lists as well. No number stands in two of the three lists.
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
  // Each of these has to contain a word the switch argument pattern knows; "turn on" is found
  // there by its "on".
  const char* const switches[] = {"show",   "hide",    "turn on", "turn off",
                                  "enable", "disable", "toggle"};
  // With 29 things and 7 switches this makes 203 phrases, and a new thing adds seven. "show
  // channel two" fits the channel argument once its number has become "2".
  for (const char* what : shown)
    for (const char* word : switches) phrases.push_back(std::string(word) + " " + what);
  // Render modes are switched on, never shown.
  const char* const modes[] = {"max projection", "maximum projection", "absorption", "surface",
                               "average",        "gradient map",       "value map",  "depth map"};
  // The narrower switch pattern that render modes use knows these words but has no "show" or
  // "hide", so such phrases would lose their switch.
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
  // Values said as numbers: sliders and bounds set to one, steps by a
  // percentage.
  const std::string number = kNumberToken;
  // The number token goes into the phrase as it is, and MakeCommandGrammar lets it through. Each
  // slider gives four phrases, two that set and two that step.
  for (const char* slider : {"brightness", "contrast", "opacity", "quality"}) {
    phrases.push_back(std::string("set the ") + slider + " to " + number);
    phrases.push_back(std::string("set ") + slider + " to " + number);
    for (const char* step : {"increase", "decrease"})
      phrases.push_back(std::string(step) + " the " + slider + " by " + number + " percent");
  }
  for (const char* bound : {"threshold", "window"}) {
    // The qualifiers carry their own trailing blank, so the empty one gives "set the threshold to"
    // without a double blank.
    for (const char* which : {"", "lower ", "upper ", "minimum ", "maximum "})
      phrases.push_back(std::string("set the ") + which + bound + " to " + number);
    // Two numbers occur in these phrases. "set the channel two window to fifty" is read as "set
    // the channel 2 window to 50", with "channel 2" as the scope and "50" as the value.
    for (const char* channel : {"one", "two", "three", "four"})
      phrases.push_back(std::string("set the channel ") + channel + " " + bound + " to " + number);
    for (const char* step : {"increase", "decrease"})
      phrases.push_back(std::string(step) + " the " + bound + " by " + number + " percent");
  }
  return phrases;
}

std::string MakeCommandGrammar(const std::vector<std::string>& phrases) {
  // Only letters, apostrophes, blanks and the number rule reach the
  // grammar, so no phrase can change the grammar's own syntax.
  std::string grammar = "#JSGF V1.0;\n\ngrammar commands;\n\npublic <command> =";
  // Stays true until a phrase is kept, so a dropped phrase at the head of the list leaves no bar
  // before the first alternative.
  bool first = true;
  for (const std::string& phrase : phrases) {
    std::string clean;
    bool words = false;
    for (size_t i = 0; i < phrase.size(); ++i) {
      // The token is matched whole before the letter filter can see its characters. The index then
      // moves to its last character, and the loop's own step goes past it.
      if (phrase.compare(i, std::string(kNumberToken).size(), kNumberToken) == 0) {
        clean += kNumberToken;
        i += std::string(kNumberToken).size() - 1;
        words = true;
        continue;
      }
      const char c = phrase[i];
      if ((c >= 'a' && c <= 'z') || c == '\'') words = true;
      // Other characters are dropped, not replaced: "3d scale bar" would enter the grammar as "d
      // scale bar". Capitals vanish the same way, so phrases have to be written in lower case.
      if ((c >= 'a' && c <= 'z') || c == '\'' || c == ' ') clean.push_back(c);
    }
    // A phrase with nothing but blanks left would become an empty alternative.
    if (!words) continue;
    grammar += first ? "\n    " : "\n  | ";
    grammar += clean;
    first = false;
  }
  // Ends the list of alternatives; the rules after it define the spoken numbers.
  // SpokenNumbersToDigits has to read each form they allow, so the two change together: "two
  // hundred and five point two" becomes "205.2".
  grammar += ";\n";
  // Numbers as they are said: up to "nine hundred ninety nine thousand nine
  // hundred ninety nine", and up to two decimals digit by digit (an open
  // run of digits lets the decoder hear one more in the trailing silence).
  grammar +=
      "\n<digit> = one | two | three | four | five | six | seven | eight | nine;\n"
      "<teen> = ten | eleven | twelve | thirteen | fourteen | fifteen | sixteen | seventeen | "
      "eighteen | nineteen;\n"
      "<tens> = twenty | thirty | forty | fifty | sixty | seventy | eighty | ninety;\n"
      "<below100> = <digit> | <teen> | <tens> [<digit>];\n"
      "<below1000> = <below100> | <digit> hundred [[and] <below100>];\n"
      "<whole> = zero | <below1000> | <below1000> thousand [[and] <below1000>];\n"
      "<decimal> = zero | <digit>;\n"
      "<number> = <whole> [point <decimal> [<decimal>]];\n";
  return grammar;
}

namespace {

// The value of one number word and its kind: 0 a unit (zero to nine),
// 1 a teen, 2 a ten, 3 "hundred", 4 "thousand"; -1 for any other word.
int VocabularyNumberWord(const std::string& word, int& value) {
  static const char* const units[] = {"zero", "one", "two",   "three", "four",
                                      "five", "six", "seven", "eight", "nine"};
  static const char* const teens[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                      "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
  static const char* const tens[] = {"twenty", "thirty",  "forty",  "fifty",
                                     "sixty",  "seventy", "eighty", "ninety"};
  // The comma expression sets the value first and then returns the kind. "forty" is entry 2 of the
  // tens, so the value is 20 + 10 * 2 = 40 and the kind 2. The comparison is exact, letter case
  // included, and for any other word the value is left untouched.
  for (int i = 0; i < 10; ++i)
    if (word == units[i]) return value = i, 0;
  for (int i = 0; i < 10; ++i)
    if (word == teens[i]) return value = 10 + i, 1;
  for (int i = 0; i < 8; ++i)
    if (word == tens[i]) return value = 20 + 10 * i, 2;
  if (word == "hundred") return value = 100, 3;
  if (word == "thousand") return value = 1000, 4;
  return -1;
}

// The period is kept apart from the word so that "five." is still recognised as a number word. It
// also ends a number: words after it begin a new one.
struct VocabularyToken {
  std::string word;  // lower-case, without a trailing period
  bool period = false;
};

// A whole number below 1000 from tokens[i]: units, a teen, a ten with an
// optional unit, or a unit before "hundred" with an optional "and" and rest.
// The count of tokens taken (0: none).
size_t VocabularyBelow1000(const std::vector<VocabularyToken>& tokens, size_t i, int& value) {
  // Past the last token this gives -1, the same as for an ordinary word, so the code below can
  // look ahead without a range check.
  auto kind = [&](size_t k, int& v) {
    return k < tokens.size() ? VocabularyNumberWord(tokens[k].word, v) : -1;
  };
  // Below 100 from k; the tokens taken.
  auto below100 = [&](size_t k, int& v) -> size_t {
    int a = 0;
    const int first = kind(k, a);
    // Taking no token here means zero never joins a hundred or a thousand; SpokenNumbersToDigits
    // handles the word itself.
    if (first == 0 && a == 0) return 0;  // "zero" stands alone
    if (first == 0 || first == 1) return v = a, 1;
    if (first != 2) return 0;
    int b = 0;
    // "twenty five" is 25 from two tokens, while "twenty. five" stays 20 and 5. A zero after a ten
    // is not joined either.
    if (!tokens[k].period && kind(k + 1, b) == 0 && b > 0) return v = a + b, 2;
    return v = a, 1;
  };
  int unit = 0;
  // Only one to nine may stand before "hundred". In "twelve hundred" this branch is passed by, 12
  // is taken alone and "hundred" stays a word.
  if (kind(i, unit) == 0 && unit > 0 && !tokens[i].period && i + 1 < tokens.size()) {
    int h = 0;
    if (kind(i + 1, h) == 3) {
      size_t taken = 2;
      value = unit * 100;
      if (tokens[i + 1].period) return taken;
      size_t k = i + 2;
      if (k < tokens.size() && tokens[k].word == "and" && !tokens[k].period) {
        int rest = 0;
        // The "and" counts as taken only when a number follows it. "three hundred and forty two"
        // is 300 + 42 from 2 + 1 + 2 = 5 tokens; in "three hundred and more" the "and" is left in
        // the text.
        const size_t more = below100(k + 1, rest);
        if (more) return value += rest, taken + 1 + more;
        return taken;
      }
      int rest = 0;
      const size_t more = below100(k, rest);
      // When no number follows, both the rest and its token count are 0, so a bare "three hundred"
      // gives 300 from two tokens.
      return value += rest, taken + more;
    }
  }
  return below100(i, value);
}

}  // namespace

// Works in three steps: split at blanks, turn the pieces into tokens, then walk the tokens and
// write either the word or the digits of the longest number starting there. "set contrast to
// twenty-five percent" becomes "set contrast to 25 percent". Units said one after another stay
// separate, so "one two" gives "1 2".
std::string SpokenNumbersToDigits(const std::string& text) {
  // Blank-separated pieces; hyphens between number words split too.
  std::vector<std::string> pieces;
  {
    std::string piece;
    for (char c : text) {
      // Each blank ends a piece, even an empty one. Runs of blanks and blanks at either end thus
      // become empty pieces, which bring the same spacing back in the output.
      if (c == ' ') {
        pieces.push_back(piece);
        piece.clear();
      } else {
        piece.push_back(c);
      }
    }
    pieces.push_back(piece);
  }
  std::vector<VocabularyToken> tokens;
  // Has one entry for each token. It is needed because a hyphenated number makes two tokens of one
  // piece, while spacing is counted in pieces.
  std::vector<size_t> owner;  // the piece each token came from
  for (size_t p = 0; p < pieces.size(); ++p) {
    std::string word = pieces[p];
    bool period = false;
    if (!word.empty() && word.back() == '.') {
      period = true;
      word.pop_back();
    }
    const size_t hyphen = word.find('-');
    int v = 0;
    // Only a ten with a unit from one to nine is split, so "follow-up" stays one word. The tests
    // run left to right and the second overwrites v, so the last one is about the unit.
    if (hyphen != std::string::npos && hyphen > 0 &&
        VocabularyNumberWord(word.substr(0, hyphen), v) == 2 &&
        VocabularyNumberWord(word.substr(hyphen + 1), v) == 0 && v > 0) {
      tokens.push_back({word.substr(0, hyphen), false});
      owner.push_back(p);
      // In "twenty-five." the period belongs to the second half; on the first it would end the
      // number at 20.
      tokens.push_back({word.substr(hyphen + 1), period});
    } else {
      tokens.push_back({word, period});
    }
    // Serves both branches: the only entry for a whole word, the second one for a split piece.
    owner.push_back(p);
  }
  std::string out;
  size_t lastPiece = 0;
  // The blanks of the text between the last piece written and this one.
  auto emit = [&](const std::string& what, size_t first, size_t last) {
    // In "to twenty five percent" the pieces count from 0 to 3. The number is written with first 1
    // and last 2, so one blank goes before "25", and "percent" at 3 again gets one.
    if (first > lastPiece) out.append(first - lastPiece, ' ');
    out += what;
    lastPiece = last;
  };
  size_t i = 0;
  while (i < tokens.size()) {
    int value = 0;
    int k = 0;
    size_t taken = 0;
    long long number = 0;
    // Needs its own case because VocabularyBelow1000 takes no token for it. The number stays 0 and
    // may still get decimals, so "zero point five" gives "0.5".
    if (tokens[i].word == "zero") {
      taken = 1;
    } else if ((taken = VocabularyBelow1000(tokens, i, value)) > 0) {
      number = value;
      const size_t last = i + taken - 1;
      // A period after the last word ends the number here, so "two. thousand" is not multiplied.
      if (!tokens[last].period && i + taken < tokens.size() &&
          VocabularyNumberWord(tokens[i + taken].word, k) == 4) {
        // The factor is at most 999 and the rest added below at most 999, so the largest result is
        // 999999.
        number *= 1000;
        ++taken;
        const size_t next = i + taken;
        if (!tokens[next - 1].period && next < tokens.size()) {
          size_t skip = 0;
          if (tokens[next].word == "and" && !tokens[next].period) skip = 1;
          int rest = 0;
          // "two thousand and five" is 2000 + 5 from four tokens. If no number follows, neither
          // the "and" nor anything after it is taken.
          const size_t more = VocabularyBelow1000(tokens, next + skip, rest);
          if (more) number += rest, taken += skip + more;
        }
      }
    }
    // No number starts at this token, as with an ordinary word or a "hundred" that has no unit
    // before it. It goes out unchanged, with its period put back.
    if (taken == 0) {
      emit(tokens[i].word + (tokens[i].period ? "." : ""), owner[i], owner[i]);
      ++i;
      continue;
    }
    std::string digits = std::to_string(number);
    size_t end = i + taken;
    // "point" and digit words make the decimal part.
    if (!tokens[end - 1].period && end + 1 < tokens.size() && tokens[end].word == "point" &&
        !tokens[end].period) {
      std::string decimals;
      size_t d = end + 1;
      int u = 0;
      // Each unit word adds one digit, zero included, so "three point zero five" gives "3.05". A
      // period ends the run after its own digit has been added.
      while (d < tokens.size() && VocabularyNumberWord(tokens[d].word, u) == 0) {
        decimals += static_cast<char>('0' + u);
        if (tokens[d++].period) break;
      }
      if (!decimals.empty()) {
        digits += "." + decimals;
        end = d;
      }
    }
    // The end now lies past any decimals, so the period tested is that of the last word used: "one
    // point five." gives "1.5.".
    emit(digits + (tokens[end - 1].period ? "." : ""), owner[i], owner[end - 1]);
    i = end;
  }
  return out;
}

}  // namespace VoiceCmd
