// The voice-command vocabulary and manager: utterances to command numbers
// and argument words, hostile texts, the scrambled log with its upload to a
// stub service on 127.0.0.1, and the events and HUD answers in an engine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Online/UrlConnection.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/Label.h"
#include "SphinxVoiceController/VoiceCommandHandler.h"
#include "SphinxVoiceController/VoiceCommandManager.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"
#include "TaskManager/TaskManager.h"
#include "VoiceCommandFuzzBody.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

// Feeds typed texts to VoiceCommandManager in three settings: with a null core for parsing, with a
// log file in a private home for storing and upload, and inside a Core for events and HUD texts.
// FullManager supplies the vocabulary where there is no engine. The fixtures build on VoiceLog,
// which clears the log file and its two settings around each test; one adds a stub server, the
// other an engine. A manager loads the log, and starts any upload of it, while it is constructed.
// So a test prepares file and settings first, and lets the manager's block end before it reads
// back what was stored.
bool HasGLContext();

namespace {

using VoiceCmd::VoiceCommandManager;
namespace fs = std::filesystem;

// Initialised at namespace scope, so the private home is registered before a test body runs.
// VoiceLog::SetUp stops when this is false, because the fixture goes on to delete whatever lies at
// the log path.
const bool kVoiceTestHome = VelmoraTest::RegisterPrivateHome();

// Built from the manager's own path constant and the same file system lookup, so tests and manager
// agree on the file without a second copy of its name.
fs::path LogFile() {
  return fs::path(
      SB::FileSystem::GetAbsolutePath(VoiceCommandManager::kLogPath, SB::Location::LocalAppData)
          .string());
}

// A manager with every command of the vocabulary, as the handlers register
// them, without a core.
std::unique_ptr<VoiceCommandManager> FullManager() {
  // The null core is enough for parsing and logging; these tests also pass a null event manager to
  // ProcessCommand.
  auto manager = std::make_unique<VoiceCommandManager>(nullptr);
  for (const std::vector<int>* list :
       {&VoiceCmd::GetVisualizationCommands(), &VoiceCmd::GetProjectCommands(),
        &VoiceCmd::GetGeneralCommands()})
    for (int command : *list) {
      const VoiceCmd::CommandDefinition* definition = VoiceCmd::GetCommandDefinition(command);
      // EXPECT and not ASSERT, since ASSERT needs a function that returns void. A number without a
      // definition is reported and skipped, and the remaining commands are still registered.
      EXPECT_NE(definition, nullptr) << command;
      if (definition)
        EXPECT_TRUE(manager->RegisterCommand(command, definition->pattern, definition->arguments));
    }
  return manager;
}

// Text that does not parse is recorded as a test failure with the reader's message, but the
// function still returns, so the caller's own checks run too.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// A list missing from the document arrives as a null value, which iterates like an empty one; the
// result is then an empty vector and not an error.
std::vector<std::string> Strings(const Json::Value& list) {
  std::vector<std::string> out;
  for (const Json::Value& item : list) out.push_back(item.asString());
  return out;
}

class VoiceLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kVoiceTestHome);
    std::error_code error;
    // The error_code form keeps a missing file, the usual case here, from throwing.
    fs::remove(LogFile(), error);
    // Settings are static and outlast a test, so both are cleared here as well as in TearDown; an
    // address left over would make the next manager send its log.
    ConfigManager::SetStringVariable("voiceCommandLogServer", "");
    ConfigManager::SetStringVariable("voiceCommandLogKey", "");
  }
  void TearDown() override {
    ConfigManager::SetStringVariable("voiceCommandLogServer", "");
    ConfigManager::SetStringVariable("voiceCommandLogKey", "");
    std::error_code error;
    fs::remove(LogFile(), error);
  }
  // Scramble undoes itself when applied again with the same key. The key is read at the time of
  // the call, so the setting must still be the one the file was written with.
  static std::string Unscrambled() {
    return VoiceCommandManager::Scramble(VelmoraTest::ReadFileBytes(LogFile()),
                                         VoiceCommandManager::GetLogKey());
  }
};

// ---- vocabulary ----

