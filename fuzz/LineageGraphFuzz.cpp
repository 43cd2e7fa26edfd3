// libFuzzer entry: the lineage graph's shared form over arbitrary bytes (it
// comes from the other participants of a session). A graph that reads must
// write back to bytes that read as the same graph.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBRecords.h"

namespace {

std::string Encode(const SB::Records::TrackingGraph& graph) {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "graph");
  SB::StreamWriter writer(file);
  SB::Records::Serialize(writer, graph);
  return std::string(file.GetPointerConst(), file.GetSize());
}

bool Decode(const char* data, size_t size, SB::Records::TrackingGraph& graph) {
  try {
    SB::FileHandle file(new SB::MemoryFileNoCopy(data, size), "graph");
    SB::StreamReader reader(file);
    SB::Records::Serialize(reader, graph);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SB::Records::TrackingGraph graph;
  if (!Decode(reinterpret_cast<const char*>(data), size, graph)) return 0;
  const std::string bytes = Encode(graph);
  SB::Records::TrackingGraph again;
  if (!Decode(bytes.data(), bytes.size(), again) || Encode(again) != bytes) std::abort();
  return 0;
}
