/*
 * Handles a project's experiments and its project-wide properties on top of one shared metadata
 * accessor. Operations on an experiment's data go through SelectExperiment, which makes a
 * registered experiment current before any scoped key is used; project-wide values skip it and use
 * plain keys. Deleting or copying an experiment touches two places, the mesh folder first and then
 * the database keys, and only the database decides the answer. Getters fall back to a fixed
 * default when a key is absent, without writing it. The coordinate frame is merely held in memory.
 */
#include "ProjectFileIO/ProjectMeta/ProjectMeta.h"

#include <atomic>
#include <cstring>
#include <exception>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace {

// This key is used inside an experiment; the ones below are used without one. They name values in
// existing projects, so a changed text would make the stored value look absent.
constexpr const char* kCutPlaneListKey = "cutPlaneList";
constexpr const char* kLiveDirectoryKey = "liveDirectory";
constexpr const char* kLiveFilesPerImageKey = "liveFilesPerImage";
constexpr const char* kBlockHashKey = "blockHash";
constexpr const char* kMedianFilterSizeKey = "medianFilterSize";
constexpr const char* kUnpaddedDimensionsKey = "originalImageDimensions";
// Only the start of a key: GetTotalGrayLevelEstimate appends the channel number.
constexpr const char* kGrayLevelEstimateKey = "estimatedGrayLevelCh";
constexpr const char* kCitationKey = "citation";
constexpr const char* kAcquisitionCoordinateKey = "acquisitionCoordinate";
constexpr const char* kGrayLevelDensityRatioKey = "grayLevelDensityRatio";
constexpr const char* kSampleWeightKey = "sampleWeight";
constexpr const char* kUseDensityRatioKey = "useDensityRatio";
constexpr uint16_t kDefaultMedianFilterSize = 23;

// Logs a refused experiment name; true when refused.
bool RefuseName(const char* operation, const std::string& name) {
  // CheckExperimentName answers true for a usable name, the opposite of this function. The name is
  // logged through PrintableKey since a refused one may hold characters unfit for a log line.
  std::string reason;
  if (ProjectIO::CheckExperimentName(name, &reason)) return false;
  Print(LOG_ERROR, "%s refused the experiment name \"%s\": %s.", operation,
        ProjectIO::PrintableKey(name).c_str(), reason.c_str());
  return true;
}

}  // namespace

ProjectMeta::ProjectMeta() = default;
ProjectMeta::~ProjectMeta() = default;

boost::filesystem::path ProjectMeta::MeshFolderOf(const std::string& experiment) const {
  // Without a mesh folder the experiment's name alone would name a folder in
  // the working directory.
  if (pathToMeshes.empty()) return {};
  // The name is joined as given. DeleteExperiment and CopyExperiment check it before they call
  // this, because the result is deleted or written to.
  return pathToMeshes / experiment;
}

// Returning false tells the caller to stop: going on would read or write the keys of whichever
// experiment was current before.
bool ProjectMeta::SelectExperiment(const std::string& experiment) {
  if (!dbAccessor.HasExperiment(experiment)) {
    // The report names this layer and line, as hosts and logs have always seen it.
    static std::atomic<bool> ignored{false};
    // The flag is static, so it is shared by every project in the process. Once it is set the
    // report is no longer raised, but the answer is still false.
    if (!ignored.load(std::memory_order_relaxed)) {
      SB::Detail::AssertFailed("sources/ProjectFileIO/ProjectMeta", 94, "false", &ignored,
                               "Specified dbAccessor directory does not exist");
    }
    return false;
  }
  dbAccessor.SetExperiment(experiment);  // a failed store of "currentExp" is logged there
  return true;
}

