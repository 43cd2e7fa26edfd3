#pragma once
// What every data library does with its own file and folder.
//
// Saving: the text goes to "<file>.tmp", is flushed to the disk, and only
// then renamed over the file, so a failed or interrupted write leaves the
// previous file whole. A file that could not be parsed at the last load is
// moved aside to "<file>.unreadable" (numbered ".unreadable.1", ... when that
// name is taken) before the first save writes over its name, so whatever it
// held can still be recovered by hand.
//
// Path guard: every path a library deletes, renames, copies into or
// extracts into must lie strictly inside the library's folder after
// normalisation (symbolic links resolved where they exist), and every name
// taken from a user or a peer must be one plain name.
//
// Any thread; one LibraryFile per file, used under the library's own lock.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace SB {
class ZipReader;
}

namespace DataLibraries {

// True when `name` is one plain file or folder name: not empty, not "." or
// "..", without "/", "\\" or a NUL. Otherwise false, with `error` naming it.
bool IsPlainName(const std::string& name, std::string& error);

// True when `candidate` (absolute, or relative to `folder`) lies strictly
// inside `folder`: below it after lexical normalisation and after resolving
// the symbolic links of the parts that exist. The folder itself, an empty
// path, and any path that climbs out or leads through a link outside are
// refused with `error` naming them.
bool IsInsideFolder(const boost::filesystem::path& folder, const boost::filesystem::path& candidate,
                    std::string& error);

// A relative path given as text from outside (an archive member, a folder
// text of a library file), with "/" and "\\" both separating its parts:
// true when it is not empty, not absolute (no leading separator, no drive
// letter) and has no "..", "." or empty part; the parts then go to `parts`.
bool SplitRelativePath(const std::string& text, std::vector<std::string>& parts,
                       std::string& error);

// An archive from outside, checked before anything of it is written: every
// member (its name read with both separators) must lie strictly inside
// `target`, be no link, lie in a folder the archive lists, and replace
// nothing that exists. False, with `error` naming the member, otherwise.
// `plan` receives what the unpacking will create, for RemoveUnpacked.
struct UnpackPlan {
  boost::filesystem::path target;
  bool targetExisted = false;
  std::vector<boost::filesystem::path> files;
  std::vector<boost::filesystem::path> folders;
};
bool PlanUnpacking(const SB::ZipReader& reader, const boost::filesystem::path& target,
                   UnpackPlan& plan, std::string& error);
// Removes what an unpacking of the plan made (after a failure or cancel).
void RemoveUnpacked(const UnpackPlan& plan);
// The most an unpacking writes, from the setting "archiveExtractLimitMB"
// (MiB): an archive that would write more is stopped there.
uint64_t ExtractionLimit();

class LibraryFile {
 public:
  explicit LibraryFile(boost::filesystem::path file) : m_file(std::move(file)) {}

  const boost::filesystem::path& Path() const { return m_file; }

  // The whole file into `text`. False when there is no such file or it
  // cannot be read.
  bool Read(std::string& text) const;
  // The same, for a file from outside that may be damaged: a file larger
  // than `limit` bytes is not read at all (false, with `tooLarge` set), so
  // a stray huge file never drives a huge allocation.
  bool Read(std::string& text, size_t limit, bool& tooLarge) const;

  // The last load failed to parse the file: the next save moves it aside.
  void MarkUnreadable() { m_unreadable = true; }
  void MarkReadable() { m_unreadable = false; }
  bool IsUnreadable() const { return m_unreadable; }
  // Where the unreadable file went at the last save (empty: nowhere).
  const boost::filesystem::path& MovedAside() const { return m_movedAside; }

  // Writes the text as described above. False, with `error` naming the
  // file, when the temporary file could not be written or renamed, or the
  // unreadable file could not be moved aside; the file is then as it was.
  bool Save(const std::string& text, std::string& error);

 private:
  boost::filesystem::path m_file;
  boost::filesystem::path m_movedAside;
  bool m_unreadable = false;
};

}  // namespace DataLibraries
