/*
 * Searches each utterance for a command pattern, publishes the command it finds and keeps a log of
 * what was heard. ProcessCommand passes the text through CapUtterance and ParseCommand, holds it
 * against the confidence that command needs, and then refuses it or hands it to DispatchCommand.
 * Heard texts gather in vectors on the manager and reach the shared log document in SaveLog.
 * Argument patterns are installed at construction, before RegisterCommand can accept a command
 * that reads arguments. The log methods lock the log mutex themselves and it is not recursive, so
 * none of them may be called while it is held.
 */
#include "SphinxVoiceController/VoiceCommandManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <system_error>

#include <json/reader.h>
#include <json/writer.h>

#include "ConfigSettings/ConfigManager.h"
#include "Online/UrlConnection.h"
#include "Online/UrlRequest.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "SBFramework/SBJsonText.h"
#include "SphinxVoiceController/VoiceCommandHandler.h"
#include "SphinxVoiceController/VoiceCommandHandlers/GeneralVoiceCommandHandler.h"
#include "SphinxVoiceController/VoiceCommandHandlers/ProjectVoiceCommandHandler.h"
#include "SphinxVoiceController/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"
#include "SphinxVoiceController/VoiceCommandVocabulary.h"
#include "TaskManager/TaskManager.h"

namespace VoiceCmd {

namespace {

std::filesystem::path VoiceCommandLogFile() {
  return std::filesystem::path(
      SB::FileSystem::GetAbsolutePath(VoiceCommandManager::kLogPath, SB::Location::LocalAppData)
          .string());
}

// Reads in binary mode, since a scrambled log is not text. A file that cannot be opened gives
// false and leaves the caller's string alone; an empty file gives true and an empty string.
bool VoiceCommandReadFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return !in.bad();
}

// A search that Boost gives up on (its complexity limit on a hostile text)
// is no match.
bool VoiceCommandSearch(const std::string& text, const boost::regex& pattern,
                        boost::smatch& match) {
  try {
    // The match keeps iterators into the text, so the caller's string has to outlive every read of
    // the match.
    return boost::regex_search(text, match, pattern);
  } catch (const std::runtime_error& error) {
    Print(LOG_WARNING, "Voice command pattern gave up on a text: %s", error.what());
    return false;
  }
}

// Leading and trailing white space of the classic locale.
std::string VoiceCommandTrim(const std::string& text) {
  // The isspace overload with a locale takes a plain char, so UTF-8 bytes that are negative as
  // char are valid input. A text of blanks only ends with begin equal to end and gives an empty
  // string.
  const std::locale& classic = std::locale::classic();
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(text[begin], classic)) ++begin;
  while (end > begin && std::isspace(text[end - 1], classic)) --end;
  return text.substr(begin, end - begin);
}

bool VoiceCommandHasTexts(const Json::Value& document, const char* name) {
  // The object check comes first because a lookup by name is not valid on an array or a string. A
  // missing name reads as null, which is no array and so counts as no texts.
  if (!document.isObject()) return false;
  const Json::Value& list = document[name];
  return list.isArray() && !list.empty();
}

}  // namespace

VoiceCommandManager::VoiceCommandManager(Core* core)
    : m_core(core), m_log(std::make_shared<LogState>()) {
  // The key has to be in place before LoadLog, which unscrambles the file with it.
  m_log->key = GetLogKey();
  std::error_code error;
  if (std::filesystem::is_regular_file(VoiceCommandLogFile(), error)) {
    LoadLog();
    bool pending;
    {
      // The lock has a block of its own because UploadLog locks the same mutex, and a second lock
      // on this thread would hang or worse.
      std::lock_guard<std::mutex> lock(m_log->mutex);
      pending = VoiceCommandHasTexts(m_log->document, "ValidVoiceCommands") ||
                VoiceCommandHasTexts(m_log->document, "InvalidVoiceCommands");
    }
    if (pending) UploadLog();
  }
  // Numbers start at 1: entry 0 of the arguments is the whole text and has no pattern, so
  // RegisterCommand refuses a command that lists it.
  for (int argument = 1; argument <= kArgumentPatternCount; ++argument)
    m_argumentPatterns.emplace(argument, boost::regex(GetArgumentPattern(argument)));
}

