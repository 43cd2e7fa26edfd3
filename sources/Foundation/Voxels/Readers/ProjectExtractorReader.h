#pragma once
// ProjectExtractorReader: the region of interest of the core's main volume
// project as a volume of its own, at full resolution, with the channels the
// caller keeps, so that the region can be converted into a new project.
//
// The region is the one the project's region-of-interest manager holds at
// each GetSize and ReadBlock (moving it changes later answers). Its minimum
// corner, measured from the volume's centre, picks the first voxel; voxels
// of the region outside the project read 0. Channels: SetIncludedChannels
// keeps the listed channels in list order; a list as long as the project's
// channel list returns the project's voxels unchanged; before any list is
// given every channel is read, in order.
//
// Refused (GetProblem() names it, blocks read empty so that a conversion
// fails instead of storing zeros): no main volume project, no region
// manager, a region of no extent or wholly outside the project, an empty
// channel list, more than four channels, a channel the project does not have.
//
// CopyColorsToROIProject carries the source's colour switches and the
// current render's contrast, threshold and intensity settings over to the
// new project, picked and reordered by the kept channels.
//
// Threads: made on the engine thread; blocks may be read from several
// threads at once (reads go through the project's block cache). The region
// manager is held weakly: once the project closes, reads are refused.

#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "Foundation/Voxels/DataProvider.h"
#include "Foundation/Voxels/IReader.h"
#include "ProjectFileIO/Project.h"

class Core;
class ROIManager;
class VoxelProject;

class ProjectExtractorReader : public IReader {
 public:
  explicit ProjectExtractorReader(Core* core);
  ~ProjectExtractorReader() override;
  ProjectExtractorReader(const ProjectExtractorReader&) = delete;
  ProjectExtractorReader& operator=(const ProjectExtractorReader&) = delete;

  // Writes the colour switch of `preset` and the current render's settings
  // of the source into roiProject's store, for the kept `channels` (see
  // above). Presets 0 to 13 (the length of "colorSwitch::"); any other is
  // refused with a warning and nothing is written. Channel indices beyond a
  // stored list or a setting's numbers are skipped with a warning.
  static void CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject,
                                     int preset, const std::vector<int>& channels);
  // The highest preset CopyColorsToROIProject takes.
  static constexpr int kMaxColorPreset = 13;

  // What is wrong with keeping `channels` of a project of `channelCount`
  // channels; "" when nothing.
  static std::string CheckChannels(const std::vector<int>& channels, int channelCount);

  // The project's own channel count (0 without a project).
  int GetProjectChannelCount() const { return m_channelCount; }
  // "" when the reader can be read now; otherwise what is wrong.
  std::string GetProblem() const;

  using IReader::ReadBlock;
  Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int frame) override;
  // The region's extent in voxels, each axis rounded up; (0, 0, 0) without a region.
  glm::ivec3 GetSize() const override;
  int GetFrameCount() const override { return m_project.GetFrameCount(); }
  ProjectIO::DataType GetDataType() const override { return m_project.GetDataType(); }
  ProjectIO::Channels GetChannelsCount() const override;
  bool HasSupportOfArbitraryReads() const override { return true; }
  void SetIncludedChannels(std::vector<int> channels) override;

 private:
  // The region's first voxel (offset 0) and its extent, in voxels.
  bool Region(glm::ivec3& start, glm::ivec3& size, std::string* problem) const;

  ProjectIO::Project m_project;
  std::weak_ptr<ROIManager> m_regions;
  bool m_hasRegionManager = false;
  int m_includedChannelCount = 0;
  int m_channelCount = 0;
  glm::vec3 m_voxelSize{0.0f};
  bool m_channelsGiven = false;
};

// A provider over a new extractor of the core's main project; an empty
// provider (test Valid()) when it has no main volume project or no region
// manager, the reason logged as an error and, in the second form, handed
// back. The region and the channels are checked when blocks are read.
DataProvider GetProjectExtractorDataProvider(Core* core);
DataProvider GetProjectExtractorDataProvider(Core* core, std::string& problem);