TEST(VoiceVocabulary, UtterancesGoToTheirCommandWithTheirArgumentWords) {
  auto manager = FullManager();
  // The loops below add argument 0, the whole text, and then compare complete maps. An argument
  // the row does not list therefore fails the test just as a wrong value does.
  struct Row {
    const char* text;
    int command;
    std::map<int, std::string> arguments;  // besides argument 0
  };
  // An optional word that was not said is present as an empty string, not absent: "set the channel
  // 2 threshold to 45" gives argument 8 "channel 2", 7 empty, 10 "threshold" and 5 "45". Number 28
  // stands for text that is no command, such as the empty text or the spelling "colour", while
  // "color" gives 27.
  const Row rows[] = {
      {"show all traces", 12, {{1, "show"}}},
      {"set the channel 2 threshold to 45",
       5,
       {{8, "channel 2"}, {7, ""}, {10, "threshold"}, {5, "45"}}},
      {"turn on the colour blind mode", 28, {}},
      {"turn on the color blind mode", 27, {{1, "on"}}},
      {"please show all the commands now", 24, {}},
      {"what can i say", 24, {}},
      {"show threshold masks", 1, {{1, "show"}, {12, "threshold masks"}}},
      {"show the mask layer", 2, {{1, "show"}}},
      {"turn on surface", 19, {{2, "on"}, {9, "surface"}}},
      {"show surfaces", 14, {{1, "show"}}},
      {"hide the surface cuts", 13, {{1, "hide"}}},
      {"turn off shiny surfaces", 0, {{1, "off"}, {14, "shiny surfaces"}}},
      {"show the trace cuts", 11, {{1, "show"}, {13, "trace cuts"}}},
      {"hide the traces", 12, {{1, "hide"}}},
      {"reset the room", 20, {}},
      {"hide the room", 21, {{1, "hide"}}},
      {"show key frames.", 9, {{1, "show"}}},
      {"use labels", 0, {{1, "use"}, {14, "labels"}}},
      {"turn podium on", 26, {{1, "on"}}},
      {"turn on max projection", 19, {{2, "on"}, {9, "max projection"}}},
      {"enable. max projection", 19, {{2, ""}, {9, "max projection"}}},
      {"enable. podium", 26, {{1, "enable"}}},
      {"increase the brightness by 20 percent",
       6,
       {{3, "increase"}, {11, "brightness"}, {8, ""}, {6, "20"}}},
      {"", 28, {}},
  };
  // Numbers said as words reach the arguments as digits; the text stays as
  // it was said.
  const Row spoken[] = {
      {"set the brightness to forty five", 4, {{8, ""}, {11, "brightness"}, {5, "45"}}},
      {"set the channel two threshold to three point five",
       5,
       {{8, "channel 2"}, {7, ""}, {10, "threshold"}, {5, "3.5"}}},
      {"decrease the window by twenty percent",
       7,
       {{3, "decrease"}, {8, ""}, {7, ""}, {10, "window"}, {6, "20"}}},
      {"set the upper threshold to one thousand two hundred",
       5,
       {{8, ""}, {7, "upper"}, {10, "threshold"}, {5, "1200"}}},
  };
  for (const Row& row : spoken) {
    SCOPED_TRACE(row.text);
    // No row expects -1, so a ParseCommand that left the number unset would be noticed.
    int command = -1;
    std::map<int, std::string> arguments;
    manager->ParseCommand(row.text, command, arguments);
    EXPECT_EQ(command, row.command);
    std::map<int, std::string> expected = row.arguments;
    // Argument 0 keeps the words as said even where a number was converted: for "set the
    // brightness to forty five" it holds that sentence, while argument 5 holds "45".
    expected[0] = row.text;
    EXPECT_EQ(arguments, expected);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    int command = -1;
    std::map<int, std::string> arguments;
    manager->ParseCommand(row.text, command, arguments);
    EXPECT_EQ(command, row.command);
    std::map<int, std::string> expected = row.arguments;
    expected[0] = row.text;
    EXPECT_EQ(arguments, expected);
  }
}

TEST(VoiceVocabulary, SpokenNumbersBecomeDigits) {
  // Thousands multiply the whole group before them: "nine hundred ninety nine thousand nine
  // hundred ninety nine" is 999 * 1000 + 999 = 999999. Number words count as whole words only, so
  // "tone is done" keeps its "one" sounds, and a hyphen joins a ten to a unit from one up, which
  // leaves "forty-zero" alone.
  const std::pair<const char*, const char*> rows[] = {
      {"forty five", "45"},
      {"forty-five", "45"},
      {"three point five", "3.5"},
      {"zero point zero seven", "0.07"},
      {"zero", "0"},
      {"nine", "9"},
      {"thirteen", "13"},
      {"ninety", "90"},
      {"one hundred", "100"},
      {"one hundred and twenty", "120"},
      {"two hundred five", "205"},
      {"two thousand five hundred", "2500"},
      {"one thousand and one", "1001"},
      {"nine hundred ninety nine thousand nine hundred ninety nine", "999999"},
      {"set the channel two threshold to forty five.", "set the channel 2 threshold to 45."},
      {"forty. five", "40. 5"},    // a sentence ends between them
      {"twenty one two", "21 2"},  // a unit after a whole ten is a new number
      {"point five", "point 5"},   // no whole part: the point stays a word
      {"one point", "1 point"},    // no digit after the point
      {"hundred", "hundred"},
      {"forty-zero", "forty-zero"},
      {"show  all  traces", "show  all  traces"},  // blanks as they were
      {" two ", " 2 "},
      {"", ""},
      {"tone is done", "tone is done"},
  };
  for (const auto& [said, digits] : rows) {
    SCOPED_TRACE(said);
    EXPECT_EQ(VoiceCmd::SpokenNumbersToDigits(said), digits);
  }
}

