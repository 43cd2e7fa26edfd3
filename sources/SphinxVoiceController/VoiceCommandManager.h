#pragma once
// Turns one transcribed utterance into a numbered command with its argument
// words and publishes it to the voice-command handlers on the event manager;
// an utterance that is no command is answered on the HUD ("I heard ...").
//
// The text comes from speech recognition and is untrusted: it is only ever
// searched with the vocabulary's patterns, never used as a name, a path or a
// command line. It is taken as one line of at most kMaxCommandBytes (control
// bytes become blanks), and a pattern search that gives up on it (Boost's
// complexity limit) counts as no match.
//
// A wrong action is worse than none: an utterance the recogniser was not
// sure of (its confidence, 0..1, below the setting
// "voiceCommandMinConfidence") runs nothing and is answered "not sure"; the
// commands that take away what the user made or looks at (IsDestructive)
// need "voiceCommandMinDestructiveConfidence". Text without a confidence
// (typed, or from an engine that cannot tell) is taken as it stands.
//
// The manager also logs the utterances of a run, recognised and not, in the
// user's own data folder (0600), scrambled with the setting
// "voiceCommandLogKey" (which hides the text from a casual look and is no
// protection), and sends the log to the collection service named by the
// setting "voiceCommandLogServer" at the next start; an empty address sends
// nothing.
//
// ProcessCommand and the handlers run on the engine thread; the log is
// guarded by its own mutex (the upload answer comes on a service thread).

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/regex.hpp>

class Core;

namespace SB {
class EventManager;
}

namespace VoiceCmd {

class VoiceCommandHandler;

class VoiceCommandManager {
 public:
  static constexpr size_t kMaxCommandBytes = 256;
  // The log, relative to the user's data folder.
  static constexpr const char* kLogPath = "whisperTranscriptions/VoiceCommands.log";

  // Loads (and queues the upload of) an earlier log; installs the argument
  // patterns. The core may be null (no HUD answers, no handlers).
  explicit VoiceCommandManager(Core* core);
  ~VoiceCommandManager();
  VoiceCommandManager(const VoiceCommandManager&) = delete;
  VoiceCommandManager& operator=(const VoiceCommandManager&) = delete;

  // The visualization, project and general handlers, in this order.
  void CreateHandlers();
  // Compiles the pattern and stores it with the argument numbers the
  // command reads, replacing an earlier entry of that number. False (logged)
  // for a pattern that does not compile or an argument without a pattern.
  bool RegisterCommand(int command, const std::string& pattern, const std::vector<int>& arguments);

  // The command the text was taken for, dispatched; VC_UNKNOWN when it was
  // none or the confidence (negative: none given) was too low for it.
  int ProcessCommand(SB::EventManager* events, const std::string& text,
                     float confidence = -1.0f);
  // The confidence a command needs, from the settings.
  static float RequiredConfidence(int command);
  // Cut planes deleted, the project closed, the room reset.
  static bool IsDestructive(int command);
  // The lowest-numbered command whose pattern is found in the text (28 when
  // none) and the words of its arguments; arguments[0] is the text.
  void ParseCommand(const std::string& text, int& command,
                    std::map<int, std::string>& arguments) const;
  void DispatchCommand(SB::EventManager* events, int command,
                       const std::map<int, std::string>& arguments);

  void LoadLog();
  void UploadLog();
  // Appends this run's texts to the log document and writes it (on a pool
  // worker when `onWorker`); an empty document writes nothing.
  void SaveLog(bool onWorker);

  // The text as the manager takes it: at most kMaxCommandBytes (not cutting
  // a UTF-8 character), control bytes as blanks.
  static std::string CapUtterance(const std::string& text);
  // The setting "voiceCommandLogKey"; empty (the default) keeps the log in
  // clear.
  static std::string GetLogKey();
  // The log's text as on disk <-> its JSON text (the same call both ways);
  // the text as it is under an empty key.
  static std::string Scramble(std::string text, const std::string& key);

  const std::vector<std::string>& GetValidTexts() const { return m_validTexts; }
  const std::vector<std::string>& GetInvalidTexts() const { return m_invalidTexts; }
  // The commands heard but not run for want of confidence, as said.
  const std::vector<std::string>& GetUncertainTexts() const { return m_uncertainTexts; }
  Json::Value GetLogDocument() const;
  size_t GetHandlerCount() const { return m_handlers.size(); }

 private:
  // The document and its file, shared with the writes queued on the pool
  // and the upload's answer, which may outlive the manager.
  struct LogState {
    std::mutex mutex;
    Json::Value document;
    std::string key;
  };
  static void WriteLog(LogState& log, std::string text);

  Core* m_core;
  std::map<int, boost::regex> m_commandPatterns;
  std::map<int, std::vector<int>> m_commandArguments;
  std::map<int, boost::regex> m_argumentPatterns;
  std::vector<std::unique_ptr<VoiceCommandHandler>> m_handlers;
  std::shared_ptr<LogState> m_log;
  std::vector<std::string> m_validTexts;
  std::vector<std::string> m_invalidTexts;
  std::vector<std::string> m_uncertainTexts;
};

}  // namespace VoiceCmd
