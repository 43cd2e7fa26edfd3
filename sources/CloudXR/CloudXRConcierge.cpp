/*
 * Links a streaming server to a class dashboard: status reports and enrolment requests go out,
 * queued commands come back in. Reports and pulls take one of two routes, picked by UsesWebService
 * at each call: HTTP to a configured service, or the platform's dashboard layer through Send.
 * Enrolment calls go straight to the web service and block for the answer. Commands from the
 * platform layer run in registered handlers on the calling thread, while those from the web
 * service pass through an HTTP callback to CommandRunner, whose worker turns them into IPCCommand
 * objects. The runner is shared between threads under its own mutex; join state, identity and
 * class code are plain fields that later reports read.
 */
#include "CloudXR/CloudXRConcierge.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <ifaddrs.h>
#include <json/json.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <random>
#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "IPC/IPCCommand.h"
#include "Online/BlockingRequest.h"
#include "Online/UrlConnection.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBJsonText.h"
#include "platform/Dashboard.h"

namespace {

// Indexed by the presentation status, 0 to 3. Both uses check the range before indexing, so a new
// state needs those bounds changed too.
const char* const kPresentationStates[] = {"Completed", "Playing", "Paused", "Stopped"};

// The classic locale keeps the decimal sign a point whatever the global locale is. The stream's
// default precision gives six significant digits, so 12.5 becomes "12.5" and 1234.567 becomes
// "1234.57".
std::string Seconds(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// "name" or "name argument": false for anything else.
bool SplitCommand(const std::string& line, std::string& name, std::string& argument) {
  if (line.empty() || line.size() > CloudXRConcierge::kMaxCommandBytes) return false;
  // The bytes are read as unsigned, so those from 0x80 up (UTF-8 in an argument) pass, while
  // control characters, the tab among them, refuse the whole line. std::isalnum below needs the
  // unsigned value as well.
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7f) return false;
  // Only the first space splits: "open my file" gives the name "open" and the argument "my file".
  // A line that starts with a space has an empty name and is refused.
  const size_t space = line.find(' ');
  name = line.substr(0, space);
  argument = space == std::string::npos ? std::string() : line.substr(space + 1);
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

}  // namespace

// The pulled commands run here in turn, on a worker of the concierge's own:
// never on the HTTP connection thread that delivered them, where a command
// that waits for the engine (or for another request) could never end.
struct CloudXRConcierge::CommandRunner {
  Core* core = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  // One entry for each pull answer that held commands, oldest first. Guarded by the mutex, as are
  // the two flags.
  std::deque<std::vector<std::string>> batches;
  bool running = false;  // a batch is being run
  bool stopping = false;
  std::atomic<size_t> answeredPulls{0};
  std::thread worker;

