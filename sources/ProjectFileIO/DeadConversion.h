#pragma once
// The remains of a conversion that died before writing anything.

#include <boost/filesystem/path.hpp>

namespace ProjectIO {

// True when `folder` (named after its project) is what a conversion that
// died before its first write leaves: nobody holds its lock file, its volume
// file is missing or shorter than its header, and it holds nothing but the
// files a conversion makes. Such a folder, and its metadata working copy,
// are then removed (with a warning), as a conversion that fails while
// running removes its own, so that they neither pass for a project nor fill
// the disk. False, touching nothing, for anything else.
bool RemoveDeadConversion(const boost::filesystem::path& folder);

}  // namespace ProjectIO
