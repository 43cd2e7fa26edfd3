/*
 * Carries an accepted request from the decoder through the payload text to the field splitter and
 * value checks, aborting when a size or range rule breaks.
 */
#include "IPCRequestFuzzBody.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "IPC/IPCCommand.h"
#include "IPC/IPCRequest.h"
#include "IPC/internal/IPCCommands.h"

namespace VelmoraFuzz {

void IPCRequestOneInput(const uint8_t* data, size_t size) {
  IPCRequest request;
  std::string refusal;
  if (!DecodeIPCRequest(data, size, request, refusal)) {
    if (refusal.empty()) std::abort();
    return;
  }
  if (request.payloadSize > size - 4 || (request.payloadSize == 0) != (request.payload == nullptr))
    std::abort();
  // The payload is copied as the listener copies it, so a read past its
  // size shows up as a heap overflow.
  std::vector<uint8_t> copy(request.payload, request.payload + request.payloadSize);
  const std::string text =
      IPCCommand::PayloadText(copy.empty() ? nullptr : copy.data(), copy.size());
  // A payload that is not empty is one byte longer than its text: 6 bytes give 5 characters.
  if (text.size() + (copy.empty() ? 0 : 1) != copy.size()) std::abort();
  for (const char separator : {'\t', ' '}) {
    const std::vector<std::string> fields = IPCCommand::SplitFields(text, separator);
    // Joining n fields takes n - 1 separators: fields of 3 and 4 characters need a text of 8. An
    // empty list would wrap to a huge total and abort before fields[0] is read.
    size_t total = fields.size() - 1;
    for (const std::string& field : fields) total += field.size();
    if (total != text.size()) std::abort();
    const int count = ConfettiCountOf(fields[0]);
    if (count != -1 && (count < 1 || count > 50)) std::abort();
  }
  const std::string shown = HUDMessageTextOf(text);
  if (shown.size() < text.size()) std::abort();
}

}  // namespace VelmoraFuzz