  void Queue(std::vector<std::string> lines) {
    std::lock_guard<std::mutex> lock(mutex);
    batches.push_back(std::move(lines));
    changed.notify_all();
  }
  // The worker's loop. The lock is held only to take a batch and to mark it done, never while a
  // command runs, so Queue and WaitForCommands are not held up by a slow command.
  void Run() {
    for (;;) {
      std::vector<std::string> lines;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return stopping || !batches.empty(); });
        // Stopping is tested before the queue is looked at, so batches still waiting at shutdown
        // are dropped and not run.
        if (stopping) return;
        lines = std::move(batches.front());
        batches.pop_front();
        // Set under the same lock that takes the batch off the queue. Otherwise WaitForCommands
        // could see an empty queue and no running batch while the commands had yet to start.
        running = true;
      }
      for (const std::string& line : lines) {
        if (IsStopping()) break;
        RunLine(line);
      }
      std::lock_guard<std::mutex> lock(mutex);
      running = false;
      changed.notify_all();
    }
  }
  bool IsStopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }
  // Runs one line to its end on the worker. "-p lesson" gives the word "-p", message type 5 and
  // the argument "lesson"; a line without a space is passed on whole as its own argument.
  void RunLine(const std::string& line) {
    const size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string argument = space == std::string::npos ? line : line.substr(space + 1);
    const int type = MessageTypeOfWord(word);
    if (type < 0) {
      Print(LOG_INFO, "Dashboard command skipped: %s is not a command", word.c_str());
      return;
    }
    const std::shared_ptr<IPCCommand> command = CreateIPCCommand(type, core);
    if (!command) {
      Print(LOG_WARNING, "Dashboard command %s (message type %d) is not available in this build",
            word.c_str(), type);
      return;
    }
    std::string message = argument;
    // The command gets its text with a closing zero byte that is counted in the size: "lesson" is
    // handed over as 7 bytes.
    message.push_back('\0');
    command->Execute(message.data(), message.size());
    for (;;) {
      while (command->HasMessage())
        Print(LOG_INFO, "Dashboard command executed: %s", command->PopMessage().c_str());
      // Messages are printed before this test, so a command that talks while it works is logged as
      // it goes. The wait is a poll every 10 ms, which also bounds how long a stop request goes
      // unseen between two looks at the command.
      if (command->IsFinished()) break;
      if (IsStopping()) {
        command->Abandon();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A command may add a message after the loop above emptied the queue and before it reported
    // itself finished; this second pass prints those.
    while (command->HasMessage())
      Print(LOG_INFO, "Dashboard command executed: %s", command->PopMessage().c_str());
  }
};

namespace {

// Takes the address from the kernel's interface list. Entries without an address, of another
// family, for loopback, with a length other than 6 bytes or all zero are passed over; empty when
// nothing is left or the list cannot be read.
std::string CloudXRMacAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::map<std::string, std::string> byName;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    // Six pairs of digits, five colons and the closing zero: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", link->sll_addr[0],
                  link->sll_addr[1], link->sll_addr[2], link->sll_addr[3], link->sll_addr[4],
                  link->sll_addr[5]);
    if (std::string(text) == "00:00:00:00:00:00") continue;
    byName.emplace(entry->ifa_name, text);
  }
  ::freeifaddrs(list);
  // The map orders by interface name, so the choice does not depend on the order the kernel lists
  // them in: with "wlan0" and "eth0" present, "eth0" is taken.
  return byName.empty() ? std::string() : byName.begin()->second;
}

// A stable identifier of this machine for the concierge service: made once
// at random and kept in the settings.
std::string CloudXRFingerprint() {
  std::string fingerprint = ConfigManager::GetStringVariable("conciergeFingerprint");
  if (!fingerprint.empty()) return fingerprint;
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  static const char kHex[] = "0123456789abcdef";
  // 32 hex digits of 4 random bits each, 128 bits in all.
  for (int i = 0; i < 32; ++i) fingerprint += kHex[digit(device)];
  // Setting the variable saves the settings file at once and calls the settings' change listener.
  // If that save fails, the identifier lasts only for this run and the next one makes another.
  ConfigManager::SetStringVariable("conciergeFingerprint", fingerprint);
  return fingerprint;
}

// An empty indentation makes JsonCpp write everything on one line; the newline is added after it.
std::string CloudXRCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value) + "\n";
}

bool CloudXRParseJson(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return SB::ParseJson(*reader, text.data(), text.data() + text.size(), &value, &errors);
}

bool CloudXRIsTrue(const Json::Value& object, const char* name) {
  // The object test must come first, since JsonCpp treats a lookup by name in an array or a text
  // as an error. A missing member reads as null and counts as false, and so do the text "true" and
  // the number 1.
  return object.isObject() && object[name].isBool() && object[name].asBool();
}

}  // namespace

