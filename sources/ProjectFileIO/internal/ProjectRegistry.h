#pragma once
// The projects open in this process, by the canonical path of their volume
// file, and the metadata working folders they use.
//
// A second OpenProject of an open project shares its implementation: two
// independent openings would fight over the database lock and the single
// working copy. Entries are weak: the project closes with its last handle,
// and its destructor removes the entry.
//
// Threads: one recursive mutex, held by OpenProject and CreateProject for the
// whole opening (so two threads never open one project twice) and by the
// destructors while they remove their entries. Implementations are destroyed
// outside it or, if on the same thread, re-enter it.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/filesystem/path.hpp>

namespace ProjectIO {
class ProjectImplInterface;
}

namespace ProjectIO::Detail {

class ProjectRegistry {
 public:
  static ProjectRegistry& Instance();

  std::recursive_mutex& Mutex() { return m_mutex; }

  // The canonical form used as key (the path made absolute, links and ".."
  // resolved as far as the path exists).
  static std::string KeyOf(const boost::filesystem::path& path);

  // The live implementation registered under the key, or null.
  std::shared_ptr<ProjectImplInterface> Find(const std::string& key);
  void Add(const std::string& key, const std::shared_ptr<ProjectImplInterface>& impl);
  // Removes the entry only when it names this implementation.
  void Remove(const std::string& key, const ProjectImplInterface* impl);
  // True when a live project's volume file lies in the folder or below it.
  bool HasOpenProjectIn(const boost::filesystem::path& folder);

  bool IsWorkingFolderInUse(const boost::filesystem::path& folder);
  void ClaimWorkingFolder(const boost::filesystem::path& folder);
  void ReleaseWorkingFolder(const boost::filesystem::path& folder);

 private:
  struct Entry {
    std::weak_ptr<ProjectImplInterface> impl;
    const ProjectImplInterface* identity = nullptr;
  };

  std::recursive_mutex m_mutex;
  std::map<std::string, Entry> m_projects;  // guarded by m_mutex
  std::set<std::string> m_workingFolders;   // guarded by m_mutex
};

}  // namespace ProjectIO::Detail
