// Projects on disk: open one, read its geometry and metadata, read blocks
// and regions.
namespace ProjectIO {

class Project {
 public:
  Project();
  bool Close();
  glm::ivec3 GetBlockSize() const;
  int GetTreeK() const;
  int GetPyramidHeight() const;
  int GetFrameCount() const;
  glm::ivec3 GetProjectDimensionsInUnitVoxels() const;
  glm::vec3 GetProjectDimensions() const;
  glm::ivec3 GetUnpaddedImageDimensions() const;
  glm::vec3 GetVoxelSize() const;
  std::string GetVoxelUnit() const;
  std::string GetProjectName() const;
  bool DoesBlockExist(int frame, int path) const;
};

%extend Project {
  // The project's data type and channel count as numbers (ProjectIOTypes.h).
  int GetDataTypeId() const { return static_cast<int>($self->GetDataType()); }
  int GetChannelCountId() const { return static_cast<int>($self->GetChannelCount()); }
  // One block read at once, outside the block cache.
  Raster GetBlockSynchronous(int frame, int path) const {
    // Reserved within the project's memory budget, as the region reads do
    // (the stored brick and its decoded form).
    const Raster::DataType type =
        DataTypeAndChannelToRasterType($self->GetDataType(), $self->GetChannelCount());
    const glm::ivec3 block = $self->GetBlockSize();
    const uint64_t brick = static_cast<uint64_t>(Raster::GetBytesPerVoxel(type)) *
                           static_cast<uint64_t>(block.x) * block.y * block.z;
    MemoryReservation reservation =
        $self->GetReserver().MakeAReservation(static_cast<size_t>(brick * 2 + 8));
    return $self->GetBlockSynchronous(frame, path, std::move(reservation), false);
  }
}

// Opens the project at the path (its volume file or its folder); an empty
// handle (frame count 0) when it cannot be opened.
Project OpenProject(const std::string& path);

}  // namespace ProjectIO

%{
namespace ProjectIO {
// The wrapper takes text; the engine takes a path.
static Project OpenProject(const std::string& path) {
  return OpenProject(boost::filesystem::path(path));
}
}  // namespace ProjectIO
%}

// The box of `size` voxels at `offset` of a frame at a level (0 is the root
// brick, GetPyramidHeight full resolution), read at once when `flag` is set;
// voxels beyond the volume are 0.
Raster ReadProjectRegion(const ProjectIO::Project& project, int frame, int level,
                         const glm::ivec3& offset, const glm::ivec3& size, bool flag);
