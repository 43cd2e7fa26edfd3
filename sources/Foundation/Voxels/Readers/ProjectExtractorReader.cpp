/*
 * Serves the main volume project's region of interest as a reader of its own and carries colour
 * settings into the project made from it. The constructor takes the project, its channel count and
 * its voxel size once, while the region is asked of the manager again at each size query and block
 * read. GetProblem joins the region test with the channel test, and ReadBlock runs it first, so a
 * refusal ends in a logged error and an empty Raster. The static colour copy uses none of the
 * reader's state: it reads one project's store, writes to another's and logs a warning for what it
 * leaves out.
 */
#include "Foundation/Voxels/Readers/ProjectExtractorReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "Core/Core.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Conversion/ProjectRegionReads.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"

namespace {

// The preset is applied by advancing a pointer into this literal, so preset 2 gives the key
// "lorSwitch::". The offset must stay within the 13 characters, which ties kMaxColorPreset to this
// text: a shorter literal needs a lower constant.
const char kColorSwitch[] = "colorSwitch::";

// The prefix comes from the accessor passed in, so reading and writing the same setting can use
// different full keys when the two projects have different current experiments.
std::string Scoped(const ProjectIO::DBAccessor& accessor, const std::string& key) {
  return accessor.GetCurrentExperiment() + "::" + key;
}

// Split at every single space: two spaces in a row give an empty token.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  boost::split(tokens, text, boost::is_any_of(" "));
  return tokens;
}

// Undoes Tokens: single spaces go between the tokens and none at the ends, so splitting and
// joining a text unchanged gives the same text back.
std::string Join(const std::vector<std::string>& tokens) {
  std::string text;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) text += ' ';
    text += tokens[i];
  }
  return text;
}

// Picks the stored entries in the order of the kept channels: stored {5, 6, 7} with channels {2,
// 0} writes {7, 5}. The list is written only after every channel has been found, so a missing
// entry or a failed read leaves the target's key untouched.
void CopyColorSwitch(const ProjectIO::DBAccessor& from, ProjectIO::DBAccessor& to,
                     const std::string& key, const std::vector<int>& channels) {
  std::vector<int32_t> stored;
  try {
    stored = from.Get(Scoped(from, key).c_str(), std::vector<int32_t>());
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The source's colour switch \"%s\" cannot be read (%s); it is not copied",
          key.c_str(), error.what());
    return;
  }
  std::vector<int32_t> kept;
  for (int c : channels) {
    if (c < 0 || static_cast<size_t>(c) >= stored.size()) {
      Print(LOG_WARNING,
            "The source's colour switch \"%s\" has no entry for channel %d (it holds %zu); it is "
            "not copied",
            key.c_str(), c, stored.size());
      return;
    }
    kept.push_back(stored[static_cast<size_t>(c)]);
  }
  to.Put(Scoped(to, key).c_str(), kept);
}

// Token `c` of the setting, or false (with a warning) when it has none.
bool TokenOf(const std::map<std::string, std::string>& settings, const std::string& name, int c,
             std::string& out) {
  // An absent setting is an ordinary case and returns false without a warning; only a setting that
  // is present but too short is reported. `out` keeps its old value in both cases.
  const auto it = settings.find(name);
  if (it == settings.end()) return false;
  const std::vector<std::string> tokens = Tokens(it->second);
  if (c < 0 || static_cast<size_t>(c) >= tokens.size()) {
    Print(LOG_WARNING, "The setting %s has no value for channel %d; it is not copied", name.c_str(),
          c);
    return false;
  }
  out = tokens[static_cast<size_t>(c)];
  return true;
}

}  // namespace

// Without a main volume project the reader stays constructed but unusable, with a channel count of
// 0 and a voxel size of 0. The manager's presence is kept in a flag of its own because an expired
// weak pointer alone could not tell "never had a manager" from "the project was closed", which
// Region reports differently.
ProjectExtractorReader::ProjectExtractorReader(Core* core) {
  VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  if (!main) return;
  m_project = main->GetProjectFile();
  m_channelCount = static_cast<int>(m_project.GetChannelCount());
  m_includedChannelCount = m_channelCount;
  m_voxelSize = m_project.GetVoxelSize();
  std::shared_ptr<ROIManager> regions = main->GetROIManager();
  m_hasRegionManager = regions != nullptr;
  m_regions = regions;
}

