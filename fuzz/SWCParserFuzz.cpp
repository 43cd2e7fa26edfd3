// libFuzzer entry: the SWC text parser over arbitrary bytes (NUL-terminated
// copy, as the host hands it text), and the generator over what was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Foundation/SWCManager/SWCParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  SWCP::Parser parser;
  SWCP::Graph graph;
  parser.ReadSWC(text.c_str(), graph);
  SWCP::Generator generator;
  std::string out;
  generator.Write(out, graph);
  return 0;
}
