// velmora pacs: the DICOM network client from the command line.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ConfigSettings/ConfigManager.h"
#include "HostCommands.h"
#include "PACS/DICOMQuery.h"

namespace VelmoraHost {
namespace {

// Returns the status for a wrong command line, so that callers can return the call itself.
int PacsUsage() {
  std::fprintf(UserErr(),
               "usage: velmora pacs servers\n"
               "       velmora pacs servers add <name> <ae-title> <host> <port>\n"
               "       velmora pacs servers remove <name>\n"
               "       velmora pacs ae-title [<title>]\n"
               "       velmora pacs query <server> [--name N] [--id I] [--date D] [--modality M]"
               " [--show-patient]\n"
               "       velmora pacs retrieve <server> <study-uid> [--port P]\n");
  return 2;
}

// Names are compared exactly, case included, and the first match wins. When it returns false,
// `server` is left as it was.
bool FindServer(const std::string& name, DicomServerInfo& server) {
  for (const DicomServerInfo& candidate : DICOMQuery::LoadServers()) {
    if (candidate.name == name) {
      server = candidate;
      return true;
    }
  }
  return false;
}

// DICOM AE titles: 1 to 16 characters of the default repertoire, no
// backslash, not only spaces.
bool ValidAETitle(const std::string& title) {
  if (title.empty() || title.size() > 16) return false;
  if (title.find_first_not_of(' ') == std::string::npos) return false;
  // Bytes outside ASCII fail whichever sign char has: as negative values they are below 0x20, as
  // positive ones not below 0x7f.
  return std::all_of(title.begin(), title.end(),
                     [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
}

// arguments[0] is the word "servers" itself, so one argument means a plain listing and "add" with
// its four values makes six.
int RunServers(const std::vector<std::string>& arguments) {
  std::vector<DicomServerInfo> servers = DICOMQuery::LoadServers();
  if (arguments.size() == 1) {
    std::printf("%-20s %-16s %-30s %s\n", "NAME", "AE TITLE", "HOST", "PORT");
    for (const DicomServerInfo& server : servers) {
      std::printf("%-20s %-16s %-30s %s\n", server.name.c_str(), server.aeTitle.c_str(),
                  server.host.c_str(), server.port.c_str());
    }
    return 0;
  }
  DICOMQuery query;
  if (arguments[1] == "add" && arguments.size() == 6) {
    // The braces fill the fields in the order they are declared, which has to match the order on
    // the command line: name, AE title, host, port.
    DicomServerInfo server{arguments[2], arguments[3], arguments[4], arguments[5]};
    if (!ValidAETitle(server.aeTitle)) {
      return Complain(1, "AE title \"" + server.aeTitle + "\" is not 1-16 printable characters");
    }
    // Parsed only to check it; the entry keeps the port as the text that was typed.
    unsigned short port = 0;
    std::string why;
    if (!PACS::ParsePort(server.port, port, why)) return Complain(1, why);
    servers.push_back(server);
    // SaveServers comes first and SaveConfig after it; the command succeeds only if SaveConfig
    // does.
    query.SaveServers(servers);
    if (!ConfigManager::SaveConfig()) return Complain(1, "could not save the settings");
    return 0;
  }
  if (arguments[1] == "remove" && arguments.size() == 3) {
    // An unchanged count after the erase means that no entry had the name, and the command ends
    // before anything is saved. Otherwise every entry of that name is gone.
    const size_t before = servers.size();
    servers.erase(std::remove_if(servers.begin(), servers.end(),
                                 [&](const DicomServerInfo& s) { return s.name == arguments[2]; }),
                  servers.end());
    if (servers.size() == before) return Complain(1, "no server named \"" + arguments[2] + "\"");
    query.SaveServers(servers);
    if (!ConfigManager::SaveConfig()) return Complain(1, "could not save the settings");
    return 0;
  }
  return PacsUsage();
}

// Without a title it prints the current one. A new title is checked before it is set, so a refused
// one leaves the setting alone.
int RunAETitle(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1) {
    std::printf("%s\n", ConfigManager::GetStringVariable("aeTitle").c_str());
    return 0;
  }
  if (arguments.size() != 2) return PacsUsage();
  if (!ValidAETitle(arguments[1])) {
    return Complain(1, "AE title \"" + arguments[1] + "\" is not 1-16 printable characters");
  }
  ConfigManager::SetStringVariable("aeTitle", arguments[1]);
  if (!ConfigManager::SaveConfig()) return Complain(1, "could not save the settings");
  return 0;
}

// The options are parsed before the server is looked up, so a wrong command line gets the usage
// text even if the server is unknown too.
int RunQuery(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return PacsUsage();
  DicomEntry filter;
  bool showPatient = false;
  // Each option points at the field of `filter` it fills, so the loop below writes straight into
  // the filter, and a new text option needs just an entry here.
  const std::map<std::string, std::string*> options = {{"--name", &filter.name},
                                                       {"--id", &filter.id},
                                                       {"--date", &filter.studyDate},
                                                       {"--modality", &filter.modality}};
  // Starts after the word "query" and the server's name.
  for (size_t i = 2; i < arguments.size(); ++i) {
    if (arguments[i] == "--show-patient") {
      showPatient = true;
      continue;
    }
    const auto option = options.find(arguments[i]);
    // The next argument is taken as the value whatever it looks like: "--name --id" filters by the
    // name "--id". An option given twice keeps its last value.
    if (option == options.end() || i + 1 >= arguments.size()) return PacsUsage();
    *option->second = arguments[++i];
  }
  DicomServerInfo server;
  if (!FindServer(arguments[1], server)) {
    return Complain(1, "no server named \"" + arguments[1] + "\" (see velmora pacs servers)");
  }
  // Tells a failed query from one that found nothing: the latter is complete and prints the header
  // alone.
  DicomQueryOutcome outcome;
  const std::vector<DicomEntry> studies = DICOMQuery().Query(server, filter, &outcome);
  // A failed query prints no table at all: a partial one would pass for the answer.
  if (!outcome.complete) {
    return Complain(1, "query of \"" + server.name + "\" failed: " + outcome.message);
  }
  // Patient names and IDs are printed only on request. The header and the rows below choose their
  // columns by the same flag and must be changed together.
  if (showPatient) {
    std::printf("%-64s %-8s %-8s %-24s %-16s %s\n", "STUDY UID", "DATE", "MODALITY",
                "PATIENT NAME", "PATIENT ID", "DESCRIPTION");
  } else {
    std::printf("%-64s %-8s %-8s %s\n", "STUDY UID", "DATE", "MODALITY", "DESCRIPTION");
  }
  // The widths are minimums, so a longer value shifts its row and is not cut. 64 is the greatest
  // length of a DICOM UID.
  for (const DicomEntry& study : studies) {
    if (showPatient) {
      std::printf("%-64s %-8s %-8s %-24s %-16s %s\n", study.studyID.c_str(),
                  study.studyDate.c_str(), study.modality.c_str(), study.name.c_str(),
                  study.id.c_str(), study.studyDescription.c_str());
    } else {
      std::printf("%-64s %-8s %-8s %s\n", study.studyID.c_str(), study.studyDate.c_str(),
                  study.modality.c_str(), study.studyDescription.c_str());
    }
  }
  return 0;
}

int RunRetrieve(const std::vector<std::string>& arguments) {
  // The count is tested before arguments[3] is read, so that a short command line is never indexed
  // past its end.
  if (arguments.size() != 3 && !(arguments.size() == 5 && arguments[3] == "--port")) {
    return PacsUsage();
  }
  if (arguments.size() == 5) {
    unsigned short port = 0;
    std::string why;
    // A bad port is a mistake in an option here and gets 2, whereas "servers add" reports one with
    // 1.
    if (!PACS::ParsePort(arguments[4], port, why)) return Complain(2, "--port: " + why);
    // Has to be set before Load below, which runs the retrieve.
    PACS::SetListenPortOverride(port);
  }
  DicomServerInfo server;
  if (!FindServer(arguments[1], server)) {
    return Complain(1, "no server named \"" + arguments[1] + "\" (see velmora pacs servers)");
  }
  // Load reports a failed retrieve by throwing. Only DicomRetrieveError becomes a message here;
  // any other exception passes on to the caller.
  try {
    DICOMQuery().Load(server, "", arguments[2]);
  } catch (const DicomRetrieveError& error) {
    return Complain(1, "retrieve of study " + arguments[2] + " from \"" + server.name +
                           "\" failed: " + error.what());
  }
  // On success standard output carries just the folder, so a script can take it as it is.
  std::printf("%s\n", DICOMQuery::RetrieveFolder().c_str());
  return 0;
}

}  // namespace

// The settings are loaded before any subcommand runs, because the AE title is read from them and
// changes are saved back to them. The subcommands get the whole list, their own word at index 0.
int RunPacs(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return PacsUsage();
  LoadSettings();
  const std::string& what = arguments[0];
  if (what == "servers") return RunServers(arguments);
  if (what == "ae-title") return RunAETitle(arguments);
  if (what == "query") return RunQuery(arguments);
  if (what == "retrieve") return RunRetrieve(arguments);
  return PacsUsage();
}

}  // namespace VelmoraHost