VoiceCommandManager::~VoiceCommandManager() {
  // Written on this thread, so the write has been tried by the time the destructor returns and
  // does not wait for a pool worker.
  SaveLog(false);
  // Each handler leaves its event channel as it goes.
  m_handlers.clear();
}

std::string VoiceCommandManager::GetLogKey() {
  return ConfigManager::GetStringVariable("voiceCommandLogKey");
}

std::string VoiceCommandManager::Scramble(std::string text, const std::string& key) {
  // The text is taken by value, so scrambling it in place leaves the caller's string alone.
  ScrambleWithKeyUnlessEmpty(text.data(), text.size(), key.c_str());
  return text;
}

// Each call appends a fresh set, so a second call would leave two handlers of each kind.
void VoiceCommandManager::CreateHandlers() {
  m_handlers.push_back(std::make_unique<VisualizationVoiceCommandHandler>(m_core));
  m_handlers.push_back(std::make_unique<ProjectVoiceCommandHandler>(m_core));
  m_handlers.push_back(std::make_unique<GeneralVoiceCommandHandler>(m_core));
}

bool VoiceCommandManager::RegisterCommand(int command, const std::string& pattern,
                                          const std::vector<int>& arguments) {
  // Checked before anything is stored, because ParseCommand fetches argument patterns with at(),
  // which throws for a number that has none.
  for (int argument : arguments)
    if (!m_argumentPatterns.count(argument)) {
      VLERROR("Voice command %d reads argument %d, which has no pattern", command, argument);
      return false;
    }
  try {
    // Compiled into a local first: a bad pattern throws before either map changes, and an earlier
    // entry of that number stays whole. The two maps are written together, since ParseCommand
    // finds a number in one and reads the other with at().
    boost::regex compiled(pattern);
    m_commandPatterns[command] = std::move(compiled);
    m_commandArguments[command] = arguments;
  } catch (const boost::regex_error& error) {
    VLERROR("Voice command %d: the pattern does not compile: %s", command, error.what());
    return false;
  }
  return true;
}

std::string VoiceCommandManager::CapUtterance(const std::string& text) {
  std::string out = text.substr(0, std::min(text.size(), kMaxCommandBytes));
  if (text.size() > out.size()) {
    // A UTF-8 character cut in two goes whole.
    size_t start = out.size();
    while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
    // If the cut leaves the bytes E2 80 of a three-byte character, the loop has stepped back over
    // 80, the lead E2 asks for 3 bytes, only 2 are there, and both go. A character that is
    // complete at the cut has its full length and stays.
    if (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0x80)) {
      const auto lead = static_cast<unsigned char>(out[start - 1]);
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (out.size() - (start - 1) < length) out.resize(start - 1);
    }
  }
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // One blank for one byte, so the length limit still holds. The comparison is unsigned, which
    // leaves UTF-8 bytes from 0x80 up as they are.
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return out;
}

bool VoiceCommandManager::IsDestructive(int command) {
  // A new command that discards something of the user's has to be added here, or it runs at the
  // ordinary confidence.
  return command == VC_RESET_CUTS || command == VC_CLOSE_PROJECT || command == VC_RESET_ROOM;
}

float VoiceCommandManager::RequiredConfidence(int command) {
  const float least = ConfigManager::GetFloatVariable("voiceCommandMinConfidence");
  if (!IsDestructive(command)) return least;
  // Taking the larger value means a destructive command never needs less than an ordinary one.
  // With settings of 0.4 and 0.7, a room reset heard at 0.5 is refused while a slider step runs;
  // with 0.8 and 0.7 both need 0.8.
  return std::max(least, ConfigManager::GetFloatVariable("voiceCommandMinDestructiveConfidence"));
}

