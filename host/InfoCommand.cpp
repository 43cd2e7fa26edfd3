// velmora info <project> [--json]: what a project holds, for people or as
// one JSON object for scripts.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Foundation/Voxels/ProjectIOTypes.h"
#include "HostCommands.h"
#include "HostInput.h"
#include "Foundation/Voxels/ZarrReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectImplImaris.h"
#include "ProjectFileIO/ProjectImplMouseLight.h"
#include "ProjectFileIO/ProjectImplZarr.h"
#include "ProjectFileIO/ProjectGeometry.h"
#include "Online/UrlConnection.h"

namespace fs = std::filesystem;

namespace VelmoraHost {

namespace {

// RunInfo fills one of these from the opened project, and PrintJson or PrintText then prints it.
// It holds its own copies, so the project can be closed before printing.
struct Info {
  std::string name;
  std::string layout = "native";
  std::string volumeFile;
  glm::ivec3 size{0};
  glm::ivec3 paddedSize{0};
  // Counts the full-resolution level too: a pyramid height of 0 is 1 level.
  int levels = 0;
  int treeK = 8;
  glm::ivec3 blockSize{0};
  std::string type;
  int channels = 0;
  int frames = 0;
  glm::vec3 voxelSize{1.0f};
  std::string voxelUnit;
  // 0 when the size could not be read, or when the layout has no volume file of its own to
  // measure.
  uint64_t fileSize = 0;
  uint64_t storedBytes = 0;  // every brick of every frame, uncompressed
  // storedBytes divided by fileSize; 0 stands for no ratio, not for a real one.
  double compressionRatio = 0.0;
};

// The format must take exactly one double. Output past 63 characters would be cut, which the %g
// and %.9g used here never reach.
std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string Triple(const glm::ivec3& v) {
  return std::to_string(v.x) + " x " + std::to_string(v.y) + " x " + std::to_string(v.z);
}

// Six significant digits hide the rounding of a float: 0.1f prints as 0.1 here, while JsonNumber's
// nine digits give 0.100000001.
std::string Triple(const glm::vec3& v) {
  return Format("%g", v.x) + " x " + Format("%g", v.y) + " x " + Format("%g", v.z);
}

// A JSON string: quotes, backslashes and control characters escaped, every
// character outside ASCII as \uXXXX; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Takes one UTF-16 unit, at most 0xFFFF: backslash, u, four digits and the terminator need 7 of
  // the 8 bytes.
  auto escape = [&out](uint32_t unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
    out += buffer;
  };
  // The loop header does not advance i; each branch steps over just the bytes it has consumed.
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        escape(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The high bits of the lead byte give the length of the sequence. 0 marks a byte that cannot
    // start one, such as a stray continuation byte.
    const int length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The lead byte's payload bits, to which each continuation byte adds six. E2 82 AC starts with
    // 0x2, becomes 0x82 and ends as 0x20AC, the euro sign.
    uint32_t code = length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    // The length is checked against the end of the text first, so the loop below never reads past
    // it.
    bool valid = length != 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // A code that would have fitted a shorter sequence is refused: C0 80 decodes to 0, below the
    // 0x80 that two bytes must reach. Surrogates and codes above 0x10FFFF are refused as well.
    const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    valid = valid && code >= smallest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      escape(0xFFFD);
      // Only the bad byte is skipped, and the next one is tried as a new start. A text that ends
      // in E2 82 therefore gives two U+FFFD.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      escape(0xD800 + (code >> 10));
      escape(0xDC00 + (code & 0x3FF));
    } else {
      escape(code);
    }
    i += static_cast<size_t>(length);
  }
  return out + "\"";
}

// JSON has no notation for infinity or NaN, hence null. Nine significant digits are enough to read
// a float back unchanged.
std::string JsonNumber(double value) {
  return std::isfinite(value) ? Format("%.9g", value) : std::string("null");
}

std::string JsonArray(const glm::ivec3& v) {
  return "[" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + "]";
}

std::string JsonArray(const glm::vec3& v) {
  return "[" + JsonNumber(v.x) + ", " + JsonNumber(v.y) + ", " + JsonNumber(v.z) + "]";
}

