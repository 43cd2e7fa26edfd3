#include "DataLibraries/LibraryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "SBFramework/SBFileSystem/SBArchiveExtract.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBZipReader.h"

namespace fs = boost::filesystem;

namespace DataLibraries {

bool IsPlainName(const std::string& name, std::string& error) {
  if (name.empty()) {
    error = "an empty name is refused";
    return false;
  }
  if (name == "." || name == "..") {
    error = "the name \"" + name + "\" is refused";
    return false;
  }
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    error = "the name \"" + name + "\" holds a path separator and is refused";
    return false;
  }
  return true;
}

namespace {

// The absolute, lexically normal form, without a trailing ".".
fs::path Normal(const fs::path& p) {
  fs::path normal = fs::absolute(p).lexically_normal();
  if (normal.filename() == ".") normal = normal.parent_path();
  return normal;
}

// True when `inner` has every element of `outer` first and at least one more.
bool StrictlyBelow(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return i != inner.end();
}

}  // namespace

bool IsInsideFolder(const fs::path& folder, const fs::path& candidate, std::string& error) {
  if (candidate.empty()) {
    error = "an empty path is refused";
    return false;
  }
  const fs::path base = Normal(folder);
  const fs::path full = Normal(candidate.is_absolute() ? candidate : folder / candidate);
  if (!StrictlyBelow(base, full)) {
    error =
        "the path \"" + candidate.string() + "\" lies outside " + base.string() + " and is refused";
    return false;
  }
  // Links: resolve what exists of both and compare again, so that a folder
  // inside that is a link to elsewhere does not carry a write out.
  boost::system::error_code ec;
  const fs::path realBase = fs::weakly_canonical(base, ec);
  if (ec) return true;  // nothing of the folder exists yet: nothing to follow
  const fs::path realFull = fs::weakly_canonical(full, ec);
  if (ec || !StrictlyBelow(realBase, realFull)) {
    error = "the path \"" + candidate.string() + "\" leads outside " + base.string() +
            " through a link and is refused";
    return false;
  }
  return true;
}

bool SplitRelativePath(const std::string& text, std::vector<std::string>& parts,
                       std::string& error) {
  parts.clear();
  if (text.empty()) {
    error = "an empty path is refused";
    return false;
  }
  if (text[0] == '/' || text[0] == '\\' ||
      (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])))) {
    error = "the absolute path \"" + text + "\" is refused";
    return false;
  }
  std::string part;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/' && text[i] != '\\') {
      part += text[i];
      continue;
    }
    // A trailing separator marks a folder; it adds no part.
    if (part.empty() && i == text.size() && !parts.empty()) break;
    std::string why;
    if (!IsPlainName(part, why)) {
      error = "the path \"" + text + "\" is refused: " + why;
      parts.clear();
      return false;
    }
    parts.push_back(part);
    part.clear();
  }
  return true;
}

bool LibraryFile::Read(std::string& text) const {
  boost::system::error_code ec;
  if (!fs::is_regular_file(m_file, ec)) return false;
  std::ifstream in(m_file.string(), std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return false;
  text = bytes.str();
  return true;
}

bool LibraryFile::Read(std::string& text, size_t limit, bool& tooLarge) const {
  tooLarge = false;
  boost::system::error_code ec;
  if (!fs::is_regular_file(m_file, ec)) return false;
  std::ifstream in(m_file.string(), std::ios::binary);
  if (!in) return false;
  // Read in pieces and stopped one piece past the limit, so a file that
  // grows while it is read is held to the limit too.
  std::string bytes;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof(buffer));
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (bytes.size() > limit) {
      tooLarge = true;
      return false;
    }
  }
  if (in.bad()) return false;
  text = std::move(bytes);
  return true;
}