int VoiceCommandManager::ProcessCommand(SB::EventManager* events, const std::string& text,
                                        float confidence) {
  int command = VC_UNKNOWN;
  std::map<int, std::string> arguments;
  ParseCommand(CapUtterance(text), command, arguments);
  // The check follows the parsing because the limit depends on the command. Text that is no
  // command skips it and gets its answer from DispatchCommand.
  if (command != VC_UNKNOWN && confidence >= 0.0f) {
    const float needed = RequiredConfidence(command);
    if (confidence < needed) {
      const std::string said = VoiceCommandTrim(arguments[ARG_TEXT]);
      // Kept in both lists, so the log, which has no list for uncertain texts, files it under the
      // invalid ones.
      m_uncertainTexts.push_back(said);
      m_invalidTexts.push_back(said);
      ShowVoiceMessage(m_core, "I\u2019m not sure I heard a command. Please say it again.");
      VLWARNING("Voice command not run, too uncertain (%.2f, needs %.2f): %s", confidence, needed,
                said.c_str());
      return VC_UNKNOWN;
    }
  }
  DispatchCommand(events, command, arguments);
  return command;
}

void VoiceCommandManager::ParseCommand(const std::string& said, int& command,
                                       std::map<int, std::string>& arguments) const {
  // Numbers come back from the recogniser as words; the patterns and the
  // arguments read digits. The text stays as it was said.
  const std::string text = VoiceCmd::SpokenNumbersToDigits(said);
  command = VC_UNKNOWN;
  arguments.clear();
  arguments[ARG_TEXT] = said;
  boost::smatch match;
  // The map runs in ascending command number and the first hit returns. Where patterns overlap,
  // the number decides, not the order of registration.
  for (const auto& [number, pattern] : m_commandPatterns) {
    if (!VoiceCommandSearch(text, pattern, match)) continue;
    command = number;
    for (int argument : m_commandArguments.at(number)) {
      boost::smatch found;
      // Each argument the command reads gets an entry, empty when its words were not said. For
      // "set the threshold to forty" the search runs on "set the threshold to 40": the number is
      // "40" and the bound is empty.
      const bool ok = VoiceCommandSearch(text, m_argumentPatterns.at(argument), found);
      arguments[argument] = ok && found.size() > 1 && found[1].matched ? found[1].str() : "";
    }
    return;
  }
}

void VoiceCommandManager::DispatchCommand(SB::EventManager* events, int command,
                                          const std::map<int, std::string>& arguments) {
  const auto textEntry = arguments.find(ARG_TEXT);
  const std::string text = textEntry != arguments.end() ? textEntry->second : std::string();
  if (command != VC_UNKNOWN) {
    if (events) {
      VoiceCommandEvent event;
      event.command = command;
      event.arguments = arguments;
      events->GetChannel<VoiceCommandEvent>().Dispatch(event, kVoiceCommandMask);
    }
    // Recorded as valid whether or not a handler could carry it out, and also when there is no
    // event manager to publish it.
    m_validTexts.push_back(text);
    return;
  }
  const std::string trimmed = VoiceCommandTrim(text);
  m_invalidTexts.push_back(trimmed);
  // The apostrophe is the typographic one here; the HUD text is UTF-8.
  ShowVoiceMessage(m_core, "I didn\u2019t catch that. I heard: \"" + trimmed + "\"");
  VLWARNING("Unknown voice command: %s", trimmed.c_str());
}

void VoiceCommandManager::LoadLog() {
  std::lock_guard<std::mutex> lock(m_log->mutex);
  std::string text;
  if (!VoiceCommandReadFile(VoiceCommandLogFile(), text)) return;
  // The key must be the one the file was written with. Under another key the result will hardly
  // parse as JSON, and the branch below drops the log.
  text = Scramble(std::move(text), m_log->key);
  m_log->document = Json::Value();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!SB::ParseJson(*reader, text.data(), text.data() + text.size(), &m_log->document, &errors) ||
      !m_log->document.isObject()) {
    VLWARNING("Failed to parse log file: %s", errors.c_str());
    VLWARNING("Any existing log data has been lost");
    // What the reader left is no log: the next save starts afresh.
    m_log->document = Json::Value();
  }
}

