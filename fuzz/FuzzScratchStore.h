#pragma once
// A LevelDB metadata store of the process for fuzz bodies that import into a
// project's store: made once in a temporary folder with a voxel size of
// (0.5, 0.5, 1), removed at exit. Inputs are written into the same folder,
// because the imports open files by name.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <leveldb/options.h>
#include <boost/filesystem/operations.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"

namespace VelmoraFuzz {

struct ScratchStore {
  std::string folder;
  ProjectIO::DBAccessor db;

  explicit ScratchStore(const std::string& name)
      : folder("/tmp/" + name + "-fuzz-" + std::to_string(getpid())) {
    SetLoggingFunc(nullptr);
    boost::filesystem::create_directories(folder);
    db.SetDBPath(folder + "/db");
    leveldb::Options options;
    options.create_if_missing = true;
    if (!db.Open(options)) std::abort();
    db.Put("voxelSize", glm::vec3(0.5f, 0.5f, 1.0f));
  }
  ~ScratchStore() {
    db.Close();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
  }
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;

  // Every key and value of the store, in key order: what a refused import
  // must leave exactly as it was.
  std::string Contents() const {
    std::string all;
    for (ProjectIO::DBIterator it(db, ""); it.IsValid(); it.Next()) {
      all += it.GetKey();
      all += '\0';
      all += std::string(it.GetValueView());
      all += '\0';
    }
    return all;
  }

  // Writes the input as folder/fileName; empty when the file could not be
  // made.
  std::string WriteInput(const uint8_t* data, size_t size, const char* fileName) const {
    const std::string path = folder + "/" + fileName;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return {};
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return {};
    return path;
  }
};

}  // namespace VelmoraFuzz