ProjectExtractorReader::~ProjectExtractorReader() = default;

// Repeated channels pass, since only the number of entries and each index are tested. The limit of
// four matches the widest Raster::Combine call in ReadBlock.
std::string ProjectExtractorReader::CheckChannels(const std::vector<int>& channels,
                                                  int channelCount) {
  if (channels.empty()) return "the channel list is empty";
  if (channels.size() > 4) {
    return "the channel list names " + std::to_string(channels.size()) +
           " channels; at most 4 can be kept";
  }
  for (int c : channels) {
    if (c < 0 || c >= channelCount) {
      return "channel " + std::to_string(c) + " does not exist: the project has " +
             std::to_string(channelCount) + " channel(s), numbered from 0";
    }
  }
  return "";
}

// The size is taken before the list is moved away. A refused list is logged here but still handed
// on, so GetProblem finds the same fault at each read and the blocks come back empty.
void ProjectExtractorReader::SetIncludedChannels(std::vector<int> channels) {
  m_includedChannelCount = static_cast<int>(channels.size());
  m_channelsGiven = true;
  const std::string problem = CheckChannels(channels, m_channelCount);
  if (!problem.empty()) Print(LOG_ERROR, "Channels to extract refused: %s", problem.c_str());
  IReader::SetIncludedChannels(std::move(channels));
}

// The clamp keeps the answer a usable channel count even for a refused list or a reader without a
// project: 0 becomes 1 and 6 becomes 4. GetProblem, not this value, tells whether the channels are
// acceptable.
ProjectIO::Channels ProjectExtractorReader::GetChannelsCount() const {
  const int count = m_channelsGiven ? m_includedChannelCount : m_channelCount;
  return static_cast<ProjectIO::Channels>(std::clamp(count, 1, 4));
}

// Fills start and size and returns true only when the region overlaps the project. On false the
// two outputs may already have been written, so callers must not use them. `problem` may be null,
// as in ReadBlock's second call.
bool ProjectExtractorReader::Region(glm::ivec3& start, glm::ivec3& size,
                                    std::string* problem) const {
  auto fail = [problem](const char* why) {
    if (problem) *problem = why;
    return false;
  };
  if (!m_project.GetImplementation()) return fail("no main volume project is open");
  if (!m_hasRegionManager) return fail("the main project has no region-of-interest manager");
  const std::shared_ptr<ROIManager> regions = m_regions.lock();
  if (!regions) return fail("the main project was closed");
  // Written as a negated "greater than 0" so that a NaN voxel size is refused as well; a test for
  // "<= 0" would let it through to the divisions below.
  if (!(m_voxelSize.x > 0.0f && m_voxelSize.y > 0.0f && m_voxelSize.z > 0.0f))
    return fail("the project's voxel size is not positive");
  // 1-2.
  const glm::vec3 minimum = regions->GetMin() / m_voxelSize;
  // The region's minimum is measured from the volume's centre, so half the extent is added to
  // count from the first voxel: 100 voxels with a minimum of -10 start at 50 - 10 = 40. The start
  // is truncated to a whole voxel while the extent is rounded up, so 20.5 voxels become 21.
  const glm::vec3 dimensions = m_project.GetProjectDimensions() / m_voxelSize;
  start = glm::ivec3(dimensions * 0.5f + minimum);
  size = glm::ivec3(glm::ceil(regions->GetROIDimensions() / m_voxelSize));
  if (size.x <= 0 || size.y <= 0 || size.z <= 0)
    return fail("no region of interest is set (its extent is 0)");
  // The overlap test prefers the image extent without padding, so that a region lying only in the
  // padding is refused. The project's full dimensions serve when that extent is not known on all
  // three axes.
  glm::ivec3 extent = m_project.GetUnpaddedImageDimensions();
  if (extent.x <= 0 || extent.y <= 0 || extent.z <= 0)
    extent = m_project.GetProjectDimensionsInUnitVoxels();
  for (int a = 0; a < 3; ++a) {
    // Partial overlap is accepted: with an extent of 100, start 95 and size 10 pass, while start
    // 100, or start -10 with size 10, fails. One axis without overlap is enough to refuse.
    if (start[a] + size[a] <= 0 || start[a] >= extent[a])
      return fail("the region of interest lies wholly outside the project");
  }
  return true;
}

