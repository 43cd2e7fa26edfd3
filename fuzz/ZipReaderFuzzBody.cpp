/*
 * Opens arbitrary bytes as a zip archive and walks what the reader found: members are opened,
 * names looked up and the root's subfolders queried. Each input is read twice, with a different
 * key each time.
 */
#include <string>

#include "FuzzBodies.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"

namespace VelmoraFuzz {

namespace {

void ReadWithKey(const uint8_t* data, size_t size, const char* key) {
  SB::FileHandle archive(new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(data), size),
                         "fuzz.zip");
  SB::ZipReader reader(archive, key);
  const auto& entries = reader.GetEntries();
  // The cap of 64 bounds the work when an archive lists very many entries.
  for (size_t id = 0; id < entries.size() && id < 64; ++id) {
    // The position in the entry list serves as the member's id.
    SB::FileHandle member = reader.OpenFile(static_cast<int>(id));
    if (member.Valid()) (void)member.GetSize();
    (void)reader.FileExists(entries[id].filename);
  }
  // The root may be absent, so the pointer is tested before its subfolders are visited.
  if (const SB::ZipReader::Directory* root = reader.GetDirectory("")) {
    for (const auto& [name, directory] : root->m_subdirectories) {
      (void)reader.DirExists(name);
      (void)directory;
    }
  }
}

}  // namespace

void ZipReaderOneInput(const uint8_t* data, size_t size) {
  // The seeds' scrambled members use this key, so the unscrambling paths run too.
  ReadWithKey(data, size, "");
  ReadWithKey(data, size, "fuzz key");
}

}  // namespace VelmoraFuzz
