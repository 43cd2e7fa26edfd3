#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include <leveldb/write_batch.h>

#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/internal/DBSharedState.h"
#include "SBFramework/SBAssert.h"

namespace ProjectIO {

namespace {

constexpr const char* kNotOpen = "the metadata database is not open";

leveldb::Slice ToSlice(std::string_view text) { return {text.data(), text.size()}; }

// Logs a refused or failed change and answers false.
bool FailChange(const char* what, std::string_view key, const std::string& why) {
  Print(LOG_ERROR, "Metadata database: %s \"%s\" failed: %s.", what, PrintableKey(key).c_str(),
        why.c_str());
  return false;
}

bool RefuseName(const char* operation, const std::string& name) {
  std::string reason;
  if (CheckExperimentName(name, &reason)) return false;
  Print(LOG_ERROR, "Metadata database: %s refused the experiment name \"%s\": %s.", operation,
        PrintableKey(name).c_str(), reason.c_str());
  return true;
}

}  // namespace

DBAccessor::DBAccessor() : m_state(std::make_shared<SharedState>()) {}
DBAccessor::~DBAccessor() = default;

void DBAccessor::SetDBPath(const boost::filesystem::path& path) { m_state->m_path = path; }
boost::filesystem::path DBAccessor::GetDBPath() const { return m_state->m_path; }

bool DBAccessor::Open(const leveldb::Options& options, std::string* error) {
  auto fail = [error](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (m_state->Db()) return fail("the metadata database is already open");
  m_state->m_options = options;
  // The stored layout has uncompressed table blocks; a LevelDB built with
  // Snappy would otherwise compress them when asked.
  leveldb::Options effective = options;
  effective.compression = leveldb::kNoCompression;
  leveldb::DB* opened = nullptr;
  const leveldb::Status status = leveldb::DB::Open(effective, m_state->m_path.string(), &opened);
  if (!status.ok()) return fail(status.ToString());
  m_state->ExchangeDb(std::shared_ptr<leveldb::DB>(opened));
  m_state->m_changed.store(false);
  if (!AddExperiment(kDefaultExperiment)) {
    m_state->ExchangeDb(nullptr);
    return fail("the experiment \"default\" could not be registered");
  }
  return true;
}

bool DBAccessor::IsOpen() const { return m_state->Db() != nullptr; }

void DBAccessor::Close() {
  std::shared_ptr<leveldb::DB> db = m_state->ExchangeDb(nullptr);
  if (db && db.use_count() > 1) {
    VLERROR("Metadata database %s closed while %ld cursors still use it; it closes with them.",
            m_state->m_path.string().c_str(), db.use_count() - 1);
  }
}

void DBAccessor::Compact() {
  const std::shared_ptr<leveldb::DB> db = m_state->Db();
  if (!db) {
    Print(LOG_ERROR, "Metadata database: compaction failed: %s.", kNotOpen);
    return;
  }
  db->CompactRange(nullptr, nullptr);
}

bool DBAccessor::HasChanged() const { return m_state->m_changed.load(); }

void DBAccessor::MarkChanged() { m_state->m_changed.store(true); }

bool DBAccessor::SharesDatabaseWith(const DBAccessor& other) const {
  const std::shared_ptr<leveldb::DB> db = m_state->Db();
  return db && db == other.m_state->Db();
}

// ---- Raw access ----

bool DBAccessor::ReadExisting(std::string_view key, std::string& out) const {
  const std::shared_ptr<leveldb::DB> db = m_state->Db();
  std::string why;
  if (!db) {
    why = kNotOpen;
  } else {
    std::string value;
    const leveldb::Status status = db->Get(CheckedReadOptions(), ToSlice(key), &value);
    if (status.ok()) {
      out = std::move(value);
      return true;
    }
    if (status.IsNotFound()) return false;
    why = status.ToString();
  }
  const std::string message =
      "Metadata database: reading key \"" + PrintableKey(key) + "\" failed: " + why + ".";
  Print(LOG_ERROR, "%s", message.c_str());
  throw DBError(message);
}

bool DBAccessor::GetValue(const char* key, std::string& out) const {
  try {
    return ReadExisting(KeyView(key), out);
  } catch (const DBError&) {
    return false;  // logged by ReadExisting
  }
}

namespace {

// The value stored under the key, nullopt when absent; false when it could
// not be read (a caller then takes the change as real).
bool StoredValue(leveldb::DB& db, std::string_view key, std::optional<std::string>& out) {
  std::string value;
  const leveldb::Status status = db.Get(CheckedReadOptions(), ToSlice(key), &value);
  if (status.IsNotFound()) {
    out.reset();
    return true;
  }
  if (!status.ok()) return false;
  out = std::move(value);
  return true;
}

// True when storing `value` (nullopt: deleting) under the key would leave
// the database as it is. Only asked while nothing has changed, so that a
// database whose writes all repeat what it holds is not saved again.
bool Unchanged(leveldb::DB& db, std::string_view key,
               const std::optional<std::string_view>& value) {
  std::optional<std::string> stored;
  if (!StoredValue(db, key, stored)) return false;
  if (!value) return !stored;
  return stored && *stored == *value;
}

}  // namespace

bool DBAccessor::Write(std::string_view key, std::string_view value) {
  const std::shared_ptr<leveldb::DB> db = m_state->Db();
  if (!db) return FailChange("writing key", key, kNotOpen);
  if (!m_state->m_changed.load() && Unchanged(*db, key, value)) return true;
  const leveldb::Status status = db->Put(UnsyncedWriteOptions(), ToSlice(key), ToSlice(value));
  if (!status.ok()) return FailChange("writing key", key, status.ToString());
  m_state->m_changed.store(true);
  return true;
}

bool DBAccessor::PutValue(const char* key, std::string_view value) {
  return Write(KeyView(key), value);
}

bool DBAccessor::DeleteKey(const char* key) {
  const std::shared_ptr<leveldb::DB> db = m_state->Db();
  if (!db) return FailChange("deleting key", KeyView(key), kNotOpen);
  if (!m_state->m_changed.load() && Unchanged(*db, KeyView(key), std::nullopt)) return true;
  const leveldb::Status status = db->Delete(UnsyncedWriteOptions(), ToSlice(KeyView(key)));
  if (!status.ok()) return FailChange("deleting key", KeyView(key), status.ToString());
  m_state->m_changed.store(true);
  return true;
}

namespace {

// Adds a deletion of every key under the prefix to the batch; false when the
// scan failed (logged).
bool AddPrefixDeletions(const DBAccessor& accessor, const std::string& prefix,
                        leveldb::WriteBatch& batch, const char* what) {
  DBIterator it(accessor, prefix.c_str());
  for (; it.IsValid(); it.Next()) batch.Delete(ToSlice(it.GetKeyView()));
  if (it.HasError()) return FailChange(what, prefix, it.GetErrorText());
  return true;
}

// The batch's changes in order, as views into its buffer.
class ChangeList : public leveldb::WriteBatch::Handler {
 public:
  struct Change {
    std::string_view key;
    std::optional<std::string_view> value;  // nullopt: deleted
  };
  void Put(const leveldb::Slice& key, const leveldb::Slice& value) override {
    m_changes.push_back({View(key), View(value)});
  }
  void Delete(const leveldb::Slice& key) override {
    m_changes.push_back({View(key), std::nullopt});
  }
  const std::vector<Change>& Changes() const { return m_changes; }

 private:
  static std::string_view View(const leveldb::Slice& s) { return {s.data(), s.size()}; }
  std::vector<Change> m_changes;
};

// Only the batch's last change, gathered without a list.
class LastChange : public leveldb::WriteBatch::Handler {
 public:
  void Put(const leveldb::Slice& key, const leveldb::Slice& value) override {
    m_change = ChangeList::Change{{key.data(), key.size()},
                                  std::string_view(value.data(), value.size())};
  }
  void Delete(const leveldb::Slice& key) override {
    m_change = ChangeList::Change{{key.data(), key.size()}, std::nullopt};
  }
  const std::optional<ChangeList::Change>& Change() const { return m_change; }

 private:
  std::optional<ChangeList::Change> m_change;
};

bool BatchChangesNothing(leveldb::DB& db, const leveldb::WriteBatch& batch) {
  // A batch that changes anything is usually found so at its last change
  // (the net effect on that key): looked at first, without listing the
  // batch's changes, which for an import of a million points took tens of
  // milliseconds before the write.
  LastChange last;
  if (!batch.Iterate(&last).ok()) return false;
  if (last.Change() && !Unchanged(db, last.Change()->key, last.Change()->value)) return false;
  ChangeList list;
  if (!batch.Iterate(&list).ok()) return false;
  // A key's last change is its net effect, so walking back the first change
  // met for each key decides it; a batch that changes anything is usually
  // found so at its last change, without gathering its other keys.
  std::unordered_set<std::string_view> decided;
  const std::vector<ChangeList::Change>& changes = list.Changes();
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    if (!decided.insert(change->key).second) continue;
    if (!Unchanged(db, change->key, change->value)) return false;
  }
  return true;
}

bool ApplyBatch(const DBAccessor& accessor, leveldb::WriteBatch& batch, const char* what,
                std::string_view subject) {
  const std::shared_ptr<DBAccessor::SharedState> state = accessor.GetSharedState();
  const std::shared_ptr<leveldb::DB> db = state->Db();
  if (!db) return FailChange(what, subject, kNotOpen);
  if (!state->m_changed.load() && BatchChangesNothing(*db, batch)) return true;
  const leveldb::Status status = db->Write(UnsyncedWriteOptions(), &batch);
  if (!status.ok()) return FailChange(what, subject, status.ToString());
  state->m_changed.store(true);
  return true;
}

}  // namespace

bool DBAccessor::ApplyChanges(const std::vector<KeyChange>& changes) {
  leveldb::WriteBatch batch;
  for (const KeyChange& change : changes) {
    if (change.erase)
      batch.Delete(ToSlice(change.key));
    else
      batch.Put(ToSlice(change.key), ToSlice(change.value));
  }
  const std::string subject = changes.empty() ? std::string()
                                              : changes.front().key + " (and " +
                                                    std::to_string(changes.size() - 1) + " more)";
  return ApplyBatch(*this, batch, "writing the batch of keys", subject);
}

DBAccessor::Batch::Batch() : m_batch(std::make_unique<leveldb::WriteBatch>()) {}
DBAccessor::Batch::~Batch() = default;
DBAccessor::Batch::Batch(Batch&&) noexcept = default;
DBAccessor::Batch& DBAccessor::Batch::operator=(Batch&&) noexcept = default;

void DBAccessor::Batch::Put(std::string_view key, std::string_view value) {
  m_batch->Put(ToSlice(key), ToSlice(value));
  ++m_count;
}

void DBAccessor::Batch::Delete(std::string_view key) {
  m_batch->Delete(ToSlice(key));
  ++m_count;
}

void DBAccessor::Batch::Append(const Batch& other) {
  m_batch->Append(*other.m_batch);
  m_count += other.m_count;
}

size_t DBAccessor::Batch::Bytes() const { return m_batch->ApproximateSize(); }

void DBAccessor::Batch::Reserve(size_t bytes) {
  // Making room again would copy the whole room once more for nothing.
  if (m_count > 0 || bytes <= m_batch->ApproximateSize() || bytes <= m_room) return;
#if defined(__linux__)
  // WriteBatch has no reserve of its own. One Put of that many bytes grows
  // its buffer once, and Clear keeps that buffer (it empties the string that
  // holds the changes), so the changes that follow fill it in place. The
  // bytes put are untouched anonymous memory, which reads as zeros from the
  // kernel's shared zero page (a 2 MiB one where huge pages may be used)
  // without being allocated.
  void* zeros = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (zeros == MAP_FAILED) return;
  madvise(zeros, bytes, MADV_HUGEPAGE);
  try {
    m_batch->Put(leveldb::Slice(), leveldb::Slice(static_cast<const char*>(zeros), bytes));
  } catch (...) {
    munmap(zeros, bytes);
    m_batch->Clear();  // a Put cut short would leave half a record
    throw;
  }
  munmap(zeros, bytes);
  m_batch->Clear();
  m_room = bytes;
#endif
}

bool DBAccessor::Apply(Batch& batch, std::string_view subject) {
  return ApplyBatch(*this, *batch.m_batch, "writing the batch of keys", subject);
}

bool DBAccessor::DeleteKeysWithPrefix(const char* prefix) {
  const std::string text(KeyView(prefix));
  leveldb::WriteBatch batch;
  if (!AddPrefixDeletions(*this, text, batch, "deleting keys beginning with")) return false;
  return ApplyBatch(*this, batch, "deleting keys beginning with", text);
}

// ---- Experiment scope ----

std::string DBAccessor::GetCurrentExperiment() const {
  std::lock_guard<std::mutex> lock(m_state->m_experimentMutex);
  return m_state->m_currentExperiment;
}

ComposedKey DBAccessor::ScopedKey(const char* key) const {
  ComposedKey composed;
  {
    std::lock_guard<std::mutex> lock(m_state->m_experimentMutex);
    composed = ComposedKey::Scoped(m_state->m_currentExperiment, KeyView(key));
  }
  if (!composed.Ok()) {
    Print(LOG_ERROR,
          "Metadata database: the key \"%s\" of experiment \"%s\" is longer than %zu bytes and "
          "was refused.",
          PrintableKey(KeyView(key)).c_str(), PrintableKey(GetCurrentExperiment()).c_str(),
          ComposedKey::kMaxKeyBytes);
  }
  return composed;
}

bool DBAccessor::DeleteExperimentKey(const char* key) {
  const ComposedKey scoped = ScopedKey(key);
  if (!scoped.Ok()) return false;
  return DeleteKey(scoped.c_str());
}

bool DBAccessor::DeleteExperimentKeysWithPrefix(const char* prefix) {
  const ComposedKey scoped = ScopedKey(prefix);
  if (!scoped.Ok()) return false;
  return DeleteKeysWithPrefix(scoped.c_str());
}

int32_t DBAccessor::DecodeRawInt(std::string_view key, const std::string& bytes) {
  if (bytes.size() < sizeof(int32_t)) {
    const std::string message = "Metadata database: the value under key \"" + PrintableKey(key) +
                                "\" has " + std::to_string(bytes.size()) +
                                " bytes; an int32 needs 4.";
    Print(LOG_ERROR, "%s", message.c_str());
    throw DBError(message);
  }
  int32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);  // little-endian, as stored
  return value;
}

