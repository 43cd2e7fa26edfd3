#pragma once
// Converting a volume into a project folder that does not exist yet, with
// the all-or-nothing rule users rely on: the folder is created exclusively,
// and when any voxel of the input fails to reach the finished file the
// folder is removed again, so nothing partly written passes for a project.
// Used by `velmora convert` and by scripts.
//
// Threads: one thread; blocks until the conversion has ended.

#include <chrono>
#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "Foundation/Voxels/DataProvider.h"

// Where a new project goes: <folder>/<name>, holding <name>.vlg.
struct NewProjectTarget {
  boost::filesystem::path project;
  boost::filesystem::path folder;
  std::string name;
};

// Checks that a project folder can be created at `path` (the folder must not
// exist and its nearest existing parent must be a writable folder). "" with
// the target filled in, or what is wrong; `usage` is set when the path names
// no folder at all (a command-line mistake rather than a failure).
std::string PrepareNewProject(const std::string& path, NewProjectTarget& target, bool& usage);

// Creates the project folder exclusively and converts the input into it,
// calling `progress` (may be empty) with the percentage every `pollPause`
// while it runs. "" with `volumeFile` set to the finished .vlg, or what went
// wrong; on failure the folder made here is removed.
std::string ConvertIntoNewProject(
    DataProvider input, const NewProjectTarget& target, const std::function<void(float)>& progress,
    std::string& volumeFile, std::chrono::milliseconds pollPause = std::chrono::milliseconds(100));
