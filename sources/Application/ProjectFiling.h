#pragma once
// How a project named by a path is filed in the volume library before it is
// opened: under which name, and which entry stands for it. Every road that
// opens a project by path (host, menus, remote commands, restored views)
// files it here, so the library never mistakes one file for another of the
// same name.
//
// Engine thread (the library is not locked).

#include <string>

#include "DataLibraries/VolumeLibrary.h"
#include "ProjectFileIO/Project.h"

namespace ProjectFiling {

// The library name of a project path: the last path component (trailing
// separators ignored) without its extension, or with it for an OME-Zarr
// store (its folder's full name, "cells.zarr"). Taken from the wide form of
// the path and converted back, as names are shown.
std::string LibraryName(const std::string& path, ProjectIO::ProjectType type);

// The absolute path with links, "." and ".." resolved; the absolute path
// when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

// The entry that stands for the project at `path` (of detected `type`),
// filed when the library has none:
// - the entry whose path is the same file (whatever its spelling or its
//   name), when there is one;
// - otherwise a new local entry under the library name, or, when that name
//   is taken by another file, under the first free "<name> (2)",
//   "<name> (3)" ...; it stores the canonical path and is saved at once.
// A `reserved` library name (the session's placeholder projects) is never
// looked up: its entry is written afresh from the path each time.
VolumeLibrary::LibraryEntry FileProject(VolumeLibrary& library, const std::string& path,
                                        ProjectIO::ProjectType type, const std::string& reserved);

}  // namespace ProjectFiling
