#include <stdexcept>
#include <string>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "FuzzBodies.h"
#include "ProjectFileIO/ProjectMeta/MeshRecords.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"

namespace VelmoraFuzz {

void MeshRecordOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The first byte chooses the record: even a stored mesh, odd a stored
  // material (decoded without a GL context, so up to the upload).
  const bool material = data[0] & 1;
  SB::FileHandle handle(new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(data + 1), size - 1),
                        "record");
  SB::StreamReader reader(handle);
  const bool cancelled = false;
  try {
    if (material) {
      MeshMaterialRecord record;
      Serialize(reader, record);
      SurfaceMesh mesh("fuzz");
      mesh.CreateTexture(std::move(record));
    } else {
      MeshGeometryRecord record;
      Serialize(reader, record);
      SurfaceMesh mesh(std::move(record), "fuzz", cancelled);
      // Touch what was accepted: every index must name a vertex.
      float sum = 0.0f;
      const size_t stride = static_cast<size_t>(mesh.GetStride());
      for (int32_t i = 0; i < mesh.GetIndexCount(); ++i) {
        const size_t v = mesh.GetIndices16() ? mesh.GetIndices16()[i]
                                             : static_cast<uint32_t>(mesh.GetIndices32()[i]);
        sum += mesh.GetVertices()[v * stride];
      }
      sum += mesh.RayDistance(glm::vec3(0.0f), glm::vec3(1.0f, 0.5f, 0.25f));
      volatile float keep = sum;
      (void)keep;
    }
  } catch (const std::runtime_error&) {
    // A malformed stored value: the read error is what callers get.
  }
}

}  // namespace VelmoraFuzz