bool ProjectMeta::DeleteExperiment(const std::string& experiment) {
  // Checked before anything else because the name becomes part of a path that is deleted.
  if (RefuseName("DeleteExperiment", experiment)) return false;
  const boost::filesystem::path folder = MeshFolderOf(experiment);
  // An empty path means no mesh folder is set; the keys are then deleted without touching the
  // disk.
  if (!folder.empty()) {
    try {
      SB::FileSystem::Delete(folder, SB::Location::WorkingDir);
    } catch (const std::exception& e) {
      // The keys go regardless; a left-over mesh folder loses nothing.
      Print(LOG_WARNING, "DeleteExperiment could not remove the mesh folder of \"%s\": %s",
            experiment.c_str(), e.what());
    }
  }
  // The answer covers the keys only; a mesh folder that could not be removed shows up in the log
  // alone.
  return dbAccessor.DeleteExperiment(experiment);
}

bool ProjectMeta::AddExperiment(const std::string& name) { return dbAccessor.AddExperiment(name); }

// Unlike SelectExperiment, this raises no report for an unregistered name; the caller has only the
// result to go by.
bool ProjectMeta::SetExperiment(const std::string& name) { return dbAccessor.SetExperiment(name); }

bool ProjectMeta::CopyAnnotations(const std::string& keyPrefix, const std::string& fromExperiment,
                                  const std::string& toExperiment) {
  return dbAccessor.CopyExperimentKeys(keyPrefix.c_str(), fromExperiment, toExperiment);
}

bool ProjectMeta::CopyExperiment(const std::string& fromExperiment,
                                 const std::string& toExperiment) {
  if (RefuseName("CopyExperiment", fromExperiment)) return false;
  if (RefuseName("CopyExperiment", toExperiment)) return false;
  // With equal names, source and target would be the same folder and the same keys.
  if (fromExperiment == toExperiment) {
    Print(LOG_ERROR, "CopyExperiment refused to copy the experiment \"%s\" onto itself.",
          fromExperiment.c_str());
    return false;
  }
  const boost::filesystem::path from = MeshFolderOf(fromExperiment);
  if (!from.empty()) {
    try {
      // A missing mesh folder (no meshes) is not an error.
      SB::FileSystem::Copy(from, SB::Location::WorkingDir, MeshFolderOf(toExperiment),
                           SB::Location::WorkingDir);
    } catch (const std::exception& e) {
      // A failed folder copy is logged and the keys are copied all the same, so true does not
      // prove that the meshes came along.
      Print(LOG_WARNING, "CopyExperiment could not copy the mesh folder of \"%s\": %s",
            fromExperiment.c_str(), e.what());
    }
  }
  // The "::" belongs to the prefix: copying "cell" takes the keys under "cell::" and leaves those
  // of "cell2" alone.
  return dbAccessor.CopyKeysWithPrefix((fromExperiment + "::").c_str(),
                                       (toExperiment + "::").c_str());
}

std::string ProjectMeta::GetCurrentExperiment() { return dbAccessor.ReadCurrentExperimentName(); }

std::vector<glm::vec4> ProjectMeta::GetCutplanes(const std::string& experiment) {
  if (!SelectExperiment(experiment)) return {};
  return dbAccessor.GetExperimentValue(kCutPlaneListKey, std::vector<glm::vec4>());
}

// Keeps a copy for this object only and writes nothing to the store.
void ProjectMeta::SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame) {
  coordinateFrame = frame;
}

bool ProjectMeta::SetLiveAcquisitionDirectory(const std::string& directory) {
  return dbAccessor.Put(kLiveDirectoryKey, directory);
}

std::string ProjectMeta::GetLiveAcquisitionDirectory() {
  return dbAccessor.Get(kLiveDirectoryKey, std::string());
}

// Must stay paired with GetLiveFilesPerImage, which decodes the same raw bytes.
bool ProjectMeta::SetLiveFilesPerImage(int count) {
  // Exactly the four bytes of the int32, without stream framing.
  const int32_t value = count;
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  return dbAccessor.PutValue(kLiveFilesPerImageKey, std::string_view(bytes, sizeof bytes));
}

