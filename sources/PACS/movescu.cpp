// The retrieve (C-MOVE to ourselves) and the storage receiver of its
// sub-associations, on DCMTK's ACSE and DIMSE services.
#include "PACS/movescu.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/ofstd/ofstd.h>

#include "PACS/internal/ModuleLog.h"
#include "SBFramework/SBAssert.h"  // the log levels

namespace PACS {
namespace {

// Runs one retrieve: it asks the server to send a study back to this process and writes what
// arrives into a folder. RetrieveDICOM opens the network and the association, and MoveSCU sends
// the C-MOVE on it. While DIMSE_moveUser waits for responses it calls onSubAssociation, which
// accepts the server's incoming association or serves it. Store requests pass through storeSCP to
// StoreSCPCallback, which checks and writes the instance. They share one ReceiverContext:
// RetrieveDICOM fills in who may deliver before the network opens, the store callback counts, and
// MoveSCU reads the counts to judge whether the retrieve was complete.
constexpr long kMaxPDU = 16384;

// What a sub-association may be negotiated in: only the syntaxes the series
// reader decodes, compressed ones first so a study keeps its own encoding.
// RLE, deflate, JPEG-LS and the video syntaxes are left out on purpose: an
// instance received in them could not be opened afterwards.
const char* const kAcceptedSyntaxes[] = {
    UID_JPEG2000TransferSyntax,
    UID_JPEG2000LosslessOnlyTransferSyntax,
    UID_JPEGProcess2_4TransferSyntax,
    UID_JPEGProcess1TransferSyntax,
    UID_JPEGProcess14SV1TransferSyntax,
    UID_LittleEndianExplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,
    UID_LittleEndianImplicitTransferSyntax,
};

// The syntaxes proposed on the retrieve's own association.
const char* const kProposedSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,
    UID_LittleEndianImplicitTransferSyntax,
};

// Carries storeSCP's locals to the callback through DIMSE_storeProvider's untyped pointer. Its
// pointers borrow from storeSCP's frame and caller, so it must not outlive that call.
struct StoreCallbackData {
  ReceiverContext* context = nullptr;
  // Modality, a period and the SOP Instance UID, without a folder: a CT instance 1.2.3 gives
  // "CT.1.2.3".
  std::string fileName;
  // The object whose own data set the provider fills, so saving it writes the meta header and the
  // received elements together.
  DcmFileFormat* file = nullptr;
};

// DIMSE_storeProvider calls this as data arrives and then sends the status left in `response`. A
// status that is not touched here stays success, so each refusal has to set one before it returns.
void StoreSCPCallback(void* callbackData, T_DIMSE_StoreProgress* progress,
                      T_DIMSE_C_StoreRQ* request, char* /*imageFileName*/,
                      DcmDataset** imageDataSet, T_DIMSE_C_StoreRSP* response,
                      DcmDataset** statusDetail) {
  // Earlier progress calls see an incomplete data set, so nothing is checked or written before the
  // last one.
  if (progress->state != DIMSE_StoreEnd) return;
  *statusDetail = nullptr;
  if (imageDataSet == nullptr || *imageDataSet == nullptr) return;
  auto& data = *static_cast<StoreCallbackData*>(callbackData);
  ReceiverContext& context = *data.context;

  // The UID becomes a file name: only a real UID may, so no name can leave
  // the folder.
  if (!IsDicomUID(request->AffectedSOPInstanceUID)) {
    ModulePrint(LOG_ERROR, "Refused an instance whose SOP Instance UID is not a UID.");
    // The refusal answers this one instance only. The association stays open for the next ones,
    // and the count makes MoveSCU report the retrieve as incomplete.
    response->DimseStatus = STATUS_STORE_Error_CannotUnderstand;
    ++context.refused;
    return;
  }
  // Zero switches the limit off. A size equal to the limit passes: with a limit of 1000, 1000
  // bytes are kept and 1001 are refused.
  if (context.maxInstanceBytes != 0 &&
      static_cast<unsigned long long>(progress->progressBytes) > context.maxInstanceBytes) {
    ModulePrint(LOG_ERROR, "Refused instance %s: %lu bytes exceed the limit of %llu bytes.",
          request->AffectedSOPInstanceUID, static_cast<unsigned long>(progress->progressBytes),
          context.maxInstanceBytes);
    response->DimseStatus = STATUS_STORE_Refused_OutOfResources;
    ++context.refused;
    return;
  }

  // With an empty folder the bare file name is used, which is relative to the working directory.
  const std::filesystem::path path = context.outputFolder.empty()
                                         ? std::filesystem::path(data.fileName)
                                         : std::filesystem::path(context.outputFolder) / data.fileName;
  std::error_code error;
  // The error_code overload keeps a failed lookup from throwing through DCMTK's C-style callback;
  // it then yields false and only the warning is lost.
  if (std::filesystem::exists(path, error)) {
    ModulePrint(LOG_WARNING, "DICOM file already exists, overwriting: %s", path.c_str());
  }
  // Written beside its final name and renamed when complete, so a file that
  // carries the instance's name is always whole.
  const std::filesystem::path partial = path.string() + ".part";
  // The encoding the data set arrived in. Saving in the same one keeps compressed pixel data as it
  // was received.
  const E_TransferSyntax syntax = (*imageDataSet)->getOriginalXfer();
  // EWM_fileformat puts the preamble and the meta header in front of the data set, including the
  // source title that storeSCP entered.
  const OFCondition saved = data.file->saveFile(partial.c_str(), syntax, EET_ExplicitLength,
                                                EGL_recalcGL, EPD_noChange, 0, 0, EWM_fileformat);
  // The rename is tried only after a good save, so errno is meaningful exactly when `saved` is
  // good. On POSIX, rename replaces an existing file of that name in one step.
  if (saved.bad() || ::rename(partial.c_str(), path.c_str()) != 0) {
    ModulePrint(LOG_ERROR, "cannot write DICOM file: %s (%s)", path.c_str(),
          saved.bad() ? saved.text() : std::strerror(errno));
    std::filesystem::remove(partial, error);
    std::filesystem::remove(path, error);
    response->DimseStatus = STATUS_STORE_Refused_OutOfResources;
    ++context.refused;
    return;
  }
  // `stored` counts files written and `refused` counts failure answers, so an instance that fails
  // the identity check below is in both, and MoveSCU still reports it.
  ++context.stored;

  char sopClass[128] = {};
  char sopInstance[128] = {};
  // The file name was built from the request, so the identifiers inside the data set must agree
  // with it; otherwise the name would not describe the content.
  if (!DU_findSOPClassAndInstanceInDataSet(*imageDataSet, sopClass, sizeof sopClass, sopInstance,
                                           sizeof sopInstance)) {
    ModulePrint(LOG_ERROR, "bad DICOM file: %s", data.fileName.c_str());
    response->DimseStatus = STATUS_STORE_Error_CannotUnderstand;
    ++context.refused;
  } else if (std::strcmp(sopClass, request->AffectedSOPClassUID) != 0 ||
             std::strcmp(sopInstance, request->AffectedSOPInstanceUID) != 0) {
    ModulePrint(LOG_ERROR, "The data set of %s does not match its request.", data.fileName.c_str());
    response->DimseStatus = STATUS_STORE_Error_DataSetDoesNotMatchSOPClass;
    ++context.refused;
  }
}

// For an association that was received but not yet acknowledged. ASC_destroyAssociation also sets
// the caller's pointer to null, and that is how onSubAssociation knows that none is open.
void Reject(T_ASC_Association** assoc, T_ASC_RejectParametersReason reason) {
  // A permanent rejection tells the peer that repeating the same request will not help.
  T_ASC_RejectParameters rejection = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                      reason};
  ASC_rejectAssociation(*assoc, &rejection);
  ASC_dropAssociation(*assoc);
  ASC_destroyAssociation(assoc);
}

