/*
 * Walks the database with a LevelDB iterator placed at the prefix and stops being valid at the
 * first key that no longer begins with it. A closed database is recorded as an error text instead
 * of being thrown, so a scan loop just does not run and the error queries tell why. The key and
 * value accessors read the current LevelDB entry directly, so they need IsValid() to be true
 * first.
 */
#include "ProjectFileIO/ProjectMeta/DBIterator.h"

#include <leveldb/iterator.h>

#include "ProjectFileIO/ProjectMeta/internal/DBSharedState.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace ProjectIO {

DBIterator::DBIterator(DBAccessor accessor, const char* prefix) : m_prefix(KeyView(prefix)) {
  std::shared_ptr<leveldb::DB> db = accessor.GetSharedState()->Db();
  if (!db) {
    m_error = "the metadata database is not open";
    return;
  }
  leveldb::Iterator* raw = db->NewIterator(CheckedReadOptions());
  // The deleter keeps the database alive until the iterator is gone: LevelDB
  // requires every iterator to be deleted before its database.
  m_iterator =
      std::shared_ptr<leveldb::Iterator>(raw, [db = std::move(db)](leveldb::Iterator* it) mutable {
        delete it;
        db.reset();
      });
  m_iterator->Seek(leveldb::Slice(m_prefix));
}

DBIterator::~DBIterator() = default;

bool DBIterator::IsValid() const {
  // Keys are sorted, so those sharing the prefix lie together and the first mismatch ends the
  // scan: for "a::", the key "a::z" still matches and "b::x" does not.
  return m_iterator && m_iterator->Valid() && m_iterator->key().starts_with(m_prefix);
}

void DBIterator::Next() {
  if (m_iterator && m_iterator->Valid()) m_iterator->Next();
}

std::string DBIterator::GetKey() const { return std::string(GetKeyView()); }

std::string_view DBIterator::GetKeyView() const {
  const leveldb::Slice key = m_iterator->key();
  // The view points into the iterator's current entry, so it must not be used after Next().
  return {key.data(), key.size()};
}

bool DBIterator::IsValueEmpty() const { return m_iterator->value().empty(); }

std::string_view DBIterator::GetValueView() const {
  const leveldb::Slice value = m_iterator->value();
  return {value.data(), value.size()};
}

SB::FileHandle DBIterator::GetValueFile() const {
  const std::string_view value = GetValueView();
  return SB::FileHandle(new SB::MemoryFileNoCopy(value.data(), value.size()),
                        boost::filesystem::path());
}

bool DBIterator::HasError() const {
  if (!m_error.empty()) return true;
  return m_iterator && !m_iterator->status().ok();
}

std::string DBIterator::GetErrorText() const {
  if (!m_error.empty()) return m_error;
  if (m_iterator && !m_iterator->status().ok()) return m_iterator->status().ToString();
  return std::string();
}

}  // namespace ProjectIO
