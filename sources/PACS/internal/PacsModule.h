#pragma once
// The DICOM network client's DCMTK side behind a plain interface: the study
// query (C-ECHO, then study-level C-FIND) and the retrieve with its storage
// receiver (movescu.cpp) are a module of their own, libVelmoraPacsModule.so,
// loaded on the first query or retrieve. DCMTK's libraries (with ICU,
// libxml2 and TCP wrappers) are too many to load and relocate in every
// process that links the engine.
//
// Every call runs on the calling thread and blocks; one retrieve at a time
// per process.

#include <string>
#include <vector>

#include "PACS/DICOMQuery.h"
#include "PACS/internal/ModuleLog.h"

namespace PACS {

struct FindRequest {
  std::string host;
  unsigned short port = 0;
  std::string peerAETitle;
  std::string ownAETitle;
  int timeoutSeconds = 30;
  DicomEntry filter;  // name, id, studyDate and modality are sent
};

// The module's calls, as its entry point returns them.
struct PacsCalls {
  // Where the module's log lines go from now on.
  void (*setLogSink)(ModuleLogSink sink);
  // The studies matching the request's filter; `outcome` complete when every
  // step succeeded, else its message says what failed (the studies that
  // arrived before are still returned).
  std::vector<DicomEntry> (*findStudies)(const FindRequest& request, DicomQueryOutcome& outcome);
  // RetrieveDICOM (movescu.h).
  bool (*retrieve)(const std::string& host, unsigned int port, std::string& aeTitle,
                   unsigned int listenPort, const std::string& ownAETitle,
                   const std::string& patientID, const std::string& studyID,
                   const std::string& outputFolder, int timeoutSeconds,
                   unsigned long long maxInstanceBytes, std::string* failure);
};

inline constexpr const char* kPacsModuleFile = "libVelmoraPacsModule.so";
inline constexpr const char* kPacsModuleEntry = "VelmoraPacsCalls";
using PacsModuleEntry = const PacsCalls* (*)();

}  // namespace PACS