TEST(VoiceVocabulary, TheHandlersRegisterEveryCommandOnce) {
  // A multiset keeps repeats, so a command that stands in two lists, or twice in one, makes the
  // comparison with the definitions fail; a set would hide it.
  std::multiset<int> registered;
  for (const std::vector<int>* list :
       {&VoiceCmd::GetVisualizationCommands(), &VoiceCmd::GetProjectCommands(),
        &VoiceCmd::GetGeneralCommands()})
    registered.insert(list->begin(), list->end());
  std::multiset<int> defined;
  for (const VoiceCmd::CommandDefinition& definition : VoiceCmd::GetCommandDefinitions())
    defined.insert(definition.command);
  EXPECT_EQ(registered, defined);
  EXPECT_EQ(defined.count(16), 0u);
  // ParseCommand answers 28 for text it cannot place, so a definition with that number could not
  // be told from a failed match.
  EXPECT_EQ(defined.count(28), 0u);
  EXPECT_EQ(defined.size(), 27u);
}

// Every phrase the recogniser can hear is made of dictionary words and is a
// command of the vocabulary.
TEST(VoiceVocabulary, EveryGrammarPhraseIsACommandOfDictionaryWords) {
  std::set<std::string> words;
  std::ifstream dictionary("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");
  ASSERT_TRUE(dictionary) << "pocketsphinx-en-us is not installed";
  // A dictionary line is the word, a blank and its sounds; the part before the first blank is
  // kept.
  for (std::string line; std::getline(dictionary, line);)
    words.insert(line.substr(0, line.find(' ')));
  auto manager = FullManager();
  const std::vector<std::string> phrases = VoiceCmd::GetCommandPhrases();
  // Guards the loop below: with an empty or badly shortened phrase list it would pass without
  // checking much.
  ASSERT_GT(phrases.size(), 100u);
  // A phrase with a number is checked with one the number rule allows.
  const std::string number = VoiceCmd::kNumberToken;
  // Uses hundreds, a ten, a unit, thousands and a fraction in one number: (900 + 45) * 1000 + 3 =
  // 945003, then "point zero five" makes 945003.05, the value expected below.
  const std::string said = "nine hundred and forty five thousand three point zero five";
  size_t numbered = 0;
  for (std::string phrase : phrases) {
    if (const size_t at = phrase.find(number); at != std::string::npos) {
      // With the token replaced, the phrase is something a speaker could say, so the dictionary
      // check covers the number words and the parser sees words, not the token.
      phrase.replace(at, number.size(), said);
      ++numbered;
    }
    std::istringstream split(phrase);
    for (std::string word; split >> word;)
      EXPECT_TRUE(words.count(word)) << word << " in " << phrase;
    int command = -1;
    std::map<int, std::string> arguments;
    manager->ParseCommand(phrase, command, arguments);
    EXPECT_NE(command, VoiceCmd::VC_UNKNOWN) << phrase;
    // Depending on the phrase the number lands in the plain or the percent argument. Reading with
    // [] gives an empty string for the one not filled, so a missing number fails the comparison
    // instead of throwing.
    if (phrase.find(said) != std::string::npos)
      EXPECT_TRUE(arguments[VoiceCmd::ARG_NUMBER] == "945003.05" ||
                  arguments[VoiceCmd::ARG_PERCENT] == "945003.05")
          << phrase;
  }
  // Shows that the replacement above really took place for a fair share of the phrases.
  EXPECT_GT(numbered, 20u);
  // The second phrase carries marks that mean something in a grammar: a rule name in angle
  // brackets, a semicolon that ends a rule and a bar that separates choices.
  const std::string grammar = VoiceCmd::MakeCommandGrammar({"show key frames", "hide <x>; | y"});
  EXPECT_NE(grammar.find("show key frames"), std::string::npos);
  EXPECT_EQ(grammar.find("<x>"), std::string::npos) << "phrase text cannot change the grammar";
  // The number rule: its words are the dictionary's too.
  const std::string withNumbers = VoiceCmd::MakeCommandGrammar({"set the brightness to <number>"});
  // The number token is the exception to the check above: it has to come through with its
  // brackets, because it refers to a rule of the grammar.
  EXPECT_NE(withNumbers.find("set the brightness to <number>"), std::string::npos);
  // The rules that spell out numbers begin here. What comes before, the header and the phrases, is
  // left out of the word check.
  const size_t rules = withNumbers.find("<digit> =");
  ASSERT_NE(rules, std::string::npos);
  // The words the rules let be said (rule names aside).
  std::string body;
  bool inName = false;
  // Blanks out everything but lower-case letters outside angle brackets. The flag is set before
  // the character is copied and cleared after it, so both brackets and the name between them
  // become blanks: "<digit> = one | two;" leaves just "one" and "two".
  for (char c : withNumbers.substr(rules)) {
    if (c == '<') inName = true;
    body.push_back(!inName && c >= 'a' && c <= 'z' ? c : ' ');
    if (c == '>') inName = false;
  }
  std::istringstream split(body);
  for (std::string word; split >> word;) EXPECT_TRUE(words.count(word)) << word;
}