int ProjectMeta::GetLiveFilesPerImage() {
  std::string bytes;
  // An absent key gives 0, the same answer as a stored 0.
  if (!dbAccessor.ReadExisting(kLiveFilesPerImageKey, bytes)) return 0;
  return ProjectIO::DBAccessor::DecodeRawInt(kLiveFilesPerImageKey, bytes);
}

std::string ProjectMeta::GetBlockHash() { return dbAccessor.Get(kBlockHashKey, std::string()); }

bool ProjectMeta::SetBlockHash(const std::string& hash) {
  return dbAccessor.Put(kBlockHashKey, hash);
}

bool ProjectMeta::IsSigned() { return false; }

uint16_t ProjectMeta::GetMedianFilterSize() {
  // Read as raw bytes so that an absent value, which gives the default, is kept apart from a
  // damaged one, which throws.
  std::string bytes;
  if (!dbAccessor.ReadExisting(kMedianFilterSizeKey, bytes)) return kDefaultMedianFilterSize;
  // Guards the two-byte copy below. A longer value passes, and only its first two bytes count.
  if (bytes.size() < sizeof(uint16_t)) {
    std::string message = "Metadata database: the value under key \"";
    message.append(kMedianFilterSizeKey)
        .append("\" has ")
        .append(std::to_string(bytes.size()))
        .append(" bytes; a uint16 needs 2.");
    Print(LOG_ERROR, "%s", message.c_str());
    throw ProjectIO::DBError(message);
  }
  uint16_t size = 0;
  // The bytes 17 00 (hexadecimal) give 23.
  std::memcpy(&size, bytes.data(), sizeof size);  // little-endian, as stored
  return size;
}

bool ProjectMeta::SetMedianFilterSize(uint16_t size) {
  return dbAccessor.Put(kMedianFilterSizeKey, size);
}

glm::ivec3 ProjectMeta::GetUnpaddedImageDimensions() {
  return dbAccessor.Get(kUnpaddedDimensionsKey, glm::ivec3(0));
}

bool ProjectMeta::SetUnpaddedImageDimensions(const glm::ivec3& dimensions) {
  return dbAccessor.Put(kUnpaddedDimensionsKey, dimensions);
}

uint64_t ProjectMeta::GetTotalGrayLevelEstimate(int channel) {
  // Keys count channels from 1, so channel 0 reads "estimatedGrayLevelCh1". The sum is done in 64
  // bits because adding 1 to the largest int would overflow.
  const std::string key = kGrayLevelEstimateKey + std::to_string(int64_t{channel} + 1);
  return dbAccessor.Get(key.c_str(), uint64_t{0});
}

bool ProjectMeta::SetCitation(const std::string& citation) {
  return dbAccessor.Put(kCitationKey, citation);
}

std::string ProjectMeta::GetCitation() { return dbAccessor.Get(kCitationKey, std::string()); }

bool ProjectMeta::SetAcquisitionCoordinate(const glm::vec3& coordinate) {
  return dbAccessor.Put(kAcquisitionCoordinateKey, coordinate);
}

glm::vec3 ProjectMeta::GetAcquisitionCoordinate() {
  return dbAccessor.Get(kAcquisitionCoordinateKey, glm::vec3(0.0f));
}

// The fallback is 1, so a project without a stored ratio is unchanged when a value is multiplied
// or divided by it.
float ProjectMeta::GetGrayLevelDensityRatio() {
  return dbAccessor.Get(kGrayLevelDensityRatioKey, 1.0f);
}

bool ProjectMeta::SetGrayLevelDensityRatio(float ratio) {
  return dbAccessor.Put(kGrayLevelDensityRatioKey, ratio);
}

float ProjectMeta::GetSampleWeight() { return dbAccessor.Get(kSampleWeightKey, 0.0f); }

bool ProjectMeta::SetSampleWeight(float weight) { return dbAccessor.Put(kSampleWeightKey, weight); }

bool ProjectMeta::GetUseDensityRatio() { return dbAccessor.Get(kUseDensityRatioKey, false); }

bool ProjectMeta::SetUseDensityRatio(bool use) { return dbAccessor.Put(kUseDensityRatioKey, use); }
