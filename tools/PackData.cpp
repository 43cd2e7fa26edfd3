// Packs the engine's resources into data.sb: every file under the resources
// folder and buildInfo.txt, deflated and scrambled with the archive key.
//
// velmora-pack-data <key> <resources folder> <git describe text> <output> [name=file]...
//
// Each name=file adds one more member (the DejaVu faces come from the system).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Application/FileSystemSetup.h"

// Returns 2 for wrong arguments and 1 when reading or writing fails. Every input is read into
// memory before the archive is written, so an earlier failure leaves the output path untouched.
int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s <key> <resources folder> <git describe> <output> [name=file]...\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[2];
  std::vector<SB::Setup::ArchiveMember> members;
  std::error_code error;
  // The error_code forms end the loop on a failure instead of throwing; the check after the loop
  // then tells a failed listing from a finished one.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", it->path().c_str());
      return 1;
    }
    // Names are relative to the root with forward slashes: root/a/b.txt becomes a/b.txt.
    members.push_back({std::filesystem::relative(it->path(), root).generic_string(), bytes.str()});
  }
  if (error) {
    std::fprintf(stderr, "cannot list %s: %s\n", root.c_str(), error.message().c_str());
    return 1;
  }
  // Directory iteration has no fixed order, so sorting gives the same member order for the same
  // tree. The extra members follow in argument order, then buildInfo.txt.
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (int i = 5; i < argc; ++i) {
    const std::string extra = argv[i];
    // Splits at the first equals sign, so a=b=c names the member a and reads the file b=c.
    const size_t equals = extra.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::fprintf(stderr, "expected name=file, got %s\n", argv[i]);
      return 2;
    }
    std::ifstream in(extra.substr(equals + 1), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", extra.substr(equals + 1).c_str());
      return 1;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    members.push_back({extra.substr(0, equals), bytes.str()});
  }
  std::string describe = argv[3];
  if (describe.empty()) describe = "unknown";
  members.push_back({"buildInfo.txt", "BUILD: local\nGIT_DESCRIBE: " + describe + "\n"});
  if (!SB::Setup::WriteDataArchive(argv[4], argv[1], members)) {
    std::fprintf(stderr, "data archive %s not written\n", argv[4]);
    return 1;
  }
  std::printf("packed %zu members into %s\n", members.size(), argv[4]);
  return 0;
}