// For associations that were already acknowledged. Unlike ASC_dropAssociation, the SCP variant
// first gives the peer, which opened the connection, time to close it. The caller's pointer ends
// up null here too.
void DropAndDestroy(T_ASC_Association** assoc) {
  ASC_dropSCPAssociation(*assoc);
  ASC_destroyAssociation(assoc);
}

}  // namespace

// Tests length and characters only, not the rules for the components of a UID. "1.2.840" passes;
// an empty text, "1.2/3" and 65 digits fail. The store callback depends on it before building a
// path, and storeSCP before deleting a file.
bool IsDicomUID(const char* text) {
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  if (length == 0 || length > 64) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!(text[i] == '.' || (text[i] >= '0' && text[i] <= '9'))) return false;
  }
  return true;
}

std::set<std::string> ResolveAddresses(const std::string& host) {
  std::set<std::string> addresses;
  addrinfo hints{};
  // Without a socket type getaddrinfo can list the same address once per type. The family stays
  // zero, AF_UNSPEC, so IPv4 and IPv6 addresses both come back and the server may connect over
  // either.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A failed lookup gives an empty set, which RetrieveDICOM turns into an error before it opens a
  // port.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr, text,
                  sizeof text);
    } else if (entry->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr, text,
                  sizeof text);
    }
    // The text is still empty for another address family or a failed conversion; such entries are
    // skipped.
    if (text[0] != '\0') addresses.insert(text);
  }
  ::freeaddrinfo(found);
  return addresses;
}

