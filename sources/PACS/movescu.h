#pragma once
// The retrieve of one study (C-MOVE to ourselves) and the storage receiver
// that accepts the server's sub-associations on our listening port. Internal
// to the PACS component and its tests: it brings DCMTK's network headers.

#include <set>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

namespace PACS {

// Who may deliver instances during one retrieve, and where they go. A
// sub-association is accepted only from one of `peerAddresses` (numeric
// addresses of the server being asked), with `peerAETitle` as its calling and
// `ownAETitle` as its called AE title.
struct ReceiverContext {
  std::string outputFolder;
  std::set<std::string> peerAddresses;
  std::string peerAETitle;
  std::string ownAETitle;
  int timeoutSeconds = 30;
  unsigned long long maxInstanceBytes = 0;  // 0: no bound
  // Filled while receiving.
  int stored = 0;   // instances written to the folder
  int refused = 0;  // instances answered with a failure status
};

// The sub-operation callback of the move: accepts a waiting sub-association
// when none is open, otherwise serves one message of the open one.
// `context` is a ReceiverContext.
void onSubAssociation(void* context, T_ASC_Network* net, T_ASC_Association** subAssoc);
OFCondition acceptSubAssoc(ReceiverContext& context, T_ASC_Network* net,
                           T_ASC_Association** subAssoc);
OFCondition subOpSCP(ReceiverContext& context, T_ASC_Association** subAssoc);
OFCondition echoSCP(T_ASC_Association* assoc, T_DIMSE_Message* msg,
                    T_ASC_PresentationContextID presID);
OFCondition storeSCP(ReceiverContext& context, T_ASC_Association* assoc, T_DIMSE_Message* msg,
                     T_ASC_PresentationContextID presID);

// The numeric addresses of a host name or address (empty when it does not
// resolve).
std::set<std::string> ResolveAddresses(const std::string& host);

// True when the text is a DICOM UID: 1 to 64 digits and periods.
bool IsDicomUID(const char* text);

}  // namespace PACS

// Retrieves the study `studyID` (a Study Instance UID; with an empty one,
// every study of `patientID`) from the server into `outputFolder`, listening
// on `listenPort` for the server's sub-associations. Returns true when the
// retrieve failed (then `failure`, when given, says why); false when the
// server reported success and every instance it sent was kept.
bool RetrieveDICOM(const std::string& host, unsigned int port, std::string& aeTitle,
                   unsigned int listenPort, const std::string& ownAETitle,
                   const std::string& patientID, const std::string& studyID,
                   const std::string& outputFolder, int timeoutSeconds,
                   unsigned long long maxInstanceBytes, std::string* failure = nullptr);
