#pragma once
// Finding the engine's data archive and reading its build information.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace SB::Setup {

// The key the data archive's members are scrambled with; the packer of the
// build uses the same setting.
const char* DataArchiveKey();

// The archive candidates in search order: "../data.sb" and "data.sb" in the
// working directory, then "data.sb" in the folder above the executable's.
// `modulePath` is the executable's path (empty: none).
struct ArchiveCandidate {
  boost::filesystem::path path;
  bool relativeToWorkingDir;
};
std::vector<ArchiveCandidate> DataArchiveCandidates(const std::string& modulePath);

// Finds, checks and registers the data archive (the first candidate that
// exists). Answers its absolute path, or empty when none was registered: none
// found (the assertion "Missing data.sb. ..." is raised), or the one found is
// damaged (an error naming it is logged; start-up goes on without it).
std::string RegisterDataArchive(const std::string& modulePath);

// Reads "BUILD:" and "GIT_DESCRIBE:" lines; every line is logged as plain text.
// A later matching line replaces the earlier value; others leave them as they are.
void ParseBuildInfo(const std::string& text, std::string& buildNumber, std::string& gitDescribe);

// Writes a data archive: every member deflated and scrambled with `key`.
// False (with the reason logged) when the archive could not be written whole;
// no file is then left at `archivePath`.
struct ArchiveMember {
  std::string name;
  std::string bytes;
};
bool WriteDataArchive(const std::string& archivePath, const char* key,
                      const std::vector<ArchiveMember>& members);

// The process-wide user locale, also used to convert narrow path strings.
// Numbers keep the C locale's form (in C++ streams and in the C library
// alike): settings, metadata and documents of other programs are read and
// written with a decimal point whatever the user's locale.
void BoostInit();

}  // namespace SB::Setup

using SB::Setup::BoostInit;
