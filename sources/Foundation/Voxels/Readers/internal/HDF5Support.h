#pragma once
// Small pieces the HDF5-based readers (Imaris, TCF) share: a process lock for
// HDF5 builds that are not thread-safe, owning identifiers, and reading text
// and number attributes whatever string layout the writer chose.

#include <hdf5.h>

#include <mutex>
#include <optional>
#include <string>

namespace VelmoraHDF5 {

// True when the linked HDF5 library serialises its own calls.
bool LibraryIsThreadSafe();

// Held around HDF5 calls. Owns the process-wide HDF5 mutex only when the
// library is not thread-safe; otherwise it holds nothing.
class CallLock {
 public:
  CallLock();
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> m_lock;
};

// Switches off HDF5's automatic printing of its error stack for the calling
// thread (once per thread).
void SilenceErrorStack();

// One HDF5 identifier closed with the function that fits its kind.
class Id {
 public:
  Id() = default;
  explicit Id(hid_t id) : m_id(id) {}
  ~Id() { Reset(); }
  Id(Id&& other) noexcept : m_id(other.m_id) { other.m_id = -1; }
  Id& operator=(Id&& other) noexcept {
    if (this != &other) {
      Reset();
      m_id = other.m_id;
      other.m_id = -1;
    }
    return *this;
  }
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;

  hid_t Get() const { return m_id; }
  bool Valid() const { return m_id >= 0; }
  void Reset();
  // Gives up ownership: the identifier is returned and no longer closed here.
  hid_t Release() {
    const hid_t id = m_id;
    m_id = -1;
    return id;
  }

 private:
  hid_t m_id = -1;
};

// Opens a group or a dataset below `location` without printing HDF5's error
// stack when it does not exist; an invalid Id then.
Id OpenGroup(hid_t location, const std::string& name);
Id OpenDataset(hid_t location, const std::string& name);
bool Exists(hid_t location, const std::string& name);

// The text of an attribute stored as an array of one-character strings, as one
// fixed-length string, or as a variable-length string; the buffer is sized from
// the attribute itself. Trailing NUL bytes are dropped. Nothing when the
// attribute is missing, is not text, or cannot be read.
std::optional<std::string> ReadTextAttribute(hid_t location, const std::string& name);
// A scalar numeric attribute read as a native int32 or float; nothing when it
// is missing or cannot be read.
std::optional<int32_t> ReadIntAttribute(hid_t location, const std::string& name);
std::optional<float> ReadFloatAttribute(hid_t location, const std::string& name);

}  // namespace VelmoraHDF5
