// Volumes read from open projects, and their conversion into new projects:
// the main and attached projects combined on one grid, the region of
// interest of the main project with the channels kept, and the colour and
// render settings carried over to the extracted project. Refusals raise
// ValueError (bad arguments) or RuntimeError (what cannot be done), naming
// what was wrong.
%{
#include <stdexcept>

#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Conversion/NewProjectConversion.h"
#include "Foundation/Voxels/Readers/CombinedVolumeReader.h"
#include "Foundation/Voxels/Readers/ProjectExtractorReader.h"

namespace KorvaneReaders {

// The reader a provider holds, when it is of that kind.
template <typename Reader>
std::shared_ptr<Reader> HeldReader(const DataProvider& provider) {
  return std::dynamic_pointer_cast<Reader>(provider.GetReader());
}

DataProvider GetCombinedDataProvider(Core* core) {
  std::string problem;
  DataProvider provider = ::GetCombinedDataProvider(core, problem);
  if (!provider.Valid()) throw std::runtime_error("no combined volume: " + problem);
  return provider;
}

DataProvider GetProjectExtractorDataProvider(Core* core) {
  std::string problem;
  DataProvider provider = ::GetProjectExtractorDataProvider(core, problem);
  if (!provider.Valid()) throw std::runtime_error("no region extractor: " + problem);
  return provider;
}

std::string ConvertToProject(DataProvider provider, const std::string& path) {
  if (!provider.Valid()) throw std::invalid_argument("the provider holds no volume");
  if (auto combined = HeldReader<CombinedVolumeReader>(provider)) {
    const std::string problem = combined->GetProblem();
    if (!problem.empty()) throw std::invalid_argument("the combined volume: " + problem);
  }
  if (auto extractor = HeldReader<ProjectExtractorReader>(provider)) {
    const std::string problem = extractor->GetProblem();
    if (!problem.empty()) throw std::invalid_argument("the region extractor: " + problem);
  }
  NewProjectTarget target;
  bool usage = false;
  std::string failure = PrepareNewProject(path, target, usage);
  if (!failure.empty()) {
    if (usage) throw std::invalid_argument(failure);
    throw std::runtime_error(failure);
  }
  std::string volumeFile;
  failure = ConvertIntoNewProject(provider, target, {}, volumeFile);
  if (!failure.empty()) throw std::runtime_error(failure);
  return volumeFile;
}

void CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int preset,
                            const std::vector<int>& channels) {
  if (!source) throw std::invalid_argument("no source project");
  if (preset < 0 || preset > ProjectExtractorReader::kMaxColorPreset) {
    throw std::invalid_argument("shader preset " + std::to_string(preset) +
                                " refused; presets are 0 to " +
                                std::to_string(ProjectExtractorReader::kMaxColorPreset));
  }
  const std::string problem =
      ProjectExtractorReader::CheckChannels(channels, source->GetChannelCount());
  if (!problem.empty()) throw std::invalid_argument(problem);
  if (!roiProject.GetDBAccessor().IsOpen())
    throw std::runtime_error("the new project's metadata store is not open");
  ProjectExtractorReader::CopyColorsToROIProject(source, roiProject, preset, channels);
}

}  // namespace KorvaneReaders
%}

namespace std {
%template(IntVector) vector<int>;
}

%exception {
  try {
    $action
  } catch (const std::invalid_argument& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
    SWIG_fail;
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    SWIG_fail;
  }
}

class DataProvider {
 public:
  DataProvider();
  bool Valid() const;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame);
  glm::ivec3 GetSize() const;
  int GetFrameCount() const;
  std::vector<int> GetIncludedChannels() const;
};

%extend DataProvider {
  // The data type and channel count as numbers (ProjectIOTypes.h).
  int GetDataTypeId() const { return static_cast<int>($self->GetDataType()); }
  int GetChannelsCountId() const { return static_cast<int>($self->GetChannelsCount()); }
  // The channels to keep, in order (region extractor): refused when empty,
  // longer than 4 or naming a channel the project does not have.
  void SetIncludedChannels(const std::vector<int>& channels) {
    if (auto extractor = KorvaneReaders::HeldReader<ProjectExtractorReader>(*$self)) {
      const std::string problem =
          ProjectExtractorReader::CheckChannels(channels, extractor->GetProjectChannelCount());
      if (!problem.empty()) throw std::invalid_argument(problem);
    }
    $self->SetIncludedChannels(channels);
  }
  // Combined volumes only: merge the channels by index, and the voxels
  // along the grid's diagonal.
  void SetStitchMode(bool stitch) {
    if (!KorvaneReaders::HeldReader<CombinedVolumeReader>(*$self))
      throw std::invalid_argument("stitch mode is for combined volumes only");
    $self->SetStitchMode(stitch);
  }
  void SetSampleMagnitude(float magnitude) {
    if (!KorvaneReaders::HeldReader<CombinedVolumeReader>(*$self))
      throw std::invalid_argument("the sample magnitude is for combined volumes only");
    if (!(magnitude > 0.0f)) throw std::invalid_argument("the sample magnitude must be above 0");
    $self->SetSampleMagnitude(magnitude);
  }
  float GetSampleMagnitude() const {
    if (!KorvaneReaders::HeldReader<CombinedVolumeReader>(*$self))
      throw std::invalid_argument("the sample magnitude is for combined volumes only");
    return $self->GetSampleMagnitude();
  }
}

%extend VoxelProject {
  // The region of interest, in physical units from the volume's centre.
  void SetRegionOfInterest(glm::vec3 minimum, glm::vec3 maximum) {
    std::shared_ptr<ROIManager> regions = $self->GetROIManager();
    if (!regions) throw std::runtime_error("the project has no region-of-interest manager");
    regions->SetMinMax(minimum, maximum);
  }
}

%rename(GetCombinedDataProvider) KorvaneReaders::GetCombinedDataProvider;
%rename(GetProjectExtractorDataProvider) KorvaneReaders::GetProjectExtractorDataProvider;
%rename(ConvertToProject) KorvaneReaders::ConvertToProject;
%rename(CopyColorsToROIProject) KorvaneReaders::CopyColorsToROIProject;

namespace KorvaneReaders {
// The core's main and attached projects on one world grid (RuntimeError
// when either is missing or holds floating-point data).
DataProvider GetCombinedDataProvider(Core* core);
// The region of interest of the core's main project (RuntimeError without one).
DataProvider GetProjectExtractorDataProvider(Core* core);
// Converts the provider's volume into a new project folder at `path`; the
// path of its volume file. On failure nothing of the folder is left.
std::string ConvertToProject(DataProvider provider, const std::string& path);
// Carries the source's colours and current render settings over to the
// extracted project for the kept channels (presets 0 to 13).
void CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int preset,
                            const std::vector<int>& channels);
}

%exception;
