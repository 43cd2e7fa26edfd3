// The server list, the study query and the retrieve entry of the DICOM
// network client.
#include "PACS/DICOMQuery.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <filesystem>
#include <mutex>

#include <json/json.h>

#include "ConfigSettings/ConfigManager.h"
#include "PACS/internal/PacsModule.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/EngineModules.h"

namespace {

const char* const kServersVariable = "dicomServerJsonStr";
const char* const kAETitleVariable = "aeTitle";
const char* const kRetrieveFolder = "TempDCM";

// A member as text: strings unchanged, null or missing as "", numbers and
// booleans in the JSON library's text. False for arrays and objects.
bool MemberText(const Json::Value& element, const char* name, std::string& text) {
  const Json::Value& value = element[name];
  if (value.isArray() || value.isObject()) return false;
  text = value.asString();
  return true;
}

bool ServerFrom(const Json::Value& element, DicomServerInfo& server) {
  if (element.isNull()) return true;  // four empty fields
  if (!element.isObject()) return false;
  return MemberText(element, "name", server.name) &&
         MemberText(element, "aeTitle", server.aeTitle) &&
         MemberText(element, "host", server.host) && MemberText(element, "port", server.port);
}

void ForwardModuleLog(int level, const char* line) { Print(level, "%s", line); }

// The module's calls, its lines going to the engine's log; null with `why`
// set when the module cannot be loaded (tried again on the next call).
const PACS::PacsCalls* PacsModuleCalls(std::string& why) {
  static std::mutex mutex;
  static const PACS::PacsCalls* calls = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (calls == nullptr) {
    const auto entry = Platform::FindEngineModuleEntry<PACS::PacsModuleEntry>(
        PACS::kPacsModuleFile, PACS::kPacsModuleEntry, why);
    if (entry == nullptr) return nullptr;
    calls = entry();
    calls->setLogSink(&ForwardModuleLog);
  }
  return calls;
}

}  // namespace

namespace PACS {

bool ParsePort(const std::string& text, unsigned short& port, std::string& why) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  unsigned long value = 0;
  size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    if (value > 65535) break;
  }
  if (digits == 0) {
    why = "port \"" + text + "\" is not a number";
    return false;
  }
  if (value == 0 || value > 65535) {
    why = "port \"" + text + "\" is outside 1-65535";
    return false;
  }
  port = static_cast<unsigned short>(value);
  return true;
}

int TimeoutSeconds() {
  const int seconds = ConfigManager::GetIntVariable("dicomTimeout");
  return seconds > 0 ? seconds : 30;
}

namespace {
std::atomic<unsigned short> g_listenPortOverride{0};
}

void SetListenPortOverride(unsigned short port) { g_listenPortOverride = port; }

unsigned short ListenPort() {
  if (g_listenPortOverride != 0) return g_listenPortOverride;
  const int port = ConfigManager::GetIntVariable("dicomListenPort");
  return port > 0 && port <= 65535 ? static_cast<unsigned short>(port) : 1117;
}

unsigned long long MaxInstanceBytes() {
  const int megabytes = ConfigManager::GetIntVariable("dicomMaxInstanceMB");
  return static_cast<unsigned long long>(megabytes > 0 ? megabytes : 4096) << 20;
}

}  // namespace PACS

std::vector<DicomServerInfo> DICOMQuery::LoadServers() {
  std::vector<DicomServerInfo> servers;
  const std::string text = ConfigManager::GetStringVariable(kServersVariable);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  bool parsed = true;
  try {
    parsed = text.empty() || reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception&) {
    // JsonCpp raises instead of reporting some faults (nesting too deep).
    parsed = false;
  }
  if (!parsed) {
    Print(LOG_WARNING, "The DICOM server list in \"%s\" is not valid JSON; no servers loaded.",
          kServersVariable);
    return servers;
  }
  std::vector<const Json::Value*> elements;
  if (root.isArray()) {
    for (const Json::Value& element : root) elements.push_back(&element);
  } else if (root.isObject()) {
    std::vector<std::string> keys = root.getMemberNames();  // ascending key order
    for (const std::string& key : keys) elements.push_back(&root[key]);
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    DicomServerInfo server;
    if (!ServerFrom(*elements[i], server)) {
      Print(LOG_WARNING, "DICOM server list: entry %zu is not a server record; skipped.", i + 1);
      continue;
    }
    servers.push_back(server);
  }
  return servers;
}

