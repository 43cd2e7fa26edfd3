#pragma once
// An Imaris file (.ims, HDF5) opened as a project in place.
//
// Blocks are cut from the file's resolution levels on demand and cached by
// ProjectImplForeign. The file is only ever read; the project's side files
// lie beside it in its folder F: F/<name>.vlm (metadata archive, written at
// close), F/<name>_meshes, and the mask files F/<name>.vlk and
// F/<name>_<experiment>.vlk. The metadata's working copy is keyed by the
// .ims file, and packed as for every project (the copy is kept, and said so,
// when the archive cannot be written).
//
// The tree arity comes from the data: a thin stack whose coarsest slab is
// small becomes a quadtree over x and y.
//
// Threads: as ProjectImplForeign; Open, CreateIndex and CloseProject from one
// thread.

#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec3.hpp>

#include "Foundation/SWCManager/SWCGraph.h"
#include "ProjectFileIO/ProjectImplForeign.h"

class HDF5Reader;

namespace ProjectIO {

class ProjectImplImaris : public ProjectImplForeign {
 public:
  struct Geometry {
    int treeK = 8;
    glm::ivec3 block{0};
    int height = 0;
  };
  // The pyramid of a file of `size` voxels (level 0), `levels` levels and
  // `bytesPerVoxel`: coarsest size by integer halving; K 4 (block z = the
  // full depth) when c.x c.y size.z b < 2^28 and c.x c.y > size.z^2; the
  // coarsest levels merged while the root block holds fewer than 2^26 / K
  // bytes; components rounded up to multiples of 4.
  static Geometry ComputeGeometry(const glm::ivec3& size, int levels, uint64_t bytesPerVoxel);

  ProjectImplImaris();
  ~ProjectImplImaris() override;

  // Opens F/<name>.ims and the project's metadata; false, with a message,
  // when the file is not a readable Imaris file or the metadata cannot open.
  bool Open(const boost::filesystem::path& folder, const std::string& name);
  const std::string& GetRegistryKey() const { return m_key; }

  // The reader's size as a vector.
  glm::vec3 GetImageSize() const;

  bool SetExperiment(const std::string& name) override;
  std::string GetProjectName() override { return m_name; }

  bool AddBlock(int frame, int path, Raster raster, MemoryReservation reservation) override;
  ProjectStatus GetStatus() override;
  int GetFrameCount() override;
  Channels GetChannelCount() override;
  DataType GetDataType() override;
  boost::filesystem::path GetPathToVlgFile() override { return m_imsPath; }
  // Mask file of "default": F/<name>.vlk; of any other experiment (the
  // exact lower-case word only), F/<name>_<experiment>.vlk.
  void SetPathToVlkFile(const std::string& experiment) override;
  // Always the file's voxel size.
  glm::vec3 GetVoxelSize() override;
  void CreateIndex() override;
  glm::vec3 GetProjectDimensions(const glm::vec3& voxelSize) override;
  void ApplyIncludedChannels() override;
  bool SetIncludedChannels(const std::vector<int>& channels) override;
  std::vector<std::string> GetChannelNames() override;
  bool CloseProject() override;

  // The point sets read from the file at open.
  std::vector<std::vector<glm::vec3>> GetCounts() const { return m_counts; }
  // The file's filament graph, read anew at each call.
  SWCP::Graph GetSWCGraph();

 protected:
  boost::filesystem::path GetMaskFolder() override { return m_projectFolder; }

 private:
  bool OpenMetadata();

  boost::filesystem::path m_imsPath;
  std::string m_name;
  std::shared_ptr<HDF5Reader> m_reader;
  std::vector<std::vector<glm::vec3>> m_counts;
  std::string m_key;
  bool m_indexed = false;
};

}  // namespace ProjectIO