int32_t DBAccessor::GetExperimentInt(const char* key, int32_t defaultValue) const {
  const ComposedKey scoped = ScopedKey(key);
  if (!scoped.Ok()) return defaultValue;  // such a key can never have been written
  std::string bytes;
  if (!ReadExisting(scoped.View(), bytes)) return defaultValue;
  return DecodeRawInt(scoped.View(), bytes);
}

bool DBAccessor::PutExperimentInt(const char* key, int32_t value) {
  const ComposedKey scoped = ScopedKey(key);
  if (!scoped.Ok()) return false;
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  return Write(scoped.View(), std::string_view(bytes, sizeof bytes));
}

// ---- Experiments ----

bool DBAccessor::AddExperiment(const std::string& name) {
  if (RefuseName("AddExperiment", name)) return false;
  return Put(ComposedKey::Registry(name).c_str(), name);
}

bool DBAccessor::HasExperiment(const std::string& name) const {
  if (!CheckExperimentName(name)) return false;
  std::string ignored;
  return GetValue(ComposedKey::Registry(name).c_str(), ignored);
}

bool DBAccessor::SetExperiment(const std::string& name) {
  if (RefuseName("SetExperiment", name)) return false;
  if (!HasExperiment(name)) return false;
  {
    std::lock_guard<std::mutex> lock(m_state->m_experimentMutex);
    m_state->m_currentExperiment = name;
  }
  return Put(kCurrentExperimentKey, name);
}

