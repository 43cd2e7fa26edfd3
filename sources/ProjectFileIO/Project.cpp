/*
 * Passes calls on a project handle to the implementation object behind m_impl, which several
 * handles may own together. A call on an empty handle gives a fixed fallback: zero, false, an
 * empty container or a neutral value. Forwarding takes three forms. Forward runs a call on the
 * implementation and turns a std::exception into the fallback, ReadOrDefault does the same for one
 * typed read through the accessor, and the plain calls (blocks, cache, conversion, geometry) test
 * the pointer only, so that exceptions pass through them. Close empties the handle, after which
 * the fallbacks apply.
 */
#include "ProjectFileIO/Project.h"

#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"

namespace ProjectIO {

// Gives up this handle's share of the project and leaves the handle empty. The result is that of
// CloseProject only for the last owner; true from any other call just means that nothing was
// closed here. With two handles on one project, the first Close sees a count of 2 and returns
// true, and the second sees 1 and runs CloseProject. Closing an empty handle is also true.
bool Project::Close() {
  // The move hands over this handle's share without raising the count, so the test below compares
  // with 1. A copy would count this handle twice, and the last owner would never reach
  // CloseProject.
  std::shared_ptr<ProjectImplInterface> impl = std::move(m_impl);
  // A moved-from std::shared_ptr is already empty, so this changes nothing; it spells out that the
  // handle is empty from here on, even if CloseProject fails or throws.
  m_impl.reset();
  // Only this handle left: close here, where the result can be told.
  if (!impl || impl.use_count() > 1) return true;
  // The local pointer keeps the object alive during the call and releases it on return, so the
  // result is known before the object is destroyed.
  return impl->CloseProject();
}

namespace {

// Used here for writing only: SetVoxelSize stores under this key, while GetVoxelSize asks the
// implementation. The text is the key in the project's store, so changing it would cut off values
// already written.
constexpr const char* kVoxelSizeKey = "voxelSize";
constexpr const char* kVoxelUnitKey = "voxelUnit";
constexpr const char* kCreationTimeKey = "creationTime";

// Block calls on an empty handle: the same report as an unreadable project.
Raster RefuseBlock() {
  // A fixed status that fits neither accepted state, so the condition below is false on each call
  // and the assertion reports every refused block.
  const int status = PS_INVALID;
  VLASSERT(status == PS_VALID || status == PS_CONVERTING,
           "Project is not in correct state for getting block");
  // Reached when the assertion returns; the caller then gets a default-constructed raster and must
  // be ready for it.
  return Raster();
}

// A typed read that must not throw into the caller: a damaged value was
// logged by the accessor and gives the default.
template <typename T>
T ReadOrDefault(const DBAccessor& accessor, const char* key, const T& defaultValue) {
  // T is deduced from the default as well as from the return use, so the type of the default
  // decides which type is read from the store. A closed accessor is answered here, without trying
  // a read.
  if (!accessor.IsOpen()) return defaultValue;
  try {
    // The default goes into the read as well, and the handler below returns the same value, so a
    // caller can't tell a fallback from a stored value that equals it.
    return accessor.Get(key, defaultValue);
  } catch (const std::exception&) {
    // Only types derived from std::exception are turned into the default; anything else thrown
    // still reaches the caller.
    return defaultValue;
  }
}

// A forwarded metadata call that must not throw into the caller.
template <typename R, typename F>
R Forward(const std::shared_ptr<ProjectImplInterface>& impl, R fallback, F call) {
  // R comes from the fallback alone, and the result of the call must convert to it. That is why
  // callers write uint64_t{0} or std::string() rather than a bare 0 or "": a plain 0 would make R
  // an int and cut a 64-bit result down.
  if (!impl) return fallback;
  try {
    // The call gets a reference to the object and no extra share in it, so the handle must keep
    // its pointer until the call returns. The lambda runs at most once and before Forward returns,
    // which is why the callers can capture their parameters by reference.
    return call(*impl);
  } catch (const std::exception&) {
    // Work done before the exception is not undone here; the fallback says only that the call did
    // not finish.
    return fallback;  // logged by the accessor
  }
}

}  // namespace

// The fallback is all zeros and not the identity. A usable affine matrix has a 1 in its last
// corner, so a caller can tell the zero matrix from a stored transform and must not apply it
// unchecked.
glm::mat4 Project::GetNIfTIAffine() const {
  // The accessor is a temporary bound to a const reference; it lives until the whole return
  // expression is done, which covers the read.
  return m_impl ? ReadOrDefault(m_impl->GetDBAccessor(), "NIfTIAffineTransform", glm::mat4(0.0f))
                : glm::mat4(0.0f);
}

// An all-zero vector is the answer for an empty handle, a closed accessor and a damaged value
// alike, so callers need to test for it before they use the components.
glm::vec4 Project::GetDCMBiasAndScale() const {
  return m_impl ? ReadOrDefault(m_impl->GetDBAccessor(), "dcmBiasAndScale", glm::vec4(0.0f))
                : glm::vec4(0.0f);
}

int64_t Project::GetSignedSampleOffset() const {
  // The braces fix the type at 64 bits: T becomes int64_t for the read, and both branches of the
  // conditional agree. A plain 0 would ask the accessor for an int.
  return m_impl ? ReadOrDefault(m_impl->GetDBAccessor(), kSignedSampleOffsetKey, int64_t{0})
                : int64_t{0};
}

// Here the fallback is the identity, so points multiplied by it stay where they are, in contrast
// to the zero matrix of GetNIfTIAffine. The call is a plain one, without a handler for exceptions.
glm::mat4 Project::GetSWCTransform() const {
  return m_impl ? m_impl->GetSWCTransform() : glm::mat4(1.0f);
}

// Can be const, like the other setters, because it changes the object behind the pointer and not
// the handle. On an empty handle the request is dropped without a report.
void Project::SetMinCacheSize(uint64_t bytes) const {
  if (m_impl) m_impl->SetMinCacheSize(bytes);
}

// False has three possible causes that the caller can't tell apart: an empty handle, an exception,
// or a refusal by the implementation. The same holds for the other bool calls that go through
// Forward.
bool Project::SetBlockHash(const std::string& hash) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.SetBlockHash(hash); });
}
bool Project::SetMedianFilterSize(uint16_t size) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.SetMedianFilterSize(size); });
}
bool Project::SetUnpaddedImageDimensions(const glm::ivec3& dimensions) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.SetUnpaddedImageDimensions(dimensions); });
}
// Zero can be a real estimate or a failed call, so code that divides by the total must test it
// first.
uint64_t Project::GetTotalGrayLevelEstimate(int channel) const {
  return Forward(m_impl, uint64_t{0},
                 [&](ProjectImplInterface& p) { return p.GetTotalGrayLevelEstimate(channel); });
}
bool Project::DeleteExperiment(const std::string& experiment) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.DeleteExperiment(experiment); });
}
bool Project::AddExperiment(const std::string& name) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.AddExperiment(name); });
}
bool Project::SetExperiment(const std::string& name) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.SetExperiment(name); });
}
bool Project::SelectExperiment(const std::string& experiment) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.SelectExperiment(experiment); });
}
// The experiment comes first and the file path second. Both are strings, so swapped arguments
// would compile without a warning.
bool Project::ImportMultivariateDataCSV(const std::string& experiment,
                                        const std::string& path) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.ImportMultivariateDataCSV(experiment, path);
  });
}
// The key prefix comes before the two experiments, and the source before the target, an order
// shared with CopyExperiment.
bool Project::CopyAnnotations(const std::string& keyPrefix, const std::string& fromExperiment,
                              const std::string& toExperiment) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.CopyAnnotations(keyPrefix, fromExperiment, toExperiment);
  });
}
bool Project::CopyExperiment(const std::string& fromExperiment,
                             const std::string& toExperiment) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.CopyExperiment(fromExperiment, toExperiment);
  });
}
// An empty vector can mean that there are no planes or that the read failed.
std::vector<glm::vec4> Project::GetCutplanes(const std::string& experiment) const {
  return Forward(m_impl, std::vector<glm::vec4>(),
                 [&](ProjectImplInterface& p) { return p.GetCutplanes(experiment); });
}
void Project::SetCoordinateFrame(const CoordinateFrame& frame) const {
  // Forward has to return a value, so the lambda ends with a dummy 0 that is thrown away. The
  // method is void, so a caught exception leaves no sign for the caller.
  Forward(m_impl, 0, [&](ProjectImplInterface& p) {
    p.SetCoordinateFrame(frame);
    return 0;
  });
}
// Not the mirror of the setter: the setter swallows exceptions, while this plain call lets them
// through. An empty handle gives a default-constructed frame.
CoordinateFrame Project::GetCoordinateFrame() const {
  return m_impl ? m_impl->GetCoordinateFrame() : CoordinateFrame();
}
bool Project::SetLiveAcquisitionDirectory(const std::string& directory) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.SetLiveAcquisitionDirectory(directory); });
}
std::string Project::GetLiveAcquisitionDirectory() const {
  return Forward(m_impl, std::string(),
                 [&](ProjectImplInterface& p) { return p.GetLiveAcquisitionDirectory(); });
}
bool Project::SetLiveFilesPerImage(int count) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.SetLiveFilesPerImage(count); });
}
// Zero is also the answer when the call fails, so a caller must not divide by the count unchecked.
int Project::GetLiveFilesPerImage() const {
  return Forward(m_impl, 0, [&](ProjectImplInterface& p) { return p.GetLiveFilesPerImage(); });
}