void DICOMQuery::SaveServers(std::vector<DicomServerInfo> servers) {
  Json::Value root;  // null: an empty list is stored as "null"
  for (const DicomServerInfo& server : servers) {
    Json::Value entry(Json::objectValue);
    entry["name"] = server.name;
    entry["aeTitle"] = server.aeTitle;
    entry["host"] = server.host;
    entry["port"] = server.port;
    root.append(entry);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The styled form (three-space indent, " : ", sorted keys, final newline)
  // is what earlier versions stored; keep it byte for byte.
  Json::StyledWriter writer;
  const std::string text = writer.write(root);
#pragma GCC diagnostic pop
  // The setter saves the settings at once and notifies the listener.
  ConfigManager::SetStringVariable(kServersVariable, text);
}

std::string DICOMQuery::RetrieveFolder() {
  return SB::FileSystem::GetAbsolutePath(kRetrieveFolder, SB::Location::LocalAppData).string();
}

std::vector<DicomEntry> DICOMQuery::Query(DicomServerInfo server, const DicomEntry& filter,
                                          DicomQueryOutcome* outcome) {
  std::vector<DicomEntry> result;
  DicomQueryOutcome local;
  DicomQueryOutcome& status = outcome != nullptr ? *outcome : local;
  status = DicomQueryOutcome{};
  auto failed = [&](const std::string& message) {
    Print(LOG_ERROR, "Query of %s (%s) failed: %s", server.host.c_str(), server.aeTitle.c_str(),
          message.c_str());
    status.complete = false;
    status.message = message;
  };

  unsigned short port = 0;
  std::string why;
  if (!PACS::ParsePort(server.port, port, why)) {
    failed(why);
    return result;
  }
  const PACS::PacsCalls* calls = PacsModuleCalls(why);
  if (calls == nullptr) {
    failed("DICOM networking is not available here: " + why);
    return result;
  }
  PACS::FindRequest request;
  request.host = server.host;
  request.port = port;
  request.peerAETitle = server.aeTitle;
  request.ownAETitle = ConfigManager::GetStringVariable(kAETitleVariable);
  request.timeoutSeconds = PACS::TimeoutSeconds();
  request.filter = filter;
  result = calls->findStudies(request, status);
  if (!status.complete) {
    const std::string message = status.message;
    failed(message);
    return result;
  }
  Print(LOG_INFO, "There are %zu studies available on %s (%s).", result.size(),
        server.host.c_str(), server.aeTitle.c_str());
  return result;
}

void DICOMQuery::Load(DicomServerInfo server, const std::string& patientID,
                      const std::string& studyID) {
  // Each retrieve starts from an empty folder, so it holds only this study.
  const std::string folder = RetrieveFolder();
  try {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  } catch (const std::filesystem::filesystem_error& error) {
    throw DicomRetrieveError(std::string("cannot prepare the folder ") + folder + ": " +
                             error.code().message());
  }

  unsigned short port = 0;
  std::string why;
  if (!PACS::ParsePort(server.port, port, why)) {
    Print(LOG_WARNING, "Could not load study %s from %s.", studyID.c_str(), server.host.c_str());
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    throw DicomRetrieveError(why);
  }
  const PACS::PacsCalls* calls = PacsModuleCalls(why);
  if (calls == nullptr) throw DicomRetrieveError("DICOM networking is not available here: " + why);
  std::string ownAETitle = ConfigManager::GetStringVariable(kAETitleVariable);
  std::string failure;
  if (calls->retrieve(server.host, port, server.aeTitle, PACS::ListenPort(), ownAETitle, patientID,
                    studyID, folder, PACS::TimeoutSeconds(), PACS::MaxInstanceBytes(),
                    &failure)) {
    Print(LOG_WARNING, "Could not load study %s from %s.", studyID.c_str(), server.host.c_str());
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    throw DicomRetrieveError(failure);
  }
}