void VoiceCommandManager::UploadLog() {
  const std::string base = ConfigManager::GetStringVariable("voiceCommandLogServer");
  // Without an address the file and the loaded document stay, and the next save adds to them.
  if (base.empty()) return;
  std::string body;
  {
    std::lock_guard<std::mutex> lock(m_log->mutex);
    // The body comes from the file, under the lock so that no write replaces it midway, and is
    // unscrambled because the request carries plain JSON.
    if (!VoiceCommandReadFile(VoiceCommandLogFile(), body)) return;
    body = Scramble(std::move(body), m_log->key);
  }
  WebUtils::UrlRequest request;
  request.SetMethod(WebUtils::UrlRequest::POST);
  request.SetUrl(base + (base.back() == '/' ? "" : "/") + "serverApp/logVoiceCommands/");
  request.SetMaxBodySize(1 << 16);  // the answer is not read beyond its status
  request.AddHeader("Content-Type", "application/json");
  request.SetData(body);
  std::shared_ptr<LogState> log = m_log;
  request.SetCallback([log](WebUtils::UrlResponsePtr response) {
    // After a failure the file and the document stay as they are, so the texts are offered again
    // at the next start.
    if (!response || response->HasFailed() || response->GetStatusCode() != 200) return;
    std::lock_guard<std::mutex> lock(log->mutex);
    // Document and file are cleared together; if only the file went, the next save would write the
    // texts already sent back to disk.
    log->document = Json::Value();
    std::error_code error;
    std::filesystem::remove(VoiceCommandLogFile(), error);
  });
  WebUtils::Service::StartProcessWide();
  WebUtils::Service::GetInstance().AddRequest(request);
}

Json::Value VoiceCommandManager::GetLogDocument() const {
  std::lock_guard<std::mutex> lock(m_log->mutex);
  return m_log->document;
}

void VoiceCommandManager::SaveLog(bool onWorker) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(m_log->mutex);
    Json::Value& document = m_log->document;
    // Indexing a null document makes it an object and append makes a null entry an array, so a
    // first save needs no setup. With no texts and no earlier log the document stays null, and the
    // empty check ends the save.
    for (const std::string& valid : m_validTexts) document["ValidVoiceCommands"].append(valid);
    for (const std::string& invalid : m_invalidTexts)
      document["InvalidVoiceCommands"].append(invalid);
    if (document.empty()) return;
    Json::StyledWriter writer;
    text = writer.write(document);
  }
  std::shared_ptr<LogState> log = m_log;
  if (!onWorker) {
    // The block above has released the mutex by now, which WriteLog needs to lock.
    WriteLog(*log, std::move(text));
    return;
  }
  auto* task = new TaskManager::Task([log, text](std::function<void()>&) { WriteLog(*log, text); },
                                     "voice command log");
  TaskManager::GetInstance()->AddTask(task);
}

void VoiceCommandManager::WriteLog(LogState& log, std::string text) {
  std::lock_guard<std::mutex> lock(log.mutex);
  text = Scramble(std::move(text), log.key);
  const std::filesystem::path path = VoiceCommandLogFile();
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  ::chmod(path.parent_path().c_str(), 0700);
  // The whole file or none: a partial one is written beside it and renamed
  // over it, readable by its owner only (the texts are what the user said).
  const std::filesystem::path partial = path.string() + ".partial";
  // The mode given to open counts only when the file is created, so fchmod also narrows a partial
  // file left by an earlier run. O_NOFOLLOW makes the open fail when that name is a symbolic link.
  const int fd =
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    // A write may take fewer bytes than asked, so the loop goes on from the count done. An
    // interrupted call is repeated, and a result of 0 counts as failure so that the loop cannot
    // spin.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Closing can report a write error that arrived late, so its result decides about the rename
  // too.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok) std::filesystem::rename(partial, path, error);
  if (!ok || error) {
    std::filesystem::remove(partial, error);
    VLERROR("The voice-command log could not be written to %s: %s", path.c_str(),
            std::strerror(errno));
  }
}

}  // namespace VoiceCmd
