/*
 * Turns repeated listings of one folder into a sequence of finished TIFF files. Poll re-examines
 * the entries it already waits for, appends the newcomers, then hands out the complete entries at
 * the front of m_waiting. A newcomer's first size and time are only the baseline for the next
 * call. Handing a file out moves its name to m_handed, which hides it from later listings;
 * SkipExisting fills that set directly and does not touch entries already waiting.
 */
#include "Foundation/Voxels/Live/internal/FolderWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <tuple>

#include "ProjectFileIO/DirectoryDescription.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/KnownFolders.h"

namespace Live {

namespace {

bool IsTIFFName(std::string name) {
  // tolower is undefined for negative values, so bytes above 127 in a name must pass through
  // unsigned char.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto endsWith = [&name](const std::string& end) {
    // The strict size test refuses a file named just ".tif" and keeps the subtraction from
    // wrapping.
    return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  return endsWith(".tif") || endsWith(".tiff");
}

struct FileState {
  bool exists = false;
  uintmax_t size = 0;
  int64_t modifiedNs = 0;
};

// exists is set last, so a failure at any step, such as the file vanishing between two calls,
// reads as an absent file. The error_code overloads report such failures without throwing. A
// directory with a TIFF name is absent too.
FileState StateOf(const std::string& path) {
  FileState state;
  std::error_code error;
  const std::filesystem::path p(path);
  if (!std::filesystem::is_regular_file(p, error)) return state;
  state.size = std::filesystem::file_size(p, error);
  if (error) return state;
  const auto modified = std::filesystem::last_write_time(p, error);
  if (error) return state;
  state.modifiedNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  state.exists = true;
  return state;
}

// Creation time in nanoseconds, the modification time where the file system
// keeps none.
int64_t CreatedNs(const std::string& path, int64_t modifiedNs) {
  timespec created{};
  if (!SB::Platform::GetCreationTime(path, created)) return modifiedNs;
  return static_cast<int64_t>(created.tv_sec) * 1000000000 + created.tv_nsec;
}

}  // namespace

bool IsOpenForWriting(const boost::filesystem::path& path) {
  // A read lease cannot be taken while anyone has the file open for writing.
  // The lease is given back at once; should a writer open the file in
  // between, the break is announced with SIGURG, which is ignored unless
  // handled, rather than with the default SIGIO, which ends the process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool writing = false;
  // The signal has to be chosen before the lease is taken. If either call fails, errno still holds
  // its reason in the else branch, which must read it before close can overwrite it.
  if (::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else {
    // Other failures (leases off, a file of another user) tell nothing.
    writing = errno == EAGAIN;
  }
  ::close(fd);
  return writing;
}

FolderWatch::FolderWatch(boost::filesystem::path folder) : m_folder(std::move(folder)) {}

std::vector<std::string> FolderWatch::ListTIFFs() const {
  std::vector<std::string> names;
  SB::FileSystem::GetFileList((m_folder / "*").string(), names, false);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) { return !IsTIFFName(name); }),
              names.end());
  return names;
}

void FolderWatch::SkipExisting() {
  for (const std::string& name : ListTIFFs()) m_handed.insert(name);
}

std::vector<FolderWatch::Arrival> FolderWatch::Poll(Clock::time_point now) {
  // Files already waiting: complete once they stopped changing.
  std::vector<Entry> kept;
  kept.reserve(m_waiting.size());
  for (Entry& entry : m_waiting) {
    const FileState state = StateOf(entry.arrival.path);
    // A file that vanishes and returns under the same name is treated as new and queues behind
    // those already waiting.
    if (!state.exists) continue;
    // Compares with the values of the previous poll, so it must run before they are overwritten
    // below. Sizes 0, 4096, 4096 with an unchanged time on the last two polls complete at the
    // third. The flag is recomputed each time, so a complete file held up behind another becomes
    // incomplete again if it changes.
    entry.complete = state.size > 0 && state.size == entry.size &&
                     state.modifiedNs == entry.modifiedNs && !IsOpenForWriting(entry.arrival.path);
    entry.size = state.size;
    entry.modifiedNs = state.modifiedNs;
    kept.push_back(std::move(entry));
  }
  m_waiting = std::move(kept);

  // New files, in creation order.
  std::vector<std::tuple<int64_t, std::string, Entry>> fresh;
  for (const std::string& name : ListTIFFs()) {
    if (m_handed.count(name) != 0) continue;
    const std::string path = (m_folder / name).string();
    const bool waiting = std::any_of(m_waiting.begin(), m_waiting.end(),
                                     [&path](const Entry& e) { return e.arrival.path == path; });
    if (waiting) continue;
    const FileState state = StateOf(path);
    if (!state.exists) continue;
    Entry entry;
    entry.arrival = Arrival{path, now};
    entry.size = state.size;
    entry.modifiedNs = state.modifiedNs;
    fresh.emplace_back(CreatedNs(path, state.modifiedNs), name, std::move(entry));
  }
  // Only the newcomers are sorted; a file created earlier but seen later still goes behind the
  // entries already waiting.
  std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
    return NaturalNameLess(std::get<1>(a), std::get<1>(b));
  });
  for (auto& item : fresh) m_waiting.push_back(std::move(std::get<2>(item)));

  std::vector<Arrival> complete;
  size_t count = 0;
  // With a complete, b incomplete and c complete, only a is handed out; c stays until b completes
  // or disappears.
  while (count < m_waiting.size() && m_waiting[count].complete) {
    complete.push_back(m_waiting[count].arrival);
    m_handed.insert(boost::filesystem::path(m_waiting[count].arrival.path).filename().string());
    ++count;
  }
  m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(count));
  return complete;
}

}  // namespace Live