// Receives one association request, checks who sent it, negotiates and acknowledges. After a
// failure *subAssoc is null again, so a later callback can accept another one; after success it
// stays open for subOpSCP.
OFCondition acceptSubAssoc(ReceiverContext& context, T_ASC_Network* net,
                           T_ASC_Association** subAssoc) {
  // The peer's address as a number, never a looked-up name, so that it can
  // be compared with the server's.
  dcmDisableGethostbyaddr.set(OFTrue);
  // DUL_NOBLOCK makes the timeout apply, so a peer that connects and then stays silent holds up
  // the move only that long.
  OFCondition cond = ASC_receiveAssociation(net, subAssoc, kMaxPDU, nullptr, nullptr, OFFalse,
                                            DUL_NOBLOCK, context.timeoutSeconds);
  if (cond.bad()) {
    ModulePrint(LOG_ERROR, "Receiving a sub-association failed: %s", cond.text());
    // A failed receive can leave a partly built association behind. It must be freed and its
    // pointer cleared, or the next callback would try to serve it.
    if (*subAssoc != nullptr) {
      ASC_dropAssociation(*subAssoc);
      ASC_destroyAssociation(subAssoc);
    }
    return cond;
  }
  ModulePrint(LOG_INFO, "Sub-Association Received");

  // Only the server being asked, under its own title, addressing us.
  const T_ASC_Parameters* params = (*subAssoc)->params;
  std::string peer = params->DULparams.callingPresentationAddress;
  // The prefix is seven characters long. ResolveAddresses writes IPv4 addresses in plain dotted
  // form, so the lookup below would not match with the prefix left on.
  if (peer.rfind("::ffff:", 0) == 0) peer = peer.substr(7);  // an IPv4 peer on a dual socket
  const std::string calling = params->DULparams.callingAPTitle;
  const std::string called = params->DULparams.calledAPTitle;
  // The address is checked before the titles, and all three checks come before any context is
  // accepted. A rejection does not end the move, because onSubAssociation drops the returned
  // condition.
  if (context.peerAddresses.count(peer) == 0) {
    ModulePrint(LOG_WARNING,
          "Rejected a sub-association from %s: only the server being asked may deliver "
          "instances.",
          peer.c_str());
    Reject(subAssoc, ASC_REASON_SU_NOREASON);
    return DUL_ASSOCIATIONREJECTED;
  }
  if (calling != context.peerAETitle) {
    ModulePrint(LOG_WARNING, "Rejected a sub-association from %s: calling AE title \"%s\" is not \"%s\".",
          peer.c_str(), calling.c_str(), context.peerAETitle.c_str());
    Reject(subAssoc, ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED);
    return DUL_ASSOCIATIONREJECTED;
  }
  if (called != context.ownAETitle) {
    ModulePrint(LOG_WARNING, "Rejected a sub-association from %s: called AE title \"%s\" is not \"%s\".",
          peer.c_str(), called.c_str(), context.ownAETitle.c_str());
    Reject(subAssoc, ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
    return DUL_ASSOCIATIONREJECTED;
  }

  // C-ECHO is accepted beside storage, so a server that tests the connection first gets its answer
  // from echoSCP.
  const char* verification[] = {UID_VerificationSOPClass};
  const int syntaxCount = static_cast<int>(sizeof kAcceptedSyntaxes / sizeof kAcceptedSyntaxes[0]);
  // The table's order is the preference: if a context offers both Implicit Little Endian and JPEG
  // 2000, JPEG 2000 is chosen because it stands earlier in kAcceptedSyntaxes.
  cond = ASC_acceptContextsWithPreferredTransferSyntaxes(
      (*subAssoc)->params, verification, 1, const_cast<const char**>(kAcceptedSyntaxes),
      syntaxCount);
  if (cond.good()) {
    cond = ASC_acceptContextsWithPreferredTransferSyntaxes(
        (*subAssoc)->params, const_cast<const char**>(dcmAllStorageSOPClassUIDs),
        numberOfDcmAllStorageSOPClassUIDs, const_cast<const char**>(kAcceptedSyntaxes),
        syntaxCount);
  }
  // The acknowledgement sends the negotiated contexts to the peer, so it has to follow both accept
  // calls.
  if (cond.good()) cond = ASC_acknowledgeAssociation(*subAssoc);
  if (cond.good()) {
    ModulePrint(LOG_INFO, "Sub-Association Acknowledged (Max Send PDV: %lu)",
          static_cast<unsigned long>((*subAssoc)->sendPDVLength));
    // Having no usable context is logged but is not a failure here; the association stays open
    // until the peer ends it or an error does.
    if (ASC_countAcceptedPresentationContexts((*subAssoc)->params) == 0) {
      ModulePrint(LOG_INFO, "    (but no valid presentation contexts)");
    }
    return cond;
  }
  ModulePrint(LOG_ERROR, "Sub-association failed: %s", cond.text());
  ASC_dropAssociation(*subAssoc);
  ASC_destroyAssociation(subAssoc);
  return cond;
}

// Answers with success without further conditions. A response that cannot be sent comes back as a
// bad condition, on which subOpSCP aborts the sub-association.
OFCondition echoSCP(T_ASC_Association* assoc, T_DIMSE_Message* msg,
                    T_ASC_PresentationContextID presID) {
  ModulePrint(LOG_INFO, "Received Echo Request (MsgID %u)",
        static_cast<unsigned>(msg->msg.CEchoRQ.MessageID));
  const OFCondition cond =
      DIMSE_sendEchoResponse(assoc, presID, &msg->msg.CEchoRQ, STATUS_Success, nullptr);
  if (cond.bad()) ModulePrint(LOG_ERROR, "Echo SCP Failed: %s", cond.text());
  return cond;
}

// Receives one instance into memory, lets StoreSCPCallback judge and write it, and has the
// response sent. A refusal by the callback still returns a good condition; a bad one means that
// the exchange itself failed, and subOpSCP then aborts.
OFCondition storeSCP(ReceiverContext& context, T_ASC_Association* assoc, T_DIMSE_Message* msg,
                     T_ASC_PresentationContextID presID) {
  T_DIMSE_C_StoreRQ* request = &msg->msg.CStoreRQ;
  // A SOP class that DCMTK cannot map gets "OT", so its instance 1.2.3 is named "OT.1.2.3".
  const char* modality = dcmSOPClassUIDToModality(request->AffectedSOPClassUID, "OT");
  StoreCallbackData data;
  data.context = &context;
  // The UID is still unchecked at this point. The callback checks it before it builds a path, and
  // the cleanup below checks it again.
  data.fileName = std::string(modality) + "." + request->AffectedSOPInstanceUID;
  ModulePrint(LOG_INFO, "Received Store Request (MsgID %u, %s)",
        static_cast<unsigned>(request->MessageID), modality);

  DcmFileFormat file;
  data.file = &file;
  char calling[64] = {};
  ASC_getAPTitles(assoc->params, calling, sizeof calling, nullptr, 0, nullptr, 0);
  // Records in the file's meta header which application sent the instance; an empty title is left
  // out.
  if (calling[0] != '\0') {
    file.getMetaInfo()->putAndInsertString(DCM_SourceApplicationEntityTitle, calling);
  }
  // The pointer leads into `file`, which keeps ownership. The provider fills the data set in
  // place, and this is why the callback can save through data.file.
  DcmDataset* dataset = file.getDataset();
  const OFCondition cond =
      DIMSE_storeProvider(assoc, presID, request, nullptr, OFTrue, &dataset, StoreSCPCallback,
                          &data, DIMSE_NONBLOCKING, context.timeoutSeconds);
  if (cond.bad()) {
    ModulePrint(LOG_ERROR, "Store SCP Failed: %s", cond.text());
    // Nothing half-received may stay behind under the instance's name.
    if (IsDicomUID(request->AffectedSOPInstanceUID)) {
      std::error_code error;
      std::filesystem::remove(std::filesystem::path(context.outputFolder) / data.fileName, error);
    }
  }
  return cond;
}

// Handles at most one command per call; DIMSE_moveUser calls again when more arrives. After a
// release, an abort or a failure *subAssoc is null, so the next call accepts a new
// sub-association.
OFCondition subOpSCP(ReceiverContext& context, T_ASC_Association** subAssoc) {
  // A zero timeout only polls, so the move gets control back at once when nothing has arrived.
  if (!ASC_dataWaiting(*subAssoc, 0)) return DIMSE_NODATAAVAILABLE;
  T_DIMSE_Message msg;
  T_ASC_PresentationContextID presID = 0;
  OFCondition cond = DIMSE_receiveCommand(*subAssoc, DIMSE_NONBLOCKING, context.timeoutSeconds,
                                          &presID, &msg, nullptr);
  if (cond.good()) {
    // The handler's result replaces `cond`, so a failed store or echo takes the same exits below
    // as a failed receive.
    switch (msg.CommandField) {
      case DIMSE_C_STORE_RQ: cond = storeSCP(context, *subAssoc, &msg, presID); break;
      case DIMSE_C_ECHO_RQ: cond = echoSCP(*subAssoc, &msg, presID); break;
      default:
        ModulePrint(LOG_ERROR, "Expected C-ECHO or C-STORE request but received DIMSE command 0x%04x",
              static_cast<unsigned>(msg.CommandField));
        // Makes an unexpected command a failure, which leads to the abort below.
        cond = DIMSE_BADCOMMANDTYPE;
        break;
    }
  }
  // DIMSE_receiveCommand reports a release as a condition, not as a message. It is the normal end
  // of a delivery and must be acknowledged before the connection is dropped.
  if (cond == DUL_PEERREQUESTEDRELEASE) {
    cond = ASC_acknowledgeRelease(*subAssoc);
    DropAndDestroy(subAssoc);
    return cond;
  }
  // The peer has already ended the association, so nothing more is sent on it.
  if (cond == DUL_PEERABORTEDASSOCIATION) {
    DropAndDestroy(subAssoc);
    return cond;
  }
  if (cond.bad()) {
    ModulePrint(LOG_ERROR, "DIMSE failure (aborting sub-association): %s", cond.text());
    // Dropped at once, so that later sub-associations of the same move can
    // still be accepted.
    const OFCondition aborted = ASC_abortAssociation(*subAssoc);
    DropAndDestroy(subAssoc);
    return aborted.bad() ? aborted : cond;
  }
  return cond;
}

// The pointer behind `subAssoc` is kept by DIMSE_moveUser between calls. The results of both
// branches are dropped, so a failed sub-association does not end the move; losses show in the
// counters and in the final response.
void onSubAssociation(void* context, T_ASC_Network* net, T_ASC_Association** subAssoc) {
  if (net == nullptr || context == nullptr) return;
  auto& receiver = *static_cast<ReceiverContext*>(context);
  if (*subAssoc == nullptr) {
    acceptSubAssoc(receiver, net, subAssoc);
  } else {
    subOpSCP(receiver, subAssoc);
  }
}

namespace {

struct MoveCallbackData {
  int responses = 0;
};

// DIMSE_moveUser calls this for the pending responses during the move; the final one reaches
// MoveSCU through its `response` argument.
void MoveCallback(void* callbackData, T_DIMSE_C_MoveRQ* /*request*/, int responseCount,
                  T_DIMSE_C_MoveRSP* response) {
  static_cast<MoveCallbackData*>(callbackData)->responses = responseCount;
  ModulePrint(LOG_INFO, "Received Move Response %d (%s)", responseCount,
        DU_cmoveStatusString(response->DimseStatus));
}

// One C-MOVE of the study (or of the patient's studies) to ourselves. Fills
// `why` when the retrieve did not deliver everything.
OFCondition MoveSCU(T_ASC_Association* assoc, T_ASC_Network* net, ReceiverContext& receiver,
                    const std::string& ownAETitle, const std::string& patientID,
                    const std::string& studyID, int timeoutSeconds, std::string& why) {
  // A study is moved by its Study Instance UID at the study level of the
  // Study Root model, as archives expect; without one, the patient's studies
  // at the patient level of the Patient Root model.
  DcmDataset identifier;
  const char* sopClass = nullptr;
  // The study UID takes precedence: when it is given, the patient ID is not sent. The SOP class
  // and the query level are set together because the level has to exist in the chosen model.
  if (!studyID.empty()) {
    sopClass = UID_MOVEStudyRootQueryRetrieveInformationModel;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    identifier.putAndInsertString(DCM_StudyInstanceUID, studyID.c_str());
  } else {
    sopClass = UID_MOVEPatientRootQueryRetrieveInformationModel;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "PATIENT");
    identifier.putAndInsertString(DCM_PatientID, patientID.c_str());
  }
  // Valid context IDs are odd numbers from 1, so zero can stand for "not accepted". The server may
  // have taken one move model and refused the other.
  const T_ASC_PresentationContextID presID = ASC_findAcceptedPresentationContextID(assoc, sopClass);
  if (presID == 0) {
    why = "the server accepted no presentation context for the move";
    return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
  }

  T_DIMSE_C_MoveRQ request;
  std::memset(&request, 0, sizeof request);
  request.MessageID = assoc->nextMsgID++;
  OFStandard::strlcpy(request.AffectedSOPClassUID, sopClass, sizeof request.AffectedSOPClassUID);
  request.Priority = DIMSE_PRIORITY_MEDIUM;
  request.DataSetType = DIMSE_DATASET_PRESENT;
  // The destination is a title, not an address. The server looks it up in its own configuration,
  // which must lead it to this host and the listening port.
  OFStandard::strlcpy(request.MoveDestination, ownAETitle.c_str(), sizeof request.MoveDestination);
  ModulePrint(LOG_INFO, "Sending Move Request (MsgID %u) for study %s",
        static_cast<unsigned>(request.MessageID), studyID.c_str());

  T_DIMSE_C_MoveRSP response;
  std::memset(&response, 0, sizeof response);
  DcmDataset* statusDetail = nullptr;
  DcmDataset* responseIds = nullptr;
  MoveCallbackData callbackData;
  // Non-blocking with the timeout: a server (or a sub-association) silent
  // for that long ends the move instead of hanging the caller.
  const OFCondition cond = DIMSE_moveUser(
      assoc, presID, &request, &identifier, MoveCallback, &callbackData, DIMSE_NONBLOCKING,
      timeoutSeconds, net, onSubAssociation, &receiver, &response, &statusDetail, &responseIds,
      OFTrue);
  // DCMTK allocates these two when the response carries them, and the caller has to free them.
  // Deleting a null pointer does nothing.
  delete statusDetail;
  delete responseIds;
  if (cond.bad()) {
    // In non-blocking mode this condition means that the timeout ran out.
    if (cond == DIMSE_NODATAAVAILABLE) {
      why = "the server did not answer within " + std::to_string(timeoutSeconds) + " s";
    } else if (cond == DUL_PEERABORTEDASSOCIATION) {
      why = "the server aborted the association during the move";
    } else {
      why = std::string("the move failed: ") + cond.text();
    }
    ModulePrint(LOG_ERROR, "Move Request Failed: %s", cond.text());
    return cond;
  }
  // A good condition says only that the exchange ran to its end; whether the instances arrived is
  // in the status and the counters.
  const Uint16 status = response.DimseStatus;
  ModulePrint(LOG_INFO, "Received Final Move Response (%s)", DU_cmoveStatusString(status));
  if (status == STATUS_Success) {
    // A success status alone is not enough: an instance refused on this side also makes the
    // retrieve incomplete.
    if (response.NumberOfFailedSubOperations > 0 || receiver.refused > 0) {
      why = std::to_string(receiver.refused) + " instance(s) could not be kept";
    } else if (receiver.stored == 0) {
      // A server that matched nothing can report success with no sub-operations; without this case
      // an empty folder would count as a retrieved study.
      why = "the server sent no instances for this study";
    }
  } else if (status == STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures) {
    ModulePrint(LOG_WARNING, "Move response with warning status (%s)", DU_cmoveStatusString(status));
    // The three counters add up to the sub-operations carried out: 2 failed, 97 completed and 1
    // with a warning read "2 of 100".
    why = std::to_string(response.NumberOfFailedSubOperations) + " of " +
          std::to_string(response.NumberOfFailedSubOperations +
                         response.NumberOfCompletedSubOperations +
                         response.NumberOfWarningSubOperations) +
          " instance(s) failed to arrive";
  } else {
    ModulePrint(LOG_WARNING, "Move response with error status (%s)", DU_cmoveStatusString(status));
    char code[16];
    // Four hexadecimal digits, the form in which DICOM status codes are listed, such as 0xA801 for
    // an unknown move destination.
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(status));
    why = std::string("the server refused the move: ") + DU_cmoveStatusString(status) + " (" +
          code + ")";
  }
  // The condition is good here even when `why` is filled: the association is intact, so the caller
  // releases it normally and takes the failure from `why`.
  return cond;
}

}  // namespace
}  // namespace PACS

