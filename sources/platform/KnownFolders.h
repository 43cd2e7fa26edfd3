#pragma once
// The user's and the system's standard folders, in place of the known-folder,
// file-time and access-control services of a desktop platform that this
// machine does not have.
//
// Each folder is the usual one of a Linux desktop: the XDG base directories
// ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME, each defaulting below
// $HOME), the XDG user directories ($XDG_CONFIG_HOME/user-dirs.dirs, defaulting
// to $HOME/Documents and so on), and for the program's own files the folder
// above the one that holds the engine module. Environment values that are not
// absolute paths are ignored, as the XDG rules ask. Paths are UTF-8 byte
// strings. Everything is read anew on every call (tests point HOME and the
// XDG variables elsewhere); every function may be called from any thread.

#include <ctime>
#include <string>

namespace SB::Platform {

enum class KnownFolder {
  RoamingAppData,  // settings that follow the user: $XDG_CONFIG_HOME or ~/.config
  LocalAppData,    // the user's application data: $XDG_DATA_HOME or ~/.local/share
  ProgramData,     // data shared by the program's runs: $XDG_STATE_HOME or ~/.local/state
  ProgramFiles,    // the folder above the engine module's folder
  Documents,       // XDG_DOCUMENTS_DIR or ~/Documents
  Pictures,        // XDG_PICTURES_DIR or ~/Pictures
  Videos,          // XDG_VIDEOS_DIR or ~/Videos
  Music,           // XDG_MUSIC_DIR or ~/Music
  Profile,         // the user's home folder
};

// The folder's absolute path, or an empty string when it cannot be found out
// (no home folder known, no module path). The folder need not exist.
std::string GetKnownFolderPath(KnownFolder folder);

// The folder holding the engine's own module (the shared library or the
// executable it is linked into); empty when it cannot be found.
std::string ModuleFolder();

// The time a file or folder was created, where the file system records it;
// false when it does not (or the path cannot be queried).
bool GetCreationTime(const std::string& path, timespec& created);

// Lets every user of the machine read a file (and enter a folder) without
// giving anyone else the right to change it: adds read for owner, group and
// others (and search for folders) and write for the owner only. Write rights of
// group and others are never added. False when the rights cannot be read or set.
bool ShareReadWithAllUsers(const std::string& path);

}  // namespace SB::Platform