TEST(VoiceVocabulary, ABadPatternOrUnknownArgumentIsRefused) {
  VoiceCommandManager manager(nullptr);
  VelmoraTest::RecordingSink sink;
  // The first pattern has an open group and does not compile; the second is sound but names
  // argument 15, which the vocabulary does not have.
  EXPECT_FALSE(manager.RegisterCommand(3, "(unclosed", {}));
  EXPECT_FALSE(manager.RegisterCommand(3, "fine", {15}));
  // The same number is accepted after two refusals, so a refused registration must leave nothing
  // behind that blocks or answers for command 3.
  EXPECT_TRUE(manager.RegisterCommand(3, "fine", {1}));
  int command = -1;
  std::map<int, std::string> arguments;
  manager.ParseCommand("fine", command, arguments);
  EXPECT_EQ(command, 3);
}

// ---- hostile utterances ----

TEST_F(VoiceLog, HugeAndControlByteUtterancesAreCappedToOneLine) {
  auto manager = FullManager();
  VelmoraTest::RecordingSink sink;
  std::string huge(64 * 1024, 'x');
  manager->ProcessCommand(nullptr, huge);
  // The escape \x01 ends at the "u", which is no hex digit, so the word "unknown" stays whole. The
  // 300 letters at the end push this text over the cap too.
  std::string control = "zz\n\x01unknown\r\x7f" + std::string(300, 'y');
  manager->ProcessCommand(nullptr, control);
  ASSERT_EQ(manager->GetInvalidTexts().size(), 2u);
  for (const std::string& text : manager->GetInvalidTexts()) {
    EXPECT_LE(text.size(), VoiceCommandManager::kMaxCommandBytes);
    // Plain char may be signed; without the cast a byte from 0x80 up would be negative and fail
    // the comparison.
    for (char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
    EXPECT_NE(static_cast<unsigned char>(text.back()), 0x7fu);
  }
  EXPECT_EQ(manager->GetInvalidTexts()[0], std::string(VoiceCommandManager::kMaxCommandBytes, 'x'));
  // Each control byte becomes one blank and is not dropped: "zz", two blanks for \n and \x01,
  // "unknown", two blanks for \r and \x7f, then the first "y", 14 characters in all.
  EXPECT_EQ(manager->GetInvalidTexts()[1].substr(0, 14), "zz  unknown  y");
  int lines = 0;
  for (std::string call : sink.Calls())
    if (call.find("Unknown voice command") != std::string::npos) {
      ++lines;
      // One newline at the end may belong to the log message itself. After it is removed, a line
      // break that remains could only come from inside the message, where a spoken text could fake
      // a second log line.
      if (!call.empty() && call.back() == '\n') call.pop_back();
      EXPECT_EQ(call.find_first_of("\n\r"), std::string::npos) << call;
    }
  // Also proves that the loop found messages to inspect, one for each utterance.
  EXPECT_EQ(lines, 2);
  // A UTF-8 character cut by the cap goes whole.
  const std::string accents = std::string(255, 'a') + "\xc3\xa9";
  EXPECT_EQ(VoiceCommandManager::CapUtterance(accents), std::string(255, 'a'));
}

// ---- the log ----

TEST_F(VoiceLog, TheLogUnscramblesToBothListsInOrderAndIsLoadedNextTime) {
  // Without a key (the default) the log is plain JSON; with one, scrambled.
  for (const std::string key : {"", "a key of this installation"}) {
    SCOPED_TRACE(key);
    std::error_code removed;
    // The second round would otherwise load the file of the first, which was written with a
    // different key.
    fs::remove(LogFile(), removed);
    ConfigManager::SetStringVariable("voiceCommandLogKey", key);
    {
      // The inner block ends the manager's life before the file is examined.
      auto manager = FullManager();
      manager->ProcessCommand(nullptr, "show key frames.");
      // The blanks around the text are trimmed before it is stored, as the expected list below
      // shows.
      manager->ProcessCommand(nullptr, "  hello there ");
      manager->ProcessCommand(nullptr, "hide the room");
      // An empty utterance counts as an invalid one and is stored as an empty string.
      manager->ProcessCommand(nullptr, "");
    }
    ASSERT_TRUE(fs::is_regular_file(LogFile()));
    struct stat info {};
    ASSERT_EQ(::stat(LogFile().c_str(), &info), 0);
    // Read and write for the owner, nothing for group and others; the mask drops the file type
    // bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the texts are the user's";
    const std::string raw = VelmoraTest::ReadFileBytes(LogFile());
    if (key.empty())
      EXPECT_EQ(Strings(ParseJson(raw)["ValidVoiceCommands"]).size(), 2u) << "plain JSON";
    else
      EXPECT_EQ(raw.find("ValidVoiceCommands"), std::string::npos) << "the file is scrambled";
    const Json::Value document = ParseJson(Unscrambled());
    EXPECT_EQ(Strings(document["ValidVoiceCommands"]),
              (std::vector<std::string>{"show key frames.", "hide the room"}));
    EXPECT_EQ(Strings(document["InvalidVoiceCommands"]),
              (std::vector<std::string>{"hello there", ""}));
    {
      // No upload address: the log is kept and grows.
      VoiceCommandManager next(nullptr);
      // The loaded texts are in the valid list before this manager has a single command
      // registered, so they are taken over as stored and not judged again.
      EXPECT_EQ(Strings(next.GetLogDocument()["ValidVoiceCommands"]).size(), 2u);
      next.RegisterCommand(25, "confetti|celebrate", {});
      next.ProcessCommand(nullptr, "celebrate");
    }
    // Earlier texts come first and the new one is appended, so the order of speaking survives a
    // restart.
    EXPECT_EQ(Strings(ParseJson(Unscrambled())["ValidVoiceCommands"]),
              (std::vector<std::string>{"show key frames.", "hide the room", "celebrate"}));
  }
}

TEST_F(VoiceLog, ARunWithoutUtterancesWritesNoFile) {
  { VoiceCommandManager manager(nullptr); }
  // SetUp removed the file, so one found here could only come from creating and ending a manager
  // that heard nothing.
  EXPECT_FALSE(fs::exists(LogFile()));
}

TEST_F(VoiceLog, ALogThatIsNotJsonGivesTwoWarningsAndAFreshLog) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string bytes(4096, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  struct Row {
    const char* what;
    std::string content;
  };
  // The rows fail at different depths: bytes that were never scrambled, text that unscrambles well
  // but is no JSON, and valid JSON of the wrong kind. An array has no named members, so it has to
  // be refused although it parses.
  const Row rows[] = {
      {"random bytes", bytes},
      {"plain text",
       VoiceCommandManager::Scramble("not json at all", VoiceCommandManager::GetLogKey())},
      {"a JSON array", VoiceCommandManager::Scramble("[1, 2]", VoiceCommandManager::GetLogKey())}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The fixture removes the file but does not create its folder, which may not exist when this
    // test runs alone.
    fs::create_directories(LogFile().parent_path());
    VelmoraTest::WriteFileBytes(LogFile(), row.content);
    // The sink has to exist before the manager, because the log is loaded, and the warnings are
    // given, in the constructor.
    VelmoraTest::RecordingSink sink;
    {
      VoiceCommandManager manager(nullptr);
      EXPECT_TRUE(sink.Contains("Failed to parse log file"));
      EXPECT_TRUE(sink.Contains("Any existing log data has been lost"));
      manager.RegisterCommand(26, "podium", {1});
      manager.ProcessCommand(nullptr, "show podium");
    }
    const Json::Value document = ParseJson(Unscrambled());
    // Just the new text: nothing of the damaged content was carried over, and the file is readable
    // again.
    EXPECT_EQ(Strings(document["ValidVoiceCommands"]), std::vector<std::string>{"show podium"});
  }
}

// The stub service answers with the given status; the manager of the next
// start sends the log there.
class VoiceLogUpload : public VoiceLog {
 protected:
  // Call it after WriteLog: the address set here is meant for the next manager, not for the one
  // that writes the log. A failed ASSERT leaves only this helper, so in that case no address is
  // set.
  void StartServer(int status) {
    server = std::make_unique<VelmoraTest::ServerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{std::string(VELMORA_VOICE_TEST_DIR) + "/log_server.py",
                                 std::to_string(status), requests.string()});
    ASSERT_GT(server->Port(), 0);
    ConfigManager::SetStringVariable("voiceCommandLogServer", server->BaseUrl());
  }
  // One text that is a command and one that is not, so the stored log has both lists.
  void WriteLog() {
    auto manager = FullManager();
    manager->ProcessCommand(nullptr, "show key frames");
    manager->ProcessCommand(nullptr, "gibberish");
  }
  // Reads the stub's record from the start on each call, one JSON object per line. Before the
  // first request there may be no file, which gives an empty list, so this can be polled.
  std::vector<Json::Value> Requests() {
    std::vector<Json::Value> out;
    std::ifstream in(requests);
    for (std::string line; std::getline(in, line);) out.push_back(ParseJson(line));
    return out;
  }
  template <class Condition>
  static bool WaitFor(Condition condition) {
    // The steady clock does not jump when the system time is changed. The 30 seconds are only a
    // limit for a failing run; otherwise the wait ends within about 5 ms of the condition coming
    // true.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The order of these members matters: requests is initialised from dir, and server, declared
  // last, is destroyed first, while the folder it writes to still exists.
  VelmoraTest::TempDir dir;
  fs::path requests = dir.Path() / "requests.jsonl";
  std::unique_ptr<VelmoraTest::ServerProcess> server;
};

TEST_F(VoiceLogUpload, AnAnswerOf200DeletesTheLogAndTheRunWritesOnlyItsOwnTexts) {
  WriteLog();
  // Taken now, because a successful upload deletes the file this is compared with.
  const std::string sent = Unscrambled();
  StartServer(200);
  {
    VoiceCommandManager manager(nullptr);
    // The answer arrives some time after the constructor returns, so the deletion has to be waited
    // for.
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(LogFile()); })) << "the log was not deleted";
    // The copy in memory must go along with the file; otherwise the texts already sent would be
    // written back with the new one and sent again.
    EXPECT_TRUE(manager.GetLogDocument().isNull());
    manager.RegisterCommand(26, "podium", {1});
    manager.ProcessCommand(nullptr, "hide podium");
  }
  const std::vector<Json::Value> got = Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["path"].asString(), "/serverApp/logVoiceCommands/");
  EXPECT_EQ(got[0]["type"].asString(), "application/json");
  // The service receives the log unscrambled, with exactly the text the file held.
  EXPECT_EQ(got[0]["body"].asString(), sent);
  const Json::Value document = ParseJson(Unscrambled());
  EXPECT_EQ(Strings(document["ValidVoiceCommands"]), std::vector<std::string>{"hide podium"});
  // A list without entries is left out of the document, not written as an empty array.
  EXPECT_FALSE(document.isMember("InvalidVoiceCommands"));
}

