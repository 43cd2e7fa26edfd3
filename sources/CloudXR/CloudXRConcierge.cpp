#include "CloudXR/CloudXRConcierge.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SBFramework/SBAssert.h"
#include "platform/Dashboard.h"

namespace {

const char* const kPresentationStates[] = {"Completed", "Playing", "Paused", "Stopped"};

std::string Seconds(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// "name" or "name argument": false for anything else.
bool SplitCommand(const std::string& line, std::string& name, std::string& argument) {
  if (line.empty() || line.size() > CloudXRConcierge::kMaxCommandBytes) return false;
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7f) return false;
  const size_t space = line.find(' ');
  name = line.substr(0, space);
  argument = space == std::string::npos ? std::string() : line.substr(space + 1);
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

}  // namespace

void CloudXRConcierge::SetIdentity(const std::string& identifier, const std::string& classCode) {
  m_identifier = identifier;
  m_classCode = classCode;
}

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

void CloudXRConcierge::ReportServerStatus(int code) {
  Send("server_status", {{"id", m_identifier}, {"status", std::to_string(code)}}, nullptr);
}

void CloudXRConcierge::ReportPresentationStatus(const std::string& identifier,
                                                const std::string& classCode, int status,
                                                const std::string& narrationName, float position,
                                                float duration, const std::string& projectName,
                                                bool connected) {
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
  Send("fingerprint",
       {{"id", m_identifier}, {"address", AdapterAddress()}, {"error", m_errorMessage}}, nullptr);
}

void CloudXRConcierge::SetCommandHandler(const std::string& name, CommandHandler handler) {
  m_handlers[name] = std::move(handler);
}

void CloudXRConcierge::PullCommands(const std::string& identifier) {
  std::string body;
  if (!Send("commands", {{"id", IdentifierOr(identifier)}}, &body)) return;
  std::istringstream lines(body);
  std::string line;
  int malformed = 0;
  std::vector<std::string> unknown;
  while (std::getline(lines, line)) {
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
  std::sort(adapters.begin(), adapters.end());
  for (const std::filesystem::path& adapter : adapters) {
    if (adapter.filename() == "lo") continue;
    std::ifstream file(adapter / "address");
    std::string address;
    if (std::getline(file, address) && !address.empty() && address != "00:00:00:00:00:00")
      return address;
  }
  return {};
}
