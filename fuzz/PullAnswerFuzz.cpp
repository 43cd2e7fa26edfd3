// libFuzzer entry: the class dashboard's pull answer (outside bytes). Only a
// JSON array of texts gives command lines, each a text of the array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CloudXR/CloudXRConcierge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  const bool read = CloudXRConcierge::ParsePullAnswer(
      std::string(reinterpret_cast<const char*>(data), size), lines);
  if (!read && !lines.empty()) std::abort();
  for (const std::string& line : lines) {
    if (line.empty() || line.size() > CloudXRConcierge::kMaxCommandBytes) std::abort();
    const size_t space = line.find(' ');
    const int type = CloudXRConcierge::MessageTypeOfWord(line.substr(0, space));
    if (type != -1 && line.substr(0, space).size() != 2) std::abort();
  }
  return 0;
}
