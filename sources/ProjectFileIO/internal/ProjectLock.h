#pragma once
// The lock file "<name>.lock" in a native project's folder, held (flock,
// exclusive) while the project is open for writing: by the conversion that
// creates it, and by a program that adds live frames. Another program that
// finds it held neither overwrites the folder nor writes into the project.
// The file itself stays: removing a lock file races with its next holder.
//
// Also the LevelDB lock of a metadata working folder, which LevelDB holds
// with a record lock on its "LOCK" file while the database is open.
//
// Threads: a ProjectLock belongs to one thread at a time.

#include <string>

#include <boost/filesystem/path.hpp>

namespace ProjectIO::Detail {

class ProjectLock {
 public:
  ProjectLock() = default;
  ~ProjectLock();
  ProjectLock(ProjectLock&& other) noexcept;
  ProjectLock& operator=(ProjectLock&& other) noexcept;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

  // Creates the file when needed and locks it without waiting. False with
  // the reason ("... is locked by another program ...") when it is held
  // elsewhere or cannot be made.
  bool Acquire(const boost::filesystem::path& file, std::string& why);
  void Release();
  bool Held() const { return m_fd >= 0; }

  // The lock file of the project `name` in `folder`.
  static boost::filesystem::path FileOf(const boost::filesystem::path& folder,
                                        const std::string& name);
  // True when the file exists and another holder has it locked.
  static bool HeldElsewhere(const boost::filesystem::path& file);

 private:
  int m_fd = -1;
};

// True when another process has the LevelDB database in `folder` open (its
// "LOCK" file carries a record lock). Opens in this process are not seen:
// the project registry tracks those.
bool IsDatabaseLockHeld(const boost::filesystem::path& folder);

// Who has that database open, in a user's words: "velmora view (process
// 1234)", "process 1234" when its command cannot be read, "" when no other
// process holds it.
std::string DatabaseLockHolder(const boost::filesystem::path& folder);

}  // namespace ProjectIO::Detail