namespace {

// Writes all bytes and flushes them to the disk; false with errno's text.
bool WriteDurably(const fs::path& file, const std::string& text, std::string& why) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool LibraryFile::Save(const std::string& text, std::string& error) {
  boost::system::error_code ec;
  fs::create_directories(m_file.parent_path(), ec);
  m_movedAside.clear();
  if (m_unreadable && fs::exists(m_file, ec)) {
    fs::path aside = m_file.string() + ".unreadable";
    for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n)
      aside = m_file.string() + ".unreadable." + std::to_string(n);
    fs::rename(m_file, aside, ec);
    if (ec) {
      error = "the unreadable file " + m_file.string() + " could not be moved aside to " +
              aside.string() + ": " + ec.message();
      return false;
    }
    m_movedAside = aside;
  }
  m_unreadable = false;
  const fs::path temporary = m_file.string() + ".tmp";
  std::string why;
  if (!WriteDurably(temporary, text, why)) {
    fs::remove(temporary, ec);
    error = "could not write " + temporary.string() + " (" + why + "); " + m_file.string() +
            " is unchanged";
    return false;
  }
  SB::FileSystem::GrantAllUsersFilePermission(temporary);
  fs::rename(temporary, m_file, ec);
  if (ec) {
    error =
        "could not replace " + m_file.string() + " by " + temporary.string() + ": " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  // The rename itself is durable only once the folder is flushed.
  const int dir = ::open(m_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Where every member of the archive would go below `target`: refused (with
// the error naming the member) when one would leave the folder, is a link,
// or would replace something that exists. `files` and `folders` receive the
// paths the unpacking will create.
uint64_t ExtractionLimit() {
  const int megabytes = ConfigManager::GetIntVariable("archiveExtractLimitMB");
  return megabytes > 0 ? uint64_t(megabytes) << 20 : SB::kDefaultExtractionLimit;
}

bool PlanUnpacking(const SB::ZipReader& reader, const fs::path& target, UnpackPlan& plan,
                   std::string& error) {
  boost::system::error_code ec;
  plan = UnpackPlan();
  plan.target = target;
  plan.targetExisted = fs::exists(fs::symlink_status(target, ec));
  std::vector<fs::path>& files = plan.files;
  std::vector<fs::path>& folders = plan.folders;
  for (const SB::ZipFileEntry& entry : reader.GetEntries()) {
    std::vector<std::string> parts;
    std::string why;
    if (!SplitRelativePath(entry.filename, parts, why)) {
      error = "the member \"" + entry.filename + "\" is refused: " + why;
      return false;
    }
    if (!reader.FileExists(entry.filename)) {
      // The reader leaves out members in folders the archive does not list;
      // unpacked without them the project would be incomplete.
      error = "the member \"" + entry.filename + "\" lies in a folder the archive does not list";
      return false;
    }
    if (entry.IsSymbolicLink()) {
      error = "the member \"" + entry.filename + "\" is a symbolic link and is refused";
      return false;
    }
    fs::path destination = target;
    for (size_t i = 0; i < parts.size(); ++i) {
      destination /= parts[i];
      if (i + 1 < parts.size() && !fs::exists(fs::symlink_status(destination, ec)))
        folders.push_back(destination);
    }
    if (!IsInsideFolder(target, destination, why)) {
      error = "the member \"" + entry.filename + "\" is refused: " + why;
      return false;
    }
    if (fs::exists(fs::symlink_status(destination, ec))) {
      error = "the member \"" + entry.filename + "\" would replace " + destination.string();
      return false;
    }
    files.push_back(destination);
  }
  // Folder members without files: their names must be plain too.
  std::vector<std::pair<const SB::ZipReader::Directory*, fs::path>> pending{
      {reader.GetDirectory(fs::path()), target}};
  while (!pending.empty()) {
    auto [node, folder] = pending.back();
    pending.pop_back();
    if (!node) continue;
    for (const auto& [name, child] : node->m_subdirectories) {
      std::string why;
      if (!IsPlainName(name, why)) {
        error = "the folder \"" + name + "\" of the archive is refused: " + why;
        return false;
      }
      if (!fs::exists(fs::symlink_status(folder / name, ec))) folders.push_back(folder / name);
      pending.emplace_back(&child, folder / name);
    }
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return true;
}

void RemoveUnpacked(const UnpackPlan& plan) {
  // Only what the unpacking made goes: nothing was there before it.
  boost::system::error_code ec;
  if (!plan.targetExisted) {
    fs::remove_all(plan.target, ec);
    return;
  }
  for (const fs::path& file : plan.files) fs::remove(file, ec);
  for (auto folder = plan.folders.rbegin(); folder != plan.folders.rend(); ++folder)
    fs::remove(*folder, ec);  // only when empty
}

}  // namespace DataLibraries
