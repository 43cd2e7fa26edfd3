#pragma once
// The base folders that the file system layer resolves paths against.

namespace SB {

struct Location {
  // The values are part of the host interface (a plain 32-bit integer there).
  enum Type : int {
    Resources = 0,       // the resource registry: archives first, then resource folders
    RoamingAppData = 1,  // settings that follow the user
    LocalAppData = 2,    // the user's application data (config.xml lives here)
    UserPictures = 3,
    UserVideos = 4,
    ProgramData = 5,   // data shared by the program's runs (libraries, narrations)
    ProgramFiles = 6,  // the program's installed files
    Documents = 7,
    Temp = 8,        // $TEMP, else $TMPDIR, else /tmp
    WorkingDir = 9,  // the path as given, relative to the current directory
    UserMusic = 10,
    User = 11,             // the user's home folder
    InstallationDir = 12,  // "../.." made absolute against the current directory
  };
};

}  // namespace SB