CloudXRConcierge::CloudXRConcierge(Core* core) : m_core(core) {
  m_macAddress = CloudXRMacAddress();
  // The buffer starts as zeros and its last byte is kept out of the call, so the name is
  // terminated even if it was cut short. On failure the machine name stays empty.
  char name[257] = {};
  if (::gethostname(name, sizeof(name) - 1) == 0) m_machineName = name;
  m_runner = std::make_shared<CommandRunner>();
  m_runner->core = core;
  // The thread starts last, when the runner is filled in. It holds a plain pointer, which stays
  // good because the destructor joins the thread before the runner can be released.
  m_runner->worker = std::thread([runner = m_runner.get()] { runner->Run(); });
}

// The flag is set under the lock so that a worker about to wait cannot miss it. The join then
// lasts until the current command finishes or is abandoned; a command's Execute call is not
// interrupted.
CloudXRConcierge::~CloudXRConcierge() {
  {
    std::lock_guard<std::mutex> lock(m_runner->mutex);
    m_runner->stopping = true;
    m_runner->changed.notify_all();
  }
  m_runner->worker.join();
}

size_t CloudXRConcierge::GetAnsweredPullCount() const { return m_runner->answeredPulls.load(); }

void CloudXRConcierge::WaitForCommands() {
  // A stop also ends the wait, so returning does not prove that the commands ran if the concierge
  // is being torn down.
  std::unique_lock<std::mutex> lock(m_runner->mutex);
  m_runner->changed.wait(lock, [this] {
    return m_runner->stopping || (m_runner->batches.empty() && !m_runner->running);
  });
}

const std::string& CloudXRConcierge::GetFingerprint() const {
  // Made on first use, so a machine that never reports keeps no identifier.
  if (m_fingerprint.empty()) m_fingerprint = CloudXRFingerprint();
  return m_fingerprint;
}

std::string CloudXRConcierge::GetDashboardAddress() {
  return ConfigManager::GetStringVariable("dashboardServiceAddress");
}

std::string CloudXRConcierge::GetConciergeAddress() {
  return ConfigManager::GetStringVariable("conciergeServiceAddress");
}

bool CloudXRConcierge::UsesWebService(bool concierge) const {
  // A binding installed on the platform's dashboard layer (a host's own, or
  // a test's) takes the reports; else the configured web service does.
  return !Platform::HasDashboard() &&
         !(concierge ? GetConciergeAddress() : GetDashboardAddress()).empty();
}

int CloudXRConcierge::MessageTypeOfWord(const std::string& word) {
  static const std::map<std::string, int> kTypes = {{"-l", 0}, {"-p", 5}, {"-m", 6},
                                                    {"-t", 7}, {"-w", 8}, {"-s", 14}};
  const auto found = kTypes.find(word);
  // -1 marks an unknown word because 0 is a real type, that of "-l".
  return found == kTypes.end() ? -1 : found->second;
}

std::string CloudXRConcierge::ServerStatusWord(int status) {
  switch (status) {
    case 0: return "Launching";
    case 1: return "Ready";
    case 2: return "Active";
    default: return "Stale";
  }
}