glm::ivec3 Project::GetBlockSize() const { return m_impl ? m_impl->GetBlockSize() : glm::ivec3(0); }
// The one geometry getter here whose fallback is neither zero nor an enum value: an empty handle
// reports 8 together with a height, frame count and block size of 0.
int Project::GetTreeK() const { return m_impl ? m_impl->GetTreeK() : 8; }
int Project::GetPyramidHeight() const { return m_impl ? m_impl->GetPyramidHeight() : 0; }
int Project::GetFrameCount() const { return m_impl ? m_impl->GetFrameCount() : 0; }
// The fallback is an ordinary data type, as SingleChannel is an ordinary channel count below, so
// neither shows that the handle is empty. GetStatus does, with PS_INVALID.
DataType Project::GetDataType() const { return m_impl ? m_impl->GetDataType() : UINT8; }
Channels Project::GetChannelCount() const {
  return m_impl ? m_impl->GetChannelCount() : SingleChannel;
}

glm::ivec3 Project::GetProjectDimensionsInUnitVoxels() const {
  if (!m_impl) return glm::ivec3(0);
  // Only the three fields set below are filled from the project; the others keep their initial
  // state. If PaddedExtent comes to depend on another field, that one has to be set here too.
  ProjectGeometry geometry;
  geometry.treeK = m_impl->GetTreeK();
  geometry.height = m_impl->GetPyramidHeight();
  geometry.blockSize = m_impl->GetBlockSize();
  return PaddedExtent(geometry);
}