TEST_F(VoiceLogUpload, AnAnswerOf500KeepsTheLog) {
  WriteLog();
  StartServer(500);
  {
    VoiceCommandManager manager(nullptr);
    // A recorded request shows only that the service was reached; the wait after it makes sure the
    // client has dealt with the answer before the file is checked.
    ASSERT_TRUE(WaitFor([&] { return Requests().size() == 1; }));
    // The answer has come: give its completion a moment that it must not use.
    ASSERT_TRUE(WaitFor([] { return WebUtils::Service::GetInstance().Finished(); }));
    EXPECT_TRUE(fs::exists(LogFile()));
  }
  EXPECT_EQ(Strings(ParseJson(Unscrambled())["InvalidVoiceCommands"]),
            std::vector<std::string>{"gibberish"});
}

TEST_F(VoiceLogUpload, NoAddressMeansNoRequest) {
  WriteLog();
  StartServer(200);
  // Takes back the address StartServer has set. The stub keeps running, so a request sent by
  // mistake could be recorded.
  ConfigManager::SetStringVariable("voiceCommandLogServer", "");
  { VoiceCommandManager manager(nullptr); }
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(fs::exists(LogFile()));
}

// ---- in the engine ----

class Listener : public VoiceCmd::VoiceCommandHandler {
 public:
  // The empty list adds no commands of its own; the listener still gets the events of commands
  // that other handlers registered.
  explicit Listener(Core* core) : VoiceCommandHandler(core, {}) {}
  void OnEvent(const VoiceCmd::VoiceCommandEvent& event) override {
    events.push_back(event);
    threads.push_back(std::this_thread::get_id());
  }
  // Both lists grow together in OnEvent, so an event and the thread it came on share an index.
  std::vector<VoiceCmd::VoiceCommandEvent> events;
  std::vector<std::thread::id> threads;
};

