#include "Application/ProjectFiling.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"

namespace ProjectFiling {
namespace {

namespace fs = boost::filesystem;

bool FilingIsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Names the session's placeholder projects are filed under; a user's file
// is never taken for one of them.
bool FilingIsPlaceholder(const std::string& name) { return name == "empty" || name == "empty2"; }

bool FilingEquivalent(const fs::path& a, const fs::path& b) {
  boost::system::error_code error;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

// A project folder and the volume file named after it inside it are one
// project.
bool FilingFolderHolds(const fs::path& folder, const fs::path& file) {
  boost::system::error_code error;
  if (!fs::is_directory(folder, error) || error) return false;
  const fs::path name = folder.filename_is_dot() ? folder.parent_path().filename() : folder.filename();
  for (const char* extension : {".vlg", ".ims"})
    if (FilingEquivalent(folder / (name.string() + extension), file)) return true;
  return false;
}

bool FilingSameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  const fs::path pa(a), pb(b);
  return FilingEquivalent(pa, pb) || FilingFolderHolds(pa, pb) || FilingFolderHolds(pb, pa);
}

}  // namespace

std::string LibraryName(const std::string& path, ProjectIO::ProjectType type) {
  std::wstring wide = StringToWString(path);
  while (!wide.empty() && FilingIsSeparator(wide.back())) wide.pop_back();
  size_t start = wide.size();
  while (start > 0 && !FilingIsSeparator(wide[start - 1])) --start;
  std::wstring component = wide.substr(start);
  if (type != ProjectIO::OME_ZARR) {
    // A leading dot is part of the name, not an extension.
    const size_t dot = component.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) component.erase(dot);
  }
  return WStringToString(component);
}

std::string CanonicalPath(const std::string& path) {
  boost::system::error_code error;
  const fs::path absolute = fs::absolute(fs::path(path), error);
  if (error) return path;
  const fs::path canonical = fs::canonical(absolute, error);
  return error ? absolute.string() : canonical.string();
}

VolumeLibrary::LibraryEntry FileProject(VolumeLibrary& library, const std::string& path,
                                        ProjectIO::ProjectType type, const std::string& reserved) {
  const std::string name = LibraryName(path, type);
  if (name != reserved) {
    // A file listed already keeps its entry, whichever name it has there.
    const VolumeLibrary::LibraryEntry* listed = nullptr;
    library.VisitEntries([&](const VolumeLibrary::LibraryEntry& entry) {
      if (!listed && !FilingIsPlaceholder(entry.name) && FilingSameFile(entry.path, path)) listed = &entry;
    });
    if (listed) return *listed;
  }
  VolumeLibrary::LibraryEntry entry;
  entry.path = CanonicalPath(path);
  entry.name = name;
  // Another file holds the name: this one is listed beside it, never in its
  // place.
  if (name != reserved && library.HasEntry(name))
    for (int n = 2; library.HasEntry(entry.name); ++n)
      entry.name = name + " (" + std::to_string(n) + ")";
  entry.isSigned = VolumeLibrary::LibraryEntry::UNKNOWN;
  entry.mandatory = false;
  entry.local = true;
  if (!library.PutEntry(entry, "", true))
    Print(LOG_WARNING, "The volume library could not be saved; %s is listed as \"%s\" until the "
                       "engine stops",
          entry.path.c_str(), entry.name.c_str());
  return entry;
}

}  // namespace ProjectFiling
