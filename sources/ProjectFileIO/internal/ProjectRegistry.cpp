/*
 * Keeps one process-wide table of open projects and one set of claimed working folders, both keyed
 * by the text KeyOf makes of a path. The project methods expect a key made by the caller, while
 * the folder methods make it themselves. The table keeps no project alive: Find turns a weak entry
 * into a shared handle, or null.
 */
#include "ProjectFileIO/internal/ProjectRegistry.h"

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/ProjectImplInterface.h"

namespace ProjectIO::Detail {

ProjectRegistry& ProjectRegistry::Instance() {
  static ProjectRegistry registry;
  return registry;
}

std::string ProjectRegistry::KeyOf(const boost::filesystem::path& path) {
  boost::system::error_code error;
  boost::filesystem::path canonical = boost::filesystem::weakly_canonical(path, error);
  // The fallback works on the text alone, so links stay unresolved in such a key.
  if (error) canonical = boost::filesystem::absolute(path).lexically_normal();
  return canonical.string();
}

std::shared_ptr<ProjectImplInterface> ProjectRegistry::Find(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_projects.find(key);
  if (it == m_projects.end()) return nullptr;
  // Null also for an entry whose last handle is gone but which Remove has not yet erased.
  return it->second.impl.lock();
}

void ProjectRegistry::Add(const std::string& key,
                          const std::shared_ptr<ProjectImplInterface>& impl) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_projects[key] = Entry{impl, impl.get()};
}

void ProjectRegistry::Remove(const std::string& key, const ProjectImplInterface* impl) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_projects.find(key);
  // Add may have put a newer implementation under this key; the address test keeps a late Remove
  // by the old one from erasing it. The weak pointer could not serve here, as it has expired by
  // the time a destructor runs.
  if (it != m_projects.end() && it->second.identity == impl) m_projects.erase(it);
}

bool ProjectRegistry::HasOpenProjectIn(const boost::filesystem::path& folder) {
  // The closing slash keeps "/data/run1" from matching "/data/run10/a.vlg".
  const std::string prefix = KeyOf(folder) + "/";
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& [key, entry] : m_projects) {
    if (key.compare(0, prefix.size(), prefix) == 0 && !entry.impl.expired()) return true;
  }
  return false;
}

bool ProjectRegistry::IsWorkingFolderInUse(const boost::filesystem::path& folder) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_workingFolders.count(KeyOf(folder)) != 0;
}

void ProjectRegistry::ClaimWorkingFolder(const boost::filesystem::path& folder) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_workingFolders.insert(KeyOf(folder));
}

void ProjectRegistry::ReleaseWorkingFolder(const boost::filesystem::path& folder) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_workingFolders.erase(KeyOf(folder));
}

}  // namespace ProjectIO::Detail