// JsonString adds the quotes itself, so the formats have none. The last member goes without a
// comma; a member added after it must move that comma.
void PrintJson(const Info& info) {
  std::printf("{\n");
  std::printf("  \"name\": %s,\n", JsonString(info.name).c_str());
  std::printf("  \"layout\": %s,\n", JsonString(info.layout).c_str());
  std::printf("  \"volumeFile\": %s,\n", JsonString(info.volumeFile).c_str());
  std::printf("  \"size\": %s,\n", JsonArray(info.size).c_str());
  std::printf("  \"paddedSize\": %s,\n", JsonArray(info.paddedSize).c_str());
  std::printf("  \"levels\": %d,\n", info.levels);
  std::printf("  \"treeK\": %d,\n", info.treeK);
  std::printf("  \"blockSize\": %s,\n", JsonArray(info.blockSize).c_str());
  std::printf("  \"type\": %s,\n", JsonString(info.type).c_str());
  std::printf("  \"channels\": %d,\n", info.channels);
  std::printf("  \"frames\": %d,\n", info.frames);
  std::printf("  \"voxelSize\": %s,\n", JsonArray(info.voxelSize).c_str());
  std::printf("  \"voxelUnit\": %s,\n", JsonString(info.voxelUnit).c_str());
  std::printf("  \"fileSize\": %llu,\n", static_cast<unsigned long long>(info.fileSize));
  std::printf("  \"storedBytes\": %llu,\n", static_cast<unsigned long long>(info.storedBytes));
  std::printf("  \"compressionRatio\": %s\n", JsonNumber(info.compressionRatio).c_str());
  std::printf("}\n");
}

void PrintText(const Info& info) {
  const double mebibytes = static_cast<double>(info.fileSize) / (1024.0 * 1024.0);
  std::printf("Project:            %s\n", info.name.c_str());
  std::printf("Layout:             %s\n", info.layout.c_str());
  std::printf("Volume file:        %s\n", info.volumeFile.c_str());
  std::printf("Size:               %s voxels\n", Triple(info.size).c_str());
  std::printf("Padded size:        %s voxels\n", Triple(info.paddedSize).c_str());
  // Only a treeK of 4 is called a quad tree; every other value prints as oct.
  std::printf("Levels:             %d (%s tree)\n", info.levels, info.treeK == 4 ? "quad" : "oct");
  std::printf("Block size:         %s voxels\n", Triple(info.blockSize).c_str());
  std::printf("Type:               %s\n", info.type.c_str());
  std::printf("Channels:           %d\n", info.channels);
  std::printf("Frames:             %d\n", info.frames);
  std::printf("Voxel size:         %s %s\n", Triple(info.voxelSize).c_str(),
              info.voxelUnit.c_str());
  std::printf("File size:          %.2f MiB (%llu bytes)\n", mebibytes,
              static_cast<unsigned long long>(info.fileSize));
  std::printf("Compression ratio:  %.2f (bricks %.2f MiB uncompressed)\n", info.compressionRatio,
              static_cast<double>(info.storedBytes) / (1024.0 * 1024.0));
}

}  // namespace

