#pragma once
// The host's commands. Each takes the arguments after its name and returns
// the process exit status: 0 on success, 1 when the work failed, 2 for a
// command line it does not accept. Messages for the user go to standard
// error, prefixed "velmora: ".

#include <string>
#include <vector>

#include "HostLog.h"

namespace VelmoraHost {

// velmora convert <input>... <project>
int RunConvert(const std::vector<std::string>& arguments);
// velmora info <project> [--json]
int RunInfo(const std::vector<std::string>& arguments);

// Loads the user's settings (config.xml, with the defaults shipped beside the
// host in resources/) once per process.
void LoadSettings();

// velmora pacs servers|ae-title|query|retrieve ...
int RunPacs(const std::vector<std::string>& arguments);

// velmora view [<project> [--frame K] [--play [--loop] [--fps N]] [--preset P]
//              [--channel-color C=NAME ...]] [--frames N] [--hidden] [--screenshot FILE]
int RunView(const std::vector<std::string>& arguments);

// velmora render <project> --out view.png [--size WxH] [--render N|mip|dvr]
//                [--camera-json FILE] [--timeout S] [--stereo anaglyph]
//                [--panorama mono|stereo180|stereo360] [--cubemap FOLDER]
int RunRender(const std::vector<std::string>& arguments);

// velmora script <file.py> [args...] [--project P [--attach A]]: runs the file
// in the engine's Python interpreter with the running driver as `driver`; 0, or 1
// with the traceback on standard error.
int RunScript(const std::vector<std::string>& arguments);

// A message for the user on standard error; returns `status`.
int Complain(int status, const std::string& message);

}  // namespace VelmoraHost