// Hands the implementation its own voxel size back, so the result follows the size in force at the
// time of the call. An empty handle gives zero extents, although GetVoxelSize then gives 1.
glm::vec3 Project::GetProjectDimensions() const {
  return m_impl ? m_impl->GetProjectDimensions(m_impl->GetVoxelSize()) : glm::vec3(0.0f);
}

glm::ivec3 Project::GetUnpaddedImageDimensions() const {
  // A closed accessor is answered before the call, so that case does not depend on an exception.
  // GetBlockHash and GetMedianFilterSize use the same two steps with their own fallbacks.
  if (!m_impl || !m_impl->GetDBAccessor().IsOpen()) return glm::ivec3(0);
  try {
    return m_impl->GetUnpaddedImageDimensions();
  } catch (const std::exception&) {
    return glm::ivec3(0);
  }
}

// The fallback of 1 per axis leaves lengths unchanged when they are multiplied by it, and it is a
// valid divisor where 0 would not be.
glm::vec3 Project::GetVoxelSize() const {
  return m_impl ? m_impl->GetVoxelSize() : glm::vec3(1.0f);
}

bool Project::SetVoxelSize(const glm::vec3& size) const {
  if (!m_impl) return false;
  DBAccessor accessor = m_impl->GetDBAccessor();
  // Writes through the accessor directly and not through Forward, so an exception from Put reaches
  // the caller. False means an empty handle or a Put that reported failure.
  return accessor.Put(kVoxelSizeKey, size);
}

std::string Project::GetVoxelUnit() const {
  if (!m_impl) return "??";
  const DBAccessor accessor = m_impl->GetDBAccessor();
  std::string stored;
  if (!accessor.IsOpen() || !accessor.GetValue(kVoxelUnitKey, stored)) return "??";
  const std::string unit = ReadOrDefault(accessor, kVoxelUnitKey, std::string());
  // The lone byte B5 is the micro sign in Latin-1 and is not valid UTF-8 by itself. It is replaced
  // by CE BC, the UTF-8 form of the Greek letter mu (U+03BC), so "B5 6D" becomes "CE BC 6D". Only
  // this exact text is changed, and only in the result; the stored value stays. The hex escapes
  // end at "m" because it is not a hex digit.
  if (unit == "\xB5m") return "\xCE\xBCm";
  return unit;
}

std::string Project::GetProjectName() const { return m_impl ? m_impl->GetProjectName() : ""; }
boost::filesystem::path Project::GetPathToVlgFile() const {
  return m_impl ? m_impl->GetPathToVlgFile() : boost::filesystem::path();
}
boost::filesystem::path Project::GetPathToVlkFile() const {
  return m_impl ? m_impl->GetPathToVlkFile() : boost::filesystem::path();
}
boost::filesystem::path Project::GetPathToMeshes() const {
  return m_impl ? m_impl->GetPathToMeshes() : boost::filesystem::path();
}
std::string Project::GetCurrentExperiment() const {
  // Without an open store the name "default" is returned, never an empty string, so the result can
  // still be passed as an experiment name. Exceptions from the call below are not caught.
  if (!m_impl || !m_impl->GetDBAccessor().IsOpen()) return "default";
  return m_impl->GetCurrentExperiment();
}
std::string Project::GetProjectCreationTime() const {
  return m_impl ? ReadOrDefault(m_impl->GetDBAccessor(), kCreationTimeKey, std::string()) : "";
}
std::string Project::GetProjectHash() const { return m_impl ? m_impl->GetProjectHash() : ""; }
bool Project::IsSigned() const { return m_impl && m_impl->IsSigned(); }
// The direct way to recognise an empty handle, since many other fallbacks look like ordinary
// values.
ProjectStatus Project::GetStatus() const { return m_impl ? m_impl->GetStatus() : PS_INVALID; }