class VoiceInEngine : public VoiceLog {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    // Must come before the Core, whose voice command manager would otherwise start from an old log
    // or address.
    VoiceLog::SetUp();
    GUILoader::GetInstance().SetResourcePath("gui/");
    core = std::make_unique<Core>(glm::ivec2(72, 72));
  }
  void TearDown() override {
    // The engine goes first, so that a log left by its manager is deleted by the base class
    // afterwards. After a skipped SetUp the pointer is null and reset does nothing.
    core.reset();
    VoiceLog::TearDown();
  }
  std::string HudText() const {
    auto* label = dynamic_cast<Label*>(core->GetHUD()->FindWidget("HudText"));
    // A missing or different widget gives a readable text that fails the comparison, where using
    // the null pointer would crash the run.
    return label ? label->GetText() : std::string("<no HudText>");
  }
  std::unique_ptr<Core> core;
};

TEST_F(VoiceInEngine, ARecognisedCommandReachesARegisteredHandlerOnTheEngineThread) {
  VoiceCmd::VoiceCommandManager* manager = core->GetVoiceCommandManager();
  ASSERT_NE(manager, nullptr);
  // Counted before the listener is created, so these three are the engine's own handlers.
  EXPECT_EQ(manager->GetHandlerCount(), 3u);
  Listener listener(core.get());
  manager->ProcessCommand(core->GetEventManager(), "set the channel 2 threshold to 45");
  // No engine tick lies between the call and this check: the event is delivered before
  // ProcessCommand returns.
  ASSERT_EQ(listener.events.size(), 1u);
  EXPECT_EQ(listener.events[0].command, VoiceCmd::VC_SET_WINDOW_THRESHOLD);
  EXPECT_EQ(listener.events[0].arguments.at(VoiceCmd::ARG_SCOPE), "channel 2");
  EXPECT_EQ(listener.events[0].arguments.at(VoiceCmd::ARG_NUMBER), "45");
  EXPECT_EQ(listener.threads[0], std::this_thread::get_id());
  // Unknown text reaches no handler.
  manager->ProcessCommand(core->GetEventManager(), "turn on the colour blind mode");
  EXPECT_EQ(listener.events.size(), 1u);
}

