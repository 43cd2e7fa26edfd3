// Structures embedded in a project's metadata store. A component of its own,
// so the readers and the byte format need nothing of the store.

#include <string>

#include "Foundation/Molecular/MolecularStructure.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace ProjectIO {

Molecular::Structure DBAccessor::GetStructure(const char* key,
                                              const Molecular::Structure& fallback) const {
  std::string bytes;
  if (!GetValue(key, bytes)) return fallback;
  // The stored bytes are read in place, not copied again.
  SB::FileHandle view(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()),
                      boost::filesystem::path());
  Molecular::Structure structure;
  SBSerialisation::ReadStructure(view, structure);
  return structure;
}

}  // namespace ProjectIO