Raster Project::GetBlock(int frame, int path, bool request) const {
  // An empty handle goes through RefuseBlock, so the misuse is reported by the assertion.
  // ReadBlockAtOnce and the mask block getters return an empty raster without that report.
  return m_impl ? m_impl->GetBlock(frame, path, request) : RefuseBlock();
}
Raster Project::GetBlock(int frame, int path, bool request, std::function<bool()> keepGoing) const {
  // The callback is a by-value parameter and is moved on, which spares a copy of whatever it has
  // captured.
  return m_impl ? m_impl->GetBlock(frame, path, request, std::move(keepGoing)) : RefuseBlock();
}
Raster Project::GetBlockWithMask(int frame, int path, uint64_t maskOffset, bool request,
                                 std::function<bool()> keepGoing) const {
  return m_impl ? m_impl->GetBlockWithMask(frame, path, maskOffset, request, std::move(keepGoing))
                : RefuseBlock();
}
Raster Project::GetBlockSynchronous(int frame, int path, MemoryReservation reservation,
                                    bool addToCache) const {
  // The reservation changes hands here: it is moved into the implementation. On an empty handle it
  // is not moved and ends with the parameter, so in neither case does the caller still hold it.
  return m_impl ? m_impl->GetBlockSynchronous(frame, path, std::move(reservation), addToCache)
                : RefuseBlock();
}
Raster Project::ReadBlockAtOnce(int frame, int path, int threads) const {
  return m_impl ? m_impl->ReadBlockAtOnce(frame, path, threads) : Raster();
}
Raster Project::GetMaskBlockRaster(int frame, int path) const {
  return m_impl ? m_impl->GetMaskBlockRaster(frame, path) : Raster();
}
// Takes a mask offset where GetMaskBlockRaster takes a frame. The reservation is moved on as in
// GetBlockSynchronous, but an empty handle raises no assertion.
Raster Project::GetMaskBlockSynchronous(int path, uint64_t maskOffset,
                                        MemoryReservation reservation, bool addToCache) const {
  return m_impl
             ? m_impl->GetMaskBlockSynchronous(path, maskOffset, std::move(reservation), addToCache)
             : Raster();
}
bool Project::DoesBlockExist(int frame, int path) const {
  return m_impl && m_impl->DoesBlockExist(frame, path);
}
// False does not prove that the block can be read: an empty handle gives false as well.
// DoesBlockExist answers the other half of the question.
bool Project::IsBlockDamaged(int frame, int path) const {
  return m_impl && m_impl->IsBlockDamaged(frame, path);
}
// The paths come first and the frame last, the reverse of the block getters.
void Project::DeleteMaskBlocks(const std::vector<int>& paths, int frame) const {
  if (m_impl) m_impl->DeleteMaskBlocks(paths, frame);
}
void Project::DeleteAllMaskBlocks() const {
  if (m_impl) m_impl->DeleteAllMaskBlocks();
}

// Zero for an empty handle here and in GetMaxcacheSize below, so a ratio of the two needs a test
// for a zero maximum.
uint64_t Project::GetCacheSize() const { return m_impl ? m_impl->GetCacheSize() : 0; }
uint64_t Project::GetMaxCacheSize() const { return m_impl ? m_impl->GetMaxCacheSize() : 0; }
void Project::SetCacheSize(uint64_t bytes) const {
  if (m_impl) m_impl->SetCacheSize(bytes);
}
MemoryReserver Project::GetReserver() const {
  return m_impl ? m_impl->GetReserver() : MemoryReserver();
}

bool Project::Init(const ProjectGeometry& geometry, int frames, DataType type,
                   Channels channels) const {
  // The && skips the call on an empty handle and otherwise gives the implementation's own result.
  // Exceptions are not caught in the conversion calls, unlike in the metadata calls.
  return m_impl && m_impl->Init(geometry, frames, type, channels);
}
bool Project::AddBlock(int frame, int path, Raster raster, MemoryReservation reservation) const {
  // Raster and reservation are both moved into the implementation. After a false result the caller
  // can't retry with the same objects if it moved them in, because they are gone on an empty
  // handle too.
  return m_impl && m_impl->AddBlock(frame, path, std::move(raster), std::move(reservation));
}
bool Project::FinalizeConversion() const { return m_impl && m_impl->FinalizeConversion(); }
void Project::DiscardLiveFrame() const {
  if (m_impl) m_impl->DiscardLiveFrame();
}

