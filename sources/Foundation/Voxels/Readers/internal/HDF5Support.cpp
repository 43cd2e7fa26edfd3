/*
 * Wraps HDF5 lookups, opens and attribute reads so that a missing or unreadable item comes back as
 * an empty result. The functions that take a location share one order: refuse a negative location,
 * silence HDF5's printing on this thread, take a CallLock, then call the library. Handles opened
 * during an attribute read go into Id objects declared after the lock, so they are closed while it
 * is still held.
 */
#include "Foundation/Voxels/Readers/internal/HDF5Support.h"

#include <vector>

namespace VelmoraHDF5 {

namespace {

// Recursive because a reader holds a CallLock while its Id objects close, and Id::Reset takes
// another one on the same thread; a plain mutex would deadlock there.
std::recursive_mutex& ProcessMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

// Asked once and cached. A failed query counts as not thread-safe, so the process mutex is used
// then.
bool LibraryIsThreadSafe() {
  static const bool threadSafe = [] {
    hbool_t answer = 0;
    return H5is_library_threadsafe(&answer) >= 0 && answer != 0;
  }();
  return threadSafe;
}

CallLock::CallLock() {
  if (!LibraryIsThreadSafe()) m_lock = std::unique_lock<std::recursive_mutex>(ProcessMutex());
}

CallLock::~CallLock() = default;

void SilenceErrorStack() {
  // A thread-safe HDF5 keeps the error stack, and whether it is printed, per
  // thread: every thread that calls into HDF5 switches its own printing off
  // (block reads run on worker threads), and failures are reported as one
  // message of ours.
  thread_local bool silenced = false;
  if (silenced) return;
  silenced = true;
  CallLock lock;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// A negative id owns nothing, so calling this twice, or after a move or Release, does nothing.
void Id::Reset() {
  if (m_id < 0) return;
  CallLock lock;
  switch (H5Iget_type(m_id)) {
    case H5I_FILE: H5Fclose(m_id); break;
    case H5I_GROUP: H5Gclose(m_id); break;
    case H5I_DATASET: H5Dclose(m_id); break;
    case H5I_DATASPACE: H5Sclose(m_id); break;
    case H5I_DATATYPE: H5Tclose(m_id); break;
    case H5I_ATTR: H5Aclose(m_id); break;
    default: H5Idec_ref(m_id); break;
  }
  m_id = -1;
}

bool Exists(hid_t location, const std::string& name) {
  if (location < 0) return false;
  SilenceErrorStack();
  CallLock lock;
  return H5Lexists(location, name.c_str(), H5P_DEFAULT) > 0;
}

Id OpenGroup(hid_t location, const std::string& name) {
  if (location < 0) return Id();
  SilenceErrorStack();
  CallLock lock;
  return Id(H5Gopen2(location, name.c_str(), H5P_DEFAULT));
}

Id OpenDataset(hid_t location, const std::string& name) {
  if (location < 0) return Id();
  SilenceErrorStack();
  CallLock lock;
  return Id(H5Dopen2(location, name.c_str(), H5P_DEFAULT));
}

std::optional<std::string> ReadTextAttribute(hid_t location, const std::string& name) {
  if (location < 0) return std::nullopt;
  SilenceErrorStack();
  CallLock lock;
  if (H5Aexists(location, name.c_str()) <= 0) return std::nullopt;
  Id attribute(H5Aopen(location, name.c_str(), H5P_DEFAULT));
  if (!attribute.Valid()) return std::nullopt;
  Id fileType(H5Aget_type(attribute.Get()));
  Id space(H5Aget_space(attribute.Get()));
  if (!fileType.Valid() || !space.Valid()) return std::nullopt;
  if (H5Tget_class(fileType.Get()) != H5T_STRING) return std::nullopt;
  const hssize_t count = H5Sget_simple_extent_npoints(space.Get());
  if (count < 0) return std::nullopt;
  std::string text;
  // HDF5 allocates the variable-length strings itself and hands back pointers. The elements are
  // joined without a separator, and null ones are skipped.
  if (H5Tis_variable_str(fileType.Get()) > 0) {
    std::vector<char*> pointers(static_cast<size_t>(count), nullptr);
    Id memType(H5Tcopy(H5T_C_S1));
    H5Tset_size(memType.Get(), H5T_VARIABLE);
    if (H5Aread(attribute.Get(), memType.Get(), pointers.data()) < 0) return std::nullopt;
    for (char* p : pointers) {
      if (p) text += p;
    }
    // Must come after the copy above, because it frees the strings the pointers refer to.
    H5Dvlen_reclaim(memType.Get(), space.Get(), H5P_DEFAULT, pointers.data());
    return text;
  }
  const size_t elementSize = H5Tget_size(fileType.Get());
  if (elementSize == 0) return std::nullopt;
  // Three one-character elements "2", "5", "6" have elementSize 1, fill 3 bytes and come out as
  // "256".
  std::vector<char> buffer(static_cast<size_t>(count) * elementSize, '\0');
  Id memType(H5Tcopy(H5T_C_S1));
  H5Tset_size(memType.Get(), elementSize);
  // H5T_C_S1 is NUL-terminated, which would leave a one-character element no room for its
  // character; null padding lets text fill the whole element.
  H5Tset_strpad(memType.Get(), H5T_STR_NULLPAD);
  if (!buffer.empty() && H5Aread(attribute.Get(), memType.Get(), buffer.data()) < 0) {
    return std::nullopt;
  }
  // Each element is NUL-padded to its size: keep the characters only.
  for (size_t i = 0; i < buffer.size(); i += elementSize) {
    for (size_t j = 0; j < elementSize && buffer[i + j] != '\0'; ++j) text += buffer[i + j];
  }
  return text;
}

namespace {

// Reads the whole attribute, since H5Aread fills every element, and returns the first: an
// attribute holding 3 and 4 gives 3. memType must be the native type of T, or the buffer would not
// fit the data.
template <typename T>
std::optional<T> ReadScalar(hid_t location, const std::string& name, hid_t memType) {
  if (location < 0) return std::nullopt;
  SilenceErrorStack();
  CallLock lock;
  if (H5Aexists(location, name.c_str()) <= 0) return std::nullopt;
  Id attribute(H5Aopen(location, name.c_str(), H5P_DEFAULT));
  if (!attribute.Valid()) return std::nullopt;
  Id space(H5Aget_space(attribute.Get()));
  const hssize_t count = H5Sget_simple_extent_npoints(space.Get());
  if (count < 1) return std::nullopt;
  Id fileType(H5Aget_type(attribute.Get()));
  const H5T_class_t typeClass = H5Tget_class(fileType.Get());
  // HDF5 converts between integers and floats, so either class will do; text is refused here.
  if (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT) return std::nullopt;
  std::vector<T> values(static_cast<size_t>(count));
  if (H5Aread(attribute.Get(), memType, values.data()) < 0) return std::nullopt;
  return values[0];
}

}  // namespace

std::optional<int32_t> ReadIntAttribute(hid_t location, const std::string& name) {
  return ReadScalar<int32_t>(location, name, H5T_NATIVE_INT32);
}

std::optional<float> ReadFloatAttribute(hid_t location, const std::string& name) {
  return ReadScalar<float>(location, name, H5T_NATIVE_FLOAT);
}

}  // namespace VelmoraHDF5