std::string DBAccessor::ReadCurrentExperimentName() const {
  return Get(kCurrentExperimentKey, std::string(kDefaultExperiment));
}

std::vector<std::string> DBAccessor::GetDirectories() const {
  std::vector<std::pair<std::string, std::string>> entries;
  GetAllWithPrefix(kExperimentRegistryPrefix, entries);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& entry : entries) {
    if (!entry.second.empty()) names.push_back(std::move(entry.second));
  }
  return names;
}

bool DBAccessor::DeleteExperiment(const std::string& name) {
  if (RefuseName("DeleteExperiment", name)) return false;
  // The registry entry and the keys go together: a failure leaves both.
  leveldb::WriteBatch batch;
  const ComposedKey registry = ComposedKey::Registry(name);
  batch.Delete(ToSlice(registry.View()));
  const std::string scope(ComposedKey::ScopePrefix(name).View());
  if (!AddPrefixDeletions(*this, scope, batch, "deleting the experiment")) return false;
  return ApplyBatch(*this, batch, "deleting the experiment", name);
}

// ---- Bulk copies ----

namespace {

// One batch: delete every key under the target prefix, then put every key of
// the source database under the source prefix with that prefix replaced by
// the target prefix. The caller has made sure the prefixes cannot overlap
// within one database.
bool CopyPrefixed(DBAccessor& target, const DBAccessor& source, const std::string& sourcePrefix,
                  const std::string& targetPrefix, const char* what) {
  leveldb::WriteBatch batch;
  if (!AddPrefixDeletions(target, targetPrefix, batch, what)) return false;
  DBIterator it(source, sourcePrefix.c_str());
  std::string newKey;
  for (; it.IsValid(); it.Next()) {
    const std::string_view key = it.GetKeyView();
    newKey.assign(targetPrefix);
    newKey.append(key.substr(sourcePrefix.size()));
    batch.Put(ToSlice(newKey), ToSlice(it.GetValueView()));
  }
  if (it.HasError()) return FailChange(what, sourcePrefix, it.GetErrorText());
  return ApplyBatch(target, batch, what, targetPrefix);
}

}  // namespace

