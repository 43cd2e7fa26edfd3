#pragma once
// Pushing a file's or a folder's data to the disk, so that a rename that
// follows replaces the old copy only once the new one is whole.

#include <boost/filesystem/path.hpp>

namespace ProjectIO::Detail {

// fsync of the file or folder at the path; false when it cannot be opened or
// synced (nothing is logged).
bool SyncToDisk(const boost::filesystem::path& path);

}  // namespace ProjectIO::Detail
