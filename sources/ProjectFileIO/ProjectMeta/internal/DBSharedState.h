#pragma once
// The state shared by every copy of a DBAccessor. Private to the metadata
// store: it pulls in LevelDB.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <leveldb/db.h>
#include <leveldb/options.h>
#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"

namespace ProjectIO {

struct DBAccessor::SharedState {
  // The open database, null while closed. Copies of the accessor on other
  // threads (a project's background estimates) read it while the owner may
  // close it: each use takes its own share under the lock, and works on that
  // share, so a read in flight finishes on the database it started with.
  std::shared_ptr<leveldb::DB> Db() const {
    std::lock_guard<std::mutex> lock(m_dbMutex);
    return m_db;
  }
  // Puts `db` in place and hands back what was there; the caller lets the
  // old share go outside the lock (deleting a database takes a while).
  std::shared_ptr<leveldb::DB> ExchangeDb(std::shared_ptr<leveldb::DB> db) {
    std::lock_guard<std::mutex> lock(m_dbMutex);
    m_db.swap(db);
    return db;
  }
  // The options last passed to Open.
  leveldb::Options m_options;
  // Guards m_currentExperiment: copies on other threads compose scoped keys
  // while one of them selects an experiment.
  mutable std::mutex m_experimentMutex;
  std::string m_currentExperiment = "default";  // guarded by m_experimentMutex
  boost::filesystem::path m_path;
  // A change was written since the database was opened (or one was marked):
  // while false, the database holds what it held when opened.
  std::atomic<bool> m_changed{false};

 private:
  mutable std::mutex m_dbMutex;
  // Cursors hold a share, so a cursor left alive past Close never reaches a
  // deleted database. Guarded by m_dbMutex.
  std::shared_ptr<leveldb::DB> m_db;
};

// Read options of every read: block checksums verified, so damage is an
// error rather than a wrong value.
inline leveldb::ReadOptions CheckedReadOptions() {
  leveldb::ReadOptions options;
  options.verify_checksums = true;
  return options;
}

// Write options of every change: not flushed synchronously.
inline leveldb::WriteOptions UnsyncedWriteOptions() {
  leveldb::WriteOptions options;
  options.sync = false;
  return options;
}

}  // namespace ProjectIO
