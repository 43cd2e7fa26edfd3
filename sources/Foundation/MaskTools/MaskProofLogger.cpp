#include "Foundation/MaskTools/MaskProofLogger.h"

#include "SBFramework/SBAssert.h"

bool MaskProofLogger::LogDelete(uint16_t) {
  Print(LOG_WARNING, "Could not log DELETE; no session is currently running.");
  return false;
}

bool MaskProofLogger::LogMerge(uint16_t, uint16_t) {
  Print(LOG_WARNING, "Could not log MERGE; no session is currently running.");
  return false;
}
