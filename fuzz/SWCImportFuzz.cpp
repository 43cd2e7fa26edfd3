// libFuzzer entry: the skeleton import readers over arbitrary bytes, chosen
// by the first byte: the SWC import line reader, the Vaa3D reader, the HOC
// reader and the MouseLight JSON reader. No store is attached, so nothing is
// written; the readers run to their end or their reported failure.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Foundation/SWCManager/SWCHOC.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "SBFramework/SBAssert.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLoggingFunc(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = "/tmp/swc-import-fuzz-" + std::to_string(getpid());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  SWCManager manager;
  switch (data[0] % 4) {
    case 0:
      manager.IngestSWCs({path}, "fuzz", ProjectIO::CoordinateFrame());
      break;
    case 1:
      manager.IngestSWCFromVaa3D(path, glm::vec3(100.0f), "fuzz");
      break;
    case 2: {
      SWCP::Graph graph;
      HOCReader reader(graph);
      try {
        reader.Read({path});
        reader.GetSectionMapping();
      } catch (const std::exception&) {
        // Malformed numbers are reported this way.
      }
      break;
    }
    default:
      manager.ImportDragAndDroppedMouseLightJSON(path);
      break;
  }
  return 0;
}
