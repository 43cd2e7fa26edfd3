#pragma once
// An OME-Zarr store opened as a project, without converting it.
//
// Voxels come from a ZarrReader over the store (a local folder, an HTTP
// server or an S3 bucket); blocks are cut from its resolution levels on
// demand and cached by ProjectImplForeign. Everything the project adds (the
// metadata archive <name>.vlm, the meshes folder, the mask files .vlk) lives
// in the hidden folder ".Velmora" of the project folder, so the store itself
// is never written. The project folder holds the store, or only the hidden
// folder with a "storePath.txt" naming a store elsewhere.
//
// Hand-off files in ".Velmora", written by outside tools before the open:
// - "storePath.txt": the store location. Trailing white space (a line break)
//   is trimmed; the location then goes through the reader's checks like a
//   typed one.
// - "includedChannels.txt": comma-separated channel numbers, applied and
//   then deleted. A piece that is not a number makes the file ignored with a
//   warning (it is kept).
//
// The metadata database's working copy is keyed by the project folder, so
// same-named projects open at once keep separate copies. At close it is
// packed into ".Velmora/<name>.vlm"; the copy is deleted only after the
// archive is complete and renamed into place, and kept (with a message
// naming where) otherwise.
//
// Threads: as ProjectImplForeign; Open, CreateIndex and CloseProject from one
// thread.

#include <string>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectImplForeign.h"

class ZarrReader;

namespace ProjectIO {

class ProjectImplZarr : public ProjectImplForeign {
 public:
  // The pyramid a store of `size` voxels (level 0) with `levels` levels gets
  // for tree arity K: the coarsest level's size, z the full depth for K 4;
  // the coarsest levels merged into the root while a root block holds fewer
  // than 2^26 / K voxels; components rounded up to multiples of 4.
  struct Geometry {
    glm::ivec3 block{0};
    int height = 0;
  };
  static Geometry ComputeGeometry(const glm::ivec3& size, int levels, int treeK);

  ProjectImplZarr();
  ~ProjectImplZarr() override;

  // Opens the store of project folder `folder` and the project's metadata.
  // False, with a message, when the store does not open, or the metadata
  // cannot; no block operation may be used then.
  bool Open(boost::filesystem::path folder, const std::string& name);
  // The key the registry and the working copy know the project by.
  const std::string& GetRegistryKey() const { return m_key; }

  bool SetExperiment(const std::string& name) override;

  bool AddBlock(int frame, int path, Raster raster, MemoryReservation reservation) override;
  ProjectStatus GetStatus() override;
  int GetFrameCount() override;
  Channels GetChannelCount() override;
  DataType GetDataType() override;
  boost::filesystem::path GetPathToVlgFile() override;
  glm::vec3 GetVoxelSize() override;
  void CreateIndex() override;
  glm::vec3 GetProjectDimensions(const glm::vec3& voxelSize) override;
  void ApplyIncludedChannels() override;
  bool SetIncludedChannels(const std::vector<int>& channels) override;
  std::vector<std::string> GetChannelNames() override;
  bool CloseProject() override;

  // The reader (null before a successful Open).
  std::shared_ptr<ZarrReader> GetZarrReader() const { return m_reader; }

 protected:
  boost::filesystem::path GetMaskFolder() override { return m_projectFolder; }

 private:
  void ApplyChannelFile();
  bool OpenMetadata();

  std::shared_ptr<ZarrReader> m_reader;
  boost::filesystem::path m_storeFolder;  // P
  std::string m_key;
  bool m_indexed = false;
};

}  // namespace ProjectIO
