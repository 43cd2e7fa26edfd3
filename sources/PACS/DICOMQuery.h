#pragma once
// The DICOM network client: the list of picture-archive servers kept in the
// settings, the study query (C-ECHO + study-level C-FIND) and the retrieve of
// one study (C-MOVE to ourselves) into the folder "TempDCM" of LocalAppData.
//
// Settings (configuration store, defaults in DefaultVarConfig.xml):
//   "dicomServerJsonStr"  the server list as JSON text
//   "aeTitle"             our own AE title (calling title, move destination)
//   "dicomTimeout"        seconds a peer may stay silent (association
//                         negotiation, every DIMSE message, TCP connect)
//   "dicomListenPort"     the port on which retrieved instances arrive
//   "dicomMaxInstanceMB"  the largest instance a retrieve keeps, in MiB
//
// Patient-identifying values (names, ids) are never logged; AE titles, UIDs
// and counts are. Every operation runs on the calling thread and blocks; one
// retrieve at a time per process (the listening port is one).

#include <stdexcept>
#include <string>
#include <vector>

struct DicomServerInfo {
  std::string name;     // display name; never sent on the network
  std::string aeTitle;  // the server's AE title (the called title)
  std::string host;     // host name or address
  std::string port;     // decimal text, checked only when a connection is made
};

// A study found by a query, or the filter of a query.
struct DicomEntry {
  std::string name;              // PatientName
  std::string id;                // PatientID
  std::string studyDate;         // StudyDate
  std::string studyID;           // StudyInstanceUID (not the StudyID attribute)
  std::string studyDescription;  // StudyDescription
  std::string modality;          // ModalitiesInStudy
};

// How a query ended: complete when every step succeeded; otherwise `message`
// says what failed (the entries that arrived before are still returned).
struct DicomQueryOutcome {
  bool complete = false;
  std::string message;
};

// A retrieve that could not fetch the study (the message says why). Files
// that arrived before the failure stay in the folder.
class DicomRetrieveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DICOMQuery {
 public:
  // The list stored in "dicomServerJsonStr", in stored order (the members of
  // an object root in key order). Elements that are not objects, and members
  // that are arrays or objects, are skipped with a warning; text that is not
  // JSON gives an empty list with a warning.
  static std::vector<DicomServerInfo> LoadServers();
  // Replaces the stored list, saves the settings at once and notifies the
  // settings' change listener.
  void SaveServers(std::vector<DicomServerInfo> servers);

  // The studies of `server` matching `filter` (name, id, studyDate and
  // modality are used; wildcards and ranges follow the server's matching).
  // Never throws for a bad peer or setting: failures are logged, and
  // reported through `outcome` when given.
  std::vector<DicomEntry> Query(DicomServerInfo server, const DicomEntry& filter,
                                DicomQueryOutcome* outcome = nullptr);

  // Empties "TempDCM" and retrieves the study `studyID` (a Study Instance
  // UID, as a query gives it) into it; with an empty `studyID`, every study
  // of `patientID`. Throws DicomRetrieveError when the retrieve failed.
  void Load(DicomServerInfo server, const std::string& patientID, const std::string& studyID);

  // The absolute path of "TempDCM" in LocalAppData.
  static std::string RetrieveFolder();
};

namespace PACS {

// A port text as the client reads it: leading white space skipped, then
// decimal digits up to the first other character. False (with `why`) for
// text without digits, and for 0 or a number above 65535.
bool ParsePort(const std::string& text, unsigned short& port, std::string& why);

// The current network settings, with their defaults when unset.
int TimeoutSeconds();
unsigned short ListenPort();
// Makes ListenPort() answer `port` for the rest of the process (a command
// line's choice), without changing the stored setting.
void SetListenPortOverride(unsigned short port);
unsigned long long MaxInstanceBytes();

}  // namespace PACS