// One element that is not a text refuses the whole answer, while an empty or overlong text is only
// left out: ["-p a", 5] gives false and no lines, ["", "-p a"] gives true and one line. An empty
// array is a good answer with nothing to run.
bool CloudXRConcierge::ParsePullAnswer(const std::string& body, std::vector<std::string>& lines) {
  lines.clear();
  Json::Value value;
  if (!CloudXRParseJson(body, value) || !value.isArray()) return false;
  for (const Json::Value& element : value) {
    if (!element.isString()) {
      lines.clear();
      return false;
    }
    const std::string line = element.asString();
    if (line.empty() || line.size() > kMaxCommandBytes) continue;
    lines.push_back(line);
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> CloudXRConcierge::EnrolmentParameters() const {
  return {{"region", "us-east-2"}, {"address", m_macAddress}, {"name", m_machineName}};
}

namespace {

// A request to one of the two services; null (logged) when the address is
// neither https nor loopback http, or no answer came.
WebUtils::UrlResponsePtr CloudXRSend(
    const std::string& url, int method, bool dashboard,
    const std::vector<std::pair<std::string, std::string>>& parameters, const std::string& body,
    const char* what) {
  // Tested before the request is built, so the client secret is never attached to a request for a
  // refused address.
  if (!WebUtils::IsCredentialSafeUrl(url)) {
    Print(LOG_WARNING,
          "Dashboard: the %s request is not sent: %s is neither https nor loopback http", what,
          WebUtils::BaseAddressForLog(url).c_str());
    return nullptr;
  }
  WebUtils::UrlRequest request;
  request.SetUrl(url);
  request.SetMaxBodySize(1 << 20);  // an enrolment answer: a few fields
  request.SetMethod(method);
  // The secret belongs to the dashboard; requests made for the concierge service go without it.
  if (dashboard)
    request.AddHeader("vlg-client-secret",
                      ConfigManager::GetStringVariable("dashboardClientSecret"));
  for (const auto& [key, value] : parameters) request.AddParameter(key, value);
  if (!body.empty()) {
    request.AddHeader("Content-Type", "application/json");
    request.SetData(body);
  }
  return WebUtils::SendBlocking(WebUtils::Service::GetInstance(), request, what, 60);
}

}  // namespace

// The result is flat, identifier and name in turn, so its size is always even. An empty list means
// either no classes or a request that failed; the caller cannot tell which.
std::vector<std::string> CloudXRConcierge::GetEnrolledClasses() {
  std::vector<std::string> classes;
  const WebUtils::UrlResponsePtr response =
      CloudXRSend(WebUtils::JoinUrl(GetDashboardAddress(), "getHardEnrollment"),
                  WebUtils::UrlRequest::GET, true, EnrolmentParameters(), "", "enrolment");
  if (!response || response->GetStatusCode() != 200) return classes;
  std::string text;
  response->GetResponseString(text);
  Json::Value value;
  if (!CloudXRParseJson(text, value) || !value.isArray()) return classes;
  for (const Json::Value& element : value) {
    // An entry lacking either text is skipped whole, since adding only one half would shift every
    // pair after it.
    if (!element.isObject() || !element["ClassID"].isString() || !element["ClassName"].isString())
      continue;
    const std::string id = element["ClassID"].asString();
    const std::string name = element["ClassName"].asString();
    if (id.empty() || name.empty()) continue;
    classes.push_back(id);
    classes.push_back(name);
  }
  return classes;
}

std::vector<std::string> CloudXRConcierge::GetEnrolledClassesInfo() {
  std::vector<std::string> info;
  const WebUtils::UrlResponsePtr response = CloudXRSend(
      WebUtils::JoinUrl(GetDashboardAddress(), "getHardEnrollmentInfo"), WebUtils::UrlRequest::GET,
      true, EnrolmentParameters(), "", "enrolment information");
  if (!response || response->GetStatusCode() != 200) return info;
  const Json::Value value = response->GetResponseJson();
  // The status code alone is not enough here: the answer must also say "success": true and carry
  // both texts, so the result has two elements or none.
  if (!CloudXRIsTrue(value, "success") || !value["data"].isObject()) return info;
  const Json::Value& data = value["data"];
  if (!data["teacherNames"].isString() || !data["classNames"].isString()) return info;
  const std::string teachers = data["teacherNames"].asString();
  const std::string names = data["classNames"].asString();
  if (teachers.empty() || names.empty()) return info;
  info = {teachers, names};
  return info;
}

bool CloudXRConcierge::JoinClass(const std::string& classID) {
  // The old membership is dropped before the request goes out, so a failed join leaves the machine
  // in no class rather than in the previous one.
  m_hasJoinedClass = false;
  m_classCode.clear();
  Json::Value body(Json::objectValue);
  body["region"] = "us-east-2";
  body["classID"] = classID;
  body["address"] = m_macAddress;
  body["name"] = m_machineName;
  const WebUtils::UrlResponsePtr response =
      CloudXRSend(WebUtils::JoinUrl(GetDashboardAddress(), "updateHardClassItem"),
                  WebUtils::UrlRequest::POST, true, {}, CloudXRCompactJson(body), "join");
  if (!response) return false;
  const Json::Value value = response->GetResponseJson();
  if (!CloudXRIsTrue(value, "success")) return false;
  m_hasJoinedClass = true;
  m_classCode = classID;
  // The answer's message is a fixed 20-character lead-in and the name.
  const std::string message =
      value["message"].isString() ? value["message"].asString() : std::string();
  // A message of 27 bytes leaves a name of 7; one of 20 or fewer leaves it empty, and the test
  // keeps substr within its range. The join itself still counts without a name.
  m_hardwareClassName = message.size() > 20 ? message.substr(20) : std::string();
  return true;
}

// Changes only the local state; nothing is sent to the dashboard. The user's identifier and name
// are kept.
void CloudXRConcierge::LeaveClass() {
  m_hasJoinedClass = false;
  m_classCode.clear();
  m_hardwareClassName.clear();
}

void CloudXRConcierge::SetHardwareClassUser(const std::string& userID,
                                            const std::string& userName) {
  m_userID = userID;
  m_userName = userName;
}

std::string CloudXRConcierge::GetHardwareClassName() const {
  // A name left from an earlier class stays stored when a new join fails, so the flag decides
  // whether it is shown.
  return m_hasJoinedClass ? m_hardwareClassName : std::string();
}

void CloudXRConcierge::PullCommandsFromService(const std::string& identifier) {
  // Without a class the machine has no commands of its own to fetch, so only a caller that names
  // an identifier gets a request sent.
  if (!m_hasJoinedClass && identifier.empty()) return;
  const std::string url = WebUtils::JoinUrl(GetDashboardAddress(), "pullCommands");
  if (!WebUtils::IsCredentialSafeUrl(url)) {
    Print(LOG_WARNING, "Dashboard: the pull is not sent: %s is neither https nor loopback http",
          WebUtils::BaseAddressForLog(url).c_str());
    return;
  }
  WebUtils::UrlRequest request;
  request.SetUrl(url);
  request.SetMaxBodySize(1 << 20);  // an enrolment answer: a few fields
  request.SetMethod(WebUtils::UrlRequest::GET);
  request.AddHeader("vlg-client-secret", ConfigManager::GetStringVariable("dashboardClientSecret"));
  request.AddParameter("identifier", identifier.empty() ? m_macAddress : identifier);
  // The callback holds neither the concierge nor a share in the runner, because the answer may
  // come after both are gone. The pointer is then empty, and the answer is parsed but its commands
  // are dropped.
  std::weak_ptr<CommandRunner> runner = m_runner;
  request.SetCallback([runner](WebUtils::UrlResponsePtr response) {
    std::shared_ptr<CommandRunner> alive = runner.lock();
    if (!response || response->HasFailed() || !response->IsFinished()) {
      Print(LOG_INFO, "pull-commands request failed");
      if (alive) ++alive->answeredPulls;
      return;
    }
    std::string text;
    response->GetResponseString(text);
    std::vector<std::string> lines;
    if (!ParsePullAnswer(text, lines)) {
      Print(LOG_WARNING, "Dashboard: the pulled commands are not a list of texts; none is run");
    } else if (!lines.empty() && alive) {
      alive->Queue(std::move(lines));
    }
    // Counted after the batch is queued: a caller that sees the count rise and then calls
    // WaitForCommands is sure to wait for that answer's commands as well.
    if (alive) ++alive->answeredPulls;
  });
  WebUtils::Service::GetInstance().AddRequest(request);
}

void CloudXRConcierge::SetIdentity(const std::string& identifier, const std::string& classCode) {
  m_identifier = identifier;
  // The same field that JoinClass and LeaveClass write, so whichever call comes last decides the
  // class code used in reports.
  m_classCode = classCode;
}

// The platform route for reports and pulls. `body` may be null when the answer's text is not
// wanted, and is left untouched when the request fails.
bool CloudXRConcierge::Send(const std::string& kind,
                            std::vector<std::pair<std::string, std::string>> fields,
                            std::string* body) {
  Platform::DashboardRequest request;
  request.kind = kind;
  request.fields = std::move(fields);
  const Platform::DashboardAnswer answer = Platform::GetDashboard().Send(request);
  if (!answer.ok) {
    Print(LOG_WARNING, "Dashboard: the %s request failed: %s", kind.c_str(),
          answer.error.empty() ? "no reason given" : answer.error.c_str());
    return false;
  }
  if (body) *body = answer.body;
  return true;
}

namespace {

// A report that nobody waits for; refused (logged) for an address that is
// neither https nor loopback http.
void CloudXRPostReport(const std::string& url, bool dashboard, const std::string& body,
                       const char* what) {
  if (!WebUtils::IsCredentialSafeUrl(url)) {
    Print(LOG_WARNING,
          "Dashboard: the %s report is not sent: %s is neither https nor loopback http", what,
          WebUtils::BaseAddressForLog(url).c_str());
    return;
  }
  WebUtils::UrlRequest request;
  request.SetUrl(url);
  request.SetMaxBodySize(1 << 20);  // an enrolment answer: a few fields
  request.SetMethod(WebUtils::UrlRequest::POST);
  if (dashboard)
    request.AddHeader("vlg-client-secret",
                      ConfigManager::GetStringVariable("dashboardClientSecret"));
  if (!body.empty()) {
    request.AddHeader("Content-Type", "application/json");
    request.SetData(body);
  }
  // No callback is set, so nothing here reads the answer.
  WebUtils::Service::GetInstance().AddRequest(request);
}

}  // namespace

void CloudXRConcierge::ReportServerStatus(int code) {
  // The two routes carry the status differently: code 1 is the word "Ready" in the web address,
  // with no body, but the text "1" for the platform layer.
  if (UsesWebService(true)) {
    CloudXRPostReport(WebUtils::JoinUrl(GetConciergeAddress(), "serverApp", "acceptServerStatus",
                                        ServerStatusWord(code)),
                      false, "", "server status");
    return;
  }
  Send("server_status", {{"id", m_identifier}, {"status", std::to_string(code)}}, nullptr);
}

void CloudXRConcierge::ReportPresentationStatus(const std::string& identifier,
                                                const std::string& classCode, int status,
                                                const std::string& narrationName, float position,
                                                float duration, const std::string& projectName,
                                                bool connected) {
  if (UsesWebService(false)) {
    m_lastPresentationStatus = status;
    Json::Value body(Json::objectValue);
    // An empty identifier stands for the adapter address here, but for the one given to
    // SetIdentity on the platform route below.
    body["identifier"] = identifier.empty() ? m_macAddress : identifier;
    // A status outside 0 to 3 is sent as an empty text on this route, while the platform route
    // sends the number itself: 7 becomes "7".
    body["narrationStatus"] = status >= 0 && status < 4 ? kPresentationStates[status] : "";
    body["narrationName"] = narrationName;
    body["narrationPlaybackPosition"] = position;
    body["narrationDuration"] = duration;
    body["projectOpen"] = projectName;
    body["vlgStatus"] = connected ? "Connected" : "Ready";
    body["userID"] = m_userID;
    body["userName"] = m_userName;
    body["classCode"] = classCode.empty() ? m_classCode : classCode;
    // The first report on this route may create the identifier and so write the settings file.
    body["fingerprint"] = GetFingerprint();
    body["machineName"] = m_machineName;
    CloudXRPostReport(WebUtils::JoinUrl(GetDashboardAddress(), "cacheNarrationStatus"), true,
                      CloudXRCompactJson(body), "presentation status");
    return;
  }
  const std::string state =
      status >= 0 && status < 4 ? kPresentationStates[status] : std::to_string(status);
  Send("presentation_status",
       {{"id", IdentifierOr(identifier)},
        {"class", classCode.empty() ? m_classCode : classCode},
        {"status", state},
        {"narration", narrationName},
        {"position", Seconds(position)},
        {"duration", Seconds(duration)},
        {"project", projectName},
        {"connection", connected ? "Connected" : "Ready"}},
       nullptr);
}

void CloudXRConcierge::ReportFingerprint() {
  // The web service gets the random fingerprint as part of the address; the platform layer gets
  // the adapter's hardware address and the last error message instead.
  if (UsesWebService(true)) {
    CloudXRPostReport(
        WebUtils::JoinUrl(GetConciergeAddress(), "serverApp", "acceptMacAddress", GetFingerprint()),
        false, "", "fingerprint");
    return;
  }
  Send("fingerprint",
       {{"id", m_identifier}, {"address", AdapterAddress()}, {"error", m_errorMessage}}, nullptr);
}

void CloudXRConcierge::SetCommandHandler(const std::string& name, CommandHandler handler) {
  // A second handler for a name replaces the first, and an empty one has the same effect as none:
  // PullCommands then lists the command as unknown.
  m_handlers[name] = std::move(handler);
}

void CloudXRConcierge::PullCommands(const std::string& identifier) {
  // The registered handlers play no part on this route: pulled lines go to the runner's worker and
  // are looked up by MessageTypeOfWord.
  if (UsesWebService(false)) {
    PullCommandsFromService(identifier);
    return;
  }
  std::string body;
  if (!Send("commands", {{"id", IdentifierOr(identifier)}}, &body)) return;
  std::istringstream lines(body);
  std::string line;
  int malformed = 0;
  std::vector<std::string> unknown;
  while (std::getline(lines, line)) {
    // getline cuts at the newline only, so the carriage return of a CRLF line end is removed here;
    // SplitCommand would refuse the line as holding a control character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string name, argument;
    if (!SplitCommand(line, name, argument)) {
      ++malformed;
      continue;
    }
    const auto handler = m_handlers.find(name);
    if (handler == m_handlers.end() || !handler->second) {
      unknown.push_back(name);
      continue;
    }
    // Handlers run in the order of the lines, before this call returns. Bad or unknown lines do
    // not stop the ones after them.
    handler->second(argument);
  }
  if (malformed > 0)
    Print(LOG_WARNING, "Dashboard: %d command line(s) that are not commands were left out",
          malformed);
  if (!unknown.empty()) {
    std::string names;
    for (const std::string& name : unknown) names += (names.empty() ? "" : ", ") + name;
    Print(LOG_WARNING, "Dashboard: no handler for the command(s) %s", names.c_str());
  }
}

std::string CloudXRConcierge::AdapterAddress() {
  std::error_code error;
  std::vector<std::filesystem::path> adapters;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error))
    adapters.push_back(entry.path());
  // Directory order is not defined, so the paths are sorted to give the same adapter each time:
  // "eth0" comes before "wlan0". If the directory cannot be opened the list is empty and so is the
  // result.
  std::sort(adapters.begin(), adapters.end());
  for (const std::filesystem::path& adapter : adapters) {
    if (adapter.filename() == "lo") continue;
    std::ifstream file(adapter / "address");
    std::string address;
    // An adapter whose address file is missing, empty or all zero is passed over for the next one.
    // The text is returned as the system wrote it, without the change to capitals that
    // CloudXRMacAddress makes.
    if (std::getline(file, address) && !address.empty() && address != "00:00:00:00:00:00")
      return address;
  }
  return {};
}
