#pragma once
// The one handle through which the engine reaches a project's metadata
// database (a LevelDB key-value store; key grammar in DBKeys.h, value
// layouts in docs/formats/metadata-store.md).
//
// Ownership: a DBAccessor is a small value sharing one SharedState; copies
// see the same open database, path and current experiment. The state (and
// with it an open database) goes with the last copy.
//
// Threads: LevelDB's own thread safety covers reads and writes from several
// threads; the current experiment name and the database handle are guarded
// by the state's mutexes. A Close racing reads or writes on other copies (a
// project closed while its background work still runs) leaves each of them
// finding the database open, and finishing on it, or closed. Open must not
// race other operations on the same state. The database is deleted by
// whichever thread lets its last share go; LevelDB's own compaction thread
// (started by a write) may still work on it then, and LevelDB's destructor
// waits for it, so no thread of the engine outlives the handle it uses.
//
// Failures:
// - Writes, deletions and bulk operations answer false on any failure
//   (closed database, refused key or name, LevelDB error) and log an error
//   line naming the key and LevelDB's status. They never report success for
//   data that was not written.
// - GetValue answers false for an absent key and for a failed read; a failed
//   read (closed database, damaged table, I/O error) is also logged.
// - Typed reads (Get, GetExperimentValue, GetExperimentInt) return the
//   default for an absent key; a failed database read throws DBError, and a
//   stored value that cannot be decoded throws the stream's
//   std::runtime_error. Both are logged with the key.
// - Reads verify LevelDB's block checksums, so a damaged table is reported
//   instead of decoded into wrong values.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/ProjectMeta/DBKeys.h"

namespace leveldb {
struct Options;
class WriteBatch;
}  // namespace leveldb

namespace Molecular {
struct Structure;
}

namespace ProjectIO {

// A database operation that failed (as opposed to a key that is absent).
class DBError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DBAccessor {
 public:
  struct SharedState;  // internal/DBSharedState.h

  // A fresh state: closed, experiment "default", empty path.
  DBAccessor();
  ~DBAccessor();
  DBAccessor(const DBAccessor&) = default;
  DBAccessor& operator=(const DBAccessor&) = default;

  // ---- Handle and state ----
  void SetDBPath(const boost::filesystem::path& path);
  boost::filesystem::path GetDBPath() const;
  // Copies the options into the state and opens LevelDB at the path (blocks
  // are written uncompressed whatever compression the options ask for, the
  // stored layout of these databases), then registers "default". On failure
  // the state stays closed and *error (when given) receives LevelDB's status
  // text; the caller logs it. Opening an open state fails.
  bool Open(const leveldb::Options& options, std::string* error = nullptr);
  bool IsOpen() const;
  // Closes the database; path, options and current experiment stay.
  void Close();
  // Compacts the whole key range.
  void Compact();
  // True when a change has been written since Open (or MarkChanged was
  // called): writes that store the value a key already holds, and deletions
  // of absent keys, change nothing and are not written. A database whose
  // content is as it was opened need not be saved again.
  bool HasChanged() const;
  // Counts the database as changed (one made new, or one whose files may
  // hold changes never saved).
  void MarkChanged();
  // True when both accessors reach the same open database.
  bool SharesDatabaseWith(const DBAccessor& other) const;

  // ---- Raw access: unscoped NUL-terminated keys, values as stored ----
  bool GetValue(const char* key, std::string& out) const;
  bool PutValue(const char* key, std::string_view value);
  // Deleting an absent key succeeds.
  bool DeleteKey(const char* key);
  // Deletes every key beginning with the prefix in one batch (all or none).
  bool DeleteKeysWithPrefix(const char* prefix);

  // ---- Experiment-scoped access (key E::K, E the current experiment) ----
  // A copy: another thread may change the experiment meanwhile.
  std::string GetCurrentExperiment() const;
  bool DeleteExperimentKey(const char* key);
  bool DeleteExperimentKeysWithPrefix(const char* prefix);

  // ---- Experiments ----
  // Registers the name (value: the name, string encoding); the current
  // experiment does not change. A name refused by CheckExperimentName is
  // logged and not written.
  bool AddExperiment(const std::string& name);
  bool HasExperiment(const std::string& name) const;
  // When the name is registered: makes it current for every copy and stores
  // it under "currentExp" (true when stored). Otherwise changes nothing.
  bool SetExperiment(const std::string& name);
  // The stored "currentExp", or "default"; the in-memory experiment is not
  // changed.
  std::string ReadCurrentExperimentName() const;
  // Names of all registered experiments in key order.
  std::vector<std::string> GetDirectories() const;
  // Deletes the registry entry and every key of the experiment in one batch.
  // The current experiment is not changed.
  bool DeleteExperiment(const std::string& name);