std::string ProjectExtractorReader::GetProblem() const {
  std::string problem;
  glm::ivec3 start(0), size(0);
  if (!Region(start, size, &problem)) return problem;
  if (m_channelsGiven) return CheckChannels(m_includedChannels, m_channelCount);
  return "";
}

glm::ivec3 ProjectExtractorReader::GetSize() const {
  const std::shared_ptr<ROIManager> regions = m_regions.lock();
  if (!regions || !(m_voxelSize.x > 0.0f && m_voxelSize.y > 0.0f && m_voxelSize.z > 0.0f))
    return glm::ivec3(0);
  // A negative extent is raised to 0. The overlap with the project is not tested here, so a region
  // lying outside it still reports its size while ReadBlock refuses it.
  return glm::max(glm::ivec3(glm::ceil(regions->GetROIDimensions() / m_voxelSize)), 0);
}

Raster ProjectExtractorReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size,
                                         int frame) {
  // Refusals read empty, so that a conversion fails rather than store zeros.
  const std::string problem = GetProblem();
  if (!problem.empty()) {
    Print(LOG_ERROR, "The region of interest cannot be read: %s", problem.c_str());
    return Raster();
  }
  // The offset of a block counts from the region's corner, so the corner has to be added before
  // the project is asked: offset 5 in a region starting at 40 reads from voxel 45.
  glm::ivec3 start(0), regionSize(0);
  Region(start, regionSize, nullptr);
  const ProjectIO::ProjectStatus status = m_project.GetStatus();
  if (status != ProjectIO::PS_VALID && status != ProjectIO::PS_CONVERTING) {
    Print(LOG_ERROR, "The region of interest cannot be read: project %s is not open for reading",
          m_project.GetProjectName().c_str());
    return Raster();
  }
  // 3. A block whose data was lost must not pass into the new project as
  // zeros: the read fails instead, and with it the conversion.
  std::vector<ProjectIO::UnreadBlock> unread;
  Raster raster = GetCustomBlock(m_project, frame, m_project.GetPyramidHeight(),
                                 glm::vec3(start + offset), glm::vec3(size), false, &unread);
  if (!unread.empty()) {
    const ProjectIO::UnreadBlock& first = unread.front();
    Print(LOG_ERROR,
          "The region of interest cannot be read: block %d of frame %d of project %s %s (%zu "
          "block(s) lost in this read)",
          first.node, first.frame, m_project.GetProjectName().c_str(),
          first.damaged ? "is damaged" : "could not be read", unread.size());
    return Raster();
  }
  // 4. A list as long as the project's channel list keeps the raster as read.
  const std::vector<int>& list = m_includedChannels;
  if (!m_channelsGiven || static_cast<int>(list.size()) == m_channelCount || !raster.Valid())
    return raster;
  std::vector<Raster> kept;
  for (int c : list) kept.push_back(raster.ExtractChannel(c));
  // GetProblem has already refused lists that are empty or longer than four, so the clamp in
  // GetChannelsCount changes nothing here and the case matches the number of rasters in `kept`.
  switch (static_cast<int>(GetChannelsCount())) {
    case 1: return kept[0];
    case 2: return Raster::Combine(kept[0], kept[1]);
    case 3: return Raster::Combine(kept[0], kept[1], kept[2]);
    default: return Raster::Combine(kept[0], kept[1], kept[2], kept[3]);
  }
}