// Checks the folder and resolves the host before opening anything, then connects, runs the move
// and ends the association in the way the move's condition calls for. From the opened network on,
// the exits go through `finish`.
bool RetrieveDICOM(const std::string& host, unsigned int port, std::string& aeTitle,
                   unsigned int listenPort, const std::string& ownAETitle,
                   const std::string& patientID, const std::string& studyID,
                   const std::string& outputFolder, int timeoutSeconds,
                   unsigned long long maxInstanceBytes, std::string* failure) {
  std::string why;
  // Returns true because that is this function's failure result, so a call site can write `return
  // fail(...)`.
  auto fail = [&](const std::string& message) {
    PACS::ModulePrint(LOG_ERROR, "Retrieve of study %s from %s failed: %s", studyID.c_str(), host.c_str(),
          message.c_str());
    if (failure != nullptr) *failure = message;
    return true;
  };
  struct stat folder {};
  if (::stat(outputFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return fail("specified output directory does not exist: " + outputFolder);
  }
  // Tested up front, so that an unwritable folder fails at once and not as one refused instance
  // after another.
  if (::access(outputFolder.c_str(), W_OK) != 0) {
    return fail("specified output directory is not writeable: " + outputFolder);
  }
  if (!dcmDataDict.isDictionaryLoaded()) {
    PACS::ModulePrint(LOG_WARNING, "no data dictionary loaded, check environment variable: DCMDICTPATH");
  }

  PACS::ReceiverContext receiver;
  receiver.outputFolder = outputFolder;
  receiver.peerAddresses = PACS::ResolveAddresses(host);
  receiver.peerAETitle = aeTitle;
  receiver.ownAETitle = ownAETitle;
  receiver.timeoutSeconds = timeoutSeconds;
  receiver.maxInstanceBytes = maxInstanceBytes;
  // With no known address acceptSubAssoc would reject whatever the server delivers, so the move is
  // not started.
  if (receiver.peerAddresses.empty()) return fail("cannot resolve host " + host);

  // A setting for the whole process, not for this association; it bounds the wait for the TCP
  // connection.
  dcmConnectionTimeout.set(timeoutSeconds);
  T_ASC_Network* net = nullptr;
  // One network plays both parts: it opens the outgoing association and listens on `listenPort`.
  // It must exist before the move is sent, because the server connects back while the move is
  // running.
  OFCondition cond = ASC_initializeNetwork(NET_ACCEPTORREQUESTOR, static_cast<int>(listenPort),
                                           timeoutSeconds, &net);
  if (cond.bad()) {
    return fail("cannot create network on port " + std::to_string(listenPort) + ": " +
                cond.text());
  }

  T_ASC_Parameters* params = nullptr;
  T_ASC_Association* assoc = nullptr;
  // Frees the association before the network it runs on. `why` is captured by reference, so it
  // must be filled before finish(true) is called. Destroying the association also frees the
  // parameters it was requested with.
  auto finish = [&](bool failed) {
    if (assoc != nullptr) ASC_destroyAssociation(&assoc);
    ASC_dropNetwork(&net);
    if (failed) return fail(why);
    return false;
  };
  cond = ASC_createAssociationParameters(&params, PACS::kMaxPDU);
  if (cond.bad()) {
    why = std::string("cannot create association parameters: ") + cond.text();
    return finish(true);
  }
  ASC_setAPTitles(params, ownAETitle.c_str(), aeTitle.c_str(), nullptr);
  const std::string peerAddress = host + ":" + std::to_string(port);
  ASC_setPresentationAddresses(params, OFStandard::getHostName().c_str(), peerAddress.c_str());
  const char* const* syntaxes = PACS::kProposedSyntaxes;
  // A requestor's context IDs must be odd and distinct, hence 1, 3 and 5. The last argument is the
  // length of kProposedSyntaxes and has to change with that table.
  ASC_addPresentationContext(params, 1, UID_FINDPatientRootQueryRetrieveInformationModel,
                             const_cast<const char**>(syntaxes), 3);
  // Both move models are proposed, since a server may support just one; MoveSCU then looks for the
  // one its request needs.
  ASC_addPresentationContext(params, 3, UID_MOVEPatientRootQueryRetrieveInformationModel,
                             const_cast<const char**>(syntaxes), 3);
  ASC_addPresentationContext(params, 5, UID_MOVEStudyRootQueryRetrieveInformationModel,
                             const_cast<const char**>(syntaxes), 3);

  PACS::ModulePrint(LOG_INFO, "Requesting Association with %s (%s)", peerAddress.c_str(), aeTitle.c_str());
  cond = ASC_requestAssociation(net, params, &assoc);
  if (cond.bad()) {
    if (cond == DUL_ASSOCIATIONREJECTED) {
      T_ASC_RejectParameters rejection;
      ASC_getRejectParameters(params, &rejection);
      OFString text;
      ASC_printRejectParameters(text, &rejection);
      why = "the server rejected the association: " + std::string(text.c_str());
    } else {
      why = std::string("association request failed: ") + cond.text();
    }
    PACS::ModulePrint(LOG_ERROR, "Association Request Failed: %s", cond.text());
    return finish(true);
  }
  // A server can accept the association and still refuse each context. No command could be sent
  // then, so the association is aborted.
  if (ASC_countAcceptedPresentationContexts(params) == 0) {
    why = "the server accepted no presentation context";
    PACS::ModulePrint(LOG_ERROR, "No Acceptable Presentation Contexts");
    ASC_abortAssociation(assoc);
    return finish(true);
  }
  PACS::ModulePrint(LOG_INFO, "Association Accepted (Max Send PDV: %lu)",
        static_cast<unsigned long>(assoc->sendPDVLength));

  cond = PACS::MoveSCU(assoc, net, receiver, ownAETitle, patientID, studyID, timeoutSeconds, why);
  if (cond.good()) {
    PACS::ModulePrint(LOG_INFO, "Releasing Association");
    const OFCondition released = ASC_releaseAssociation(assoc);
    // A failed release is only logged: the move is over by then and its result does not depend on
    // it.
    if (released.bad()) PACS::ModulePrint(LOG_ERROR, "Association Release Failed: %s", released.text());
  } else if (cond == DUL_PEERREQUESTEDRELEASE) {
    PACS::ModulePrint(LOG_ERROR, "Protocol Error: Peer requested release (Aborting)");
    if (why.empty()) why = "the server released the association during the move";
    ASC_abortAssociation(assoc);
  } else if (cond == DUL_PEERABORTEDASSOCIATION) {
    PACS::ModulePrint(LOG_INFO, "Peer Aborted Association");
  } else {
    PACS::ModulePrint(LOG_ERROR, "Move SCU Failed: %s", cond.text());
    ASC_abortAssociation(assoc);
  }
  PACS::ModulePrint(LOG_INFO, "Retrieve of study %s: %d instance(s) received.", studyID.c_str(),
        receiver.stored);
  // `why` decides, not `cond`: an exchange that ran cleanly but lost instances is still a failed
  // retrieve.
  return finish(!why.empty());
}
