#pragma once
// Watching a live acquisition folder for TIFF files (".tif" and ".tiff" in
// any case) that an acquisition program writes one after another.
//
// A file joins the arrival list when a poll first sees it; files first seen
// by the same poll are ordered by creation time, then by natural name order.
// A file is complete when it is not empty, no process holds it open for
// writing, and its size and modification time have not changed since the
// previous poll (so every file takes at least two polls). Poll hands out
// complete files in arrival order and stops at the first one that is not
// complete yet, so the files of one frame are never reordered. A file that
// disappears before it is handed out leaves the list; a file is handed out
// once, whatever happens to it later.
//
// Threads: one thread (the engine thread) at a time.

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace Live {

// True when a process has the file open for writing; false when it does
// not, and when the system cannot tell (then stability alone decides).
bool IsOpenForWriting(const boost::filesystem::path& path);

class FolderWatch {
 public:
  using Clock = std::chrono::steady_clock;

  struct Arrival {
    std::string path;
    Clock::time_point firstSeen;  // the poll that first saw the file
  };

  explicit FolderWatch(boost::filesystem::path folder);

  // Counts every file now in the folder as handed out already.
  void SkipExisting();

  // Looks at the folder once; returns the files that became complete, in
  // arrival order.
  std::vector<Arrival> Poll(Clock::time_point now);

 private:
  struct Entry {
    Arrival arrival;
    uintmax_t size = 0;
    int64_t modifiedNs = 0;
    bool complete = false;
  };

  // The TIFF files in the folder now, by name.
  std::vector<std::string> ListTIFFs() const;

  boost::filesystem::path m_folder;
  std::vector<Entry> m_waiting;    // seen, not handed out, in arrival order
  std::set<std::string> m_handed;  // names handed out (or skipped)
};

}  // namespace Live
