#pragma once
// Making a library project from an image series for another program: the
// steps the control channel's creation command and the in-process facade
// share. The conversion is the one `velmora convert` runs (all or nothing:
// a project folder that did not receive every voxel is removed again).
//
// The peer names both the directory and the project, so the name must be a
// plain folder name, and an existing <directory>/<name> is only replaced
// when it is a project folder (a real folder holding <name>.vlg); anything
// else is refused and left as it is.
//
// Threads: any thread; each call blocks its caller.

#include <chrono>
#include <functional>
#include <string>

#include "DataLibraries/VolumeLibrary.h"
#include "Foundation/Voxels/DataProvider.h"

namespace ProjectCreation {

// Why `name` cannot name a project folder inside a directory (empty, ".",
// "..", a path separator, a control byte, longer than 200 bytes), or ""
// when it can.
std::string RefusedNameReason(const std::string& name);

// Whether <directory>/<name> exists at all (also as a dangling link).
bool ProjectFolderExists(const std::string& directory, const std::string& name);

// Makes room for a new project <directory>/<name>: nothing there, or a
// project folder that is removed with its contents, gives ""; anything else
// (a file, a link, a folder without <name>.vlg, a project another program
// is writing, a removal that failed) gives why not, with nothing removed
// beyond what the failed removal took.
std::string ClearProjectFolder(const std::string& directory, const std::string& name);

// Creates <directory>/<name> and converts `input` into it, calling
// `progress` with the percentage every `pollPause` until the conversion has
// ended. "" with `volumeFile` set to the finished .vlg, or what went wrong
// (the folder is then gone).
std::string CreateAndConvert(DataProvider input, const std::string& directory,
                             const std::string& name, std::chrono::milliseconds pollPause,
                             const std::function<void(float)>& progress, std::string& volumeFile);

// The library entry of the project <directory>/<name>/<name>.vlg.
VolumeLibrary::LibraryEntry LibraryEntryFor(const std::string& directory, const std::string& name,
                                            const std::string& dataType);

}  // namespace ProjectCreation
