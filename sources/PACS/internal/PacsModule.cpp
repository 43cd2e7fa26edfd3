// The study query on DCMTK's service class user, and the module's entry
// point (see PacsModule.h).
#include "PACS/internal/PacsModule.h"

#include <type_traits>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>

#include "PACS/movescu.h"
#include "SBFramework/SBAssert.h"  // the log levels

namespace PACS {

namespace {

// A text attribute of a response, all values joined by backslashes; empty
// when missing.
std::string Attribute(DcmDataset& dataset, const DcmTagKey& tag) {
  OFString value;
  if (dataset.findAndGetOFStringArray(tag, value).bad()) return {};
  return value.c_str();
}

std::vector<DicomEntry> FindStudies(const FindRequest& request, DicomQueryOutcome& outcome) {
  std::vector<DicomEntry> result;
  outcome = DicomQueryOutcome{};
  auto failed = [&](const std::string& message) {
    outcome.complete = false;
    outcome.message = message;
  };
  const int timeout = request.timeoutSeconds;

  DcmSCU scu;
  scu.setAETitle(request.ownAETitle.c_str());
  scu.setPeerAETitle(request.peerAETitle.c_str());
  scu.setPeerHostName(request.host.c_str());
  scu.setPeerPort(request.port);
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
    ModulePrint(LOG_WARNING, "Could not process C-ECHO with the server: %s", cond.text());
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

  const DicomEntry& filter = request.filter;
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
  scu.releaseAssociation();
  outcome.complete = true;
  return result;
}

}  // namespace

}  // namespace PACS

extern "C" __attribute__((visibility("default"))) const PACS::PacsCalls* VelmoraPacsCalls() {
  static const PACS::PacsCalls calls{&PACS::SetModuleLogSink, &PACS::FindStudies, &RetrieveDICOM};
  return &calls;
}

static_assert(std::is_same_v<decltype(&VelmoraPacsCalls), PACS::PacsModuleEntry>);