TEST_F(VoiceInEngine, UnknownTextAndAMissingWordAreAnsweredOnTheHud) {
  VoiceCmd::VoiceCommandManager* manager = core->GetVoiceCommandManager();
  manager->ProcessCommand(core->GetEventManager(), " make me a sandwich ");
  // The heard text is shown trimmed. This answer has the curly apostrophe U+2019, while the one
  // from ShowNotUnderstood below has a plain one, so the two strings are not interchangeable.
  EXPECT_EQ(HudText(), "I didn\u2019t catch that. I heard: \"make me a sandwich\"");
  EXPECT_EQ(core->GetHUD()->GetMessageDuration(), 5000);
  Listener listener(core.get());
  listener.ShowNotUnderstood("Show key frames");
  EXPECT_EQ(HudText(), "I didn't catch that. Try to say: \"Show key frames\"");
  EXPECT_TRUE(VoiceCmd::IsEnableWord("use"));
  EXPECT_FALSE(VoiceCmd::IsEnableWord("toggle"));
}

// How sure the recogniser was decides whether a heard command runs: below
// the setting nothing reaches a handler and the HUD asks again; commands
// that take away what the user made need the higher setting; text without
// a confidence (typed, or an engine that gives none) runs as it stands.
TEST_F(VoiceInEngine, AnUncertainCommandRunsNothingAndDestructiveOnesNeedMore) {
  VoiceCmd::VoiceCommandManager* manager = core->GetVoiceCommandManager();
  // The limits are looked up for each command, not kept from start-up: the change further down
  // takes effect on the same manager.
  ConfigManager::SetFloatVariable("voiceCommandMinConfidence", 0.6f);
  ConfigManager::SetFloatVariable("voiceCommandMinDestructiveConfidence", 0.85f);
  struct Row {
    const char* text;
    float confidence;
    int runs;  // the command dispatched, VC_UNKNOWN for none
  };
  // A confidence equal to the limit is enough: 0.59 is refused and 0.6 runs. Deleting the cut
  // planes at 0.8 passes the general limit of 0.6 but not the 0.85 for destructive commands, and
  // at 0.9 it passes both. The negative value stands for no confidence given.
  const Row rows[] = {
      {"show key frames", 0.59f, VoiceCmd::VC_UNKNOWN},
      {"show key frames", 0.6f, VoiceCmd::VC_KEY_FRAMES},
      {"show key frames", -1.0f, VoiceCmd::VC_KEY_FRAMES},
      {"delete the cut planes", 0.8f, VoiceCmd::VC_UNKNOWN},
      {"delete the cut planes", 0.9f, VoiceCmd::VC_RESET_CUTS},
      {"close the project", 0.84f, VoiceCmd::VC_UNKNOWN},
      {"reset the room", 0.7f, VoiceCmd::VC_UNKNOWN},
      {"reset the room", 0.86f, VoiceCmd::VC_RESET_ROOM},
      {"make me a sandwich", 0.99f, VoiceCmd::VC_UNKNOWN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " at " + std::to_string(row.confidence));
    Listener listener(core.get());
    // The manager collects doubtful texts over the whole test, so each row compares the growth and
    // not the total.
    const size_t uncertain = manager->GetUncertainTexts().size();
    EXPECT_EQ(manager->ProcessCommand(core->GetEventManager(), row.text, row.confidence), row.runs);
    ASSERT_EQ(listener.events.size(), row.runs == VoiceCmd::VC_UNKNOWN ? 0u : 1u);
    if (row.runs != VoiceCmd::VC_UNKNOWN) EXPECT_EQ(listener.events[0].command, row.runs);
    // The unknown sentence at 0.99 is the one refused row that was not doubted: it was heard
    // clearly but is no command, so it must not be counted as uncertain.
    const bool doubted = row.runs == VoiceCmd::VC_UNKNOWN && row.confidence < 0.99f;
    EXPECT_EQ(manager->GetUncertainTexts().size() - uncertain, doubted ? 1u : 0u);
    if (doubted)
      EXPECT_EQ(HudText(), "I\u2019m not sure I heard a command. Please say it again.");
  }
  // A stricter setting for all commands holds for the destructive ones too.
  ConfigManager::SetFloatVariable("voiceCommandMinConfidence", 0.95f);
  Listener listener(core.get());
  // 0.9 passes the destructive limit of 0.85 but not the general one, now 0.95; the higher of the
  // two decides.
  EXPECT_EQ(manager->ProcessCommand(core->GetEventManager(), "delete the cut planes", 0.9f),
            VoiceCmd::VC_UNKNOWN);
  EXPECT_TRUE(listener.events.empty());
  // The settings outlive the engine, so they are put back for the tests that follow.
  ConfigManager::ResetVariable("voiceCommandMinConfidence");
  ConfigManager::ResetVariable("voiceCommandMinDestructiveConfidence");
}

