#pragma once
// Organ segmentation of a CT project: a Python script of the engine's
// python folder ("totalSegmentatorRunner/generateTotalSegmentatorMask.py")
// writes a label image, which becomes the project's mask octree file
// "<stem>.vlk" beside the project file. The organ model itself is not
// bundled; the shipped script is a stand-in that writes a labelled TIFF.
//
// The script writes its result into a folder made for this run alone
// (mode 0700, passed as "--resultFolder <folder>" after the documented
// arguments) and only a file written there during the run is read: a stale
// or planted result can never become the mask. The mask file appears only
// when the whole label image was converted.
//
// Threads: blocks the calling worker; the script console acts on the whole
// process, so one segmentation runs at a time.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

class CTScanOrganSegmenter {
 public:
  static constexpr const char* kRunnerFolder = "totalSegmentatorRunner";
  static constexpr const char* kScriptFile = "generateTotalSegmentatorMask.py";
  static constexpr const char* kResultFile = "projectMask.tiff";

  // `projectPath`: the project's volume file; `transform` goes to the
  // script as "--aIJ" = element [I][J] (column I, row J); `parameters`: bias,
  // scale, bits per pixel and the project's own bias. True when the mask
  // file was written; false (windows restored, "Inference failed" shown,
  // no mask file) when the script failed or its result cannot be used.
  bool CreateTotalSegmentatorMask(const boost::filesystem::path& projectPath,
                                  const glm::mat4& transform, const glm::vec4& parameters);
  // The same run in a result folder the caller made for it alone (mode
  // 0700, for example holding the image the script reads); the folder is
  // removed when the run ends, whatever its outcome.
  bool CreateTotalSegmentatorMask(const boost::filesystem::path& projectPath,
                                  const glm::mat4& transform, const glm::vec4& parameters,
                                  const std::string& runFolder);

  // The documented argument vector: the script's path, sixteen "--aIJ"
  // pairs, "--bias", "--scale", "--bitsPerPixel", "--vlgBias" and
  // "--pyLocation", numbers formatted "%f".
  static std::vector<std::wstring> BuildArguments(const glm::mat4& transform,
                                                  const glm::vec4& parameters);
};
