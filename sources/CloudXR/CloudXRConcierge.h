#pragma once
// The streaming server's link to the class dashboard: its enrolment key, the
// server and presentation status it reports, the machine's fingerprint, the
// last error shown there, and the commands the dashboard has queued for it.
// Requests go through the platform's dashboard layer and nowhere else; a
// failed request is logged (one line per request) and never stops the
// caller. Commands run only through handlers registered by name: a command
// never reaches a shell.
//
// Engine thread only.

#include <functional>
#include <map>
#include <string>
#include <vector>

class CloudXRConcierge {
 public:
  using CommandHandler = std::function<void(const std::string& argument)>;
  // Longest command line taken from the dashboard, in bytes.
  static constexpr size_t kMaxCommandBytes = 1024;

  CloudXRConcierge() = default;
  CloudXRConcierge(const CloudXRConcierge&) = delete;
  CloudXRConcierge& operator=(const CloudXRConcierge&) = delete;

  // The remote-rendering enrolment key; the empty text clears it.
  void SetKey(const std::string& key) { m_key = key; }
  const std::string& GetKey() const { return m_key; }
  void SetReportToDashboard(bool on) { m_reportToDashboard = on; }
  bool GetReportToDashboard() const { return m_reportToDashboard; }
  // The last error message shown on the dashboard.
  void SetErrorMessage(const std::string& text) { m_errorMessage = text; }
  const std::string& GetErrorMessage() const { return m_errorMessage; }
  // This machine's own identifier and class code, used for the empty ones.
  void SetIdentity(const std::string& identifier, const std::string& classCode);
  // Whether this machine has joined a class, and the class code it has.
  bool GetHasJoinedClass() const { return m_hasJoinedClass; }
  void SetHasJoinedClass(bool joined) { m_hasJoinedClass = joined; }
  const std::string& GetHardwareClassCode() const { return m_classCode; }

  // 1 ready, 2 headset in use, 3 idle.
  void ReportServerStatus(int code);
  // status: 0 completed, 1 playing, 2 paused, 3 stopped.
  void ReportPresentationStatus(const std::string& identifier, const std::string& classCode,
                                int status, const std::string& narrationName, float position,
                                float duration, const std::string& projectName, bool connected);
  int GetLastPresentationStatus() const { return m_lastPresentationStatus; }
  void SetLastPresentationStatus(int status) { m_lastPresentationStatus = status; }
  // The machine's network adapter address (with the error message).
  void ReportFingerprint();
  // Fetches the pending commands and runs those with a handler. A line that
  // is not a command ("name" or "name argument", the name of letters, digits
  // and "_", printable text, at most kMaxCommandBytes) is left out; the
  // left-out lines and the commands without a handler are logged once per
  // poll.
  void PullCommands(const std::string& identifier);
  void SetCommandHandler(const std::string& name, CommandHandler handler);

  // The first network adapter's hardware address ("aa:bb:..."), empty when
  // there is none.
  static std::string AdapterAddress();

 private:
  bool Send(const std::string& kind, std::vector<std::pair<std::string, std::string>> fields,
            std::string* body);
  const std::string& IdentifierOr(const std::string& identifier) const {
    return identifier.empty() ? m_identifier : identifier;
  }

  std::string m_key;
  std::string m_errorMessage;
  std::string m_identifier;
  std::string m_classCode;
  bool m_reportToDashboard = false;
  bool m_hasJoinedClass = false;
  int m_lastPresentationStatus = 0;
  std::map<std::string, CommandHandler> m_handlers;
};