  // ---- Bulk copies (one batch each: the target is replaced, or untouched
  // when anything fails). Overlapping source and target are refused. ----
  // Keys beginning with T::K become an exact copy of those beginning with S::K.
  bool CopyExperimentKeys(const char* keyPrefix, const std::string& sourceExperiment,
                          const std::string& targetExperiment);
  // Keys beginning with B become a copy of those beginning with A (A's
  // leading text replaced by B).
  bool CopyKeysWithPrefix(const char* sourcePrefix, const char* targetPrefix);
  // This database's keys beginning with E::K become an exact copy of the
  // same keys of the source accessor's database.
  bool CopyKeysFromDB(const char* keyPrefix, const std::string& experiment,
                      const DBAccessor& source);

  // One change of a batch: the whole key, and its new value or its deletion.
  struct KeyChange {
    std::string key;
    std::string value;
    bool erase = false;
  };
  // Applies the changes in order as one batch: all are written or none.
  bool ApplyChanges(const std::vector<KeyChange>& changes);

  // Changes gathered in one buffer (no string per change, so a batch of a
  // million records costs little more than its bytes), applied by Apply:
  // all are written or none. Building touches no database: batches may be
  // built on several threads (one thread per batch) and joined with Append.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(Batch&&) noexcept;
    Batch& operator=(Batch&&) noexcept;
    // Whole keys, as stored.
    void Put(std::string_view key, std::string_view value);
    void Delete(std::string_view key);
    // Adds the other batch's changes after this one's.
    void Append(const Batch& other);
    // Makes room for changes of about that many bytes in all (see Bytes), so
    // that a batch joined from pieces is not copied to ever larger buffers
    // on the way. Only on an empty batch, and nothing is done when the room
    // made earlier covers the bytes; may throw std::bad_alloc.
    void Reserve(size_t bytes);
    // The number of changes, and the bytes they take.
    size_t Count() const { return m_count; }
    size_t Bytes() const;

   private:
    friend class DBAccessor;
    std::unique_ptr<leveldb::WriteBatch> m_batch;
    size_t m_count = 0;
    size_t m_room = 0;  // the bytes the last Reserve made room for
  };
  // Applies the batch's changes in order: all are written or none. A failure
  // is logged naming `subject` (what the batch writes).
  bool Apply(Batch& batch, std::string_view subject);

  // ---- Typed values (layouts: docs/formats/metadata-store.md) ----
  // Defined in DBTypedValues.h; instantiated for the store's value types in
  // DBTypedValues.cpp (a component storing a record type of its own includes
  // DBTypedValues.h and instantiates it there).
  template <typename T>
  T Get(const char* key, const T& defaultValue) const;
  template <typename T>
  bool Put(const char* key, const T& value);
  template <typename T>
  T GetExperimentValue(const char* key, const T& defaultValue) const;
  template <typename T>
  bool PutExperimentValue(const char* key, const T& value);
  // Every non-empty value under the prefix, with its whole key, in key
  // order. False (logged) when the scan failed; the pairs decoded before a
  // failure stay in the list. A value that cannot be decoded throws.
  template <typename T>
  bool GetAllWithPrefix(const char* prefix, std::vector<std::pair<std::string, T>>& out) const;

  // A molecular structure stored under the exact key (layout:
  // docs/formats/molecular-structure.md), read into a fresh structure; a copy
  // of the fallback when the key is absent. Undecodable bytes throw the
  // stream's std::runtime_error. Defined with the molecular structures
  // (Foundation/Molecular, component VelmoraMolecularStore), which callers link.
  Molecular::Structure GetStructure(const char* key, const Molecular::Structure& fallback) const;

  // The four raw bytes of an int32 under E::K (no stream framing).
  int32_t GetExperimentInt(const char* key, int32_t defaultValue) const;
  bool PutExperimentInt(const char* key, int32_t value);

  // ---- Used by the typed layer and the cursor ----
  // Reads a key: true with the bytes when present, false when absent; a
  // failed read is logged and throws DBError.
  bool ReadExisting(std::string_view key, std::string& out) const;
  // The key E::K of the current experiment, composed under the experiment
  // lock; a key that does not fit (Ok() false) is logged.
  ComposedKey ScopedKey(const char* key) const;
  // Reads the first four bytes of a raw int32 value; a shorter value is
  // logged and throws DBError.
  static int32_t DecodeRawInt(std::string_view key, const std::string& bytes);

  std::shared_ptr<SharedState> GetSharedState() const { return m_state; }

 private:
  bool Write(std::string_view key, std::string_view value);

  std::shared_ptr<SharedState> m_state;
};

}  // namespace ProjectIO
