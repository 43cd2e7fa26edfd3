#pragma once
// Forward cursor over the keys of a metadata database that begin with a
// prefix, in bytewise key order.
//
// The scan loop used everywhere:
//   for (DBIterator it(accessor, prefix); it.IsValid(); it.Next()) {
//     if (it.IsValueEmpty()) continue;
//     decode it.GetValueFile(), take it.GetKey() ...
//   }
//   if (it.HasError()) ... the scan ended early: report it
//
// The cursor keeps its own copy of the prefix and a share of the database,
// so neither may dangle; it reads a consistent view taken when it was made.
// A cursor on a closed accessor is never valid and HasError is true. One
// thread at a time per cursor.

#include <memory>
#include <string>
#include <string_view>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace leveldb {
class Iterator;
}

namespace ProjectIO {

class DBIterator {
 public:
  // Seeks to the first key not less than the prefix.
  DBIterator(DBAccessor accessor, const char* prefix);
  ~DBIterator();
  DBIterator(const DBIterator&) = default;
  DBIterator& operator=(const DBIterator&) = default;

  // True while positioned on a key that begins with the prefix.
  bool IsValid() const;
  void Next();
  // The whole current key, prefix included.
  std::string GetKey() const;
  std::string_view GetKeyView() const;
  bool IsValueEmpty() const;
  // A handle (empty path) over a no-copy memory view of the current value;
  // valid only until the cursor moves or is destroyed.
  SB::FileHandle GetValueFile() const;
  std::string_view GetValueView() const;

  // True when the scan stopped because of a failure (damaged table, I/O
  // error, closed database) rather than the end of the prefix.
  bool HasError() const;
  std::string GetErrorText() const;

 private:
  std::shared_ptr<leveldb::Iterator> m_iterator;
  std::string m_prefix;
  std::string m_error;  // set when the database was closed
};

}  // namespace ProjectIO