// The checks come before the first write, so a refused preset, an empty channel list or a closed
// store leaves the new project as it was. The colour switch is written before the render is looked
// up and is therefore copied even when there is no current render.
void ProjectExtractorReader::CopyColorsToROIProject(VoxelProject* source,
                                                    ProjectIO::Project roiProject, int preset,
                                                    const std::vector<int>& channels) {
  if (!source) {
    Print(LOG_WARNING, "Colours are not copied: no source project");
    return;
  }
  if (preset < 0 || preset > kMaxColorPreset) {
    Print(LOG_WARNING, "Colours are not copied: shader preset %d refused; presets are 0 to %d",
          preset, kMaxColorPreset);
    return;
  }
  if (channels.empty()) {
    Print(LOG_WARNING, "Colours are not copied: the channel list is empty");
    return;
  }
  // 1.
  ProjectIO::Project opened = ProjectIO::OpenProject(source->GetPathToProjectFile());
  const ProjectIO::DBAccessor from = opened.GetDBAccessor();
  ProjectIO::DBAccessor to = roiProject.GetDBAccessor();
  if (!from.IsOpen() || !to.IsOpen()) {
    Print(LOG_WARNING, "Colours are not copied: the %s project's store is not open",
          from.IsOpen() ? "new" : "source");
    return;
  }
  // 2.
  CopyColorSwitch(from, to, std::string(kColorSwitch + preset), channels);
  // 3.
  RenderSchemes* schemes = source->GetRenderSchemes();
  RenderSchemes::Render* render =
      schemes ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr;
  if (!render) {
    Print(LOG_WARNING, "Render settings are not copied: the source has no current render");
    return;
  }
  const std::map<std::string, std::string> settings = render->ToMap();
  // Preset 0 has no number in its key: a render called "main" gives "renders::main::" for preset 0
  // and "renders2::main::" for preset 2.
  const std::string prefix = std::string("renders") + (preset >= 1 ? std::to_string(preset) : "") +
                             "::" + render->GetName() + "::";
  auto put = [&](const std::string& setting, const std::string& text) {
    to.Put(Scoped(to, prefix + setting).c_str(), text);
  };
  // 4.
  for (const auto& [name, text] : settings) {
    const std::vector<std::string> tokens = Tokens(text);
    // The number of tokens decides what counts as a per-channel setting: three or four values are
    // handled, and a setting with any other count is not copied.
    if (tokens.size() != 3 && tokens.size() != 4) continue;
    // With one kept channel the per-channel lists are reduced to the single-valued settings
    // u_contrast, u_threshold and u_intensity. Other settings of three or four values are passed
    // over.
    if (channels.size() < 2) {
      const int c = channels[0];
      std::string value;
      if (name == "u_channelContrasts") {
        if (TokenOf(settings, name, c, value)) put("u_contrast", value);
      } else if (name == "u_channelThresholdsHigh") {
        // Low and high are joined into one value, so both must have the channel or nothing is
        // written. For channel 1, lows "0 10 20" and highs "100 200 250" give "10 200".
        std::string low;
        if (TokenOf(settings, "u_channelThresholdsLow", c, low) &&
            TokenOf(settings, name, c, value))
          put("u_threshold", low + " " + value);
      } else if (name == "u_intensity_rgb") {
        // The fourth channel's intensity is held in a setting of its own and is copied whole;
        // without that setting no intensity is written.
        if (c == 3) {
          const auto alpha = settings.find("u_intensity_alpha");
          if (alpha != settings.end()) put("u_intensity", alpha->second);
        } else if (TokenOf(settings, name, c, value)) {
          put("u_intensity", value);
        }
      }
      continue;
    }
    std::vector<std::string> reordered(tokens.size());
    bool complete = true;
    for (size_t k = 0; k < tokens.size() && complete; ++k) {
      // Positions past the kept channels keep their own token, so the number of values does not
      // change: "a b c" with channels {2, 0} becomes "c a c".
      if (k >= channels.size()) {
        reordered[k] = tokens[k];
        continue;
      }
      const int c = channels[k];
      if (c < 0 || static_cast<size_t>(c) >= tokens.size()) {
        Print(LOG_WARNING, "The setting %s has no value for channel %d; it is not copied",
              name.c_str(), c);
        complete = false;
        break;
      }
      reordered[k] = tokens[static_cast<size_t>(c)];
    }
    if (complete) put(name, Join(reordered));
  }
}

// The project and its manager are tested here again because the constructor reports nothing.
// `problem` is cleared first, so a string reused by the caller is empty on success.
DataProvider GetProjectExtractorDataProvider(Core* core, std::string& problem) {
  auto reader = std::make_shared<ProjectExtractorReader>(core);
  problem.clear();
  VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
  if (!main) {
    problem = "no main volume project is open";
  } else if (!main->GetROIManager()) {
    problem = "the main project has no region-of-interest manager";
  }
  if (!problem.empty()) {
    Print(LOG_ERROR, "No region extractor: %s", problem.c_str());
    return DataProvider();
  }
  return DataProvider(reader);
}

DataProvider GetProjectExtractorDataProvider(Core* core) {
  std::string problem;
  return GetProjectExtractorDataProvider(core, problem);
}
