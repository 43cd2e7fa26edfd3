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
#include <memory>
#include <string>
#include <vector>

class Core;

class CloudXRConcierge {
 public:
  using CommandHandler = std::function<void(const std::string& argument)>;
  // Longest command line taken from the dashboard, in bytes.
  static constexpr size_t kMaxCommandBytes = 1024;

  // `core` (not owned) is handed to the dashboard's remote commands.
  explicit CloudXRConcierge(Core* core = nullptr);
  ~CloudXRConcierge();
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

  // ---- Enrolment with the class dashboard, over HTTPS (loopback http for
  // tests), the client secret from the setting "dashboardClientSecret". ----

  // The services' base addresses: the settings "dashboardServiceAddress"
  // and "conciergeServiceAddress".
  static std::string GetDashboardAddress();
  static std::string GetConciergeAddress();
  // For every class this machine may join: its identifier, then its name.
  std::vector<std::string> GetEnrolledClasses();
  // Empty, or the teacher names and the class names.
  std::vector<std::string> GetEnrolledClassesInfo();
  // True when the dashboard took this machine into the class.
  bool JoinClass(const std::string& classID);
  void LeaveClass();
  void SetHardwareClassUser(const std::string& userID, const std::string& userName);
  // The joined class's name; empty while not joined.
  std::string GetHardwareClassName() const;
  // The first non-loopback adapter's address ("AA:BB:..."), the machine's
  // name and its fingerprint (a random identifier kept in the settings).
  const std::string& GetMacAddress() const { return m_macAddress; }
  const std::string& GetMachineName() const { return m_machineName; }
  const std::string& GetFingerprint() const;

  // The pull answer: a JSON array of command strings. False (nothing to
  // run) for any other answer.
  static bool ParsePullAnswer(const std::string& body, std::vector<std::string>& lines);
  // The message type of a command word ("-l" 0, "-p" 5, "-m" 6, "-t" 7,
  // "-w" 8, "-s" 14); -1 for any other.
  static int MessageTypeOfWord(const std::string& word);
  // 0 "Launching", 1 "Ready", 2 "Active", anything else "Stale".
  static std::string ServerStatusWord(int status);
  // Waits until the pulled commands queued so far have run.
  void WaitForCommands();
  // How many pull answers have arrived (run, empty or refused).
  size_t GetAnsweredPullCount() const;

 private:
  struct CommandRunner;
  bool UsesWebService(bool concierge) const;
  void PullCommandsFromService(const std::string& identifier);
  std::vector<std::pair<std::string, std::string>> EnrolmentParameters() const;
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

  Core* m_core = nullptr;
  std::string m_macAddress;
  mutable std::string m_fingerprint;
  std::string m_machineName;
  std::string m_hardwareClassName;
  std::string m_userID;
  std::string m_userName;
  std::shared_ptr<CommandRunner> m_runner;
};