DBAccessor Project::GetDBAccessor() const {
  // An empty handle yields a default-constructed accessor, so callers should test IsOpen before
  // they read, as the methods here do.
  return m_impl ? m_impl->GetDBAccessor() : DBAccessor();
}
std::string Project::GetBlockHash() const {
  if (!m_impl || !m_impl->GetDBAccessor().IsOpen()) return "";
  try {
    return m_impl->GetBlockHash();
  } catch (const std::exception&) {
    return "";
  }
}
uint16_t Project::GetMedianFilterSize() const {
  // The fallback 23 is written twice, here and in the handler below. The two have to stay equal,
  // or a closed store and a damaged value would report different sizes.
  if (!m_impl || !m_impl->GetDBAccessor().IsOpen()) return 23;
  try {
    return m_impl->GetMedianFilterSize();
  } catch (const std::exception&) {
    return 23;
  }
}


// ---- Forwarders of the metadata layer's properties, shader defaults and masks ----
bool Project::SetCitation(const std::string& citation) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.SetCitation(citation); });
}
std::string Project::GetCitation() const {
  return Forward(m_impl, std::string(), [&](ProjectImplInterface& p) { return p.GetCitation(); });
}
bool Project::SetAcquisitionCoordinate(const glm::vec3& coordinate) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.SetAcquisitionCoordinate(coordinate); });
}
glm::vec3 Project::GetAcquisitionCoordinate() const {
  return Forward(m_impl, glm::vec3(0.0f), [&](ProjectImplInterface& p) { return p.GetAcquisitionCoordinate(); });
}
float Project::GetGrayLevelDensityRatio() const {
  // A ratio of 1 is neutral in a product, so a failed read leaves a scaled value as it was.
  // GetSampleWeight falls back to 0 instead, which a caller must not use as a divisor.
  return Forward(m_impl, 1.0f, [&](ProjectImplInterface& p) { return p.GetGrayLevelDensityRatio(); });
}
bool Project::SetGrayLevelDensityRatio(float ratio) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.SetGrayLevelDensityRatio(ratio); });
}
float Project::GetSampleWeight() const {
  return Forward(m_impl, 0.0f, [&](ProjectImplInterface& p) { return p.GetSampleWeight(); });
}
bool Project::SetSampleWeight(float weight) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.SetSampleWeight(weight); });
}
bool Project::GetUseDensityRatio() const {
  // False covers both a setting that is off and one that could not be read.
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.GetUseDensityRatio(); });
}
bool Project::SetUseDensityRatio(bool use) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.SetUseDensityRatio(use); });
}
bool Project::ApplyWindowDefaults(const std::string& window) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.ApplyWindowDefaults(window); });
}
bool Project::ApplyContrastDefaults(const std::string& contrast) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.ApplyContrastDefaults(contrast); });
}
bool Project::ApplyAbsorptionModel() const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.ApplyAbsorptionModel(); });
}
bool Project::ApplyMIPModel() const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.ApplyMIPModel(); });
}
std::vector<glm::dvec2> Project::GetThresholds(const std::string& experiment, int preset) const {
  // Data type and channel count come from the same project and not from the caller, so they can't
  // disagree with it. They are fetched inside the lambda, so an exception from either getter gives
  // the empty vector too.
  return Forward(m_impl, std::vector<glm::dvec2>(), [&](ProjectImplInterface& p) { return p.GetThresholds(experiment, preset, p.GetDataType(), static_cast<int>(p.GetChannelCount())); });
}
bool Project::SetMaskRaster(Raster raster, int regionId, const std::string& experiment) const {
  // The raster is captured by reference and moved from inside the lambda, which works because
  // Forward runs the lambda at most once. On an empty handle the lambda never runs and the raster
  // ends with the parameter. The block size is taken from the project itself.
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.SetMaskRaster(std::move(raster), regionId, experiment, p.GetBlockSize()); });
}
bool Project::UpdateMaskColorMap(const std::string& experiment, const std::vector<uint16_t>& ids, const std::vector<uint8_t>& colors, uint8_t colorMap) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.UpdateMaskColorMap(experiment, ids, colors, colorMap); });
}
std::map<uint16_t, int> Project::GetMaskIdColorMap(const std::string& experiment, uint8_t colorMap) const {
  // The explicit map type in the fallback is needed, since Forward takes its return type from
  // there; a bare {} could not be deduced.
  return Forward(m_impl, std::map<uint16_t, int>(), [&](ProjectImplInterface& p) { return p.GetMaskIdColorMap(experiment, colorMap); });
}
std::map<uint16_t, int> Project::GetMaskIdColorMap(const std::string& experiment, const std::vector<uint16_t>& ids, uint8_t colorMap) const {
  // The overload with a list of ids passes the list on as it is. An empty list is not turned into
  // a call of the overload without ids.
  return Forward(m_impl, std::map<uint16_t, int>(), [&](ProjectImplInterface& p) { return p.GetMaskIdColorMap(experiment, ids, colorMap); });
}
std::vector<std::string> Project::GetMaskNamesByIDs(const std::string& experiment, const std::vector<uint16_t>& ids) const {
  return Forward(m_impl, std::vector<std::string>(), [&](ProjectImplInterface& p) { return p.GetMaskNamesByIDs(experiment, ids); });
}
std::map<uint16_t, std::string> Project::GetMaskIdNameMap(const std::string& experiment) const {
  return Forward(m_impl, std::map<uint16_t, std::string>(), [&](ProjectImplInterface& p) { return p.GetMaskIdNameMap(experiment); });
}
std::map<uint16_t, std::string> Project::GetStoredMaskNames(const std::string& experiment) const {
  return Forward(m_impl, std::map<uint16_t, std::string>(), [&](ProjectImplInterface& p) { return p.GetStoredMaskNames(experiment); });
}
std::vector<std::string> Project::GetMaskTags(const std::string& experiment) const {
  return Forward(m_impl, std::vector<std::string>(), [&](ProjectImplInterface& p) { return p.GetMaskTags(experiment); });
}
bool Project::CreateMaskTag(const std::string& experiment, const std::string& tag) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.CreateMaskTag(experiment, tag); });
}
bool Project::DeleteMaskTags(const std::string& experiment, const std::vector<std::string>& tags) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.DeleteMaskTags(experiment, tags); });
}
bool Project::AddTagsToMask(const std::string& experiment, const std::vector<std::string>& tags, uint16_t id) const {
  // Tags come before the mask id, and RemoveTagsFromMask keeps the same order. GetMaskTagsByID
  // takes the id right after the experiment.
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.AddTagsToMask(experiment, tags, id); });
}
bool Project::RemoveTagsFromMask(const std::string& experiment, const std::vector<std::string>& tags, uint16_t id) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.RemoveTagsFromMask(experiment, tags, id); });
}
std::vector<std::string> Project::GetMaskTagsByID(const std::string& experiment, uint16_t id) const {
  return Forward(m_impl, std::vector<std::string>(), [&](ProjectImplInterface& p) { return p.GetMaskTagsByID(experiment, id); });
}
std::map<uint16_t, std::vector<std::string>> Project::GetMaskTagsByIDAll(const std::string& experiment) const {
  return Forward(m_impl, std::map<uint16_t, std::vector<std::string>>(), [&](ProjectImplInterface& p) { return p.GetMaskTagsByIDAll(experiment); });
}
bool Project::ExportMaskSettingsCSV(const std::string& experiment, const std::vector<uint16_t>& ids, const std::string& file) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.ExportMaskSettingsCSV(experiment, ids, file); });
}
bool Project::ImportMaskSettingsCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.ImportMaskSettingsCSV(experiment, file); });
}
bool Project::CreateLabel(const std::string& experiment, const std::string& text) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.CreateLabel(experiment, text); });
}
bool Project::DeleteLabel(const std::string& experiment, const std::string& text) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.DeleteLabel(experiment, text); });
}
int Project::GetNumberOfCounts(const std::string& experiment) const {
  // Zero means either that there are no entries or that the call failed. The counters for tracks,
  // measurements, skeleton nodes and data points below share this ambiguity, so zero alone is no
  // proof that an experiment is empty.
  return Forward(m_impl, 0,
                 [&](ProjectImplInterface& p) { return p.GetNumberOfCounts(experiment); });
}
bool Project::DeleteCounts(const std::string& experiment) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.DeleteCounts(experiment); });
}
bool Project::ExportCountJSON(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ExportCountJSON(experiment, file); });
}
bool Project::ExportCountCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ExportCountCSV(experiment, file); });
}
bool Project::ImportCountJSON(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ImportCountJSON(experiment, file); });
}
bool Project::ImportCountCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ImportCountCSV(experiment, file); });
}
bool Project::ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& file,
                                      const glm::vec3& dimensions) const {
  // Needs the dimensions as an extra argument, unlike ImportCountCSV; they are passed on unchanged
  // and are not filled in from the project.
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.ImportCountCSVFromVaa3D(experiment, file, dimensions);
  });
}
// Takes no experiment name, in contrast to the imports around it, so the caller has no say here in
// which experiment receives the series.
bool Project::ImportCountLists(const std::vector<std::vector<glm::vec3>>& series) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ImportCountLists(series); });
}
int Project::GetNumberOfLineageTracks(const std::string& experiment) const {
  return Forward(m_impl, 0,
                 [&](ProjectImplInterface& p) { return p.GetNumberOfLineageTracks(experiment); });
}
bool Project::DeleteLineageTracks(const std::string& experiment) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.DeleteLineageTracks(experiment); });
}
bool Project::ExportLineageTracksCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.ExportLineageTracksCSV(experiment, file);
  });
}
bool Project::ImportLineageTracksCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.ImportLineageTracksCSV(experiment, file);
  });
}
// The map makes each int32_t key unique and hands the points over in ascending key order, whatever
// order the caller inserted them in.
bool Project::AddOnionSeries(const std::string& experiment,
                             const std::map<int32_t, glm::vec3>& series) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.AddOnionSeries(experiment, series); });
}
int Project::GetNumberOfMeasurements(const std::string& experiment) const {
  return Forward(m_impl, 0,
                 [&](ProjectImplInterface& p) { return p.GetNumberOfMeasurements(experiment); });
}
bool Project::DeleteMeasurements(const std::string& experiment) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.DeleteMeasurements(experiment); });
}
bool Project::ExportMeasurementJSON(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.ExportMeasurementJSON(experiment, file);
  });
}
bool Project::ExportMeasurementCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ExportMeasurementCSV(experiment, file); });
}
bool Project::ImportMeasurementJSON(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.ImportMeasurementJSON(experiment, file);
  });
}
bool Project::ImportMeasurementCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ImportMeasurementCSV(experiment, file); });
}
int Project::GetNumberOfSkeletonNodes(const std::string& experiment) const {
  return Forward(m_impl, 0,
                 [&](ProjectImplInterface& p) { return p.GetNumberOfSkeletonNodes(experiment); });
}
bool Project::DeleteSkeletons(const std::string& experiment) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.DeleteSkeletons(experiment); });
}
bool Project::ExportSkeletonHOC(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ExportSkeletonHOC(experiment, file); });
}
bool Project::ExportSkeletonSWC(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ExportSkeletonSWC(experiment, file); });
}
bool Project::ExportSkeletonCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ExportSkeletonCSV(experiment, file); });
}
bool Project::ExportAdjacencyListCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.ExportAdjacencyListCSV(experiment, file);
  });
}
// Takes a list of files in one call, as ImportSkeletonHOC does, while the exports and
// ImportSkeletonSWCFromVaa3D take a single file. There is one result for the whole list, so false
// does not say which file was at fault.
bool Project::ImportSkeletonSWC(const std::string& experiment,
                                const std::vector<std::string>& files) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ImportSkeletonSWC(experiment, files); });
}
bool Project::ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& file,
                                         const glm::vec3& volumeSize) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.ImportSkeletonSWCFromVaa3D(experiment, file, volumeSize);
  });
}
bool Project::ImportSkeletonHOC(const std::string& experiment,
                                const std::vector<std::string>& files) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ImportSkeletonHOC(experiment, files); });
}
bool Project::DeleteMultivariateData(const std::string& experiment) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.DeleteMultivariateData(experiment); });
}
int32_t Project::GetNumberOfMVDPoints(const std::string& experiment) const {
  // The fallback is typed int32_t to match the declared result, so no conversion takes place on
  // the way out.
  return Forward(m_impl, int32_t{0},
                 [&](ProjectImplInterface& p) { return p.GetNumberOfMVDPoints(experiment); });
}
bool Project::SetPDB(const std::string& experiment, const std::string& name,
                     const glm::mat4& transform) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.SetPDB(experiment, name, transform); });
}
std::vector<std::string> Project::GetPDBs(const std::string& experiment) const {
  return Forward(m_impl, std::vector<std::string>(),
                 [&](ProjectImplInterface& p) { return p.GetPDBs(experiment); });
}
bool Project::DeletePDB(const std::string& experiment, const std::string& name) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.DeletePDB(experiment, name); });
}
bool Project::EmbedPDBs(const std::string& experiment) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) { return p.EmbedPDBs(experiment); });
}
bool Project::SetDVIDFields(const std::string& experiment, const std::string& server,
                            const std::string& uuid, const std::string& dataTypeName) const {
  // Four strings in a row: experiment, server, uuid, data type name. The compiler can't notice a
  // swap, so the order here must match that of the interface.
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.SetDVIDFields(experiment, server, uuid, dataTypeName);
  });
}
std::string Project::GetDVIDServer(const std::string& experiment) const {
  // An empty string means either that no server is set or that the read failed; the two getters
  // below behave alike.
  return Forward(m_impl, std::string(),
                 [&](ProjectImplInterface& p) { return p.GetDVIDServer(experiment); });
}
std::string Project::GetDVIDUUID(const std::string& experiment) const {
  return Forward(m_impl, std::string(),
                 [&](ProjectImplInterface& p) { return p.GetDVIDUUID(experiment); });
}
std::string Project::GetDVIDDataTypeName(const std::string& experiment) const {
  return Forward(m_impl, std::string(),
                 [&](ProjectImplInterface& p) { return p.GetDVIDDataTypeName(experiment); });
}
glm::vec3 Project::GetMinROIPoint(const std::string& experiment, int id) const {
  // The origin is also a possible real corner. When this call and GetMaxROIPoint both fall back,
  // the region has its minimum equal to its maximum and so no extent, which a caller can test for.
  return Forward(m_impl, glm::vec3(0.0f),
                 [&](ProjectImplInterface& p) { return p.GetMinROIPoint(experiment, id); });
}
glm::vec3 Project::GetMaxROIPoint(const std::string& experiment, int id) const {
  return Forward(m_impl, glm::vec3(0.0f),
                 [&](ProjectImplInterface& p) { return p.GetMaxROIPoint(experiment, id); });
}
std::vector<std::string> Project::GetLabels(const std::string& experiment) const {
  return Forward(m_impl, std::vector<std::string>(),
                 [&](ProjectImplInterface& p) { return p.GetLabels(experiment); });
}
bool Project::ImportLabelsCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ImportLabelsCSV(experiment, file); });
}
bool Project::ExportLabelsCSV(const std::string& experiment, const std::string& file) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.ExportLabelsCSV(experiment, file); });
}
std::vector<std::string> Project::GetTags(const std::string& experiment) const {
  return Forward(m_impl, std::vector<std::string>(),
                 [&](ProjectImplInterface& p) { return p.GetTags(experiment); });
}
bool Project::CreateTag(const std::string& experiment, const std::string& tag) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.CreateTag(experiment, tag); });
}
bool Project::DeleteTag(const std::string& experiment, const std::string& tag) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.DeleteTag(experiment, tag); });
}
// Here the tag comes before the mesh, while GetMeshTags and SetMeshColor take the mesh right after
// the experiment. All three parameters are strings, so a mix-up compiles.
bool Project::AddTagToMesh(const std::string& experiment, const std::string& tag,
                           const std::string& mesh) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.AddTagToMesh(experiment, tag, mesh); });
}
bool Project::RemoveTagFromMesh(const std::string& experiment, const std::string& tag,
                                const std::string& mesh) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.RemoveTagFromMesh(experiment, tag, mesh);
  });
}
std::vector<std::string> Project::GetMeshTags(const std::string& experiment,
                                              const std::string& mesh) const {
  return Forward(m_impl, std::vector<std::string>(),
                 [&](ProjectImplInterface& p) { return p.GetMeshTags(experiment, mesh); });
}
bool Project::SetTagOpacity(const std::string& experiment, const std::string& tag,
                            float opacity) const {
  return Forward(m_impl, false, [&](ProjectImplInterface& p) {
    return p.SetTagOpacity(experiment, tag, opacity);
  });
}
bool Project::SetMeshColor(const std::string& experiment, const std::string& mesh,
                           int color) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.SetMeshColor(experiment, mesh, color); });
}
std::map<std::string, int> Project::GetMeshColors(const std::string& experiment) const {
  // An empty map does not tell an experiment without colours from a failed call.
  return Forward(m_impl, std::map<std::string, int>(),
                 [&](ProjectImplInterface& p) { return p.GetMeshColors(experiment); });
}
bool Project::RandomizeMeshColors(const std::string& experiment) const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.RandomizeMeshColors(experiment); });
}
std::map<std::string, std::pair<int, int>> Project::GetMeshNamesAndSizes(
    const std::string& experiment) const {
  // The pair type has to be spelled out in full, as it fixes the return type of Forward. Both
  // numbers of a pair are passed on as the implementation gives them.
  return Forward(m_impl, std::map<std::string, std::pair<int, int>>(),
                 [&](ProjectImplInterface& p) { return p.GetMeshNamesAndSizes(experiment); });
}
// Works without an experiment name, unlike the mesh calls above it.
bool Project::MoveMeshesToNewLocation() const {
  return Forward(m_impl, false,
                 [&](ProjectImplInterface& p) { return p.MoveMeshesToNewLocation(); });
}
void Project::RenameMask(const std::string& experiment, const std::string& name, uint16_t id) const {
  // The same dummy-value form as in SetCoordinateFrame: an empty handle or an exception ends the
  // call without a sign, so a caller that must know has to read the name back.
  Forward(m_impl, 0, [&](ProjectImplInterface& p) {
    p.RenameMask(experiment, name, id);
    return 0;
  });
}
void Project::ResetMaskNames(const std::string& experiment, const std::vector<uint16_t>& ids) const {
  Forward(m_impl, 0, [&](ProjectImplInterface& p) {
    p.ResetMaskNames(experiment, ids);
    return 0;
  });
}
// Takes the id alone, whereas RenameMask and ResetMaskNames are told the experiment. A caller
// can't limit the removal to one experiment through this method.
void Project::RemoveMaskNameAndTagsByID(uint16_t id) const {
  Forward(m_impl, 0, [&](ProjectImplInterface& p) {
    p.RemoveMaskNameAndTagsByID(id);
    return 0;
  });
}

}  // namespace ProjectIO
