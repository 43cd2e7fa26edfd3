#pragma once
// The proofreading log of a project's masks: the volume render state
// reports every deletion and merge of a mask id it performs here. Sessions
// (their begin, pauses, end and the comma-separated log file) come with the
// region tool's proofreading menu; until one runs, each event is refused
// with a logged message.
//
// Engine thread only.

#include <cstdint>

class MaskProofLogger {
 public:
  // The id removed everywhere. False when no session runs.
  bool LogDelete(uint16_t id);
  // `first` the id found under the pointer, `second` the id selected before
  // it (merged into `first`). False when no session runs.
  bool LogMerge(uint16_t first, uint16_t second);
};
