// The server list, the study query and the retrieve entry of the DICOM
// network client.
#include "PACS/DICOMQuery.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <filesystem>

#include <json/json.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>

#include "ConfigSettings/ConfigManager.h"
#include "PACS/movescu.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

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

// A text attribute of a response, all values joined by backslashes; empty
// when missing.
std::string Attribute(DcmDataset& dataset, const DcmTagKey& tag) {
  OFString value;
  if (dataset.findAndGetOFStringArray(tag, value).bad()) return {};
  return value.c_str();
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
  const int timeout = PACS::TimeoutSeconds();

  DcmSCU scu;
  scu.setAETitle(ConfigManager::GetStringVariable(kAETitleVariable).c_str());
  scu.setPeerAETitle(server.aeTitle.c_str());
  scu.setPeerHostName(server.host.c_str());
  scu.setPeerPort(port);
  scu.setACSETimeout(static_cast<Uint32>(timeout));
  scu.setConnectionTimeout(timeout);
  // Every exchange is bounded: a server that stops answering ends the query.
  scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
  scu.setDIMSETimeout(static_cast<Uint32>(timeout));
  OFList<OFString> syntaxes;
  syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
  syntaxes.push_back(UID_BigEndianExplicitTransferSyntax);
  syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
  scu.addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, syntaxes);
  scu.addPresentationContext(UID_MOVEStudyRootQueryRetrieveInformationModel, syntaxes);
  scu.addPresentationContext(UID_MOVEPatientRootQueryRetrieveInformationModel, syntaxes);
  scu.addPresentationContext(UID_VerificationSOPClass, syntaxes);

  OFCondition cond = scu.initNetwork();
  if (cond.bad()) {
    failed(std::string("Unable to set up the network: ") + cond.text());
    return result;
  }
  cond = scu.negotiateAssociation();
  if (cond.bad()) {
    failed(std::string("Unable to negotiate association: ") + cond.text());
    return result;
  }
  cond = scu.sendECHORequest(0);
  if (cond.bad()) {
    // A server may refuse verification and still answer C-FIND.
    Print(LOG_WARNING, "Could not process C-ECHO with the server: %s", cond.text());
  }

  T_ASC_PresentationContextID presID =
      scu.findPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel,
                                    UID_LittleEndianExplicitTransferSyntax);
  if (presID == 0) {
    presID = scu.findPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel,
                                           UID_BigEndianExplicitTransferSyntax);
  }
  if (presID == 0) {
    presID = scu.findPresentationContextID(UID_FINDStudyRootQueryRetrieveInformationModel,
                                           UID_LittleEndianImplicitTransferSyntax);
  }
  if (presID == 0) {
    failed("There is no uncompressed presentation context for Study Root FIND");
    scu.releaseAssociation();
    return result;
  }

  DcmDataset identifier;
  identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
  identifier.putAndInsertString(DCM_StudyInstanceUID, "");
  identifier.putAndInsertString(DCM_PatientName, filter.name.c_str());
  identifier.putAndInsertString(DCM_PatientID, filter.id.c_str());
  identifier.putAndInsertString(DCM_StudyDate, filter.studyDate.c_str());
  identifier.putAndInsertString(DCM_StudyID, "");
  identifier.putAndInsertString(DCM_StudyDescription, "");
  identifier.putAndInsertString(DCM_ModalitiesInStudy, filter.modality.c_str());

  OFList<QRResponse*> responses;
  cond = scu.sendFINDRequest(presID, &identifier, &responses);
  // Every response that carries an identifier is a study; a missing
  // attribute gives an empty field and never ends the walk.
  for (QRResponse* response : responses) {
    if (response->m_dataset != nullptr) {
      DcmDataset& data = *response->m_dataset;
      DicomEntry entry;
      entry.studyID = Attribute(data, DCM_StudyInstanceUID);
      entry.name = Attribute(data, DCM_PatientName);
      entry.id = Attribute(data, DCM_PatientID);
      entry.studyDate = Attribute(data, DCM_StudyDate);
      entry.studyDescription = Attribute(data, DCM_StudyDescription);
      entry.modality = Attribute(data, DCM_ModalitiesInStudy);
      result.push_back(entry);
    }
    delete response;
  }
  if (cond.bad()) {
    failed(std::string("Unable to retrieve all studies: ") + cond.text() + " (" +
           std::to_string(result.size()) + " received)");
    if (cond == DIMSE_NODATAAVAILABLE || cond == DUL_PEERABORTEDASSOCIATION) {
      scu.abortAssociation();
    } else {
      scu.releaseAssociation();
    }
    return result;
  }
  Print(LOG_INFO, "There are %zu studies available on %s (%s).", result.size(),
        server.host.c_str(), server.aeTitle.c_str());
  scu.releaseAssociation();
  status.complete = true;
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
  std::string ownAETitle = ConfigManager::GetStringVariable(kAETitleVariable);
  std::string failure;
  if (RetrieveDICOM(server.host, port, server.aeTitle, PACS::ListenPort(), ownAETitle, patientID,
                    studyID, folder, PACS::TimeoutSeconds(), PACS::MaxInstanceBytes(),
                    &failure)) {
    Print(LOG_WARNING, "Could not load study %s from %s.", studyID.c_str(), server.host.c_str());
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    throw DicomRetrieveError(failure);
  }
}