// The fuzz target's seeds and mutations of them (cut, grown, bytes
// changed, repeated to a few kilobytes, random bytes) through its body.
TEST_F(VoiceLog, TheFuzzBodyTakesTheSeedsAndTheirMutations) {
  std::vector<std::string> seeds;
  for (const auto& entry :
       fs::directory_iterator(VelmoraTest::SourceDir() / "fuzz/seeds/voice-commands"))
    seeds.push_back(VelmoraTest::ReadFileBytes(entry.path()));
  // Besides proving that the folder was found, this keeps the divisor seeds.size() below from
  // being zero.
  ASSERT_GE(seeds.size(), 5u);
  std::mt19937 random(11);
  // The seeds themselves go in unchanged, followed by 400 mutated texts.
  std::vector<std::string> inputs = seeds;
  for (int i = 0; i < 400; ++i) {
    std::string text = seeds[random() % seeds.size()];
    switch (random() % 5) {
      // The added one allows the full length as a cut and avoids a division by zero for an empty
      // seed.
      case 0: text = text.substr(0, random() % (text.size() + 1)); break;
      case 1: text += " " + seeds[random() % seeds.size()]; break;
      case 2:
        for (int k = 0; k < 4 && !text.empty(); ++k) text[random() % text.size()] = char(random());
        break;
      // Each pass turns n bytes into 2n + 1, so even an empty text grows; 100 bytes become 201,
      // 403, 807, 1615, 3231 and then 6463, where the loop ends.
      case 3:
        while (text.size() < 4000) text += " " + text;
        break;
      default:
        // Between 0 and 4095 bytes, all overwritten by the loop that follows, so nothing of the
        // seed is left.
        text.resize(random() % 4096);
        for (char& c : text) c = char(random());
    }
    inputs.push_back(text);
  }
  for (const std::string& text : inputs)
    VelmoraFuzz::VoiceCommandOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace
