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
  long long GetSignedSampleOffset() const;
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

}  // namespace ProjectIO

%{
#include <algorithm>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/ProjectGeometry.h"

namespace KorvaneProjects {

// A path that does not exist, for Python's FileNotFoundError.
struct MissingPath : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The project at the path, opened; raises naming the path when it does not
// exist (FileNotFoundError), is no project (ValueError) or cannot be opened
// (RuntimeError), instead of handing back an empty project.
ProjectIO::Project OpenProject(const std::string& path) {
  const boost::filesystem::path where(path);
  boost::system::error_code error;
  if (path.empty() || !boost::filesystem::exists(where, error))
    throw MissingPath("no project at " + path + ": it does not exist");
  if (!ProjectIO::IsAProjectFile(where) && ProjectIO::FindMouselightFile(where).empty())
    throw std::invalid_argument(path + " is not a project");
  const std::string why = ProjectIO::WhyStandardProjectCannotOpen(where);
  if (!why.empty()) throw std::runtime_error(path + " " + why);
  ProjectIO::Project project = ProjectIO::OpenProject(where);
  if (project.GetStatus() != ProjectIO::PS_VALID)
    throw std::runtime_error(path + " cannot be opened as a project (see the log)");
  return project;
}

// A region (at `origin` of `level`) of a project whose signed samples were
// raised by `offset` to be stored, as 32-bit floats of the source's own
// values (exact for 8- and 16-bit samples): no unsigned type holds them.
// Voxels beyond the volume stay 0.
Raster SignedValues(const Raster& stored, const ProjectIO::Project& project, int level,
                    const glm::ivec3& origin, int64_t offset) {
  const ProjectIO::DataType type = project.GetDataType();
  if (type != ProjectIO::UINT8 && type != ProjectIO::UINT16 && type != ProjectIO::UINT32)
    return stored;
  const Raster::DataType floats =
      ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::FLOAT, project.GetChannelCount());
  const glm::ivec3 size = stored.GetSize();
  Raster values = Raster::ConstructEmpty(floats, size);
  if (!values.Valid()) throw std::runtime_error("no memory for the region's values");
  // The volume's extent at the level: halved per level above the leaves
  // (not along z in a quad tree), rounded up.
  const int steps = project.GetPyramidHeight() - level;
  glm::ivec3 extent = project.GetUnpaddedImageDimensions();
  for (int i = 0; i < steps; ++i) {
    extent.x = (extent.x + 1) / 2;
    extent.y = (extent.y + 1) / 2;
    if (project.GetTreeK() != 4) extent.z = (extent.z + 1) / 2;
  }
  const int channels = Raster::GetChannelCount(floats);
  const int inside = std::clamp(extent.x - origin.x, 0, size.x);
  const size_t samples = static_cast<size_t>(inside) * channels;
  const double shift = static_cast<double>(offset);
  for (int z = 0; z < size.z; ++z) {
    if (origin.z + z < 0 || origin.z + z >= extent.z) continue;
    for (int y = 0; y < size.y; ++y) {
      if (origin.y + y < 0 || origin.y + y >= extent.y) continue;
      const uint8_t* in = stored.GetScanLinePtr(y, z);
      uint8_t* out = values.GetScanLinePtr(y, z);
      for (size_t i = static_cast<size_t>(std::max(-origin.x, 0)) * channels; i < samples; ++i) {
        double value = 0.0;
        if (type == ProjectIO::UINT8) {
          value = in[i];
        } else if (type == ProjectIO::UINT16) {
          uint16_t v;
          std::memcpy(&v, in + 2 * i, 2);
          value = v;
        } else {
          uint32_t v;
          std::memcpy(&v, in + 4 * i, 4);
          value = v;
        }
        const float f = static_cast<float>(value - shift);
        std::memcpy(out + 4 * i, &f, 4);
      }
    }
  }
  return values;
}

// The region, or an error naming what is wrong: a frame or level the
// project does not have (ValueError), or a brick whose data was lost
// (RuntimeError), instead of zeros standing for voxels never read.
Raster ReadProjectRegion(const ProjectIO::Project& project, int frame, int level,
                         const glm::ivec3& offset, const glm::ivec3& size, bool flag) {
  if (project.GetStatus() != ProjectIO::PS_VALID)
    throw std::invalid_argument("the project is not open");
  const int frames = project.GetFrameCount();
  if (frame < 0 || frame >= frames)
    throw std::invalid_argument("frame " + std::to_string(frame) + " does not exist: the project has " +
                                std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
                                (frames > 0 ? " (0 to " + std::to_string(frames - 1) + ")" : std::string()));
  const int height = project.GetPyramidHeight();
  if (level < 0 || level > height)
    throw std::invalid_argument("level " + std::to_string(level) +
                                " does not exist: the project has levels 0 to " +
                                std::to_string(height));
  if (size.x < 1 || size.y < 1 || size.z < 1)
    throw std::invalid_argument("the region's size must be at least 1 voxel on each axis");
  std::vector<ProjectIO::UnreadBlock> unread;
  Raster region = GetCustomBlock(project, frame, level, glm::vec3(offset), glm::vec3(size), flag, &unread);
  if (!unread.empty()) {
    const ProjectIO::UnreadBlock& first = unread.front();
    const int64_t levelStart = ProjectIO::FirstNodeOfLevel(project.GetTreeK(), level);
    std::string text = "brick " + std::to_string(first.node) + " (level " + std::to_string(level) +
                       ", number " + std::to_string(first.node - levelStart) + " of the level) of frame " +
                       std::to_string(first.frame) +
                       (first.damaged ? " is damaged" : " could not be read");
    if (unread.size() > 1) text += " (and " + std::to_string(unread.size() - 1) + " more)";
    throw std::runtime_error(text + "; the region is incomplete");
  }
  if (!region.Valid()) throw std::runtime_error("the region could not be read (see the log)");
  const int64_t sampleOffset = project.GetSignedSampleOffset();
  if (sampleOffset != 0) return SignedValues(region, project, level, offset, sampleOffset);
  return region;
}

}  // namespace KorvaneProjects
%}

%exception {
  try {
    $action
  } catch (const KorvaneProjects::MissingPath& error) {
    PyErr_SetString(PyExc_FileNotFoundError, error.what());
    SWIG_fail;
  } catch (const std::invalid_argument& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
    SWIG_fail;
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    SWIG_fail;
  }
}

%rename(OpenProject) KorvaneProjects::OpenProject;
%rename(ReadProjectRegion) KorvaneProjects::ReadProjectRegion;

namespace KorvaneProjects {
// Opens the project at the path (its volume file or its folder).
// FileNotFoundError when the path does not exist, ValueError when it holds
// no project, RuntimeError when the project cannot be opened; each names the
// path.
ProjectIO::Project OpenProject(const std::string& path);

// The box of `size` voxels at `offset` of a frame at a level (0 is the root
// brick, GetPyramidHeight full resolution), read at once when `flag` is set;
// voxels beyond the volume are 0. A project of a signed source gives the
// source's values back, as 32-bit floats. ValueError for a frame or level the
// project does not have; RuntimeError naming the brick when a brick of the
// box is damaged or cannot be read.
Raster ReadProjectRegion(const ProjectIO::Project& project, int frame, int level,
                         const glm::ivec3& offset, const glm::ivec3& size, bool flag);
}

%exception;