// Complain gets 2 for a wrong command line and 1 for a project that cannot be reported. Nothing is
// printed on standard output until all values have been gathered.
int RunInfo(const std::vector<std::string>& arguments) {
  bool json = false;
  std::vector<std::string> paths;
  for (const std::string& argument : arguments) {
    if (argument == "--json") {
      json = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return Complain(2, "info takes no option " + argument);
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.size() != 1)
    return Complain(2, "info needs one project: velmora info <project> [--json]");
  const std::string& path = paths[0];
  std::error_code code;
  boost::filesystem::path projectPath;
  // Set by LocateProject and handed to RemoveFailedCacheFolder if the project then fails to open.
  bool madeCache = false;
  if (std::string error; !LocateProject(path, projectPath, error, &madeCache))
    return Complain(1, error);

  ProjectIO::Project project = ProjectIO::OpenProject(projectPath);
  const ProjectIO::ProjectStatus status = project.GetStatus();
  // Tested before the general case below, which would also catch this status but could not tell
  // the user to convert again.
  if (status == ProjectIO::PS_CONVERSION_WAS_INTERRUPTED) {
    return Complain(1, path + " was not converted completely; convert it again");
  }
  if (status != ProjectIO::PS_VALID) {
    // The project is closed and replaced by an empty one before the removal, so that this variable
    // no longer holds on to anything in the folder.
    project.Close();
    project = ProjectIO::Project();
    RemoveFailedCacheFolder(projectPath.string(), madeCache);
    return Complain(1, path + " cannot be opened: " + LoggedCause());
  }

  // These values are read the same way for every layout; the branches further down replace those
  // that do not fit a store opened in place.
  Info info;
  info.name = project.GetProjectName();
  info.volumeFile = project.GetPathToVlgFile().string();
  info.size = project.GetUnpaddedImageDimensions();
  info.paddedSize = project.GetProjectDimensionsInUnitVoxels();
  info.levels = project.GetPyramidHeight() + 1;
  info.treeK = project.GetTreeK();
  info.blockSize = project.GetBlockSize();
  info.type = ProjectIO::GetDataTypeAsString(project.GetDataType());
  info.channels = static_cast<int>(project.GetChannelCount());
  info.frames = project.GetFrameCount();
  info.voxelSize = project.GetVoxelSize();
  info.voxelUnit = project.GetVoxelUnit();
  // With an error code the call does not throw. On failure it returns the largest value, which the
  // next line turns into 0.
  info.fileSize = static_cast<uint64_t>(fs::file_size(info.volumeFile, code));
  if (code) info.fileSize = 0;
  const Raster::DataType rasterType =
      ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
  const int64_t nodes = ProjectIO::NodeCount(info.treeK, project.GetPyramidHeight());
  const uint64_t brickBytes = Raster::ComputeDataSize(rasterType, info.blockSize);
  // Without a usable node count or brick size storedBytes stays 0, and the ratio with it.
  if (nodes > 0 && brickBytes != UINT64_MAX) {
    info.storedBytes =
        static_cast<uint64_t>(nodes) * brickBytes * static_cast<uint64_t>(info.frames);
  }
  // The test keeps an unknown file size from becoming a division by zero. 800 MiB of bricks in a
  // file of 200 MiB give 4.
  info.compressionRatio =
      info.fileSize > 0 ? static_cast<double>(info.storedBytes) / static_cast<double>(info.fileSize)
                        : 0.0;
  // A store opened in place: its own size, and no volume file of ours.
  if (auto zarr = std::dynamic_pointer_cast<ProjectIO::ProjectImplZarr>(project.GetImplementation())) {
    info.layout = "OME-Zarr";
    // The path as the user typed it, in place of the project's own volume file path.
    info.volumeFile = path;
    info.size = zarr->GetZarrReader()->GetSize();
    info.voxelUnit = zarr->GetZarrReader()->GetVoxelUnit();
    info.fileSize = 0;
    info.compressionRatio = 0.0;
    // Gives up this extra reference to the implementation before project.Close() below; the other
    // two branches do the same.
    zarr.reset();
  } else if (auto ims = std::dynamic_pointer_cast<ProjectIO::ProjectImplImaris>(
                 project.GetImplementation())) {
    // The file is the image; nothing of it is compressed by us. Its unit is
    // kept per experiment, in the file's micrometre byte.
    info.layout = "Imaris";
    // Unlike the other two layouts, this one keeps fileSize and clears only the ratio.
    info.compressionRatio = 0.0;
    const std::string unit = ims->GetDBAccessor().GetExperimentValue("voxelUnit", std::string());
    // The single byte B5 is not valid UTF-8, and JsonString would turn it into U+FFFD; it is
    // replaced by the two bytes of a Greek mu. An empty value keeps the unit read from the
    // project.
    if (!unit.empty()) info.voxelUnit = unit == "\xB5m" ? "\xCE\xBCm" : unit;
    ims.reset();
  } else if (auto tiles = std::dynamic_pointer_cast<ProjectIO::ProjectImplMouseLight>(
                 project.GetImplementation())) {
    // The tile tree covers its whole pyramid; its project file stands for
    // the volume file.
    info.layout = "MouseLight";
    info.voxelUnit = "\xCE\xBCm";  // the project file's sizes are micrometres
    info.volumeFile = ProjectIO::FindMouselightFile(projectPath).string();
    // Each level doubles the extent along every axis: blocks of 64 at a pyramid height of 3 give
    // 512.
    info.size = info.blockSize * (1 << project.GetPyramidHeight());
    info.paddedSize = info.size;
    info.fileSize = 0;
    info.compressionRatio = 0.0;
    tiles.reset();
  }
  project.Close();
  if (json) {
    PrintJson(info);
  } else {
    PrintText(info);
  }
  return 0;
}

}  // namespace VelmoraHost