bool DBAccessor::CopyExperimentKeys(const char* keyPrefix, const std::string& sourceExperiment,
                                    const std::string& targetExperiment) {
  if (RefuseName("CopyExperimentKeys", sourceExperiment)) return false;
  if (RefuseName("CopyExperimentKeys", targetExperiment)) return false;
  if (sourceExperiment == targetExperiment) {
    return FailChange("copying the keys of experiment", sourceExperiment,
                      "source and target are the same experiment");
  }
  const std::string key(KeyView(keyPrefix));
  return CopyPrefixed(*this, *this, sourceExperiment + "::" + key, targetExperiment + "::" + key,
                      "copying keys of experiment");
}

bool DBAccessor::CopyKeysWithPrefix(const char* sourcePrefix, const char* targetPrefix) {
  const std::string source(KeyView(sourcePrefix));
  const std::string target(KeyView(targetPrefix));
  if (source.starts_with(target) || target.starts_with(source)) {
    return FailChange("copying keys beginning with", source,
                      "the target prefix \"" + PrintableKey(target) + "\" overlaps the source");
  }
  return CopyPrefixed(*this, *this, source, target, "copying keys beginning with");
}

bool DBAccessor::CopyKeysFromDB(const char* keyPrefix, const std::string& experiment,
                                const DBAccessor& source) {
  if (RefuseName("CopyKeysFromDB", experiment)) return false;
  const std::string prefix = experiment + "::" + std::string(KeyView(keyPrefix));
  if (!source.IsOpen()) return FailChange("copying keys from another database", prefix, kNotOpen);
  if (SharesDatabaseWith(source)) {
    return FailChange("copying keys from another database", prefix,
                      "source and target are the same database");
  }
  return CopyPrefixed(*this, source, prefix, prefix, "copying keys from another database");
}

}  // namespace ProjectIO
